// The record of upgrades (one JSON line per upgrade, appended by writers
// that may run at once) and the lock on the package work.
#include "tests/support/TestEnv.h"

#include "engine/upgrade/PackageWorkLock.h"
#include "common/PathText.h"
#include "platform/Platform.h"
#include "engine/upgrade/UpgradeRecord.h"

#include <QJsonDocument>
#include <QDateTime>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using namespace kavo::record;

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Sets an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        set(value);
    }
    ~ScopedEnv() { set(m_had ? m_old.c_str() : nullptr); }

private:
    void set(const char* value)
    {
        if (value)
            ::setenv(m_name.c_str(), value, 1);
        else
            ::unsetenv(m_name.c_str());
    }
    std::string m_name, m_old;
    bool m_had = false;
};

TEST(UpgradeRecord, EachEntryIsOneJsonLineWithItsFieldsInOrder)
{
    UpgradeEntry e;
    e.time = "2026-12-13T16:31:11Z";
    e.address = "10.0.0.11";
    e.before = "1.3.00";
    e.package = "a1400.zip";
    e.sha256 = std::string(64, 'f');
    e.signature = Signature::Counted;
    e.after = "1.4.00";
    e.result = Result::Confirmed;
    e.seconds = 61.25;
    e.detail = "";
    EXPECT_EQ(formatLine(e),
              "{\"time\":\"2026-12-13T16:31:11Z\",\"address\":\"10.0.0.11\",\"before\":\"1.3.00\",\"package\":"
              "\"a1400.zip\",\"sha256\":\"" + std::string(64, 'f') +
                  "\",\"signature\":\"counted\",\"after\":\"1.4.00\",\"result\":\"confirmed\",\"seconds\":61.2,"
                  "\"detail\":\"\"}\n");

    // Unknown versions are null; texts from an AP may hold anything, and
    // the line stays one line of JSON.
    e.before.reset();
    e.after.reset();
    e.result = Result::NotBack;
    e.signature = Signature::None;
    e.seconds = 180;
    e.detail = std::string("quote \" back\\ line\nend\x01 del\x7f bad\xff utf\xc3\xa9");
    const std::string line = formatLine(e);
    ASSERT_EQ(lines(line).size(), 1u);
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    EXPECT_TRUE(o["before"].isNull());
    EXPECT_TRUE(o["after"].isNull());
    EXPECT_EQ(o["result"].toString(), "not-back");
    EXPECT_EQ(o["signature"].toString(), "none");
    EXPECT_EQ(o["detail"].toString(), QString::fromUtf8("quote \" back\\ line\nend\x01 del\x7f bad\xef\xbf\xbd utf\xc3\xa9"));
    EXPECT_NE(line.find("\"seconds\":180.0,"), std::string::npos) << line;

    struct Name {
        Result result;
        const char* text;
    } names[] = {{Result::Confirmed, "confirmed"},     {Result::StillOld, "still-old"},
                 {Result::NotBack, "not-back"},        {Result::Unconfirmed, "unconfirmed"},
                 {Result::UploadFailed, "upload-failed"}, {Result::Refused, "refused"}};
    for (const Name& n : names)
        EXPECT_STREQ(resultName(n.result), n.text);
    EXPECT_STREQ(signatureName(Signature::Refused), "refused");
}

// Writers at once, each opening the file for each line as the programs
// do: every line arrives whole, none is lost.
TEST(UpgradeRecord, WritersAtOnceLoseNoLine)
{
    kavo::test::IsolatedEnv env;
    const std::string file = env.root() + "/data/KAVO/upgrades.jsonl";
    constexpr int kWriters = 4, kLines = 250;
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kLines; ++i) {
                UpgradeEntry e;
                e.address = "10.0." + std::to_string(w) + "." + std::to_string(i);
                e.package = "a1400.zip";
                e.detail = std::string(200 + i, 'x');  // lines of many sizes
                if (!append(e, nullptr, file))
                    ++failures;
            }
        });
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(failures, 0);
    std::set<std::string> seen;
    for (const std::string& line : lines(kavo::test::readFile(file))) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.substr(0, 80);
        EXPECT_TRUE(seen.insert(doc.object()["address"].toString().toStdString()).second);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kLines));
}

