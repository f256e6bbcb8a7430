// The Internet methods end to end in network namespaces: vsftpd on an
// update server host, its name mapped in the PC host's hosts file, the
// wizard inside the PC host (this test binary again) with the real port,
// time-out and pause, the real Beaconry and Flashpost against ap-sim; and
// the real Tidewell program there, driven with keys on a private display.
// Needs root; skipped otherwise.
#include "platform/ui/FileDialog.h"
#include "tests/support/Peers.h"
#include "common/FirmwareList.h"
#include "tests/support/FtpTestServers.h"
#include "tests/apps/tidewell/LabWizard.h"
#include "platform/ui/MessageBox.h"
#include "engine/ftp/NMFTP.h"
#include "tests/support/PackageMaker.h"
#include "engine/package/PackageWork.h"
#include "devtools/netlab/ProcessRunner.h"
#include "tests/support/RecordLine.h"
#include "common/Registry.h"
#include "common/SettingsKey.h"
#include "tests/support/TestEnv.h"
#include "devtools/netlab/VsftpdConfig.h"
#include "tests/support/WizardLab.h"
#include "tests/support/XSession.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

using namespace kavo::test;
namespace fs = std::filesystem;
using kavo::ui::Answer;
using kavo::ui::MessageBox;

namespace {

constexpr const char* kServer = "10.77.0.21";
// The addresses of an update server reachable over IPv6 only, and the PC's.
constexpr const char* kServer6 = "fd77::21";
constexpr const char* kPc6 = "fd77::1";
// A host whose listener on port 21 accepts connections and never greets.
constexpr const char* kSilentServer = "10.77.0.22";

// What the temporary folder holds of downloads: the files under their own
// names, and those that wait under a private name for their checks.
std::vector<std::string> downloadsIn(const std::string& temp)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == "a1400.zip" || name.starts_with(".tidewell-"))
            names.push_back(name);
    }
    return names;
}
// The size of the download under way (its private file), or 0.
std::uintmax_t pendingSize(const std::string& temp)
{
    std::error_code ec;
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(".tidewell-"))
            return it->file_size(ec);
    return 0;
}

const char* env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

class FtpLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (WizardLab::inPc())
            return;
        if (auto why = NetLab::skipReason(); !why.empty())
            GTEST_SKIP() << why;
        if (auto why = ftptest::vsftpdSkipReason(); !why.empty())
            GTEST_SKIP() << why;
        isolated = std::make_unique<IsolatedEnv>();
        lab = std::make_unique<WizardLab>();
        ftpRoot = isolated->root() + "/ftp";
        firmware = randomBytes(3000, 11);
        fs::create_directories(ftpRoot + "/pub/KAVO/Wireless/AP");
        package = ftpRoot + "/pub/KAVO/Wireless/AP/a1400.zip";
        pkgtest::writeZip(package, {pkgtest::file("APfirmware.txt", pkgtest::listLine("a1400\\fw.bin", firmware)),
                                    pkgtest::file("fw.bin", firmware),
                                    pkgtest::file("padding.bin", randomBytes(600000, 12))});
        ftptest::putFile(ftpRoot, "pub/KAVO/Wireless/AP/a1305.zip", "older");
    }

    // vsftpd on port 21 of the update server host; `rate` limits its
    // sending (bytes per second, 0 none); `passive` lets it take passive
    // data connections (without, the wizard falls back to active ones);
    // with `ipv6` the server's name stands for its IPv6 address only, the
    // one it listens on.
    void startServer(int rate = 0, bool passive = false, bool ipv6 = false)
    {
        lab->net().addHost("srv", kServer);
        std::string address = kServer;
        if (ipv6) {
            address = kServer6;
            lab->net().addAddress("srv", kServer6);
            lab->net().addAddress("pc", kPc6);
        }
        const std::string dir = isolated->root() + "/vsftpd";
        std::vector<std::string> lines = {std::string("pasv_enable=") + (passive ? "YES" : "NO"),
                                          "anon_max_rate=" + std::to_string(rate),
                                          // A session whose client vanished with the lab's network ends soon.
                                          "idle_session_timeout=15", "data_connection_timeout=15"};
        if (ipv6)
            lines.insert(lines.end(), {"listen=NO", "listen_ipv6=YES", std::string("listen_address6=") + kServer6});
        const std::string conf = writeVsftpdConfig(dir, ftpRoot, kServer, 21, lines);
        fs::permissions(ftpRoot, fs::perms(0755));
        lab->net().spawn("srv", {kavo::test::peerProgram("vsftpd"), conf});
        lab->net().writeHosts("pc", std::string("127.0.0.1 localhost\n") + address + " " + tidewell::kUpdateHost + "\n");
        bool up = false;
        for (int i = 0; i < 50 && !up; ++i)
            up = lab->net()
                     .run("pc", {"bash", "-c", std::string("exec 3<>/dev/tcp/") + tidewell::kUpdateHost +
                                                   "/21 && head -c 3 <&3 | grep -q 220"})
                     .exitCode == 0;
        ASSERT_TRUE(up) << "vsftpd does not answer on the update server's name";
    }

    // vsftpd leaves a session process per connection that outlives the
    // listener the lab ends; those of this test's server are found by its
    // own configuration file and ended by their process ids.
    void TearDown() override
    {
        endSessions();
        lab.reset();
        endSessions();  // and what the lab's end left over
    }
    void endSessions()
    {
        if (isolated)
            endVsftpdSessions(isolated->root() + "/vsftpd/vsftpd.conf");
    }

    std::optional<std::string> value(const char* name)
    {
        auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::Read, false);
        if (!key || !key->readRaw(name))
            return std::nullopt;
        return key->readString(name);
    }

    std::unique_ptr<IsolatedEnv> isolated;
    std::unique_ptr<WizardLab> lab;
    std::string ftpRoot, package, firmware;
};

