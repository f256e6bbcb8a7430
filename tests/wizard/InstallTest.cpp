// Installing a package with the disk method: unpacking, Setup.exe, the list
// check, consent, the hand-off to a stand-in Flashpost, the outcome and the
// clean-up; every failure with its texts, captions, icons and indicators.
#include "Aplist.h"
#include "Application.h"
#include "BitBtn.h"
#include "FakeServices.h"
#include "FileDialog.h"
#include "Main.h"
#include "MainPictures.h"
#include "MessageBox.h"
#include "PackageCopy.h"
#include "PackageMaker.h"
#include "Registry.h"
#include "SettingsKey.h"
#include "TestEnv.h"
#include "Unzip.h"
#include "WinAccess.h"
#include "WizardWindows.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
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
            s_lines.push_back(message.toLocal8Bit().toStdString());
    }
    static inline std::vector<std::string> s_lines;
    QtMessageHandler m_previous = nullptr;
};

class InstallForm : public TFormMain {
public:
    void ConnectToUpdateServer() override {}
    void DisconnectFromServer() override {}
    void SelectLanguage() override {}
    // A typed address: any version above "0" installs without asking.
    bool RunApSearch() override
    {
        CurApVersion = "0";
        return true;
    }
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
        fs::create_directories(appDir + "/Update");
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
        fs::create_directories(fs::path(program).parent_path());
        fs::remove(program);
        fs::copy_file(kavo::test::binDir() + "/install_standin" + kavo::platform::kExeSuffix, program);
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
        fs::create_directories(fs::path(path).parent_path());
        pkgtest::writeZip(path, entries);
        return native(path);
    }

    // Next with the disk method and `path` chosen in the open dialog.
    void runDiskMethod(const std::string& path, std::vector<Answer> answers = {})
    {
        form->cbMethod->setCurrentIndex(tw::MethodDisk);
        FileDialog::setNextFileName(QString::fromLocal8Bit(path.c_str()));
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
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& m : MessageBox::shown())
            out.push_back(m.text.toLocal8Bit().toStdString());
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
        return fs::exists(fs::symlink_status(path, ec));
    }
    std::string consentText() const { return tw::kConsentText; }
    // The private files of the wizard's own in the temporary folder: the
    // copies of packages and the downloads awaiting their checks.
    std::vector<std::string> privateFiles() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().starts_with(".tidewell-"))
                names.push_back(it->path().filename().string());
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

TEST_F(Install, ACompletedUpgradeTicksTheRowRecordsTheVersionAndCleansUp)
{
    uploader(true);
    std::vector<Entry> more = {pkgtest::folder("docs/"), pkgtest::file("docs/readme.txt", "r"),
                               pkgtest::file("docs/APfirmware.txt", "garbage")};
    for (const Entry& e : setupProgram("docs/Setup.exe"))
        more.push_back(e);
    const std::string pkg = package("a1400.zip", more);
    runDiskMethod(pkg, {Answer::Yes});

    // Consent: the asterisk beep, an information dialog with Yes and No.
    ASSERT_EQ(MessageBox::shown().size(), 1u) << ::testing::PrintToString(texts());
    const auto& consent = MessageBox::shown()[0];
    EXPECT_EQ(consent.text.toStdString(), consentText());
    EXPECT_EQ(consent.caption, "Information");
    EXPECT_EQ(consent.icon, Icon::Information);
    EXPECT_EQ(consent.buttons, Buttons::YesNo);
    EXPECT_EQ(fake.beeps, std::vector<Beep>{Beep::Asterisk});

    // Flashpost from the program folder, read the list just checked, while
    // the wizard was minimised and waited without a time limit.
    EXPECT_EQ(fake.started, std::vector<std::string>{flashpost()}) << "Setup.exe in a subfolder is not run";
    EXPECT_EQ(readFile(env.root() + "/seen-list"), pkgtest::listLine("a1400\\fw.bin", kFirmware));
    EXPECT_EQ(waits, (std::vector<std::pair<int, bool>>{{-1, true}}));
    EXPECT_FALSE(form->isMinimized());

    expectFinished(true);
    EXPECT_EQ(value(kavo::settings::kLastUpdateVersion), "1400");
    // The list copy and the files are gone; the subfolder stays with its files.
    EXPECT_FALSE(exists(temp + "APfirmware.txt"));
    EXPECT_FALSE(exists(temp + "a1400/fw.bin"));
    EXPECT_FALSE(exists(temp + "a1400/APfirmware.txt"));
    EXPECT_TRUE(exists(temp + "a1400/docs/readme.txt"));
    EXPECT_TRUE(exists(pkg));
}

TEST_F(Install, WithoutSubfoldersTheExtractionFolderIsRemovedAndASecondRunStartsAfresh)
{
    uploader(true);
    const std::string pkg = package("a1400.zip");
    runDiskMethod(pkg, {Answer::Yes});
    expectFinished(true);
    EXPECT_FALSE(exists(temp + "a1400"));
    EXPECT_EQ(value(kavo::settings::kLastUpdate), "1");

    // Back, and again with an uploader that does not complete: Next deleted
    // LastUpdate, so the run ends with the cross.
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    uploader(false);
    runDiskMethod(package("a1401.zip"), {Answer::Yes});
    expectFinished(false);
    EXPECT_FALSE(value(kavo::settings::kLastUpdate));
    EXPECT_EQ(value(kavo::settings::kLastUpdateVersion), "1400");
    EXPECT_FALSE(exists(temp + "a1401"));
    EXPECT_TRUE(exists(pkg));
}

