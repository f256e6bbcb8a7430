// The wizard with the disk method for the installation tests: a private
// registry and temporary folder, faked system services, a stand-in
// Flashpost, packages made by the test, and what page 2 shows at the end.
#pragma once

#include "apps/tidewell/Aplist.h"
#include "apps/tidewell/Application.h"
#include "apps/tidewell/BitBtn.h"
#include "tests/support/FakeServices.h"
#include "platform/ui/FileDialog.h"
#include "apps/tidewell/Main.h"
#include "apps/tidewell/MainPictures.h"
#include "platform/ui/MessageBox.h"
#include "engine/package/PackageCopy.h"
#include "tests/support/PackageMaker.h"
#include "common/PathText.h"
#include "tests/support/RecordLine.h"
#include "common/Registry.h"
#include "common/SettingsKey.h"
#include "tests/support/TestEnv.h"
#include "engine/package/Unzip.h"
#include "engine/upgrade/UpgradeRecord.h"
#include "tests/support/WinAccess.h"
#include "tests/apps/tidewell/WizardWindows.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

namespace fs = std::filesystem;
namespace tw = tidewell;
using kavo::platform::Beep;
using kavo::test::readFile;
using kavo::ui::Answer;
using kavo::ui::Buttons;
using kavo::ui::FileDialog;
using kavo::ui::Icon;
using kavo::ui::MessageBox;
using pkgtest::Entry;

const std::string kFirmware = "firmware image \x01\x02\x03 of the AP";

// A path as the system writes it (backslashes on Windows), as the wizard
// builds and shows its own.
std::string native(std::string path)
{
    if (kavo::platform::kSeparator != '/')
        std::replace(path.begin(), path.end(), '/', kavo::platform::kSeparator);
    return path;
}

// One line of a stand-in program's steps (helpers/install_standin.cpp):
// its words separated by tabs.
std::string step(std::initializer_list<std::string> words)
{
    std::string line;
    for (const std::string& w : words)
        line += (line.empty() ? "" : "\t") + w;
    return line + "\n";
}

// The stand-in program's own bytes, as a package would carry a program.
std::string standInBytes()
{
    return readFile(kavo::test::binDir() + "/install_standin" + kavo::platform::kExeSuffix);
}

// The messages of the installation's log (kavo.tidewell.install) while it
// lives, with the logging rules it is given (none: the default rules).
class InstallLog {
public:
    explicit InstallLog(const char* rules = nullptr)
    {
        s_lines.clear();
        if (rules)
            QLoggingCategory::setFilterRules(QString::fromLatin1(rules));
        m_previous = qInstallMessageHandler(&InstallLog::handler);
    }
    ~InstallLog()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    std::vector<std::string> lines() const { return s_lines; }

private:
    static void handler(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (context.category && std::string(context.category) == "kavo.tidewell.install")
            s_lines.push_back(message.toUtf8().toStdString());
    }
    static inline std::vector<std::string> s_lines;
    QtMessageHandler m_previous = nullptr;
};

class InstallForm : public TFormMain {
public:
    void ConnectToUpdateServer() override {}
    void DisconnectFromServer() override {}
    void SelectLanguage() override {}
    // A typed address: any version above "0" installs without asking. With
    // `address` set, that address is the one chosen, from the search's list
    // when `listedVersion` is set.
    bool RunApSearch() override
    {
        CurApVersion = "0";
        if (!address.empty()) {
            auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All,
                                               true);
            if (!key || !key->writeString(kavo::settings::kIpAddress, address))
                return false;
        }
        ApVersionText = listedVersion;
        return true;
    }
    std::string address;
    std::optional<std::string> listedVersion;
};

// What page 2 shows at the end.
struct Looks {
    bool tick1, tick2, cross, marker, back, next, nextEnabled, finish;
    int crossTop;
};

class Install : public ::testing::Test {
protected:
    void SetUp() override
    {
        appDir = native(env.root() + "/app");
        temp = native(env.tempFolder());
        fs::create_directories(kavo::pathFromUtf8(appDir + "/Update"));
        fake.current = appDir;
        fake.version = kavo::platform::OsVersion{};
        fake.beforeWait = [this](int ms) { waits.emplace_back(ms, form->isMinimized()); };
        MessageBox::clearShown();
        FileDialog::clearShown();
        form.create();
        form->show();
    }
    void TearDown() override
    {
        form.reset();
    }

