// The disk method end to end in network namespaces: the wizard runs inside
// the PC host (this test binary again, under "ip netns exec"), the real
// Beaconry finds ap-sim, the real Flashpost uploads to it. Needs root;
// skipped otherwise. With KAVO_SCREENSHOT_DIR, QT_QPA_PLATFORM=xcb and a
// DISPLAY that has a window manager, pictures of the consent question, of
// the minimised wizard beside Flashpost and of the finished page are taken:
//   QT_QPA_PLATFORM=xcb DISPLAY=:71 KAVO_SCREENSHOT_DIR=out bin/wizard_tests --gtest_filter='InstallLab*'
#include "platform/ui/FileDialog.h"
#include "tests/apps/tidewell/LabWizard.h"
#include "apps/tidewell/MainPictures.h"
#include "platform/ui/MessageBox.h"
#include "tests/support/PackageMaker.h"
#include "devtools/netlab/ProcessRunner.h"
#include "tests/support/RecordLine.h"
#include "common/Registry.h"
#include "common/SettingsKey.h"
#include "tests/support/TestEnv.h"
#include "engine/upgrade/UpgradeRecord.h"
#include "tests/support/WizardLab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>

using namespace kavo::test;
namespace fs = std::filesystem;
using kavo::ui::MessageBox;

namespace {

constexpr const char* kDescription = "KAVO-AP-510 Ver:1.3.0c";  // version key 130c

std::string firmware()
{
    return kavo::test::randomBytes(3000, 5);
}

// On a display (KAVO_SCREENSHOT_DIR, QT_QPA_PLATFORM=xcb) the next message
// box is really shown, pictured as `picture` and answered with `button`,
// through `answer`; offscreen the caller answers ahead. Whether on a display.
bool answerOnDisplay(QTimer& answer, QMessageBox::StandardButton button, const std::string& picture)
{
    if (!std::getenv("KAVO_SCREENSHOT_DIR") || QGuiApplication::platformName() != "xcb")
        return false;
    MessageBox::setTestMode(false);
    answer.setInterval(100);
    QObject::connect(&answer, &QTimer::timeout, [&answer, button, picture] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        QTest::qWait(400);
        screenshot(picture);
        box->button(button)->click();
        // The boxes after it are answered as offscreen: with their first button.
        MessageBox::setTestMode(true);
    });
    answer.start();
    return true;
}

// Inside the PC host: Next, the AP of the lab, the package, Yes; the
// wizard must end finished, with the tick or the cross at row 2, having
// shown `messages` after the consent. On a display page 2 is pictured
// while the wizard waits for the AP to come back.
void installInThePcHost(bool completes, const std::string& picture, const std::vector<std::string>& messages = {})
{
    LabWizard w;
    w.choose(tidewell::MethodDisk);
    kavo::ui::FileDialog::setNextFileName(QString::fromLocal8Bit(std::getenv("KAVO_LAB_PACKAGE")));
    MessageBox::clearShown();
    // On a display the consent question is really shown, pictured and
    // answered with its Yes button; offscreen it is answered ahead.
    QTimer answer;
    const bool onDisplay = answerOnDisplay(answer, QMessageBox::Yes, "install-consent");
    if (!onDisplay)
        MessageBox::setNextAnswer(kavo::ui::Answer::Yes);
    bool waited = false;
    QTimer waiting;
    QObject::connect(&waiting, &QTimer::timeout, [&] {
        if (waited || !w.form->labProgress->text().startsWith("Waiting for the access point to restart"))
            return;
        waited = true;
        // Once the window manager shows the window again after Flashpost.
        if (onDisplay) {
            QTest::qWait(700);
            screenshot("install-waiting-restart");
        }
    });
    waiting.start(100);
    ASSERT_TRUE(w.nextAndPick(WizardLab::kApAddress));
    waiting.stop();
    MessageBox::setTestMode(true);
    EXPECT_EQ(w.form->CurApVersion, "130c");
    std::vector<std::string> shown;
    for (const auto& box : MessageBox::shown())
        shown.push_back(box.text.toStdString());
    std::vector<std::string> expected = {tidewell::kConsentText};
    expected.insert(expected.end(), messages.begin(), messages.end());
    EXPECT_EQ(shown, expected);
    // A completed upload is confirmed by asking the AP, which the search found.
    EXPECT_EQ(waited, completes || !messages.empty());
    EXPECT_TRUE(w.finished());
    EXPECT_EQ(w.form->imgT2->isVisible(), completes);
    EXPECT_EQ(w.form->imgErr->isVisible(), !completes);
    EXPECT_FALSE(w.form->imgDot->isVisible());
    EXPECT_FALSE(w.form->isMinimized());
    if (onDisplay) {
        QTest::qWait(500);
        screenshot(picture);
    }
}