TEST_F(Install, NoToTheUpgradeCrossesTheRowWritesNothingAndRemovesTheFolder)
{
    uploader(true);
    runDiskMethod(package("a1400.zip"), {Answer::No});
    expectFinished(false);
    EXPECT_TRUE(fake.started.empty());
    EXPECT_FALSE(value(kavo::settings::kLastUpdate));
    EXPECT_FALSE(value(kavo::settings::kLastUpdateVersion));
    EXPECT_FALSE(exists(temp + "a1400"));
    EXPECT_FALSE(exists(temp + "APfirmware.txt"));
}

// A package's Setup.exe runs only on Windows, and only from a package whose
// signature counted (SignedInstall): from an unsigned package it is never
// started, whatever its mode bits and however its name is written, and the
// installation goes on as if the package had none.
TEST_F(Install, ASetupProgramIsNeverStartedAndTheUpgradeGoesOn)
{
    const std::string wrote = env.root() + "/setup-ran";
    for (const char* name : {"Setup.exe", "SETUP.EXE"}) {
        SCOPED_TRACE(name);
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        fake.started.clear();
        waits.clear();
        uploader(true);
        // Passing it over is logged, when the log is on, with the reason.
        InstallLog log("kavo.tidewell.install.info=true");
        const std::string pkg = package("a1400.zip", setupProgram(name, 06755));
        runDiskMethod(pkg, {Answer::Yes});
        EXPECT_FALSE(exists(wrote));
        EXPECT_EQ(fake.started, std::vector<std::string>{flashpost()});
        EXPECT_EQ(waits, (std::vector<std::pair<int, bool>>{{-1, true}}));
        expectFinished(true);
        ASSERT_EQ(log.lines().size(), 1u);
        const std::string line = log.lines()[0];
        EXPECT_NE(line.find("Passed over " + native(temp + "a1400/") + name + " of " + pkg), std::string::npos) << line;
#ifdef _WIN32
        EXPECT_NE(line.find("signature did not count"), std::string::npos) << line;
#else
        EXPECT_NE(line.find("a Windows program"), std::string::npos) << line;
#endif
    }
    {
        // Off by default, like the other logs.
        InstallLog log;
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        uploader(true);
        runDiskMethod(package("a1400.zip", setupProgram("Setup.exe")), {Answer::Yes});
        expectFinished(true);
        EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
    }
    // Without a list the file is in error, and still nothing ran.
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    MessageBox::clearShown();
    const std::string pkg = zip("pkgs/a1401.zip", setupProgram("Setup.exe"));
    runDiskMethod(pkg);
    EXPECT_FALSE(exists(wrote));
    EXPECT_EQ(texts(), std::vector<std::string>{"Error in file " + pkg});
    expectStopped();
}

// Names from packages made on Windows are found without regard to case:
// the list file, and a list naming "A1400\FW.BIN" for the entry "fw.bin".
// Flashpost gets the very bytes that were checked.
TEST_F(Install, NamesAreFoundWithoutRegardToCaseAndFlashpostGetsTheCheckedList)
{
    uploader(true);
    const std::string list = pkgtest::listLine("A1400\\FW.BIN", kFirmware);
    // The list in the extraction folder is changed once it has been checked
    // (at the consent question's beep): Flashpost must not see the change.
    fake.onBeep = [this] {
        env.writeFile("tmp/a1400/apfirmware.txt", pkgtest::listLine("a1400\\other.bin", "x"));
        env.writeFile("tmp/a1400/other.bin", "x");
    };
    runDiskMethod(zip("pkgs/a1400.zip", {pkgtest::file("apfirmware.txt", list), pkgtest::file("fw.bin", kFirmware)}),
                  {Answer::Yes});
    ASSERT_EQ(MessageBox::shown().size(), 1u) << ::testing::PrintToString(texts());
    EXPECT_EQ(readFile(env.root() + "/seen-list"), list);
    expectFinished(true);
}

// A list that ends in Ctrl-Z (old Windows editors) ends there for the
// check as for Flashpost: what follows is no line of it.
TEST_F(Install, AListEndsAtCtrlZ)
{
    uploader(true);
    const std::string list = pkgtest::listLine("a1400\\fw.bin", kFirmware) + "\x1A" + "a1400\\gone.bin $0\r\n";
    runDiskMethod(zip("pkgs/a1400.zip", {pkgtest::file("APfirmware.txt", list), pkgtest::file("fw.bin", kFirmware)}),
                  {Answer::Yes});
    EXPECT_EQ(texts(), std::vector<std::string>{consentText()});
    EXPECT_EQ(readFile(env.root() + "/seen-list"), list);
    expectFinished(true);
}