TEST_F(FtpLab, UpdateFromTheServerUpgradesTheAp)
{
    if (WizardLab::inPc()) {
        LabWizard w;
        w.choose(tidewell::MethodInternet);
        MessageBox::setNextAnswer(Answer::Yes);  // the consent question
        ASSERT_TRUE(w.nextAndPick(WizardLab::kApAddress));
        EXPECT_TRUE(w.finished());
        ASSERT_EQ(MessageBox::shown().size(), 1u) << MessageBox::shown().back().text.toStdString();
        EXPECT_EQ(MessageBox::shown()[0].text, tidewell::kConsentText);
        EXPECT_EQ(w.form->labProgress->text().toStdString(), env("KAVO_LAB_PROGRESS"));
        EXPECT_EQ(w.form->ProgressBar1->value(), 100);
        return;
    }
    // From a server that refuses passive mode (active data connections),
    // then from one reachable over IPv6 only (passive, EPSV).
    struct Case {
        const char* name;
        bool passive, ipv6;
    } cases[] = {{"IPv4, passive mode refused", false, false}, {"IPv6 only", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ipv6) {
            endSessions();
            lab.reset();
            lab = std::make_unique<WizardLab>();
            fs::remove(isolated->tempFolder() + "a1400.zip");
            auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All, true);
            key->deleteValue(kavo::settings::kLastUpdateVersion);
        }
        lab->startAp("KAVO-AP-510 Ver:1.3.0c");
        startServer(0, c.passive, c.ipv6);
        const std::string size = std::to_string(fs::file_size(package));
        auto run = lab->runInPc(120000, {"KAVO_LAB_PROGRESS=" + size + " bytes of " + size + " received"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_TRUE(readFile(lab->image()) == firmware) << "the AP's image differs from the package's firmware";
        EXPECT_EQ(value(kavo::settings::kLastUpdateVersion), "1400");
        EXPECT_TRUE(readFile(isolated->tempFolder() + "a1400.zip") == readFile(package));
    }
}

// Signatures required machine-wide, the key trusted: the signature beside
// the package on the server lets it upgrade the AP; the package made again
// after signing is refused before anything of it is unpacked or uploaded.
TEST_F(FtpLab, ASignedPackageFromTheServerUpgradesTheApAndATamperedOneIsRefused)
{
    if (WizardLab::inPc()) {
        const bool refused = std::getenv("KAVO_LAB_REFUSED") != nullptr;
        LabWizard w;
        w.choose(tidewell::MethodInternet);
        if (!refused)
            MessageBox::setNextAnswer(Answer::Yes);  // the consent question
        ASSERT_TRUE(w.nextAndPick(WizardLab::kApAddress));
        ASSERT_EQ(MessageBox::shown().size(), 1u);
        if (!refused) {
            EXPECT_EQ(MessageBox::shown()[0].text, tidewell::kConsentText);
            EXPECT_TRUE(w.finished());
            return;
        }
        EXPECT_EQ(MessageBox::shown()[0].text.toStdString(), "Error in file " + std::string(env("KAVO_LAB_LOCAL")) +
                                                                 "\nThe package's signature does not match it.");
        EXPECT_EQ(MessageBox::shown()[0].caption, "Cannot Continue");
        EXPECT_FALSE(w.finished());
        EXPECT_EQ(w.form->imgErr->y(), TFormMain::RowTickTop(5));
        EXPECT_TRUE(w.form->BitBtn1->isEnabled());
        return;
    }
    const pkgtest::Signer vendor;
    isolated->writeFile("machine/keys/vendor.pub", vendor.publicKeyFile());
    {
        auto policy = kavo::RegistryKey::openStore(isolated->machineStore(), "Software\\KAVO\\Tidewell",
                                                   kavo::Access::All, true, false);
        ASSERT_TRUE(policy);
        policy->writeString("RequireSignature", "1");
    }
    ftptest::putFile(ftpRoot, "pub/KAVO/Wireless/AP/a1400.zip.minisig",
                     vendor.sign(pkgtest::fileBytes(package), pkgtest::Signer::comment("a1400.zip")));
    lab->startAp("KAVO-AP-510 Ver:1.3.0c");
    startServer(0, true);
    auto run = lab->runInPc(120000, {});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(readFile(lab->image()) == firmware) << "the AP's image differs from the package's firmware";
    EXPECT_EQ(value(kavo::settings::kLastUpdateVersion), "1400");

    // One bit of the firmware changed, with a list that matches it: only
    // the signature stops it. The AP, now on the package's version, is one
    // on the old version again.
    lab->stopAp();
    lab->startAp("KAVO-AP-510 Ver:1.3.0c");
    fs::remove(lab->image());
    {
        auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All, true);
        key->deleteValue(kavo::settings::kLastUpdateVersion);
    }
    std::string tampered = firmware;
    tampered[100] ^= 0x01;
    pkgtest::writeZip(package, {pkgtest::file("APfirmware.txt", pkgtest::listLine("a1400\\fw.bin", tampered)),
                                pkgtest::file("fw.bin", tampered)});
    const std::string local = isolated->tempFolder() + "a1400.zip";
    auto refused = lab->runInPc(120000, {"KAVO_LAB_REFUSED=1", "KAVO_LAB_LOCAL=" + local});
    EXPECT_EQ(refused.exitCode, 0) << refused.out << refused.err;
    EXPECT_FALSE(fs::exists(lab->image()) && !readFile(lab->image()).empty()) << "nothing reached the AP";
    EXPECT_FALSE(value(kavo::settings::kLastUpdateVersion));
    EXPECT_FALSE(fs::exists(isolated->tempFolder() + "a1400")) << "nothing unpacked";
    EXPECT_FALSE(fs::exists(isolated->tempFolder() + "APfirmware.txt"));
    // The refused download is recorded against the AP, with the hash of
    // what the server sent.
    const QJsonObject line = kavo::test::lastRecordLine();
    EXPECT_EQ(line.value("result").toString(), "refused");
    EXPECT_EQ(line.value("signature").toString(), "refused");
    EXPECT_EQ(line.value("address").toString(), WizardLab::kApAddress);
    EXPECT_EQ(line.value("package").toString(), "a1400.zip");
    EXPECT_EQ(line.value("sha256").toString().toStdString(), tidewell::FileSha256(package).value_or("?"));
}