TEST(UpgradeRecord, ThePerUserFileAndALineLeftUnended)
{
    kavo::test::IsolatedEnv env;
#ifdef _WIN32
    ScopedEnv data("LOCALAPPDATA", (env.root() + "\\local").c_str());
    EXPECT_EQ(recordFile(), env.root() + "\\local\\KAVO\\upgrades.jsonl");
#else
    {
        ScopedEnv data("XDG_DATA_HOME", "relative/data");  // not a base folder: passed over
        ScopedEnv home("HOME", (env.root() + "/home").c_str());
        EXPECT_EQ(recordFile(), env.root() + "/home/.local/share/KAVO/upgrades.jsonl");
    }
    ScopedEnv data("XDG_DATA_HOME", (env.root() + "/local/").c_str());
    EXPECT_EQ(recordFile(), env.root() + "/local/KAVO/upgrades.jsonl");
#endif
    const std::string file = recordFile();
    UpgradeEntry e;
    e.address = "10.0.0.1";
    std::string why;
    ASSERT_TRUE(append(e, &why)) << why;
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(::stat(fs::path(file).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    // A writer that ended in the middle of a line: the next line is whole.
    {
        std::FILE* f = kavo::openFile(file, "ab");
        ASSERT_TRUE(f);
        std::fputs("{\"time\":", f);
        std::fclose(f);
    }
    e.address = "10.0.0.2";
    ASSERT_TRUE(append(e, &why)) << why;
    const auto all = lines(kavo::test::readFile(file));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1], "{\"time\":");
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(all[2])).object()["address"].toString(), "10.0.0.2");
    // The time of writing, in UTC.
    const QString time = QJsonDocument::fromJson(QByteArray::fromStdString(all[0])).object()["time"].toString();
    EXPECT_TRUE(QDateTime::fromString(time, Qt::ISODate).isValid()) << time.toStdString();
    EXPECT_TRUE(time.endsWith('Z')) << time.toStdString();

    // A folder where the file should be: nothing is written, and why is said.
    const std::string blocked = env.root() + "/blocked/upgrades.jsonl";
    fs::create_directories(kavo::pathFromUtf8(blocked));
    EXPECT_FALSE(append(e, &why, blocked));
    EXPECT_NE(why.find(blocked), std::string::npos) << why;
}

TEST(PackageWorkLock, TheSecondTakerIsToldUntilTheFirstLetsGo)
{
    using kavo::platform::PackageWorkLock;
    kavo::test::IsolatedEnv env;
    // The lock lies in the user's KAVO data folder (the record's), never in
    // the temporary folder, where another user could plant its name.
    const std::string folder = kavo::record::dataFolder();
    ASSERT_FALSE(folder.empty());
    PackageWorkLock first, second;
    EXPECT_EQ(first.take(), PackageWorkLock::State::Held) << first.message();
    EXPECT_TRUE(fs::exists(kavo::pathFromUtf8(folder + kavo::platform::kPackageWorkLockName)));
    EXPECT_FALSE(fs::exists(kavo::pathFromUtf8(kavo::platform::tempFolder() + kavo::platform::kPackageWorkLockName)));
    EXPECT_EQ(second.take(), PackageWorkLock::State::Busy);
    EXPECT_EQ(second.message(), kavo::platform::kPackageWorkBusy);
    // A taker in another thread (its own open of the file) is told so too.
    PackageWorkLock::State other = PackageWorkLock::State::Free;
    std::thread([&] {
        PackageWorkLock third;
        other = third.take(folder);
    }).join();
    EXPECT_EQ(other, PackageWorkLock::State::Busy);
    first.release();
    EXPECT_EQ(first.state(), PackageWorkLock::State::Free);
    EXPECT_EQ(second.take(), PackageWorkLock::State::Held);
    // Another folder's work is another lock.
    const std::string elsewhere = env.root() + kavo::platform::kSeparator + "other" + kavo::platform::kSeparator;
    fs::create_directories(kavo::pathFromUtf8(elsewhere));
    EXPECT_EQ(first.take(elsewhere), PackageWorkLock::State::Held);
    // No folder to lock in: a failure that says why, never "held".
    PackageWorkLock lost;
    EXPECT_EQ(lost.take(env.root() + kavo::platform::kSeparator + "missing" + kavo::platform::kSeparator),
              PackageWorkLock::State::Failed);
    EXPECT_EQ(lost.message().rfind("The package work cannot be locked: cannot open ", 0), 0u) << lost.message();
}

}  // namespace