TEST_F(Install, FailuresStopWithTheirMessagesAndTheCross)
{
    struct Case {
        const char* what;
        std::vector<Entry> entries;  // of a1400.zip
        bool withUploader;
        std::vector<std::string> messages;  // "PKG", "TMP/" stand for the paths
        std::vector<std::pair<std::string, Icon>> captionsAndIcons;
        bool listCopyStays;
    };
    const std::string list = pkgtest::listLine("a1400\\fw.bin", kFirmware);
    const Case cases[] = {
        {"no list file", {pkgtest::file("fw.bin", kFirmware), pkgtest::file("docs/readme.txt", "r")}, true,
         {"Error in file PKG"}, {{"Cannot Continue", Icon::Error}}, false},
        {"the checksum differs", {pkgtest::file("APfirmware.txt", list), pkgtest::file("fw.bin", "other")}, true,
         {"Error in file TMP/a1400/fw.bin", "Error in file PKG"},
         {{"Cannot Continue", Icon::Error}, {"Cannot Continue", Icon::Error}}, false},
        {"an empty list", {pkgtest::file("APfirmware.txt", ""), pkgtest::file("fw.bin", kFirmware)}, true,
         {"Error in file PKG"}, {{"Cannot Continue", Icon::Error}}, false},
        {"a list without a marker", {pkgtest::file("APfirmware.txt", "a1400\\fw.bin\r\n")}, true,
         {"Error in file TMP/a1400/APfirmware.txt", "Error in file PKG"},
         {{"Cannot Continue", Icon::Error}, {"Cannot Continue", Icon::Error}}, false},
#ifndef _WIN32  // Windows' file system keeps one of the two (the later entry): nothing is ambiguous there
        {"two list files that differ only in case",
         {pkgtest::file("APfirmware.txt", list), pkgtest::file("APFIRMWARE.TXT", list), pkgtest::file("fw.bin", kFirmware)},
         true, {"Error in file PKG"}, {{"Cannot Continue", Icon::Error}}, false},
#endif
        {"a list naming a file outside the package's folder",
         {pkgtest::file("APfirmware.txt", pkgtest::listLine("a1399\\fw.bin", kFirmware)),
          pkgtest::file("fw.bin", kFirmware)},
         true, {"Error in file TMP/a1400/APfirmware.txt", "Error in file PKG"},
         {{"Cannot Continue", Icon::Error}, {"Cannot Continue", Icon::Error}}, false},
        {"no Flashpost", {pkgtest::file("APfirmware.txt", list), pkgtest::file("fw.bin", kFirmware)}, false,
         {tw::kConsentText, tw::kUploaderFailedText}, {{"Information", Icon::Information}, {"", Icon::None}}, true},
    };
    // A matching firmware file beside the package's folder: a list may not reach it.
    env.writeFile("tmp/a1399/fw.bin", kFirmware);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(flashpost());
        if (c.withUploader)
            uploader(true);
        MessageBox::clearShown();
        fake.started.clear();
        const std::string pkg = zip("pkgs/a1400.zip", c.entries);
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);  // back to page 1 when on page 2
        runDiskMethod(pkg, {Answer::Yes});
        std::vector<std::string> expected;
        for (std::string m : c.messages) {
            if (auto at = m.find("PKG"); at != std::string::npos)
                m.replace(at, 3, pkg);
            if (auto at = m.find("TMP/"); at != std::string::npos)
                m.replace(at, std::string::npos, native(temp + m.substr(at + 4)));
            expected.push_back(m);
        }
        EXPECT_EQ(texts(), expected);
        for (std::size_t i = 0; i < c.captionsAndIcons.size() && i < MessageBox::shown().size(); ++i) {
            const auto& m = MessageBox::shown()[i];
            // A plain box carries the application's title.
            EXPECT_EQ(m.caption.toStdString(), c.captionsAndIcons[i].first.empty()
                                                   ? tw::ApplicationTitle().toStdString()
                                                   : c.captionsAndIcons[i].first);
            EXPECT_EQ(m.icon, c.captionsAndIcons[i].second);
        }
        expectStopped();
        // The extraction folder holds only what this run unpacked: it goes whole.
        EXPECT_FALSE(exists(temp + "a1400"));
        EXPECT_TRUE(privateFiles().empty()) << ::testing::PrintToString(privateFiles());
        EXPECT_EQ(exists(temp + "APfirmware.txt"), c.listCopyStays);
        EXPECT_FALSE(value(kavo::settings::kLastUpdate));
        fs::remove(temp + "APfirmware.txt");
    }
}

TEST_F(Install, TheInternetMethodDrivesRowFiveAndFlashpostMayLieInTheUpdateFolder)
{
    form->cbMethod->setCurrentIndex(tw::MethodInternet);
    uploader(true, "app/Update/Flashpost");
    NewVersion = "1400";
    form->InstallPackage(package("a1400.zip"));
    EXPECT_EQ(fake.started, std::vector<std::string>{flashpost("Update")});
    EXPECT_TRUE(form->imgT5->isVisibleTo(form->TabSheet2));
    EXPECT_FALSE(form->imgT2->isVisibleTo(form->TabSheet2));
    EXPECT_EQ(value(kavo::settings::kLastUpdateVersion), "1400");

    form->imgT5->hide();
    kavo::settings::deleteRunValues();
    uploader(false, "app/Update/Flashpost");
    form->InstallPackage(package("a1401.zip"));
    EXPECT_FALSE(form->imgT5->isVisibleTo(form->TabSheet2));
    EXPECT_TRUE(form->imgErr->isVisibleTo(form->TabSheet2));
    EXPECT_EQ(form->imgErr->y(), TFormMain::RowTickTop(5));
}

