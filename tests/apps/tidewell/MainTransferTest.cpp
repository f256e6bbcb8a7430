// The Internet methods of the wizard against vsftpd and the scripted
// server on loopback: connection start, listing and choice, download with
// progress and Stop, disconnect, installation hand-over and saving, the
// failures and their messages, and leaving while a call is pending.
#include "common/PathText.h"
#include "apps/tidewell/Application.h"
#include "tests/support/FtpTestServers.h"
#include "tests/apps/tidewell/MainFixture.h"
#include "apps/tidewell/MainPictures.h"
#include "engine/ftp/NMFTP.h"
#include "engine/ftp/RemoteListing.h"
#include "tests/apps/tidewell/TransferFixture.h"
#include "engine/package/UpdateServer.h"

#include "common/Registry.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

using namespace ftptest;
namespace tw = tidewell;
using kavo::test::readFile;
using kavo::ui::Answer;
using kavo::ui::FileDialog;
using kavo::ui::Icon;
using kavo::ui::MessageBox;

namespace {

// What the temporary folder holds.
std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// ---- The two methods to their end ----

TEST_F(TransferTest, DownloadMethodSavesAnIdenticalCopyWithProgress)
{
    NEED_VSFTPD();
    const std::string package = binaryContent(200000);
    putFile(ftpRoot, kAp + "a1305.zip", "old");
    putFile(ftpRoot, kAp + "a1400.zip", package);
    putFile(ftpRoot, kAp + "b9999.zip", "no a");
    Vsftpd server(ftpRoot);
    ASSERT_TRUE(server.running()) << server.output();

    TransferForm& f = make(server.port(), tw::MethodDownload);
    std::vector<std::pair<int, QString>> progress;
    f.NMFTP1->OnPacketRecvd = [&f, &progress, orig = f.NMFTP1->OnPacketRecvd](qint64 r, qint64 total) {
        EXPECT_TRUE(f.bbtnStop->isEnabled());
        orig(r, total);
        progress.emplace_back(f.ProgressBar1->value(), f.labProgress->text());
    };
    const std::string saved = appDir + "/saved.zip";
    FileDialog::setNextFileName(QString::fromStdString(saved));
    MessageBox::setNextAnswer(Answer::No);
    next();

    EXPECT_EQ(texts(), std::vector<QString>{tw::kDownloadedText});
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].caption, "Information");
    EXPECT_EQ(shown()[0].icon, Icon::Information);
    EXPECT_EQ(fake.beeps, std::vector<kavo::platform::Beep>{kavo::platform::Beep::Default});
    ASSERT_EQ(FileDialog::shown().size(), 1u);
    const auto& dialog = FileDialog::shown()[0];
    EXPECT_EQ(dialog.kind, kavo::ui::FileDialogRecord::Save);
    EXPECT_EQ(dialog.caption, "Save Updating File");
    EXPECT_EQ(dialog.folder, QString::fromStdString(appDir + kavo::platform::kSeparator + "a1400.zip"));
    EXPECT_EQ(dialog.filter, tw::QtFileFilter(tw::kZipFilter));

    EXPECT_TRUE(readFile(saved) == package);
    EXPECT_EQ(LocalFile, env.tempFolder() + "a1400.zip");
    EXPECT_TRUE(readFile(LocalFile) == package) << "the package stays in the temporary folder";
    EXPECT_EQ(NewVersion, "1400");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(100, QString("200000 bytes of 200000 received")));
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1].first, progress[i].first);

    // Finished: every row ticked, Back, Finish with the focus, disconnected.
    EXPECT_EQ(ticks(), "11111");
    EXPECT_FALSE(marker());
    EXPECT_FALSE(cross());
    EXPECT_TRUE(f.BitBtn1->isEnabled());
    EXPECT_FALSE(f.BitBtn2->isVisible());
    EXPECT_TRUE(f.BitBtn4->isVisible());
    EXPECT_EQ(f.focusWidget(), f.BitBtn4);
    EXPECT_FALSE(f.bbtnStop->isEnabled());
    EXPECT_FALSE(f.NMFTP1->Connected());
    EXPECT_FALSE(Busy);
    EXPECT_TRUE(Downloaded);
    EXPECT_TRUE(f.installed.empty());
}

TEST_F(TransferTest, UpdateMethodHandsTheNewestPackageToTheInstallation)
{
    NEED_VSFTPD();
    const std::string package = binaryContent(50000, 3);
    putFile(ftpRoot, kAp + "a1305.zip", "older than 13c");
    putFile(ftpRoot, kAp + "a1400.zip", package);
    Vsftpd server(ftpRoot);
    ASSERT_TRUE(server.running()) << server.output();

    TransferForm& f = make(server.port(), tw::MethodInternet, "13c");
    std::string seen;
    f.onInstall = [&] {
        seen = ticks() + (marker() ? " marker " : " - ") + std::to_string(f.imgDot->y()) +
               (f.NMFTP1->Connected() ? " connected" : " disconnected");
        EXPECT_TRUE(readFile(f.installed[0]) == package);
    };
    next();
    ASSERT_EQ(f.installed, std::vector<std::string>{env.tempFolder() + "a1400.zip"});
    EXPECT_EQ(seen, "11110 marker 156 disconnected");
    EXPECT_TRUE(shown().empty()) << shown()[0].text.toStdString();
    EXPECT_TRUE(FileDialog::shown().empty());
}