// Inside the PC host: Next, the AP of the lab, the package, which the
// wizard refuses before anything of it is unpacked. On a display the
// refusal is really shown, pictured and closed with OK.
void refusedInThePcHost(const std::string& picture)
{
    LabWizard w;
    w.choose(tidewell::MethodDisk);
    const std::string package = std::getenv("KAVO_LAB_PACKAGE");
    kavo::ui::FileDialog::setNextFileName(QString::fromLocal8Bit(package.c_str()));
    MessageBox::clearShown();
    QTimer answer;
    const bool onDisplay = answerOnDisplay(answer, QMessageBox::Ok, picture);
    ASSERT_TRUE(w.nextAndPick(WizardLab::kApAddress));
    MessageBox::setTestMode(true);
    ASSERT_EQ(MessageBox::shown().size(), 1u);
    // A signature beside it that does not fit, or none where the machine
    // requires one.
    const std::string why = std::filesystem::exists(package + ".minisig")
                                ? "The package's signature does not match it."
                                : "This PC accepts only packages signed with a trusted key; this one is not.";
    EXPECT_EQ(MessageBox::shown()[0].text.toStdString(), "Error in file " + package + "\n" + why);
    EXPECT_EQ(MessageBox::shown()[0].caption, "Cannot Continue");
    EXPECT_FALSE(w.finished());
    EXPECT_TRUE(w.form->imgErr->isVisible());
    EXPECT_EQ(w.form->imgErr->y(), TFormMain::RowTickTop(2));
    EXPECT_TRUE(w.form->BitBtn1->isEnabled());
    if (onDisplay) {
        QTest::qWait(300);
        screenshot(picture + "-page");
    }
}

class InstallLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (WizardLab::inPc())
            return;
        if (auto why = NetLab::skipReason(); !why.empty())
            GTEST_SKIP() << why;
        env = std::make_unique<IsolatedEnv>();
        lab = std::make_unique<WizardLab>();
        // The package, made by the test, outside the temporary folder.
        package = env->root() + "/packages/a1400.zip";
        fs::create_directories(env->root() + "/packages");
        pkgtest::writeZip(package, {pkgtest::file("APfirmware.txt", pkgtest::listLine("a1400\\fw.bin", bytes)),
                                    pkgtest::file("fw.bin", bytes)});
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        lab->beforeClosingFlashpost = [this, name](long, const std::string&) {
            screenshot("install-minimised-flashpost-" + name);
            // On a display with a window manager the wizard is really
            // minimised while Flashpost runs: none of its windows is shown.
            if (windowManagerRuns())
                wizardShownBesideFlashpost =
                    runProgram("xdotool", {"search", "--onlyvisible", "--name", "^KAVO WLAN Tidewell$"}).exitCode == 0;
        };
    }

    WizardLab::PcRun run()
    {
        std::vector<std::string> environment = {"KAVO_LAB_PACKAGE=" + package};
        return lab->runInPc(120000, environment);
    }
    std::optional<std::string> value(const char* name)
    {
        auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::Read, false);
        if (!key || !key->readRaw(name))
            return std::nullopt;
        return key->readString(name);
    }
    // The last line of the record of upgrades the wizard wrote.
    QJsonObject lastRecord() const { return kavo::test::lastRecordLine(); }
    void expectRecorded(const char* result, const QJsonValue& after)
    {
        const QJsonObject line = lastRecord();
        EXPECT_EQ(line.value("result").toString().toStdString(), result);
        EXPECT_EQ(line.value("address").toString(), WizardLab::kApAddress);
        EXPECT_EQ(line.value("package").toString(), "a1400.zip");
        EXPECT_EQ(line.value("before").toString(), "1.3.0c");
        EXPECT_EQ(line.value("after"), after);
    }
    void expectCleanedUp()
    {
        EXPECT_FALSE(fs::exists(env->tempFolder() + "a1400"));
        EXPECT_FALSE(fs::exists(env->tempFolder() + "APfirmware.txt"));
        EXPECT_TRUE(fs::exists(package));
        // Last, as it may end the test as skipped (after any failure above).
        if (!wizardShownBesideFlashpost)
            GTEST_SKIP() << "whether the wizard hides while Flashpost runs needs a display with a window "
                            "manager (DISPLAY; xprop and xdotool); the rest was checked";
        EXPECT_FALSE(*wizardShownBesideFlashpost);
    }
    // Whether DISPLAY names a display on which a window manager runs.
    static bool windowManagerRuns()
    {
        const char* display = std::getenv("DISPLAY");
        return display && *display &&
               runProgram("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos;
    }

    const std::string bytes = firmware();
    std::unique_ptr<IsolatedEnv> env;
    std::unique_ptr<WizardLab> lab;
    std::string package;
    std::optional<bool> wizardShownBesideFlashpost;  // unset when it could not be seen
};