TEST_F(Install, UnsafeOrBrokenPackagesAreRefusedWhole)
{
    // A file beside the temporary folder that a package tries to reach.
    const std::string outside = env.writeFile("target.txt", "keep");
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        bool truncate = false;
    };
    const std::string list = pkgtest::listLine("a1400\\fw.bin", kFirmware);
    const Case cases[] = {
        {"a \"..\" part", {pkgtest::file("fw.bin", kFirmware), pkgtest::file("../../target.txt", "evil")}},
        {"a \"..\" part with backslashes", {pkgtest::file("fw.bin", kFirmware), pkgtest::file("sub\\..\\..\\x", "evil")}},
        {"an absolute name", {pkgtest::file("fw.bin", kFirmware), pkgtest::file(env.root() + "/target.txt", "evil")}},
        {"a drive letter", {pkgtest::file("fw.bin", kFirmware), pkgtest::file("C:\\boot.ini", "evil")}},
        {"a link out", {pkgtest::file("fw.bin", kFirmware), pkgtest::symlink("out", env.root()),
                        pkgtest::file("out/target.txt", "evil")}},
        {"a link inside", {pkgtest::file("fw.bin", kFirmware), pkgtest::symlink("fw2.bin", "fw.bin")}},
        {"a truncated zip", {pkgtest::file("APfirmware.txt", list), pkgtest::file("fw.bin", std::string(5000, 'f'))}, true},
        {"a zip bomb", {pkgtest::zeros("fw.bin", tw::kMaxUnpackedBytes + 1)}},
        // names Windows cannot hold, refused on every platform
        {"a device name", {pkgtest::file("fw.bin", kFirmware), pkgtest::file("sub/nul.bin", "x")}},
        {"a colon", {pkgtest::file("fw.bin", kFirmware), pkgtest::file("fw.bin:stream", "x")}},
        {"a trailing dot", {pkgtest::file("fw.bin", kFirmware), pkgtest::file("sub./x", "x")}},
    };
    uploader(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessageBox::clearShown();
        fake.started.clear();
        std::vector<Entry> entries = c.entries;
        entries.push_back(pkgtest::file("APfirmware.txt", list));
        std::string pkg = zip("pkgs/a1400.zip", entries);
        if (c.truncate)
            fs::resize_file(pkg, fs::file_size(pkg) / 2);
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        runDiskMethod(pkg, {Answer::Yes});
        ASSERT_EQ(MessageBox::shown().size(), 1u);
        EXPECT_EQ(MessageBox::shown()[0].text, tw::kExtractErrorText);
        EXPECT_EQ(MessageBox::shown()[0].caption, "");
        EXPECT_EQ(MessageBox::shown()[0].icon, Icon::Error);
        expectStopped();
        EXPECT_TRUE(fake.started.empty());
        EXPECT_EQ(readFile(outside), "keep");
        EXPECT_FALSE(exists(temp + "a1400")) << "what was unpacked is removed";
        EXPECT_FALSE(exists(temp + "APfirmware.txt"));
        EXPECT_TRUE(exists(pkg));
    }
}

TEST_F(Install, APackageNameWithoutAFolderOfItsOwnIsAnErrorAndNothingIsTouched)
{
    // What must survive: files in and beside the temporary folder.
    const std::string beside = env.writeFile("beside.txt", "keep");
    const std::string inTemp = env.writeFile("tmp/other.txt", "keep");
    uploader(true);
    form->cbMethod->setCurrentIndex(tw::MethodDisk);
    // The Internet method hands over any downloaded name, so these come
    // straight to the installation.
    auto refused = [&](const std::string& pkg) {
        MessageBox::clearShown();
        fake.started.clear();
        form->imgErr->hide();
        form->BitBtn1->setEnabled(false);
        form->InstallPackage(pkg);
        EXPECT_EQ(texts(), std::vector<std::string>{"Error in file " + pkg});
        ASSERT_FALSE(MessageBox::shown().empty());
        EXPECT_EQ(MessageBox::shown()[0].caption, "Cannot Continue");
        EXPECT_EQ(MessageBox::shown()[0].icon, Icon::Error);
        EXPECT_TRUE(form->imgErr->isVisibleTo(form->TabSheet2));
        EXPECT_EQ(form->imgErr->y(), TFormMain::RowTickTop(2));
        EXPECT_TRUE(form->BitBtn1->isEnabled());
        EXPECT_TRUE(fake.started.empty());
        EXPECT_TRUE(exists(pkg));
    };
    for (const std::string name : {"...zip", "..zip", ".zip", ". .zip", "abc"}) {
        SCOPED_TRACE(name);
        refused(package(name));
        EXPECT_EQ(readFile(beside), "keep");
        EXPECT_EQ(readFile(inTemp), "keep");
    }
    // A package inside its own extraction folder.
    const std::string inside = package("a1400.zip", {}, "tmp/a1400");
    env.writeFile("tmp/a1400/other.txt", "keep");
    refused(inside);
    EXPECT_EQ(readFile(temp + "a1400/other.txt"), "keep");
    // Something other than a folder in the extraction folder's place: a
    // file, and (where a user can make one) a link to a folder.
    env.writeFile("tmp/a1401", "keep");
    refused(package("a1401.zip"));
    EXPECT_EQ(readFile(temp + "a1401"), "keep");
#ifndef _WIN32  // wine cannot make symbolic links, nor may users on Windows by default
    fs::create_directory_symlink(env.root() + "/pkgs", temp + "a1402");
    refused(package("a1402.zip"));
#endif
}