TEST_F(FtpLab, DownloadSavesAnIdenticalCopy)
{
    if (WizardLab::inPc()) {
        LabWizard w;
        w.choose(tidewell::MethodDownload);
        kavo::ui::FileDialog::setNextFileName(QString::fromLocal8Bit(env("KAVO_LAB_SAVE")));
        MessageBox::setNextAnswer(Answer::No);
        QTest::mouseClick(w.form->BitBtn2, Qt::LeftButton);
        EXPECT_TRUE(w.finished());
        ASSERT_EQ(MessageBox::shown().size(), 1u);
        EXPECT_EQ(MessageBox::shown()[0].text, tidewell::kDownloadedText);
        return;
    }
    startServer();
    const std::string saved = isolated->root() + "/saved/my copy.zip";
    fs::create_directories(isolated->root() + "/saved");
    auto run = lab->runInPc(60000, {"KAVO_LAB_SAVE=" + saved});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(readFile(saved) == readFile(package)) << "the saved copy differs from the server's package";
}

// The download method with the PC behind its host firewall: from a server
// that takes passive data connections the package arrives whole; from one
// that refuses them the server cannot connect back through the firewall,
// and the listing fails (shown with a short time-out), which shows the
// firewall at work.
TEST_F(FtpLab, DownloadThroughTheHostFirewall)
{
    if (WizardLab::inPc()) {
        const bool passive = std::string(env("KAVO_LAB_PASSIVE")) == "1";
        LabWizard w;
        w.choose(tidewell::MethodDownload);
        if (!passive)
            w.form->NMFTP1->TimeOut = 3000;
        kavo::ui::FileDialog::setNextFileName(QString::fromLocal8Bit(env("KAVO_LAB_SAVE")));
        MessageBox::setNextAnswer(Answer::No);
        QTest::mouseClick(w.form->BitBtn2, Qt::LeftButton);
        ASSERT_EQ(MessageBox::shown().size(), 1u);
        if (passive) {
            EXPECT_TRUE(w.finished());
            EXPECT_EQ(MessageBox::shown()[0].text, tidewell::kDownloadedText);
        } else {
            EXPECT_EQ(MessageBox::shown()[0].text, tidewell::kListFailedText);
            EXPECT_EQ(w.form->imgErr->y(), 73);
        }
        return;
    }
    const std::string saved = isolated->root() + "/saved.zip";
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "passive refused");
        if (!passive) {
            endSessions();
            lab.reset();
            lab = std::make_unique<WizardLab>();
        }
        startServer(0, passive);
        lab->net().addFirewall("pc");
        fs::remove(saved);
        auto run = lab->runInPc(60000, {"KAVO_LAB_SAVE=" + saved, std::string("KAVO_LAB_PASSIVE=") + (passive ? "1" : "0")});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        if (passive)
            EXPECT_TRUE(readFile(saved) == readFile(package)) << "the saved copy differs from the server's package";
        else
            EXPECT_FALSE(fs::exists(saved));
    }
}