TEST_F(InstallLab, TheDiskMethodUpgradesTheApThroughBeaconryAndFlashpost)
{
    if (WizardLab::inPc())
        return installInThePcHost(true, "install-finished-completed");
    lab->startAp(kDescription);
    auto pc = run();
    EXPECT_EQ(pc.exitCode, 0) << pc.out << pc.err;
    EXPECT_NE(pc.out.find("[  PASSED  ] 1 test"), std::string::npos) << pc.out;
    EXPECT_EQ(pc.flashpostResults, std::vector<std::string>{"Transfer Completed"});
    EXPECT_TRUE(readFile(lab->image()) == bytes) << "the image at the AP is the firmware file";
    EXPECT_EQ(value(kavo::settings::kLastUpdateVersion), "1400");
    EXPECT_FALSE(value(kavo::settings::kLastUpdate)) << "the wizard's window took it away when it closed";
    // It was confirmed after the AP's restart, back on the new version.
    EXPECT_NE(lab->apReport().find("\"event\":\"back\""), std::string::npos) << lab->apReport();
    expectRecorded("confirmed", "1.4.00");
    expectCleanedUp();
}

// The AP takes the image, restarts and comes back on its old firmware: the
// cross, the message with the version it runs, no version recorded.
TEST_F(InstallLab, AnApThatComesBackOnTheOldFirmwareGetsTheCross)
{
    if (WizardLab::inPc())
        return installInThePcHost(false, "install-finished-still-old",
                                  {QString(tidewell::kStillOldText).replace("%s", "1.3.0c").toStdString()});
    lab->startAp(kDescription, {"--stays-old"});
    auto pc = run();
    EXPECT_EQ(pc.exitCode, 0) << pc.out << pc.err;
    EXPECT_NE(pc.out.find("[  PASSED  ] 1 test"), std::string::npos) << pc.out;
    EXPECT_EQ(pc.flashpostResults, std::vector<std::string>{"Transfer Completed"});
    EXPECT_TRUE(readFile(lab->image()) == bytes);
    EXPECT_FALSE(value(kavo::settings::kLastUpdateVersion));
    expectRecorded("still-old", "1.3.0c");
    expectCleanedUp();
}

TEST_F(InstallLab, AnUploadTheApRefusesEndsWithTheCrossAndNoVersion)
{
    if (WizardLab::inPc())
        return installInThePcHost(false, "install-finished-failed");
    lab->startAp(kDescription, {"--error-on", "wrq"});
    auto pc = run();
    EXPECT_EQ(pc.exitCode, 0) << pc.out << pc.err;
    EXPECT_NE(pc.out.find("[  PASSED  ] 1 test"), std::string::npos) << pc.out;
    ASSERT_EQ(pc.flashpostResults.size(), 1u);
    EXPECT_NE(pc.flashpostResults[0].find("Transfer failed"), std::string::npos) << pc.flashpostResults[0];
    EXPECT_FALSE(value(kavo::settings::kLastUpdateVersion));
    EXPECT_FALSE(value(kavo::settings::kLastUpdate));
    expectRecorded("upload-failed", QJsonValue::Null);
    expectCleanedUp();
}

}  // namespace