TEST_F(Install, APackageInAFolderWithNonAsciiCharactersInstallsAndIsNamedAsTheUserKnowsIt)
{
    // Names the system's narrow encoding holds: UTF-8 here on POSIX, the
    // ANSI code page on Windows, which may hold only some of them.
    QString name;
    for (const char* utf8 : {"Gr\xc3\xb6\xc3\x9f" "e \xe6\x9b\xb4\xe6\x96\xb0", "Gr\xc3\xb6\xc3\x9f" "e", "\xe6\x9b\xb4\xe6\x96\xb0"}) {
        const QString n = QString::fromUtf8(utf8);
        if (name.isEmpty() && QString::fromLocal8Bit(n.toLocal8Bit()) == n)
            name = n;
    }
    if (name.isEmpty())
        GTEST_SKIP() << "the system's code page holds none of the non-ASCII names of this test";
    uploader(true);
    const std::string folder = "pkgs/" + name.toLocal8Bit().toStdString();
    runDiskMethod(package("a1400.zip", {}, folder), {Answer::Yes});
    expectFinished(true);

    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    MessageBox::clearShown();
    const std::string broken = zip(folder + "/a1401.zip", {pkgtest::file("fw.bin", kFirmware)});
    runDiskMethod(broken);
    ASSERT_EQ(MessageBox::shown().size(), 1u);
    EXPECT_EQ(MessageBox::shown()[0].text, "Error in file " + QDir::toNativeSeparators(QString::fromLocal8Bit(broken.c_str())));
    EXPECT_TRUE(MessageBox::shown()[0].text.contains(name));
}

// A failed wait for Flashpost is no end: it may still be running, so
// nothing is recorded. Its list copy stays; the extraction folder goes, as
// on every stop.
TEST_F(Install, AFailedWaitForFlashpostRecordsNothingAndRemovesTheExtractionFolder)
{
#ifdef _WIN32
    GTEST_SKIP() << "the wait is made to fail by collecting the child behind the wizard's back (waitpid); "
                    "a Windows process handle cannot be taken from the wizard like that";
#else
    uploader(true);
    // The program is collected behind the wizard's back: its wait fails.
    fake.onStartProgram = [this](const std::string& path) {
        auto child = fake.real.startProgram(path);
        if (child)
            ::waitpid(static_cast<pid_t>(child->id()), nullptr, 0);
        return child;
    };
    runDiskMethod(package("a1400.zip"), {Answer::Yes});
    ASSERT_EQ(texts(), (std::vector<std::string>{tw::kConsentText, tw::kUploaderWaitFailedText}));
    EXPECT_EQ(MessageBox::shown().back().caption, tw::ApplicationTitle());
    expectStopped();
    EXPECT_EQ(value(kavo::settings::kLastUpdate), "1") << "written by the stand-in";
    EXPECT_FALSE(value(kavo::settings::kLastUpdateVersion));
    EXPECT_TRUE(exists(temp + "APfirmware.txt"));
    EXPECT_FALSE(exists(temp + "a1400"));
#endif
}

// A Flashpost that someone else could have changed is not started: the
// same message as for a missing one, and nothing of the package is used.
TEST_F(Install, AFlashpostOthersMayChangeIsNotStarted)
{
    for (const char* what : {"the program", "its folder"}) {
        SCOPED_TRACE(what);
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        MessageBox::clearShown();
        fake.started.clear();
        uploader(true);
        const bool program = std::string(what) == "the program";
#ifdef _WIN32
        // Its access list lets everyone change it, or add a file beside it.
        ASSERT_TRUE(kavo::test::grantEveryone(program ? flashpost() : appDir, program ? FILE_GENERIC_WRITE : FILE_ADD_FILE));
#else
        ::chmod((program ? appDir + "/Flashpost" : appDir).c_str(), 0777);
#endif
        runDiskMethod(package("a1400.zip"), {Answer::Yes});
#ifndef _WIN32
        ::chmod(appDir.c_str(), 0755);
#endif
        EXPECT_EQ(texts(), (std::vector<std::string>{tw::kConsentText, tw::kUploaderFailedText}));
        EXPECT_TRUE(fake.started.empty());
        EXPECT_FALSE(exists(env.root() + "/seen-list"));
        expectStopped();
    }
}

// Without a safe temporary folder a download has nowhere to go: it is
// refused with a message instead of landing in the current folder, and a
// package is not unpacked anywhere else either.
TEST_F(Install, WithoutASafeTemporaryFolderADownloadIsRefused)
{
    const std::string pkg = package("a1400.zip");
#ifdef _WIN32
    // The system cannot give the temporary folder: its name is longer than
    // a path may be.
    const std::string tooLong = env.root() + "\\" + std::string(300, 't');
    ::setenv("TMP", tooLong.c_str(), 1);
    ::setenv("TEMP", tooLong.c_str(), 1);
#else
    // Others may write to it, and it has no sticky bit.
    const std::string shared = env.root() + "/shared/";
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 0777);
    ::setenv("TMPDIR", shared.c_str(), 1);
#endif
    form->cbMethod->setCurrentIndex(tw::MethodDownload);
    form->BitBtn1->setEnabled(false);
    EXPECT_EQ(form->DownloadFolder(), "");
    ASSERT_EQ(texts(), std::vector<std::string>{tw::kNoTempFolderText});
    EXPECT_EQ(MessageBox::shown()[0].icon, Icon::Error);
    EXPECT_TRUE(form->imgErr->isVisibleTo(form->TabSheet2));
    EXPECT_TRUE(form->BitBtn1->isEnabled());
    EXPECT_EQ(tw::ExtractionFolder(pkg), "");

    MessageBox::clearShown();
