// kavo-upgrade upgrade's rules without a network: what its options accept,
// which APs it takes, its report and its exit code.
#include "engine/upgrade/PackageWorkLock.h"
#include "tests/support/TestEnv.h"
#include "apps/kavo-upgrade/Upgrade.h"
#include "tests/support/PackageMaker.h"

#include <algorithm>
#include <filesystem>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kavo::upgrade;

namespace {

TEST(KavoUpgradeRules, OptionsAcceptedAndRefused)
{
    std::string why;
    auto o = ParseUpgrade({"--package", "a1400.zip", "--ap", "10.0.0.12", "10.0.0.9", "10.0.0.12", "--parallel", "8",
                           "--canary", "0", "--max-failures", "3", "--confirm-seconds", "0", "--report", "r.json",
                           "--yes", "--force"},
                          &why);
    ASSERT_TRUE(o) << why;
    EXPECT_EQ(o->package, "a1400.zip");
    EXPECT_EQ(o->aps, (std::vector<std::string>{"10.0.0.9", "10.0.0.12"}));  // address order, once each
    EXPECT_EQ(o->parallel, 8);
    EXPECT_EQ(o->canary, 0);
    EXPECT_EQ(o->maxFailures, 3);
    EXPECT_EQ(o->confirmSeconds, 0);
    EXPECT_TRUE(o->yes && o->force);

    // With no other options, parallel is 4, canary 1 and max-failures 1, and confirmSeconds tests
    // false.
    auto defaults = ParseUpgrade({"--server", "--all"}, &why);
    ASSERT_TRUE(defaults) << why;
    EXPECT_EQ(defaults->parallel, 4);
    EXPECT_EQ(defaults->canary, 1);
    EXPECT_EQ(defaults->maxFailures, 1);
    EXPECT_FALSE(defaults->confirmSeconds);

    // Each of these must fail and leave a reason. --canary 0 is accepted above but -1 is not, and
    // --confirm-seconds takes only whole numbers.
    const std::vector<std::vector<std::string>> refused = {
        {"--all"},                                          // no package
        {"--package", "a.zip", "--server", "--all"},        // both sources
        {"--package", "a.zip"},                             // no APs
        {"--package", "a.zip", "--all", "--ap", "1.2.3.4"}, // both
        {"--package", "a.zip", "--ap"},                     // no address
        {"--package", "a.zip", "--ap", "1.2.3"},
        {"--package", "a.zip", "--ap", "1.2.3.256"},
        {"--package", "a.zip", "--ap", "ap.example"},
        {"--package", "a.zip", "--all", "--parallel", "0"},
        {"--package", "a.zip", "--all", "--max-failures", "0"},
        {"--package", "a.zip", "--all", "--canary", "-1"},
        {"--package", "a.zip", "--all", "--confirm-seconds", "1.5"},
        {"--package", "a.zip", "--all", "--report"},
        {"--package", "a.zip", "--all", "--bogus"},
    };
    for (const auto& args : refused) {
        std::string line;
        for (const auto& a : args)
            line += a + " ";
        // Cleared so that a reason left over from the previous case cannot satisfy the non-empty
        // check.
        why.clear();
        EXPECT_FALSE(ParseUpgrade(args, &why)) << line;
        EXPECT_FALSE(why.empty()) << line;
    }
}

// "010" is ten and "08", "09" are eight and nine: an octal reading would
// merge 10.84.1.010 into .8 and upgrade three APs of four.
TEST(KavoUpgradeRules, TypedApsAreDecimalAndKeptInTheirWrittenForm)
{
    std::string why;
    auto o = ParseUpgrade({"--package", "a1400.zip", "--ap", "10.84.1.8", "10.84.1.010", "10.84.1.09", "10.84.1.07",
                           "10.84.1.10", " 10.84.1.8"},
                          &why);
    ASSERT_TRUE(o) << why;
    EXPECT_EQ(o->aps, (std::vector<std::string>{"10.84.1.7", "10.84.1.8", "10.84.1.9", "10.84.1.10"}));
}

TEST(KavoUpgradeRules, TargetsAreTheApsBelowThePackage)
{
    const std::vector<Target> found = {
        {"10.0.0.20", "1.4.00"},        // the package's version
        {"10.0.0.3", "1.3.05"},         // below
        {"10.0.0.100", std::nullopt},   // no answer
        {"10.0.0.4", std::string()},    // answered, version not available
        {"10.0.0.21", "1.5.00"},        // above
    };
    const auto aps = SelectTargets(found, "1400", false);
    ASSERT_EQ(aps.size(), 5u);
    const std::vector<std::pair<std::string, ApResult>> expected = {
        {"10.0.0.3", ApResult::NotStarted}, {"10.0.0.4", ApResult::NotStarted},
        {"10.0.0.20", ApResult::UpToDate},  {"10.0.0.21", ApResult::UpToDate},
        {"10.0.0.100", ApResult::NotStarted},
    };
    for (std::size_t i = 0; i < aps.size(); ++i) {
        EXPECT_EQ(aps[i].address, expected[i].first);
        EXPECT_EQ(aps[i].result, expected[i].second) << aps[i].address;
    }
    EXPECT_TRUE(aps[1].answeredBefore);
    EXPECT_FALSE(aps[1].before);
    EXPECT_FALSE(aps[4].answeredBefore);
    // --force takes the up to date ones too.
    for (const ApRun& ap : SelectTargets(found, "1400", true))
        EXPECT_EQ(ap.result, ApResult::NotStarted) << ap.address;
}

TEST(KavoUpgradeRules, ExitCodeAndReport)
{
    auto run = [](ApResult r) {
        ApRun ap;
        ap.address = "10.0.0.1";
        ap.result = r;
        return ap;
    };
    // An empty run is a failure. Only Confirmed and UpToDate keep the code at 0, and any other
    // result among them makes it 1.
    EXPECT_EQ(ExitCodeFor({}), 1);  // no AP found
    EXPECT_EQ(ExitCodeFor({run(ApResult::Confirmed), run(ApResult::UpToDate)}), 0);
    for (ApResult r : {ApResult::StillOld, ApResult::NotBack, ApResult::Unconfirmed, ApResult::UploadFailed,
                       ApResult::NotStarted})
        EXPECT_EQ(ExitCodeFor({run(ApResult::Confirmed), run(r)}), 1) << apResultName(r);

    ApRun old = run(ApResult::StillOld);
    old.before = "1.3.00";
    old.after = "1.3.00";
    old.seconds = 12.34;
    old.detail = "The access point still runs firmware version 1.3.00.";
    ApRun never = run(ApResult::NotStarted);
    never.address = "10.0.0.2";
    // The fields are package, version, signature, "none" and the start time. 12.34 seconds is
    // reported as 12.3, and an AP that never started has null before and after.
    const std::string text =
        FormatReport({"a1400.zip", "1400", std::string(64, 'a'), "none", "2026-12-13T17:00:00Z"}, {old, never});
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    EXPECT_EQ(o["package"].toString(), "a1400.zip");
    EXPECT_EQ(o["version"].toString(), "1400");
    EXPECT_EQ(o["signature"].toString(), "none");
    EXPECT_EQ(o["started"].toString(), "2026-12-13T17:00:00Z");
    const QJsonArray aps = o["aps"].toArray();
    ASSERT_EQ(aps.size(), 2);
    EXPECT_EQ(aps[0].toObject()["result"].toString(), "still-old");
    EXPECT_EQ(aps[0].toObject()["before"].toString(), "1.3.00");
    EXPECT_DOUBLE_EQ(aps[0].toObject()["seconds"].toDouble(), 12.3);
    EXPECT_EQ(aps[1].toObject()["result"].toString(), "not-started");
    EXPECT_TRUE(aps[1].toObject()["before"].isNull());
    EXPECT_TRUE(aps[1].toObject()["after"].isNull());
}

}  // namespace