// The machine-wide UpdateServer value: the Internet method downloads from
// the mirror it names (the built-in server resolves nowhere here), on IPv4
// and on IPv6.
namespace {
void setUpdateServer(kavo::test::IsolatedEnv& env, const std::string& value, bool asText = true)
{
#ifdef _WIN32
    (void)env;
    auto key = kavo::RegistryKey::open(kavo::Hive::LocalMachine, tw::kUpdateServerKeyPath, kavo::Access::All, true);
#else
    auto key = kavo::RegistryKey::openStore(env.machineStore(), tw::kUpdateServerKeyPath, kavo::Access::All, true,
                                            false);
#endif
    ASSERT_TRUE(key);
    if (asText)
        ASSERT_TRUE(key->writeString(tw::kUpdateServerValue, value));
    else  // a DWORD 21: not a text, so no server
        ASSERT_TRUE(key->writeRaw(tw::kUpdateServerValue, {kavo::RegDword, {21, 0, 0, 0}}));
}
}  // namespace

TEST_F(TransferTest, TheInternetMethodDownloadsFromTheMirrorTheMachineNames)
{
    NEED_VSFTPD();
    const std::string package = binaryContent(30000, 5);
    putFile(ftpRoot, kAp + "a1400.zip", package);
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        if (ipv6 && kavo::test::underWine())
            continue;  // wine's sockets: covered by the IPv4 case
        VsftpdOptions options;
        options.ipv6 = ipv6;
        Vsftpd server(ftpRoot, options);
        ASSERT_TRUE(server.running()) << server.output();
        const std::string port = std::to_string(server.port());
        setUpdateServer(env, ipv6 ? "[::1]:" + port : " 127.0.0.1:" + port);

        TransferForm& f = make(freePort(), tw::MethodInternet, "13c");
        f.UpdateHost = kavo::test::kUnresolvableHost;
        next();
        EXPECT_TRUE(shown().empty()) << shown()[0].text.toStdString();
        ASSERT_EQ(f.installed, std::vector<std::string>{env.tempFolder() + "a1400.zip"});
        EXPECT_EQ(readFile(f.installed[0]), package);
        EXPECT_EQ(ticks(), "11110");
        t.reset();
    }
}