    // The stand-in program copied to `where` (below the test's folder, without
    // ".exe"), with the steps it is to do beside it; its path.
    std::string standIn(const std::string& where, const std::string& steps)
    {
        const std::string program = native(env.root() + "/" + where) + kavo::platform::kExeSuffix;
        fs::create_directories(kavo::pathFromUtf8(program).parent_path());
        fs::remove(kavo::pathFromUtf8(program));
        fs::copy_file(kavo::pathFromUtf8(kavo::test::binDir() + "/install_standin" + kavo::platform::kExeSuffix), kavo::pathFromUtf8(program));
        env.writeFile(where + ".steps", steps);
        return program;
    }
    // The stand-in Flashpost in the program folder: it keeps the list it was
    // given, notes its turn and, when asked, reports a completed upload.
    void uploader(bool completes, const std::string& where = "app/Flashpost")
    {
        std::string steps = step({"copy", temp + "APfirmware.txt", env.root() + "/seen-list"}) +
                            step({"append", env.root() + "/order", "flashpost"});
        if (completes)
            steps += step({"lastupdate", "1"});
        standIn(where, steps);
    }
    // A package's own Setup.exe as `name` (a path in the package): the
    // stand-in, which notes its turn and leaves setup-ran when it runs.
    std::vector<Entry> setupProgram(const std::string& name, int mode = 0755)
    {
        return {pkgtest::file(name, standInBytes(), mode),
                pkgtest::file(name.substr(0, name.size() - 4) + ".steps",
                              step({"append", env.root() + "/order", "setup"}) +
                                  step({"touch", env.root() + "/setup-ran"}))};
    }
    // Where the wizard starts Flashpost from: the program folder or its Update folder.
    std::string flashpost(const std::string& folder = "") const
    {
        const char sep = kavo::platform::kSeparator;
        return appDir + sep + (folder.empty() ? "" : folder + sep) + "Flashpost" + kavo::platform::kExeSuffix;
    }
    // The usual package: the list and the firmware in the package's folder.
    std::string package(const std::string& name, std::vector<Entry> more = {}, const std::string& folder = "pkgs")
    {
        const std::string base = name.substr(0, name.rfind('.'));
        std::vector<Entry> entries = {pkgtest::file("APfirmware.txt", pkgtest::listLine(base + "\\fw.bin", kFirmware)),
                                      pkgtest::file("fw.bin", kFirmware)};
        entries.insert(entries.end(), more.begin(), more.end());
        return zip(folder + "/" + name, entries);
    }
    std::string zip(const std::string& relative, const std::vector<Entry>& entries)
    {
        const std::string path = env.root() + "/" + relative;
        fs::create_directories(kavo::pathFromUtf8(path).parent_path());
        pkgtest::writeZip(path, entries);
        return native(path);
    }

    // Next with the disk method and `path` chosen in the open dialog.
    void runDiskMethod(const std::string& path, std::vector<Answer> answers = {})
    {
        form->cbMethod->setCurrentIndex(tw::MethodDisk);
        FileDialog::setNextFileName(QString::fromUtf8(path));
        for (Answer a : answers)
            MessageBox::setNextAnswer(a);
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
    }

    Looks looks() const
    {
        return {form->imgT1->isVisible(), form->imgT2->isVisible(), form->imgErr->isVisible(),
                form->imgDot->isVisible(), form->BitBtn1->isEnabled(), form->BitBtn2->isVisible(),
                form->BitBtn2->isEnabled(), form->BitBtn4->isVisible(), form->imgErr->y()};
    }
    void expectStopped() const
    {
        Looks l = looks();
        EXPECT_TRUE(l.tick1);
        EXPECT_FALSE(l.tick2);
        EXPECT_TRUE(l.cross);
        EXPECT_EQ(l.crossTop, TFormMain::RowTickTop(2));
        EXPECT_FALSE(l.marker);
        EXPECT_TRUE(l.back);
        EXPECT_TRUE(l.next);
        EXPECT_FALSE(l.nextEnabled);
        EXPECT_FALSE(l.finish);
    }
    void expectFinished(bool completed) const
    {
        Looks l = looks();
        EXPECT_EQ(l.tick2, completed);
        EXPECT_EQ(l.cross, !completed);
        if (!completed) {
            EXPECT_EQ(l.crossTop, TFormMain::RowTickTop(2));
        }
        EXPECT_FALSE(l.marker);
        EXPECT_TRUE(l.back);
        EXPECT_FALSE(l.next);
        EXPECT_TRUE(l.finish);
        EXPECT_EQ(form->focusWidget(), form->BitBtn4);
    }
    // The last line of the user's record of upgrades (empty: none).
    QJsonObject lastRecord() const { return kavo::test::lastRecordLine(); }
    std::string recordedResult() const { return lastRecord().value("result").toString().toStdString(); }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& m : MessageBox::shown())
            out.push_back(m.text.toUtf8().toStdString());
        return out;
    }
    std::optional<std::string> value(const char* name)
    {
        auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::Read, false);
        if (!key || !key->readRaw(name))
            return std::nullopt;
        return key->readString(name);
    }
    bool exists(const std::string& path) const
    {
        std::error_code ec;
        return fs::exists(fs::symlink_status(kavo::pathFromUtf8(path), ec));
    }
    std::string consentText() const { return tw::kConsentText; }
    // The private files of the wizard's own in the temporary folder: the
    // copies of packages and the downloads awaiting their checks.
    std::vector<std::string> privateFiles() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(kavo::pathFromUtf8(temp), ec), end; !ec && it != end; it.increment(ec))
            if (kavo::utf8FromPath(it->path().filename()).starts_with(".tidewell-"))
                names.push_back(kavo::utf8FromPath(it->path().filename()));
        return names;
    }

    // The consent question's beep comes just after the list check.
    struct Fake : kavo::platform::FakeServices {
        std::function<void()> onBeep;
        void beep(Beep kind) override
        {
            FakeServices::beep(kind);
            if (onBeep)
                onBeep();
        }
    };
    kavo::test::IsolatedEnv env;
    Fake fake;
    kavo::platform::ScopedServices scoped{fake};
    std::string appDir, temp;
    WizardWindows<InstallForm> form;
    std::vector<std::pair<int, bool>> waits;  // time limit, minimised, at each wait
};

}  // namespace