namespace {

// Input that is no package ends the run with 2, a package that fails the
// wizard's checks with 3; neither touches an AP, and nothing of the package
// stays in the temporary folder. A refused package is recorded for the AP
// named; no package is not.
TEST(KavoUpgradeRules, BadInputAndRefusedPackagesEndBeforeAnyAp)
{
    kavo::test::IsolatedEnv env;
    const std::string firmware(3000, 'f');
    // Three broken packages: fw.bin one byte longer than its listed CRC, no APfirmware.txt, and a
    // 188417-byte file with a matching CRC.
    const std::string good = pkgtest::listLine("a1400\\fw.bin", firmware);
    for (const char* folder : {"crc", "nolist", "big"})
        std::filesystem::create_directories(env.root() + "/" + folder);
    pkgtest::writeZip(env.root() + "/crc/a1400.zip",
                      {pkgtest::file("APfirmware.txt", good), pkgtest::file("fw.bin", firmware + "x")});
    pkgtest::writeZip(env.root() + "/nolist/a1400.zip", {pkgtest::file("fw.bin", firmware)});
    pkgtest::writeZip(env.root() + "/big/a1400.zip",
                      {pkgtest::file("APfirmware.txt", pkgtest::listLine("a1400\\fw.bin", std::string(188417, 'b'))),
                       pkgtest::file("fw.bin", std::string(188417, 'b'))});
    // "plain" has the right name but is not a zip, while b1400.zip is a valid zip whose name does
    // not start with "a".
    env.writeFile("plain/a1400.zip", "not a zip");
    pkgtest::writeZip(env.root() + "/b1400.zip", {pkgtest::file("APfirmware.txt", good), pkgtest::file("fw.bin", firmware)});

    struct Case {
        std::string package;
        int exitCode;
    } cases[] = {
        {env.root() + "/missing/a1400.zip", 2},
        {env.root() + "/b1400.zip", 2},  // no "a" in the name: no package
        {env.root() + "/crc/a1400.zip", 3},
        {env.root() + "/nolist/a1400.zip", 3},
        {env.root() + "/big/a1400.zip", 3},
        {env.root() + "/plain/a1400.zip", 3},
    };
    for (const Case& c : cases) {
        UpgradeOptions o;
        o.package = c.package;
        o.aps = {"127.0.0.1"};
        o.yes = true;
        EXPECT_EQ(RunUpgrade(o), c.exitCode) << c.package;
        // The extraction folder a1400 must be absent after each run, whether the package failed
        // early or late.
        EXPECT_FALSE(std::filesystem::exists(env.tempFolder() + "a1400")) << c.package;
    }
    const std::string record = kavo::test::readFile(env.root() + "/data/KAVO/upgrades.jsonl");
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 4) << record;
    std::size_t refused = 0;
    for (std::size_t at = record.find("\"result\":\"refused\""); at != std::string::npos;
         at = record.find("\"result\":\"refused\"", at + 1))
        ++refused;
    EXPECT_EQ(refused, 4u) << record;
    EXPECT_NE(record.find("\"address\":\"127.0.0.1\""), std::string::npos);
    EXPECT_NE(record.find("\"signature\":\"none\""), std::string::npos);
    EXPECT_EQ(record.find("upload"), std::string::npos);
}

}  // namespace

namespace {

// While another program works on a package in the temporary folder, the
// run says so and ends with 1, touching nothing.
TEST(KavoUpgradeRules, PackageWorkOfAnotherEndsTheRun)
{
    kavo::test::IsolatedEnv env;
    const std::string firmware(3000, 'f');
    pkgtest::writeZip(env.root() + "/a1400.zip", {pkgtest::file("APfirmware.txt", pkgtest::listLine("a1400\\fw.bin", firmware)),
                                                  pkgtest::file("fw.bin", firmware)});
    // The test takes the package lock itself, standing for another program. RunUpgrade then ends
    // with 1 and a message on stderr, before extracting anything or creating the record file.
    kavo::platform::PackageWorkLock other;
    ASSERT_EQ(other.take(), kavo::platform::PackageWorkLock::State::Held);
    UpgradeOptions o;
    o.package = env.root() + "/a1400.zip";
    o.aps = {"127.0.0.1"};
    o.yes = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunUpgrade(o), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is working on a package"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(env.tempFolder() + "a1400"));
    EXPECT_FALSE(std::filesystem::exists(env.root() + "/data/KAVO/upgrades.jsonl"));
}

}  // namespace