// A value that names no server is never used as a host: nothing is
// connected (not the built-in server either), and the connection failure
// message says which value is wrong.
TEST_F(TransferTest, AnUpdateServerValueThatNamesNoServerIsReportedAndNothingConnects)
{
    ScriptedFtpServer builtIn;  // would be the built-in server
    struct Case {
        std::string stored, shown;
        bool asText = true;
    } cases[] = {
        {"mirror.lan:0", "mirror.lan:0"},
        {"fd00::1", "fd00::1"},
        {"", ""},
        {"mirror\x1b[2J.lan", "mirror\\x1b[2J.lan"},  // shown escaped, as it is
        {"", "(REG_DWORD)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        MessageBox::clearShown();
        setUpdateServer(env, c.stored, c.asText);
        TransferForm& f = make(builtIn.port(), tw::MethodInternet);
        next();
        EXPECT_EQ(texts(), std::vector<QString>{QStringLiteral("Error: The update server set by the administrator "
                                                               "(UpdateServer \"") +
                                                QString::fromStdString(c.shown) +
                                                "\") is not a host name or address with an optional port" +
                                                tw::kConnectFailedText});
        EXPECT_EQ(shown()[0].icon, Icon::Error);
        EXPECT_TRUE(cross());
        EXPECT_TRUE(f.BitBtn1->isEnabled());
        EXPECT_FALSE(f.BitBtn2->isEnabled());
        EXPECT_FALSE(Busy);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(f.NMFTP1->Connected());
        EXPECT_TRUE(f.installed.empty());
        t.reset();
    }
    EXPECT_EQ(builtIn.connections, 0);
}

// The package's signature comes from the server into memory just before the
// package (no progress of its own); a server without one gives none, and a
// new run never keeps the signature of the one before.
TEST_F(TransferTest, ThePackagesSignatureComesFromTheServerWithIt)
{
    NEED_VSFTPD();
    const std::string package = binaryContent(50000, 5);
    const std::string signature = "untrusted comment: x\nRWQ=\ntrusted comment: file:a1400.zip\nRWQ=\n";
    putFile(ftpRoot, kAp + "a1400.zip", package);
    putFile(ftpRoot, kAp + "a1400.zip.minisig", signature);
    putFile(ftpRoot, kAp + "a1305.zip.minisig", "not this package's");
    Vsftpd server(ftpRoot);
    ASSERT_TRUE(server.running()) << server.output();

    TransferForm& f = make(server.port(), tw::MethodInternet, "13c");
    std::optional<QByteArray> atInstall;
    qint64 largestTotal = 0;
    f.NMFTP1->OnPacketRecvd = [&largestTotal, orig = f.NMFTP1->OnPacketRecvd](qint64 r, qint64 total) {
        largestTotal = std::max(largestTotal, total);
        orig(r, total);
    };
    f.onInstall = [&] {
        atInstall = f.ServerSignature;
        f.BitBtn1->setEnabled(true);  // as the installation leaves it when it ends
    };
    next();
    ASSERT_EQ(f.installed, std::vector<std::string>{env.tempFolder() + "a1400.zip"});
    EXPECT_EQ(readFile(f.installed[0]), package);
    ASSERT_TRUE(atInstall.has_value());
    EXPECT_EQ(atInstall->toStdString(), signature);
    EXPECT_EQ(largestTotal, static_cast<qint64>(package.size())) << "the signature has no progress of its own";
    EXPECT_TRUE(shown().empty());

    // The same run again, the signature gone from the server: none.
    fs::remove(kavo::pathFromUtf8(ftpRoot + "/" + kAp + "a1400.zip.minisig"));
    QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
    atInstall = QByteArray("left over");
    next();
    ASSERT_EQ(f.installed.size(), 2u);
    EXPECT_FALSE(atInstall.has_value());

    // A signature file no signature could be: the run ends as a failed
    // download, and nothing is installed.
    putFile(ftpRoot, kAp + "a1400.zip.minisig", std::string(5000, 's'));
    QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
    next();
    EXPECT_EQ(f.installed.size(), 2u);
    // Named by the announced size, whatever order the client reads the two
    // connections in.
    EXPECT_EQ(texts(), std::vector<QString>{"The file a1400.zip.minisig is larger than 4096 bytes (the server announced 5000)"});
    EXPECT_TRUE(cross());
    EXPECT_EQ(f.imgErr->y(), TFormMain::RowTickTop(3));
    EXPECT_TRUE(f.BitBtn1->isEnabled());
}

// Any refusal of the signature's RETR (busy, missing, a name the server
// will not serve) means the server has none: the run goes on to the package,
// and the policy decides.
TEST_F(TransferTest, AnyRefusalOfTheSignatureMeansNone)
{
    for (const char* refusal : {"450 Requested file action not taken.", "451 Local error.",
                                "550 Failed to open file.", "553 Could not create file."}) {
        SCOPED_TRACE(refusal);
        MessageBox::clearShown();
        ScriptedFtpServer server;
        server.listing = {"-rw-r--r-- 1 0 0 7 Jan 1 2002 a1400.zip"};
        server.files["/pub/KAVO/Wireless/AP/a1400.zip"] = "package";
        server.replies["RETR a1400.zip.minisig"] = refusal;
        TransferForm& f = make(server.port(), tw::MethodInternet);
        std::optional<QByteArray> atInstall = QByteArray("left over");
        f.onInstall = [&] { atInstall = f.ServerSignature; };
        next();
        EXPECT_TRUE(server.saw("RETR a1400.zip.minisig"));
        EXPECT_EQ(f.installed, std::vector<std::string>{env.tempFolder() + "a1400.zip"});
        EXPECT_FALSE(atInstall.has_value());
        EXPECT_TRUE(shown().empty()) << shown()[0].text.toStdString();
        t.reset();
    }
}

TEST_F(TransferTest, TheRefusedFirstDirectoryLeavesItsCrossAndTheFallbackIsUsed)
{
    NEED_VSFTPD();
    putFile(ftpRoot, "Wireless/AP/a1400.zip", "package");
    Vsftpd server(ftpRoot);
    ASSERT_TRUE(server.running()) << server.output();

    TransferForm& f = make(server.port(), tw::MethodInternet);
    next();
    ASSERT_EQ(f.installed, std::vector<std::string>{env.tempFolder() + "a1400.zip"});
    EXPECT_EQ(readFile(f.installed[0]), "package");
    EXPECT_TRUE(cross());
    EXPECT_EQ(f.imgErr->y(), 73);  // where the marker stood on row 2
    EXPECT_FALSE(marker());
    EXPECT_TRUE(f.BitBtn1->isEnabled());
    EXPECT_EQ(ticks(), "11110");
    EXPECT_TRUE(shown().empty());
}

TEST_F(TransferTest, NoNewerPackageAsksWhetherToLeave)
{
    NEED_VSFTPD();
    putFile(ftpRoot, kAp + "a1305.zip", "same");
    putFile(ftpRoot, kAp + "notes.zip", "no a in it");
    Vsftpd server(ftpRoot);
    ASSERT_TRUE(server.running()) << server.output();

    for (Answer answer : {Answer::No, Answer::Yes}) {
        SCOPED_TRACE(answer == Answer::Yes ? "Yes" : "No");
        MessageBox::clearShown();
        fake.beeps.clear();
        writeAllValues();
        TransferForm& f = make(server.port(), tw::MethodInternet, "1305");
        MessageBox::setNextAnswer(answer);
        next();
        EXPECT_EQ(texts(), std::vector<QString>{tw::kMostRecentText});
        EXPECT_EQ(shown()[0].caption, "Information");
        EXPECT_EQ(shown()[0].icon, Icon::Information);
        EXPECT_EQ(fake.beeps, std::vector<kavo::platform::Beep>{kavo::platform::Beep::Question});
        EXPECT_EQ(ticks(), "11000");
        EXPECT_TRUE(f.installed.empty());
        EXPECT_FALSE(f.NMFTP1->Connected());
        if (answer == Answer::Yes) {
            EXPECT_TRUE(f.Ending());
            EXPECT_FALSE(f.isVisible());
            EXPECT_EQ(runValuesPresent(), 0);
        } else {
            EXPECT_FALSE(f.Ending());
            EXPECT_FALSE(marker());
            EXPECT_FALSE(cross());
            EXPECT_TRUE(f.BitBtn1->isEnabled());
            EXPECT_FALSE(f.BitBtn2->isEnabled());
            EXPECT_TRUE(f.BitBtn2->isVisible());
        }
        t.reset();
    }
}

// ---- Failures ----

TEST_F(TransferTest, ARefusedLoginCrossesRowOneAndReportsTheServersReply)
{
    NEED_VSFTPD();
    std::filesystem::create_directories(kavo::pathFromUtf8(ftpRoot));
    Vsftpd server(ftpRoot, /*anonymous=*/false);
    ASSERT_TRUE(server.running()) << server.output();

    TransferForm& f = make(server.port(), tw::MethodDownload);
    next();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text.left(4), "530 ");
    EXPECT_EQ(shown()[0].caption, "wizard_tests");
    EXPECT_EQ(shown()[0].icon, Icon::Error);
    EXPECT_TRUE(cross());
    EXPECT_EQ(f.imgErr->y(), 43);
    EXPECT_FALSE(marker());
    EXPECT_TRUE(f.BitBtn1->isEnabled());
    EXPECT_FALSE(Busy);
    EXPECT_EQ(ticks(), "00000");
}

