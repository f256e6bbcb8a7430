// Installing a package with the disk method: unpacking, Setup.exe, the list
// check, consent, the hand-off to a stand-in Flashpost, the outcome and the
// clean-up; every failure with its texts, captions, icons and indicators.
#include "tests/apps/tidewell/InstallFixture.h"
#include "engine/upgrade/PackageWorkLock.h"

namespace {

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
        const char* recorded = "refused";  // the record's result for the attempt ("": no line)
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
         {tw::kConsentText, tw::kUploaderFailedText}, {{"Information", Icon::Information}, {"", Icon::None}}, true,
         ""},  // nothing was sent to the AP: no record line
    };
    // A matching firmware file beside the package's folder: a list may not reach it.
    env.writeFile("tmp/a1399/fw.bin", kFirmware);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(kavo::pathFromUtf8(flashpost()));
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
        EXPECT_EQ(recordedResult(), c.recorded);
        fs::remove(kavo::pathFromUtf8(kavo::record::recordFile()));
        fs::remove(kavo::pathFromUtf8(temp + "APfirmware.txt"));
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
            fs::resize_file(kavo::pathFromUtf8(pkg), fs::file_size(kavo::pathFromUtf8(pkg)) / 2);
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
    // Paths are UTF-8 whatever the system's code page, which may hold none
    // of these letters.
    const QString name = QString::fromUtf8("Gr\xc3\xb6\xc3\x9f" "e \xe6\x9b\xb4\xe6\x96\xb0");
    uploader(true);
    const std::string folder = "pkgs/" + name.toUtf8().toStdString();
    runDiskMethod(package("a1400.zip", {}, folder), {Answer::Yes});
    expectFinished(true);

    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    MessageBox::clearShown();
    const std::string broken = zip(folder + "/a1401.zip", {pkgtest::file("fw.bin", kFirmware)});
    runDiskMethod(broken);
    ASSERT_EQ(MessageBox::shown().size(), 1u);
    EXPECT_EQ(MessageBox::shown()[0].text, "Error in file " + QDir::toNativeSeparators(QString::fromUtf8(broken)));
    EXPECT_TRUE(MessageBox::shown()[0].text.contains(name));
}

// The user's names in the temporary folder (as in a profile named after
// the user), the program folder and the package's folder at once: every
// step of an upgrade finds its files.
class InstallInNamedFolders : public Install, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        Install::SetUp();
        const std::string base = env.root() + "/" + GetParam();
        appDir = native(base + "/app");
        temp = native(base + "/tmp/");
        fs::create_directories(kavo::pathFromUtf8(appDir + "/Update"));
        fs::create_directories(kavo::pathFromUtf8(temp));
        ::setenv("TMPDIR", temp.c_str(), 1);
#ifdef _WIN32
        ::setenv("TMP", temp.c_str(), 1);
        ::setenv("TEMP", temp.c_str(), 1);
#endif
        fake.current = appDir;
        // The wizard starts again, in this program folder.
        form.reset();
        form.create();
        form->show();
    }
};

TEST_P(InstallInNamedFolders, TheUpgradeRunsAndCleansUp)
{
    ASSERT_EQ(kavo::platform::tempFolder(), temp);
    const std::string name = GetParam();
    uploader(true, name + "/app/Flashpost");
    const std::string pkg = package("a1400.zip", {}, name + "/pkgs");
    runDiskMethod(pkg, {Answer::Yes});

    EXPECT_EQ(texts(), std::vector<std::string>{consentText()});
    EXPECT_EQ(fake.started, std::vector<std::string>{flashpost()});
    EXPECT_EQ(readFile(env.root() + "/seen-list"), pkgtest::listLine("a1400\\fw.bin", kFirmware));
    expectFinished(true);
    EXPECT_EQ(value(kavo::settings::kLastUpdateVersion), "1400");
    EXPECT_FALSE(exists(temp + "APfirmware.txt"));
    EXPECT_FALSE(exists(temp + "a1400"));
    EXPECT_TRUE(privateFiles().empty());
    EXPECT_TRUE(exists(pkg));
}

INSTANTIATE_TEST_SUITE_P(UserNames, InstallInNamedFolders,
                         ::testing::Values("Zo\xc3\xab", "\xc5\xa0imon", "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd",
                                           "\xe5\xbc\xa0\xe4\xbc\x9f", "Mary O'Neil"));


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
    EXPECT_EQ(recordedResult(), "unconfirmed") << "its outcome is not known";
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

}  // namespace

namespace {

// The wizard holds the package-work lock of the temporary folder for its
// run; while another upgrade (kavo-upgrade) holds it, the wizard says so
// and does not start (its main ends with exit code 1).
TEST_F(Install, WhileAnotherUpgradeWorksOnAPackageTheWizardSaysSoAndDoesNotStart)
{
    kavo::platform::PackageWorkLock other;
    ASSERT_EQ(other.take(), kavo::platform::PackageWorkLock::State::Held);
    kavo::platform::PackageWorkLock wizard;
    EXPECT_FALSE(HoldPackageWork(wizard));
    ASSERT_EQ(MessageBox::shown().size(), 1u);
    EXPECT_EQ(MessageBox::shown()[0].text,
              QString(kavo::platform::kPackageWorkBusy).replace("%s", QString::fromUtf8(temp)));
    EXPECT_EQ(MessageBox::shown()[0].caption, tw::ApplicationTitle());
    EXPECT_EQ(MessageBox::shown()[0].icon, Icon::Error);

    // Once it has ended the wizard takes the lock, and holds it against the next.
    other.release();
    MessageBox::clearShown();
    EXPECT_TRUE(HoldPackageWork(wizard));
    EXPECT_TRUE(MessageBox::shown().empty());
    EXPECT_EQ(other.take(), kavo::platform::PackageWorkLock::State::Busy);
}

}  // namespace