#ifdef _WIN32
    const std::string safe = native(env.root() + "/tmp");
    ::setenv("TMP", safe.c_str(), 1);
    ::setenv("TEMP", safe.c_str(), 1);
    EXPECT_EQ(form->DownloadFolder(), temp);
#else
    EXPECT_TRUE(fs::is_empty(shared)) << "nothing made there";
    ::chmod(shared.c_str(), 01777);
    EXPECT_EQ(form->DownloadFolder(), shared + "kavo-" + std::to_string(::geteuid()) + "/");
#endif
    EXPECT_TRUE(MessageBox::shown().empty());
}

// ---- Signed packages ----

class SignedInstall : public Install {
protected:
    void TearDown() override
    {
        std::error_code ec;
        for (const std::string& file : keyFiles)
            fs::remove(file, ec);
        if (!madeKeysFolder.empty())
            fs::remove(madeKeysFolder, ec);  // when empty
        Install::TearDown();
    }
    // A key file in a folder of trusted keys: on POSIX the machine-wide one
    // (below the test's own XDG folders); on Windows the only one, keys/
    // beside the programs, where the file is removed again after the test.
    void trust(const std::string& name, const std::string& content)
    {
#ifdef _WIN32
        const std::string folder = QCoreApplication::applicationDirPath().toLocal8Bit().toStdString() + "/keys";
        if (fs::create_directories(folder))
            madeKeysFolder = folder;
        keyFiles.push_back(folder + "/kavo-test-" + std::to_string(QCoreApplication::applicationPid()) + "-" + name);
        std::ofstream(keyFiles.back(), std::ios::binary) << content;
#else
        env.writeFile("machine/keys/" + name, content);
#endif
    }
    void trust(const pkgtest::Signer& signer) { trust("vendor.pub", signer.publicKeyFile()); }
    // The machine's policy: RequireSignature under HKEY_LOCAL_MACHINE as
    // given, or none (nullptr).
    void setPolicy(const char* value)
    {
#ifdef _WIN32
        auto key = kavo::RegistryKey::open(kavo::Hive::LocalMachine, "Software\\KAVO\\Tidewell", kavo::Access::All,
                                           true);
#else
        auto key = kavo::RegistryKey::openStore(env.machineStore(), "Software\\KAVO\\Tidewell", kavo::Access::All,
                                                true, false);
#endif
        ASSERT_TRUE(key);
        ASSERT_TRUE(value ? key->writeString("RequireSignature", value) : key->deleteValue("RequireSignature"));
    }
    void requireSignatures() { setPolicy("1"); }
    // A package signed by `signer` for its own name.
    std::string signedPackage(const pkgtest::Signer& signer, const std::string& name, std::vector<Entry> more = {})
    {
        const std::string pkg = package(name, std::move(more));
        env.writeFile("pkgs/" + name + ".minisig",
                      signer.sign(pkgtest::fileBytes(pkg), pkgtest::Signer::comment(name)));
        return pkg;
    }
    std::vector<std::string> keyFiles;
    std::string madeKeysFolder;
};