namespace {

// Signed packages end to end: the key trusted machine-wide, signatures
// required; the signed package upgrades the AP, the same package changed
// after signing is refused and nothing reaches the AP.
TEST_F(InstallLab, ASignedPackageUpgradesTheApAndATamperedOneIsRefused)
{
    if (WizardLab::inPc()) {
        if (std::getenv("KAVO_LAB_REFUSED"))
            return refusedInThePcHost("install-refused-tampered");
        return installInThePcHost(true, "install-finished-signed");
    }
    const pkgtest::Signer vendor;
    env->writeFile("machine/keys/vendor.pub", vendor.publicKeyFile());
    {
        auto policy = kavo::RegistryKey::openStore(env->machineStore(), "Software\\KAVO\\Tidewell",
                                                   kavo::Access::All, true, false);
        ASSERT_TRUE(policy);
        policy->writeString("RequireSignature", "1");
    }
    env->writeFile("packages/a1400.zip.minisig",
                   vendor.sign(pkgtest::fileBytes(package), pkgtest::Signer::comment("a1400.zip")));
    lab->startAp(kDescription);

    auto pc = run();
    EXPECT_EQ(pc.exitCode, 0) << pc.out << pc.err;
    EXPECT_NE(pc.out.find("[  PASSED  ] 1 test"), std::string::npos) << pc.out;
    EXPECT_EQ(pc.flashpostResults, std::vector<std::string>{"Transfer Completed"});
    EXPECT_TRUE(readFile(lab->image()) == bytes);
    EXPECT_EQ(value(kavo::settings::kLastUpdateVersion), "1400");
    EXPECT_FALSE(fs::exists(env->tempFolder() + "a1400"));
    EXPECT_FALSE(fs::exists(env->tempFolder() + "APfirmware.txt"));

    // The package made again after signing, with one bit of the firmware
    // changed and a list that matches it: only the signature stops it. The
    // AP, now on the package's version, is one on the old version again.
    lab->stopAp();
    lab->startAp(kDescription);
    fs::remove(lab->image());
    {
        auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All, true);
        key->deleteValue(kavo::settings::kLastUpdateVersion);
    }
    const std::string signedBytes = pkgtest::fileBytes(package);
    std::string tampered = bytes;
    tampered[100] ^= 0x01;
    pkgtest::writeZip(package, {pkgtest::file("APfirmware.txt", pkgtest::listLine("a1400\\fw.bin", tampered)),
                                pkgtest::file("fw.bin", tampered)});
    ASSERT_NE(pkgtest::fileBytes(package), signedBytes);
    auto refused = lab->runInPc(120000, {"KAVO_LAB_PACKAGE=" + package, "KAVO_LAB_REFUSED=1"});
    EXPECT_EQ(refused.exitCode, 0) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("[  PASSED  ] 1 test"), std::string::npos) << refused.out;
    EXPECT_TRUE(refused.flashpostResults.empty()) << "Flashpost never started";
    EXPECT_FALSE(fs::exists(lab->image()) && !readFile(lab->image()).empty());
    EXPECT_FALSE(value(kavo::settings::kLastUpdateVersion));
    EXPECT_FALSE(fs::exists(env->tempFolder() + "a1400")) << "nothing unpacked";
    EXPECT_FALSE(fs::exists(env->tempFolder() + "APfirmware.txt"));
    expectRecorded("refused", QJsonValue::Null);
    EXPECT_EQ(lastRecord().value("signature").toString(), "refused");
}

// The key and the policy an administrator installs with README's commands
// (run as root, in a mount namespace that binds the test's machine folder
// over the fixed one) hold whatever XDG_CONFIG_DIRS the wizard's session
// has: a desktop's, or one that points at a user's own policy "0" with no
// keys. The unsigned package is refused before anything of it is unpacked.
TEST_F(InstallLab, TheMachinePolicyHoldsWhateverXdgConfigDirsSays)
{
    if (WizardLab::inPc())
        return refusedInThePcHost("install-refused-unsigned");
    const pkgtest::Signer vendor;
    const std::string pub = env->writeFile("vendor.pub", vendor.publicKeyFile());
    const auto readme = inMachineNamespace(
        env->machineFolder(),
        {"sh", "-c",
         "install -D -m 0644 \"$1\" \"$2/keys/vendor.pub\" &&"
         " \"$3\" add 'HKLM\\Software\\KAVO\\Tidewell' /v RequireSignature /d 1 /f",
         "sh", pub, kavo::builtInMachineFolder(), binDir() + "/kavo-reg"});
    const auto installed = runProgram(readme[0], {readme.begin() + 1, readme.end()});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    ASSERT_TRUE(fs::exists(env->machineFolder() + "/keys/vendor.pub"));
    const std::string own = env->root() + "/xdg-own";
    {
        auto policy = kavo::RegistryKey::openStore(own + "/KAVO/registry.db", "Software\\KAVO\\Tidewell",
                                                   kavo::Access::All, true, false);
        ASSERT_TRUE(policy);
        policy->writeString("RequireSignature", "0");
    }
    lab->startAp(kDescription);
    for (const std::string& dirs : {std::string("/etc/xdg/xdg-ubuntu:/etc/xdg"), own + ":/etc/xdg"}) {
        SCOPED_TRACE(dirs);
        auto refused = lab->runInPc(120000, {"KAVO_LAB_PACKAGE=" + package, "XDG_CONFIG_DIRS=" + dirs});
        EXPECT_EQ(refused.exitCode, 0) << refused.out << refused.err;
        EXPECT_NE(refused.out.find("[  PASSED  ] 1 test"), std::string::npos) << refused.out;
        EXPECT_TRUE(refused.flashpostResults.empty()) << "Flashpost never started";
        EXPECT_FALSE(fs::exists(lab->image()) && !readFile(lab->image()).empty());
        EXPECT_FALSE(fs::exists(env->tempFolder() + "a1400")) << "nothing unpacked";
    }
}

}  // namespace