TEST_F(TransferTest, ConnectionFailuresShowTheConnectMessage)
{
    const quint16 closedPort = freePort();
    struct Case {
        std::string host;
        std::string message;
    } cases[] = {
        {"127.0.0.1", "Error: Connection refused by 127.0.0.1:" + std::to_string(closedPort)},
        {kavo::test::kUnresolvableHost, "Error: Host not found: " + kavo::test::kUnresolvableHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        MessageBox::clearShown();
        TransferForm& f = make(closedPort, tw::MethodDownload);
        f.UpdateHost = c.host;
        next();
        EXPECT_EQ(texts(), std::vector<QString>{QString::fromStdString(c.message) + tw::kConnectFailedText});
        EXPECT_EQ(shown()[0].caption, "");
        EXPECT_EQ(shown()[0].icon, Icon::Error);
        EXPECT_TRUE(cross());
        EXPECT_EQ(f.imgErr->y(), 45);
        EXPECT_TRUE(f.BitBtn1->isEnabled());
        EXPECT_FALSE(f.BitBtn2->isEnabled());
        EXPECT_FALSE(Busy);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        t.reset();
    }
}

TEST_F(TransferTest, AFailingListingShowsItsMessage)
{
    ScriptedFtpServer server;
    server.replies["LIST"] = "550 Permission denied.";
    TransferForm& f = make(server.port(), tw::MethodDownload);
    next();
    EXPECT_EQ(texts(), std::vector<QString>{tw::kListFailedText});
    EXPECT_EQ(shown()[0].caption, "");
    EXPECT_TRUE(cross());
    EXPECT_EQ(f.imgErr->y(), 73);
    EXPECT_EQ(ticks(), "10000");
    EXPECT_TRUE(f.BitBtn1->isEnabled());
    EXPECT_FALSE(Busy);
}

// A short or unconfirmed download is a failure at row 3: nothing is
// installed, the client's error is reported.
// A download that fails leaves nothing in the temporary folder: a hostile
// server cannot leave a file of its choice there (cabinet.dll, which a
// Windows program started from that folder might load).
// An installed copy's folder (Program Files) cannot be written: the save
// dialog proposes the user's Downloads folder instead.
TEST_F(TransferTest, DownloadMethodProposesTheDownloadsFolderWhenTheProgramFolderCannotBeWritten)
{
    NEED_VSFTPD();
    putFile(ftpRoot, kAp + "a1400.zip", binaryContent(1000));
    Vsftpd server(ftpRoot);
    ASSERT_TRUE(server.running()) << server.output();
#ifndef _WIN32
    const std::string downloads = env.root() + "/Downloads";
    env.writeFile("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads + "\"\n");
#else
    const std::string downloads = kavo::platform::downloadsFolder();
#endif
    fs::create_directories(fs::path(QString::fromUtf8(downloads).toStdU16String()));
    fake.program = env.root() + "/not-writable/Tidewell";  // a folder no file can be made in

    make(server.port(), tw::MethodDownload);
    FileDialog::setNextFileName(QString());  // cancelled
    next();

    ASSERT_EQ(FileDialog::shown().size(), 1u);
    EXPECT_EQ(FileDialog::shown()[0].folder,
              QString::fromUtf8(downloads + kavo::platform::kSeparator + "a1400.zip"));
}

TEST_F(TransferTest, AnIncompleteDownloadIsNeitherInstalledNorSavedAndLeavesNothing)
{
    struct Case {
        const char* name;
        qint64 sendLimit;
        const char* completion;
        const char* report;
    } cases[] = {
        {"short data", 700, "226 Transfer complete.", "Download incomplete: 700 of 1000 bytes received."},
        {"no positive completion", -1, "451 Local error in processing.", "451 Local error in processing."},
    };
    for (int method : {tw::MethodInternet, tw::MethodDownload}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " method " + std::to_string(method));
            MessageBox::clearShown();
            FileDialog::clearShown();
            ScriptedFtpServer server;
            server.listing = {"-rw-r--r-- 1 0 0 1000 Jan 1 2002 cabinet.dll"};
            server.files["/pub/KAVO/Wireless/AP/cabinet.dll"] = std::string(1000, 'x');
            server.sendLimit = c.sendLimit;
            server.completion = c.completion;
            TransferForm& f = make(server.port(), method);
            next();
            EXPECT_EQ(texts(), std::vector<QString>{c.report});
            EXPECT_EQ(shown()[0].caption, "wizard_tests");
            EXPECT_TRUE(f.installed.empty());
            EXPECT_TRUE(FileDialog::shown().empty());
            EXPECT_FALSE(Downloaded);
            EXPECT_EQ(ticks(), "11000");
            EXPECT_TRUE(cross());
            EXPECT_EQ(f.imgErr->y(), 99);
            EXPECT_TRUE(f.BitBtn1->isEnabled());
            EXPECT_FALSE(f.BitBtn2->isEnabled());
            EXPECT_TRUE(server.saw("RETR /pub/KAVO/Wireless/AP/cabinet.dll"));
            EXPECT_EQ(entriesOf(env.tempFolder()), std::vector<std::string>{});
            t.reset();
        }
    }
}