// Stop, and in a second run Cancel, while vsftpd sends slowly.
TEST_F(FtpLab, StopAndCancelInTheMiddleOfADownload)
{
    if (WizardLab::inPc()) {
        const bool cancel = std::string(env("KAVO_LAB_BUTTON")) == "cancel";
        LabWizard w;
        w.choose(tidewell::MethodDownload);
        QPushButton* button = cancel ? w.form->BitBtn3 : w.form->bbtnStop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (w.form->ProgressBar1->value() >= 10 && w.form->bbtnStop->isEnabled()) {
                poll.stop();
                QTest::mouseClick(button, Qt::LeftButton);
            }
        });
        poll.start(20);
        QTest::mouseClick(w.form->BitBtn2, Qt::LeftButton);
        EXPECT_TRUE(kavo::ui::FileDialog::shown().empty());
        if (cancel) {
            EXPECT_TRUE(w.form->Ending());
            EXPECT_TRUE(MessageBox::shown().empty());
            EXPECT_FALSE(w.form->isVisible());
        } else {
            ASSERT_EQ(MessageBox::shown().size(), 1u);
            EXPECT_EQ(MessageBox::shown()[0].text, "Socket send aborted.");
            EXPECT_TRUE(w.form->imgErr->isVisible());
            EXPECT_EQ(w.form->imgErr->y(), 99);
            EXPECT_TRUE(w.form->BitBtn1->isEnabled());
        }
        return;
    }
    startServer(200000);
    for (const char* button : {"stop", "cancel"}) {
        SCOPED_TRACE(button);
        {
            auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All, true);
            key->writeString(kavo::settings::kIpAddress, "10.77.0.11");
        }
        fs::remove(isolated->tempFolder() + "a1400.zip");
        auto run = lab->runInPc(60000, {std::string("KAVO_LAB_BUTTON=") + button});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        // Stopped or given up, the download leaves nothing behind.
        EXPECT_EQ(downloadsIn(isolated->tempFolder()), std::vector<std::string>{});
        EXPECT_FALSE(value(kavo::settings::kIpAddress)) << "the window's destruction removes the run's values";
    }
}