// A key is trusted in every case: with no policy value that requires
// signed packages, "0" lifts it, and a signature that is there counts even
// then (a bad one refuses).
TEST_F(SignedInstall, TheSignatureDecidesBeforeAnythingIsUnpacked)
{
    const pkgtest::Signer vendor, stranger;
    trust(vendor);
    trust("not-a-key.pub", "garbage\n");
    struct Case {
        const char* what;
        const char* policy;  // RequireSignature; nullptr: none
        // The signature for the package's bytes (empty: none).
        std::function<std::string(const std::string& bytes)> signature;
        std::function<void(const std::string& pkg)> afterSigning = nullptr;
        bool installs;
    };
    const auto good = [&](const std::string& b) { return vendor.sign(b, pkgtest::Signer::comment("a1400.zip")); };
    const Case cases[] = {
        {"signed (pre-hashed), the policy lifted", "0", good, nullptr, true},
        {"signed over the whole file", "1",
         [&](const std::string& b) { return vendor.sign(b, pkgtest::Signer::comment("a1400.zip"), false); }, nullptr,
         true},
        {"signed, under the policy", "1", good, nullptr, true},
        {"signed, no policy", nullptr, good, nullptr, true},
        {"tampered after signing, the policy lifted", "0", good,
         [](const std::string& pkg) {
             std::fstream f(pkg, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(40);
             f.put('\x7f');
         },
         false},
        {"an older package renamed, the policy lifted", "0",
         [&](const std::string& b) { return vendor.sign(b, pkgtest::Signer::comment("a1300.zip")); }, nullptr, false},
        {"no file named, the policy lifted", "0",
         [&](const std::string& b) { return vendor.sign(b, "timestamp:1700000000"); }, nullptr, false},
        {"the trusted comment changed, the policy lifted", "0",
         [&](const std::string& b) {
             std::string sig = good(b);
             sig.replace(sig.find("timestamp:1700000000"), 20, "timestamp:1800000000");
             return sig;
         },
         nullptr, false},
        {"unsigned, the policy lifted", "0", nullptr, nullptr, true},
        {"unsigned, under the policy", "1", nullptr, nullptr, false},
        {"unsigned, no policy but a trusted key", nullptr, nullptr, nullptr, false},
        {"an unknown key, the policy lifted", "0",
         [&](const std::string& b) { return stranger.sign(b, pkgtest::Signer::comment("a1400.zip")); }, nullptr,
         true},
        {"an unknown key, under the policy", "1",
         [&](const std::string& b) { return stranger.sign(b, pkgtest::Signer::comment("a1400.zip")); }, nullptr,
         false},
        {"an unknown key, no policy", nullptr,
         [&](const std::string& b) { return stranger.sign(b, pkgtest::Signer::comment("a1400.zip")); }, nullptr,
         false},
        {"an unreadable signature, under the policy", "1", [](const std::string&) { return std::string("x\n"); },
         nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setPolicy(c.policy);
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        MessageBox::clearShown();
        fake.started.clear();
        uploader(true);
        const std::string pkg = package("a1400.zip");
        fs::remove(pkg + ".minisig");
        if (c.signature)
            env.writeFile("pkgs/a1400.zip.minisig", c.signature(pkgtest::fileBytes(pkg)));
        if (c.afterSigning)
            c.afterSigning(pkg);
        runDiskMethod(pkg, {Answer::Yes});
        if (c.installs) {
            expectFinished(true);
            continue;
        }
        // The second line says why: a trusted key whose signature does not
        // fit (the only refusal with the policy lifted), or none that counts
        // where signatures are required.
        const bool lifted = c.policy && std::string(c.policy) == "0";
        const char* why = lifted ? "The package's signature does not match it."
                                 : "This PC accepts only packages signed with a trusted key; this one is not.";
        EXPECT_EQ(texts(), std::vector<std::string>{"Error in file " + pkg + "\n" + why});
        ASSERT_FALSE(MessageBox::shown().empty());
        EXPECT_EQ(MessageBox::shown()[0].caption, "Cannot Continue");
        EXPECT_EQ(MessageBox::shown()[0].icon, Icon::Error);
        expectStopped();
        EXPECT_TRUE(fake.started.empty());
        EXPECT_FALSE(exists(temp + "a1400")) << "nothing unpacked";
        EXPECT_FALSE(exists(temp + "APfirmware.txt"));
    }
}

// A package signed by a trusted key may bring its own Setup.exe. On Windows
// it runs first, from the extraction folder, while the wizard waits
// minimised, and the upgrade goes on when it has ended; one that cannot be
// started stops the installation with its message. Elsewhere it is a
// Windows program and never runs.
TEST_F(SignedInstall, ASignedPackagesSetupProgramRunsFirstOnWindowsOnly)
{
    const pkgtest::Signer vendor;
    trust(vendor);
    const std::string ran = env.root() + "/setup-ran", order = env.root() + "/order";
    const std::string setup = temp + "a1400" + kavo::platform::kSeparator + "Setup.exe";
    uploader(true);
    runDiskMethod(signedPackage(vendor, "a1400.zip", setupProgram("Setup.exe")), {Answer::Yes});
    expectFinished(true);
#ifdef _WIN32
    EXPECT_EQ(fake.started, (std::vector<std::string>{setup, flashpost()}));
    EXPECT_EQ(readFile(order), "setup\nflashpost\n");
    EXPECT_TRUE(exists(ran));
    EXPECT_EQ(waits, (std::vector<std::pair<int, bool>>{{-1, true}, {-1, true}}));
#else
    EXPECT_EQ(fake.started, std::vector<std::string>{flashpost()});
    EXPECT_EQ(readFile(order), "flashpost\n");
    EXPECT_FALSE(exists(ran));
#endif
    EXPECT_EQ(value(kavo::settings::kLastUpdateVersion), "1400");
    EXPECT_FALSE(exists(temp + "a1400"));

#ifdef _WIN32
    // A Setup.exe that is no program.
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    MessageBox::clearShown();
    fake.started.clear();
    fs::remove(order);
    runDiskMethod(signedPackage(vendor, "a1400.zip", {pkgtest::file("Setup.exe", "no program\r\n")}), {Answer::Yes});
    EXPECT_EQ(texts(), std::vector<std::string>{tw::kSetupFailedText});
    ASSERT_FALSE(MessageBox::shown().empty());
    EXPECT_EQ(MessageBox::shown()[0].caption, tw::ApplicationTitle());
    EXPECT_EQ(MessageBox::shown()[0].icon, Icon::None);
    expectStopped();
    EXPECT_EQ(fake.started, std::vector<std::string>{setup});
    EXPECT_FALSE(exists(order)) << "Flashpost did not run";
#endif
}

// The Internet methods take the signature the transfer fetched, never a
// file beside the downloaded package; the download method checks it before
// anything is saved.
TEST_F(SignedInstall, FromTheServerTheFetchedSignatureDecides)
{
    const pkgtest::Signer vendor;
    trust(vendor);
    requireSignatures();
    form->cbMethod->setCurrentIndex(tw::MethodInternet);
    uploader(true);
    const std::string pkg = package("a1400.zip", {}, "tmp");
    const std::string good = vendor.sign(pkgtest::fileBytes(pkg), pkgtest::Signer::comment("a1400.zip"));
    env.writeFile("tmp/a1400.zip.minisig", good);  // not the server's: passed over

    form->InstallPackage(pkg);
    EXPECT_EQ(texts(), std::vector<std::string>{"Error in file " + pkg +
                                                "\nThis PC accepts only packages signed with a trusted key; this "
                                                "one is not."});
    EXPECT_TRUE(form->imgErr->isVisibleTo(form->TabSheet2));
    EXPECT_EQ(form->imgErr->y(), TFormMain::RowTickTop(5));
    EXPECT_FALSE(exists(temp + "a1400"));

    MessageBox::clearShown();
    form->imgErr->hide();
    form->ServerSignature = QByteArray::fromStdString(good);
    NewVersion = "1400";
    form->InstallPackage(pkg);
    EXPECT_TRUE(form->imgT5->isVisibleTo(form->TabSheet2));
    EXPECT_EQ(value(kavo::settings::kLastUpdateVersion), "1400");

    // The download method: a signature that does not verify saves nothing.
    // The download waits under its private name (as the transfer leaves it);
    // only once its signature passed does it take its own name.
    // Saved under the name proposed, its own: a renamed copy is another
    // package, which its signature does not name.
    fs::create_directories(env.root() + "/saved");
    const std::string target = native(env.root() + "/saved/a1400.zip");
    const std::string bytes = readFile(pkg);
    fs::remove(pkg);
    for (bool verifies : {false, true}) {
        SCOPED_TRACE(verifies);
        MessageBox::clearShown();
        FileDialog::clearShown();
        form->imgErr->hide();
        form->imgT5->hide();
        form->cbMethod->setCurrentIndex(tw::MethodDownload);
        form->ServerSignature = QByteArray::fromStdString(
            verifies ? good : vendor.sign("other bytes", pkgtest::Signer::comment("a1400.zip")));
        form->PendingDownload = tw::MakePrivateFile(temp);
        ASSERT_FALSE(form->PendingDownload.empty());
        std::ofstream(form->PendingDownload, std::ios::binary) << bytes;
        LocalFile = pkg;
        Downloaded = true;
        if (verifies) {
            FileDialog::setNextFileName(QString::fromStdString(target));
            MessageBox::setNextAnswer(Answer::No);
        }
        form->NMFTP1Disconnect();
        EXPECT_EQ(exists(target), verifies);
        EXPECT_TRUE(privateFiles().empty()) << "nothing under a private name";
        if (!verifies) {
            EXPECT_EQ(texts(),
                      std::vector<std::string>{"Error in file " + pkg + "\nThe package's signature does not match it."});
            EXPECT_TRUE(FileDialog::shown().empty()) << "no question where to save";
            EXPECT_TRUE(form->imgErr->isVisibleTo(form->TabSheet2));
            EXPECT_EQ(form->imgErr->y(), TFormMain::RowTickTop(5));
            EXPECT_TRUE(form->BitBtn1->isEnabled());
            EXPECT_FALSE(exists(pkg)) << "a refused download leaves nothing";
        } else {
            EXPECT_EQ(readFile(target), bytes);
            EXPECT_EQ(readFile(pkg), bytes) << "the download under its own name";
            EXPECT_EQ(readFile(target + ".minisig"), good) << "the signature beside the saved copy";
            EXPECT_TRUE(form->imgT5->isVisibleTo(form->TabSheet2));
        }
    }
    Downloaded = false;

    // The saved copy installs by the disk method under the policy: its
    // signature lies beside it.
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    MessageBox::clearShown();
    fake.started.clear();
    runDiskMethod(target, {Answer::Yes});
    EXPECT_EQ(texts(), std::vector<std::string>{consentText()});
    EXPECT_EQ(fake.started, std::vector<std::string>{flashpost()});
}

// The package is read once: a package replaced right after that read (by
// anyone who may write its folder) is never unpacked, run or uploaded. The
// signed original installs from the private copy, and the copy goes.
TEST_F(SignedInstall, APackageReplacedAfterItsReadIsNeverUsed)
{
    const pkgtest::Signer vendor;
    trust(vendor);
    requireSignatures();
    const std::string evil = "firmware of another package";
    const std::string other = zip("elsewhere/a1400.zip", {pkgtest::file("APfirmware.txt", pkgtest::listLine("a1400\\fw.bin", evil)),
                                                          pkgtest::file("fw.bin", evil)});
    const std::string otherBytes = readFile(other);
    const std::string pkg = signedPackage(vendor, "a1400.zip");
    std::string swapped;
    tw::testing::afterPackageRead = [&](const std::string& path) {
        std::error_code ec;
        fs::remove(path, ec);
        fs::rename(other, path, ec);
        swapped = ec ? ec.message() : "swapped";
    };
    // Flashpost keeps the firmware it was given.
    standIn("app/Flashpost", step({"copy", temp + "APfirmware.txt", env.root() + "/seen-list"}) +
                                 step({"copy", native(temp + "a1400/fw.bin"), env.root() + "/seen-firmware"}) +
                                 step({"lastupdate", "1"}));
    runDiskMethod(pkg, {Answer::Yes});
    tw::testing::afterPackageRead = nullptr;
    EXPECT_EQ(swapped, "swapped");
    EXPECT_EQ(texts(), std::vector<std::string>{consentText()});
    expectFinished(true);
    EXPECT_EQ(readFile(env.root() + "/seen-list"), pkgtest::listLine("a1400\\fw.bin", kFirmware));
    EXPECT_EQ(readFile(env.root() + "/seen-firmware"), kFirmware);
    EXPECT_EQ(readFile(pkg), otherBytes) << "the package was replaced";
    EXPECT_TRUE(privateFiles().empty());
}

}  // namespace