TEST_F(TransferTest, NamesThatAreNoFileNamesAreNeverFetched)
{
    ScriptedFtpServer server;
    server.listing = {"total 3", "-rw-r--r-- 1 0 0 9 Jan 1 2002 ../a9999.zip",
                      "-rw-r--r-- 1 0 0 9 Jan 1 2002 a\\9998.zip", "-rw-r--r-- 1 0 0 9 Jan 1 2002 a1400.zip"};
    server.files["/pub/KAVO/Wireless/AP/a1400.zip"] = "good file";
    TransferForm& f = make(server.port(), tw::MethodInternet);
    next();
    EXPECT_EQ(f.installed, std::vector<std::string>{env.tempFolder() + "a1400.zip"});
    EXPECT_TRUE(server.saw("RETR /pub/KAVO/Wireless/AP/a1400.zip"));
    // Only a name that could be fetched is kept (the summary line adds none either).
    EXPECT_EQ(f.ListViewRemote->count(), 1);
    EXPECT_FALSE(std::filesystem::exists(kavo::pathFromUtf8(env.root() + "/a9999.zip")));
}

// A hostile listing: 9,999 names of 8,000 bytes (80 MB in all), then the
// package. Each line is filtered as it comes: none of the long names is
// kept, and the package is found.
TEST_F(TransferTest, AListingOfThousandsOfLongNamesKeepsNone)
{
    ScriptedFtpServer server;
    server.listingLines = TNMFTP::kMaxListLines;
    server.listingLine = [](int i) {
        const std::string prefix = "-rw-r--r-- 1 0 0 9 Jan 1 2002 ";
        if (i == TNMFTP::kMaxListLines - 1)
            return prefix + "a1400.zip";
        return prefix + "a" + std::to_string(i) + std::string(8000, 'x') + ".zip";
    };
    server.files["/pub/KAVO/Wireless/AP/a1400.zip"] = "the package";
    TransferForm& f = make(server.port(), tw::MethodInternet);
    next();
    EXPECT_TRUE(shown().empty()) << shown()[0].text.toStdString();
    EXPECT_EQ(f.installed, std::vector<std::string>{env.tempFolder() + "a1400.zip"});
    EXPECT_EQ(f.ListViewRemote->count(), 1);
}