// The real Tidewell process in the PC host, on a private display and driven
// with keys: Next with the Internet method, OK in the AP list, then Cancel
// (Esc) while the server has accepted the connection but never greets, and
// while vsftpd sends slowly. Either way the process ends with 0, the run's
// four values are gone and nothing was installed.
TEST_F(FtpLab, CancelEndsTheTidewellProcessCleanly)
{
    if (WizardLab::inPc())
        return;  // the wizard runs as its own program here
    XSession x;
    if (!x.ready())
        GTEST_SKIP() << x.whyNot();
    lab->startAp("KAVO-AP-510 Ver:1.3.0c");
    startServer(200000);
    lab->net().addHost("quiet", kSilentServer);
    const int silent = lab->net().spawn(
        "quiet", {"python3", "-u", "-c",
                  std::string("import socket, time\ns = socket.socket()\n"
                              "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\ns.bind(('") +
                      kSilentServer +
                      "', 21))\ns.listen(4)\nprint('READY')\nwhile True:\n    c, _ = s.accept()\n"
                      "    print('ACCEPTED')\n    time.sleep(600)\n"});
    const std::string silentLog = lab->net().logPath(silent) + ".out";
    ASSERT_TRUE(waitForText(silentLog, "READY", 10000)) << readFile(lab->net().logPath(silent) + ".err");

    struct Case {
        const char* name;
        const char* address;             // what the update server's name stands for
        std::function<bool()> underWay;  // the moment to cancel
    };
    const Case cases[] = {
        {"while connecting", kSilentServer, [&] { return readFile(silentLog).find("ACCEPTED") != std::string::npos; }},
        {"while downloading", kServer,
         [&] {
             const auto size = pendingSize(isolated->tempFolder());
             return size > 0 && size < fs::file_size(package);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lab->net().writeHosts("pc", std::string("127.0.0.1 localhost\n") + c.address + " " + tidewell::kUpdateHost + "\n");
        const int wizard = lab->net().spawn(
            "pc", {"env", "-C", binDir(), "DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "./Tidewell"});
        const unsigned long main = x.waitForWindow(tidewell::kMainCaption, 20000);
        ASSERT_NE(main, 0u) << readFile(lab->net().logPath(wizard) + ".err");
        ASSERT_TRUE(x.press(main, "alt+n"));  // Next, "Update Firmware from the Internet" being the first method
        const unsigned long list = x.waitForWindow("AP List", 20000);
        ASSERT_NE(list, 0u);
        ASSERT_TRUE(x.press(list, "alt+o"));  // OK: the one AP found
        ASSERT_TRUE(waitUntil(c.underWay, 15000)) << readFile(lab->net().logPath(wizard) + ".err");
        EXPECT_TRUE(value(kavo::settings::kIpAddress)) << "the AP chosen is not in the store";
        ASSERT_TRUE(x.press(main, "Escape"));
        const int exitCode = lab->net().wait(wizard, 10000);
        EXPECT_EQ(exitCode, 0) << readFile(lab->net().logPath(wizard) + ".err");
        if (exitCode == -1)
            lab->net().stop(wizard);
        for (const char* name : {kavo::settings::kApIpAddress, kavo::settings::kIpAddress, kavo::settings::kApVersion,
                                 kavo::settings::kLastUpdate})
            EXPECT_FALSE(value(name)) << name << " is left in the store";
        EXPECT_FALSE(fs::exists(isolated->tempFolder() + "a1400")) << "the package was extracted";
        EXPECT_FALSE(fs::exists(isolated->tempFolder() + kavo::fwlist::kListFileName)) << "a list copy was made";
        EXPECT_TRUE(readFile(lab->image()).empty()) << "the AP received an image";
        EXPECT_EQ(downloadsIn(isolated->tempFolder()), std::vector<std::string>{}) << "nothing of the download stays";
    }
}

}  // namespace