TEST_F(TransferTest, SavingThatFailsOrIsCancelled)
{
    ScriptedFtpServer server;
    server.listing = {"-rw-r--r-- 1 0 0 9 Jan 1 2002 a1400.zip"};
    server.files["/pub/KAVO/Wireless/AP/a1400.zip"] = "a package";
    const std::string plainFile = env.writeFile("plain", "not a folder");

    struct Case {
        const char* name;
        std::string target;
    } cases[] = {
        {"below a plain file", plainFile + "/a1400.zip"},
        {"cancelled", ""},
        {"onto the downloaded file itself", env.tempFolder() + "a1400.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageBox::clearShown();
        TransferForm& f = make(server.port(), tw::MethodDownload);
        FileDialog::setNextFileName(QString::fromStdString(c.target));
        MessageBox::setNextAnswer(Answer::No);
        next();
        EXPECT_TRUE(f.BitBtn1->isEnabled());
        EXPECT_EQ(readFile(LocalFile), "a package");
        if (std::string(c.name) == "below a plain file") {
            EXPECT_EQ(texts(), std::vector<QString>{tw::kSaveFailedText});
            EXPECT_EQ(shown()[0].caption, "");
            EXPECT_EQ(shown()[0].icon, Icon::Error);
            EXPECT_TRUE(marker());
            EXPECT_EQ(f.imgDot->y(), 156);
            EXPECT_FALSE(cross());
            EXPECT_EQ(ticks(), "11110");
        } else if (c.target.empty()) {
            EXPECT_TRUE(shown().empty());
            EXPECT_TRUE(cross());
            EXPECT_EQ(f.imgErr->y(), 154);
            EXPECT_FALSE(marker());
            EXPECT_EQ(ticks(), "11110");
        } else {
            EXPECT_EQ(texts(), std::vector<QString>{tw::kDownloadedText});
            EXPECT_EQ(ticks(), "11111");
        }
        t.reset();
    }
}

TEST_F(TransferTest, StopInTheMiddleOfADownload)
{
    ScriptedFtpServer server;
    server.listing = {"-rw-r--r-- 1 0 0 9 Jan 1 2002 a1400.zip"};
    server.files["/pub/KAVO/Wireless/AP/a1400.zip"] = std::string(4 << 20, 's');
    server.paceBytes = 32768;
    server.paceMs = 5;
    TransferForm& f = make(server.port(), tw::MethodInternet);
    clickDuringDownload(&TFormMain::bbtnStop, 4);
    next();
    EXPECT_EQ(texts(), std::vector<QString>{"Socket send aborted."});
    EXPECT_EQ(shown()[0].caption, "wizard_tests");
    EXPECT_TRUE(cross());
    EXPECT_EQ(f.imgErr->y(), 99);
    EXPECT_EQ(ticks(), "11000");
    EXPECT_TRUE(f.BitBtn1->isEnabled());
    EXPECT_FALSE(f.BitBtn2->isEnabled());
    EXPECT_FALSE(f.bbtnStop->isEnabled());
    EXPECT_TRUE(f.installed.empty());
    EXPECT_EQ(entriesOf(env.tempFolder()), std::vector<std::string>{}) << "nothing of the part received stays";
    // The bar and the line show the last block received before the stop.
    const QString progress = f.labProgress->text();
    ASSERT_TRUE(progress.endsWith(" bytes of 4194304 received")) << progress.toStdString();
    const qint64 received = progress.section(u' ', 0, 0).toLongLong();
    EXPECT_GT(received, 0);
    EXPECT_EQ(f.ProgressBar1->value(), received * 100 / 4194304);
    EXPECT_TRUE(server.saw("ABOR"));
}

// ---- Going back while a call is pending ----

// The first update directory refused, the fallback's download under way,
// then Back (it stays enabled after the refusal): the download stops and
// its run is given up. `thenNext` also presses Next at once, inside the
// pending call.
class BackDuringTheFallbackDownload : public TransferTest {
protected:
    void run(int method, bool thenNext, const std::function<void()>& onPage1 = {})
    {
        package = binaryContent(600000, 21);
        putFile(ftpRoot, "Wireless/AP/a1400.zip", package);
        VsftpdOptions slow;
        slow.extra = "anon_max_rate=300000\n";
        server = std::make_unique<Vsftpd>(ftpRoot, slow);
        ASSERT_TRUE(server->running()) << server->output();
        TransferForm& f = make(server->port(), method);
        f.onInstall = [&] { installedBytes.push_back(readFile(f.installed.back())); };
        auto original = f.NMFTP1->OnPacketRecvd;
        f.NMFTP1->OnPacketRecvd = [this, &f, original, thenNext, onPage1, n = 0](qint64 r, qint64 total) mutable {
            original(r, total);
            if (++n != 2 || backPressed)
                return;
            backPressed = true;
            QTimer::singleShot(0, &f, [this, &f, thenNext, onPage1] {
                ASSERT_TRUE(f.BitBtn1->isEnabled());
                QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
                EXPECT_EQ(f.PageControl1->currentWidget(), f.TabSheet1);
                if (onPage1)
                    onPage1();
                if (thenNext)
                    QTest::mouseClick(f.BitBtn2, Qt::LeftButton);
            });
        };
        next();
    }
    std::string package;
    std::vector<std::string> installedBytes;
    bool backPressed = false;
    std::unique_ptr<Vsftpd> server;
};

TEST_F(BackDuringTheFallbackDownload, ThenNextInstallsOneWholePackageOnce)
{
    NEED_VSFTPD();
    run(tw::MethodInternet, /*thenNext=*/true);
    ASSERT_TRUE(backPressed);
    ASSERT_EQ(t->installed, std::vector<std::string>{env.tempFolder() + "a1400.zip"});
    EXPECT_TRUE(installedBytes[0] == package) << "installed from a partial file";
    EXPECT_TRUE(shown().empty()) << shown()[0].text.toStdString();
    // The second run's own page: its fallback cross on row 2, nothing of the first.
    EXPECT_EQ(ticks(), "11110");
    EXPECT_EQ(t->imgErr->y(), 73);
    EXPECT_FALSE(Busy);
    EXPECT_FALSE(t->NMFTP1->Waiting());
}

// Back alone, then the download method chosen on page 1: the given-up run
// neither installs nor saves, and reports nothing.
TEST_F(BackDuringTheFallbackDownload, AloneEndsTheRunWithNothingInstalledOrSaved)
{
    NEED_VSFTPD();
    run(tw::MethodInternet, /*thenNext=*/false, [this] { t->cbMethod->setCurrentIndex(tw::MethodDownload); });
    ASSERT_TRUE(backPressed);
    // The given-up download is over once the client waits on nothing: its
    // data connection closed at Back, the abort's replies came or were given
    // up. Then nothing of it can arrive any more; what it posted runs first.
    ASSERT_TRUE(kavo::test::waitUntil([this] { return !t->NMFTP1->Waiting(); }, 5000));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(t->installed.empty());
    EXPECT_TRUE(FileDialog::shown().empty());
    EXPECT_TRUE(shown().empty()) << shown()[0].text.toStdString();
    EXPECT_EQ(t->PageControl1->currentWidget(), t->TabSheet1);
    EXPECT_TRUE(t->BitBtn2->isEnabled());
    EXPECT_FALSE(t->BitBtn1->isEnabled());
    EXPECT_FALSE(Busy);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(t->NMFTP1->Waiting());
}

// Back during the fallback download from a server that neither answers ABOR
// nor stops sending (a NAT may drop the urgent data), then Next (at once, or
// after the client gave up waiting for the abort's reply): Back waits on
// nothing, and the new run installs the whole package once.
TEST_F(TransferTest, BackDuringADownloadFromAServerIgnoringAbortThenANewRunInstallsOnce)
{
    for (int nextAfterMs : {0, 2500}) {
        SCOPED_TRACE("Next after " + std::to_string(nextAfterMs) + " ms");
        MessageBox::clearShown();
        ScriptedFtpServer server;
        server.replies["CWD /pub/KAVO/Wireless/AP/"] = "550 Failed to change directory.";
        server.replies["ABOR"] = "";
        server.listing = {"-rw-r--r-- 1 0 0 9 Jan 1 2002 a1400.zip"};
        const std::string package = binaryContent(600000, 23);
        server.files["/Wireless/AP/a1400.zip"] = package;
        server.paceBytes = 16384;
        server.paceMs = 10;
        TransferForm& f = make(server.port(), tw::MethodInternet);
        std::vector<std::string> installedBytes;
        f.onInstall = [&] { installedBytes.push_back(readFile(f.installed.back())); };
        qint64 backTookMs = -1;
        bool backPressed = false;
        auto original = f.NMFTP1->OnPacketRecvd;
        f.NMFTP1->OnPacketRecvd = [&, original, n = 0](qint64 r, qint64 total) mutable {
            original(r, total);
            if (++n != 2 || backPressed)
                return;
            backPressed = true;
            QTimer::singleShot(0, &f, [&] {
                QElapsedTimer clock;
                clock.start();
                QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
                backTookMs = clock.elapsed();
                EXPECT_EQ(f.PageControl1->currentWidget(), f.TabSheet1);
                if (nextAfterMs > 0) {
                    QTest::qWait(nextAfterMs);
                    // At most 2 s for the abort's reply, then the call ends.
                    EXPECT_FALSE(f.NMFTP1->Waiting()) << "the stopped call still waits on the server";
                }
                // OK on the AP list a moment later.
                f.onApSearch = [] { QTest::qWait(300); };
                QTest::mouseClick(f.BitBtn2, Qt::LeftButton);
            });
        };
        next();
        ASSERT_TRUE(backPressed);
        EXPECT_GE(backTookMs, 0);
        EXPECT_LT(backTookMs, 1000) << "Back waited on the server";
        EXPECT_TRUE(server.saw("ABOR"));
        ASSERT_EQ(f.installed, std::vector<std::string>{env.tempFolder() + "a1400.zip"});
        EXPECT_TRUE(installedBytes[0] == package) << "installed from a partial file";
        EXPECT_TRUE(shown().empty()) << shown()[0].text.toStdString();
        EXPECT_EQ(ticks(), "11110");
        EXPECT_FALSE(Busy);
        EXPECT_FALSE(f.NMFTP1->Waiting());
        t.reset();
    }
}

// Back before the download's command has gone out (the server has not
// answered its TYPE yet): the call ends at once, and nothing of it goes on
// in the background.
TEST_F(TransferTest, BackBeforeTheDownloadCommandStopsTheCall)
{
    ScriptedFtpServer server;
    server.replies["CWD /pub/KAVO/Wireless/AP/"] = "550 Failed to change directory.";
    server.listing = {"-rw-r--r-- 1 0 0 9 Jan 1 2002 a1400.zip"};
    server.files["/Wireless/AP/a1400.zip"] = "the package";
    TransferForm& f = make(server.port(), tw::MethodInternet);
    bool backPressed = false, waitingAfterBack = true;
    int types = 0;
    // The second TYPE is the download's (the first, the signature's fetch's):
    // answered after a while, and Back is pressed meanwhile.
    server.delayMs = [&](const std::string& line) {
        if (line != "TYPE I" || ++types != 2)
            return 0;
        QTimer::singleShot(0, &f, [&] {
            backPressed = true;
            QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
            waitingAfterBack = f.NMFTP1->Waiting();
        });
        return 300;
    };
    next();
    ASSERT_TRUE(backPressed);
    EXPECT_FALSE(waitingAfterBack);
    QTest::qWait(500);
    EXPECT_FALSE(server.saw("RETR /Wireless/AP/a1400.zip")) << ::testing::PrintToString(server.commands);
    EXPECT_TRUE(f.installed.empty());
    EXPECT_TRUE(shown().empty()) << shown()[0].text.toStdString();
    EXPECT_EQ(f.PageControl1->currentWidget(), f.TabSheet1);
}

// ---- Leaving while a call is pending ----

TEST_F(TransferTest, CancelWhileDownloadingEndsTheRunAndNothingGoesOn)
{
    ScriptedFtpServer server;
    server.listing = {"-rw-r--r-- 1 0 0 9 Jan 1 2002 a1400.zip"};
    server.files["/pub/KAVO/Wireless/AP/a1400.zip"] = std::string(4 << 20, 'c');
    server.paceBytes = 32768;
    server.paceMs = 5;
    writeAllValues();
    TransferForm& f = make(server.port(), tw::MethodInternet);
    clickDuringDownload(&TFormMain::BitBtn3, 3);
    next();
    EXPECT_TRUE(f.Ending());
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(runValuesPresent(), 0);
    EXPECT_TRUE(shown().empty()) << shown()[0].text.toStdString();
    EXPECT_TRUE(f.installed.empty());
    EXPECT_FALSE(Downloaded);
    EXPECT_FALSE(f.NMFTP1->Connected());
    EXPECT_TRUE(kavo::test::waitUntil([&] { return server.saw("QUIT"); }, 5000))
        << ::testing::PrintToString(server.commands);
}

TEST_F(TransferTest, CancelWhileConnectingEndsTheRunAtOnce)
{
    ScriptedFtpServer server;
    server.greeting.clear();  // the server never greets
    writeAllValues();
    TransferForm& f = make(server.port(), tw::MethodDownload);
    QTimer::singleShot(200, &f, [&f] { QTest::keyClick(&f, Qt::Key_Escape); });
    QElapsedTimer clock;
    clock.start();
    next();
    EXPECT_LT(clock.elapsed(), 10000) << "the connect call went on waiting";
    EXPECT_TRUE(f.Ending());
    EXPECT_EQ(runValuesPresent(), 0);
    EXPECT_TRUE(shown().empty()) << shown()[0].text.toStdString();
    EXPECT_FALSE(f.isVisible());
}

// The installation asks the user inside the download call; an answer after
// longer than the time-out and the deadline gives no time-out error.
TEST_F(TransferTest, AnAnswerAfterTheTimeOutIsNoError)
{
    ScriptedFtpServer server;
    server.listing = {"-rw-r--r-- 1 0 0 9 Jan 1 2002 a1400.zip"};
    server.files["/pub/KAVO/Wireless/AP/a1400.zip"] = "package";
    TransferForm& f = make(server.port(), tw::MethodInternet);
    f.NMFTP1->TimeOut = 300;
    f.NMFTP1->Timing.minDeadlineMs = 300;
    f.onInstall = [] { QTest::qWait(1000); };
    next();
    EXPECT_EQ(f.installed.size(), 1u);
    EXPECT_TRUE(shown().empty()) << shown()[0].text.toStdString();
    QTest::qWait(400);
    EXPECT_TRUE(shown().empty());
}

// The real time-out: a server that stops answering during the download.
TEST_F(TransferTest, AServerThatStopsAnsweringTimesOutAfterTwentySeconds)
{
    ScriptedFtpServer server;
    server.listing = {"-rw-r--r-- 1 0 0 9 Jan 1 2002 a1400.zip"};
    server.replies["RETR"] = "";
    TransferForm& f = make(server.port(), tw::MethodInternet);
    ASSERT_EQ(f.NMFTP1->TimeOut, 20000);
    QElapsedTimer clock;
    clock.start();
    next();
    EXPECT_GE(clock.elapsed(), 19900);
    EXPECT_EQ(texts(), std::vector<QString>{"Timed out: the server sent nothing for 20000 ms."});
    EXPECT_EQ(f.imgErr->y(), 99);
    EXPECT_TRUE(f.installed.empty());
}

// A server that keeps the download alive with a byte now and then meets
// the call's deadline (shortened here, with the time-out it builds on, from
// 20 s and at least 120 s).
TEST_F(TransferTest, ADrippingServerMeetsTheDeadline)
{
    ScriptedFtpServer server;
    server.listing = {"-rw-r--r-- 1 0 0 9 Jan 1 2002 a1400.zip"};
    server.files["/pub/KAVO/Wireless/AP/a1400.zip"] = std::string(100, 'd');
    server.announce = 0;
    // The package alone drips: a byte every 100 ms.
    server.delayMs = [&server](const std::string& line) {
        if (line == "RETR /pub/KAVO/Wireless/AP/a1400.zip")
            server.paceBytes = 1;
        return 0;
    };
    server.paceMs = 100;
    TransferForm& f = make(server.port(), tw::MethodInternet);
    f.NMFTP1->TimeOut = 1000;
    f.NMFTP1->Timing.minDeadlineMs = 1500;
    QElapsedTimer clock;
    clock.start();
    next();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(texts(), std::vector<QString>{"Timed out: the server did not finish within 1500 ms."});
    EXPECT_EQ(f.imgErr->y(), 99);
    EXPECT_TRUE(f.installed.empty());
}

}  // namespace
