// TFormMain: installing an update package and handing the firmware upgrade
// to Flashpost.
#include "apps/tidewell/Main.h"

#include "apps/tidewell/Application.h"
#include "apps/tidewell/FlashInProgress.h"
#include "platform/ui/InputBlock.h"
#include "apps/tidewell/MainPictures.h"
#include "platform/ui/MessageBox.h"
#include "engine/package/PackageCopy.h"
#include "engine/package/PackageWork.h"
#include "engine/upgrade/PackageWorkLock.h"
#include "engine/upgrade/UpgradePackage.h"
#include "common/PathText.h"
#include "common/Registry.h"
#include "common/SettingsKey.h"
#include "engine/upgrade/UpgradeRecord.h"
#include "engine/snmp/SysDescrGet.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <system_error>

// What the installation passes over, and why: off unless QT_LOGGING_RULES
// turns it on.
Q_LOGGING_CATEGORY(lcInstall, "kavo.tidewell.install", QtWarningMsg)

namespace {

namespace fs = std::filesystem;
namespace ui = kavo::ui;
namespace sig = tidewell::signature;
namespace record = kavo::record;

// The AP the upgrade is for, as the AP list wrote it.
std::string ChosenAddress()
{
    auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::Read, false);
    if (!key)
        return {};
    try {
        return key->readString(kavo::settings::kIpAddress);
    } catch (const kavo::RegistryError&) {
        return {};
    }
}

std::optional<std::string> Known(const std::optional<std::string>& version)
{
    return version && !version->empty() ? version : std::nullopt;
}

}  // namespace

void TFormMain::RecordRefusedDownload(const std::string& packageName, const std::string& sha256,
                                      const std::string& detail) const
{
    kavo::upgrade::PackageFacts facts;
    facts.name = packageName;
    facts.sha256 = sha256;
    facts.signature = record::Signature::Refused;
    kavo::upgrade::ApOutcome refused;
    refused.result = kavo::upgrade::Result::Refused;
    refused.before = Known(ApVersionText);
    refused.detail = detail;
    std::string why;
    if (!record::append(kavo::upgrade::recordEntry(facts, ChosenAddress(), refused), &why))
        qCWarning(lcInstall).noquote() << "The record of upgrades was not written:" << QString::fromUtf8(why);
}

bool HoldPackageWork(kavo::platform::PackageWorkLock& lock)
{
    using State = kavo::platform::PackageWorkLock::State;
    if (lock.state() == State::Held || lock.take() == State::Held)
        return true;
    ui::MessageBox::show(FormMain, QString::fromUtf8(lock.message()), tidewell::ApplicationTitle(), ui::Icon::Error);
    return false;
}

int TFormMain::ResultRow() const
{
    return m_runMethod == tidewell::MethodInternet ? 5 : 2;
}

void TFormMain::StopAtResultRow() { StopAtRow(ResultRow()); }

void TFormMain::StopAtRow(int row)
{
    BitBtn1->setEnabled(true);
    imgDot->hide();
    CrossAtRow(row);
}

kavo::platform::WaitResult TFormMain::WaitMinimisedFor(kavo::platform::ChildProcess& child, bool flash)
{
    showMinimized();
    // Once, so that the window system has the window minimised before the
    // wait begins.
    QCoreApplication::processEvents();
    QGuiApplication::sync();
    kavo::platform::WaitResult result;
    {
        // The window goes on answering the desktop, takes no input, and
        // during the flash refuses to close. A second start still brings it
        // forward; outside the flash, closing it ends the wizard as ever.
        const kavo::ui::InputBlock noInput(this);
        std::optional<tidewell::FlashInProgress> refuseClose;
        if (flash)
            refuseClose.emplace(this);
        result = kavo::platform::waitForProgramWithEvents(child, -1);
    }
    // A wizard closed meanwhile stays closed.
    if (Ending() || result == kavo::platform::WaitResult::Interrupted)
        return result;
    showNormal();
    raise();
    activateWindow();
    return result;
}

kavo::upgrade::ApOutcome TFormMain::FinishUpgrade(kavo::upgrade::ApUpgrade& upgrade, kavo::upgrade::UploadEnd end,
                                                  const QElapsedTimer& uploadEnded)
{
    QEventLoop loop;
    bool done = false;
    connect(&upgrade, &kavo::upgrade::ApUpgrade::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    // The wait in the progress box, while the engine confirms: its text,
    // the bar filling towards the limit, and Stop.
    const QString title = GroupBox1->title();
    const QString progress = labProgress->text();
    const int bar = ProgressBar1->value();
    const bool boxShown = GroupBox1->isVisibleTo(TabSheet2);
    const QString waiting = Msg(tidewell::kWaitingRestartMessage);
    bool boxTaken = false;
    const auto show = [&] {
        if (Ending())
            upgrade.stopWaiting();
        if (upgrade.phase() != kavo::upgrade::ApUpgrade::Phase::Confirming)
            return;
        if (!boxTaken) {
            boxTaken = true;
            MarkerToRow(ResultRow());
            imgDot->show();
            GroupBox1->setTitle(QString());
            GroupBox1->show();
            bbtnStop->setEnabled(true);
        }
        const int seconds = upgrade.secondsWaited();
        labProgress->setText(QString(waiting).replace(QLatin1String("%d"), QString::number(seconds)));
        ProgressBar1->setValue(std::min(100, seconds * 100 / std::max(1, upgrade.confirmSeconds())));
    };
    connect(&upgrade, &kavo::upgrade::ApUpgrade::phaseChanged, &loop, show);
    QTimer tick;
    connect(&tick, &QTimer::timeout, &loop, show);
    tick.start(250);
    m_stopConfirmation = [&] { upgrade.stopWaiting(); };

    upgrade.uploadEnded(end, uploadEnded);
    if (!done)
        loop.exec();
    m_stopConfirmation = nullptr;

    if (boxTaken) {
        imgDot->hide();
        bbtnStop->setEnabled(false);
        GroupBox1->setTitle(title);
        labProgress->setText(progress);
        ProgressBar1->setValue(bar);
        GroupBox1->setVisible(boxShown);
    }
    const kavo::upgrade::ApOutcome& outcome = upgrade.outcome();
    if (!outcome.recordError.empty())
        qCWarning(lcInstall).noquote() << "The record of upgrades was not written:"
                                       << QString::fromUtf8(outcome.recordError);
    return outcome;
}

bool TFormMain::StopConfirmation()
{
    if (!m_stopConfirmation)
        return false;
    const std::function<void()> stop = std::exchange(m_stopConfirmation, nullptr);
    stop();
    return true;
}

std::optional<std::string> TFormMain::RunSignature(const std::string& packagePath) const
{
    std::optional<std::string> fetched;
    if (ServerSignature)
        fetched = ServerSignature->toStdString();
    return tidewell::SignatureFor(packagePath, m_runMethod == tidewell::MethodDisk, fetched);
}

tidewell::Translate TFormMain::Translator() const
{
    return [this](const tidewell::MessageText& text) { return Msg(text); };
}

void TFormMain::ShowPackageMessages(const std::vector<tidewell::PackageMessage>& messages)
{
    for (const tidewell::PackageMessage& m : messages)
        ui::MessageBox::show(this, m.text, m.caption, ui::Icon::Error);
}

std::string TFormMain::DownloadFolder()
{
    const std::string temp = kavo::platform::tempFolder();
    if (!temp.empty())
        return temp;
    ui::MessageBox::show(this, QString::fromLatin1(tidewell::kNoTempFolderText), QString(), ui::Icon::Error);
    CrossAtMarker();
    DisconnectFromServer();
    BitBtn1->setEnabled(true);
    return {};
}

void TFormMain::InstallPackage(const std::string& packagePath)
{
    using namespace tidewell;
    namespace platform = kavo::platform;
    namespace up = kavo::upgrade;

    // What the engine records of this upgrade: the package as its private
    // copy was (its SHA-256 and signature come from the copy, never from
    // the file again), and the AP chosen.
    up::PackageFacts facts;
    facts.name = FileNamePart(packagePath);
    facts.version = NewVersion;
    up::ApTarget target;
    target.address = ChosenAddress();
    target.before = Known(ApVersionText);
    // Whether the AP answered SNMP before the upload: the search's answer,
    // or for a typed address a get just before the upload.
    target.answeredBefore = ApVersionText.has_value();
    // A package refused by a check: one record line, with its first message.
    const auto recordRefused = [&](const std::vector<PackageMessage>& messages) {
        up::ApOutcome refused;
        refused.result = up::Result::Refused;
        refused.before = target.before;
        refused.detail = messages.empty() ? std::string() : messages.front().text.toStdString();
        std::string why;
        if (!record::append(up::recordEntry(facts, target.address, refused), &why))
            qCWarning(lcInstall).noquote() << "The record of upgrades was not written:" << QString::fromUtf8(why);
    };

    // 1-3. The private copy, its signature, the extraction folder, the
    // unpacking.
    const std::optional<std::string> signatureText = RunSignature(packagePath);
    const PreparedPackage package = PreparePackage(packagePath, signatureText, Translator());
    facts.sha256 = package.sha256;
    facts.signature = up::recordSignature(package.signature);
    if (!package.ready) {
        ShowPackageMessages(package.messages);
        recordRefused(package.messages);
        StopAtResultRow();
        return;
    }
    const std::string& folder = package.folder;
    // From here on every stop takes the folder away whole; a program that
    // could not be run or waited for is named in a message first.
    const auto stop = [&](const char* programText = nullptr) {
        if (programText)
            ui::MessageBox::show(this, QString::fromLatin1(programText), ApplicationTitle(), ui::Icon::None);
        RemoveExtractionFolder(folder);
        StopAtResultRow();
    };

    // 4. The utility update: a Windows program, run only there and only
    // from a package signed by a trusted key. Otherwise it is passed over.
    if (package.setupProgram && sig::PackageProgramsMayRun(package.signatureCounted)) {
        auto program = platform::startProgram(*package.setupProgram);
        if (!program) {
            stop(kSetupFailedText);
            return;
        }
        const platform::WaitResult waited = WaitMinimisedFor(*program, false);
        // The wizard was closed meanwhile: no further step. The program may
        // still run from the extraction folder, which stays.
        if (Ending() || waited == platform::WaitResult::Interrupted)
            return;
        if (waited == platform::WaitResult::Failed) {
            stop(kSetupWaitFailedText);
            return;
        }
    } else if (package.setupProgram) {
#ifdef _WIN32
        const char* why = "- the package's signature did not count (unsigned, or by a key not trusted here)";
#else
        const char* why = "- a Windows program, never run on this system";
#endif
        qCInfo(lcInstall).noquote() << "Passed over" << QString::fromUtf8(*package.setupProgram)
                                    << "of" << QString::fromUtf8(packagePath) << why;
    }

    // 5, 6. The list file and its check.
    const CheckedPackage checked = CheckPreparedPackage(package, packagePath);
    if (!checked.passed) {
        ShowPackageMessages(checked.messages);
        recordRefused(checked.messages);
        stop();
        return;
    }

    // 7. Consent.
    const std::string listCopy = ListCopyPath(platform::tempFolder());
    std::optional<up::UploadEnd> uploadEnd;
    QElapsedTimer uploadEnded;
    up::UpgradeSettings settings;
    settings.confirmSeconds = ConfiguredConfirmSeconds();
    settings.pollMs = ConfirmPollMs;
    settings.get.port = SnmpPort;
    if (ui::MessageBox::question(this, QString::fromLatin1(kConsentText), QString::fromLatin1(kInformationCaption),
                                 ui::Icon::Information, ui::Buttons::YesNo,
                                 platform::Beep::Asterisk) == ui::Answer::Yes) {
        // 8. The list copy for Flashpost: the bytes just checked, so that
        // Flashpost never reads a list other than that one.
        WriteNewFile(listCopy, QByteArray::fromStdString(checked.list));
        if (!target.answeredBefore && !target.address.empty()) {
            const kavo::ui::InputBlock noInput(this);
            const snmp::SysDescrResult before = snmp::GetSysDescr(target.address, {SnmpPort, 1000});
            if (Ending()) {
                // Left before the upload: nothing of the package stays.
                std::error_code ec;
                fs::remove(kavo::pathFromUtf8(listCopy), ec);
                RemoveExtractionFolder(folder);
                return;
            }
            if (before.outcome == snmp::SysDescrResult::Answered) {
                target.answeredBefore = true;
                if (before.errorStatus == 0)
                    target.before = Known(before.version);
            }
        }
        // Flashpost is started only from a folder no one else may change.
        const std::string uploader = FileInFolderOrUpdate(AppDir, std::string(kUploaderName) + platform::kExeSuffix);
        auto child = platform::ownedAndProtected(uploader) ? platform::startProgram(uploader) : nullptr;
        if (!child) {
            // Nothing was sent: the engine records nothing.
            up::ApUpgrade notRun(facts, target, settings);
            uploadEnded.start();
            FinishUpgrade(notRun, up::UploadEnd::UploaderNotRun, uploadEnded);
            stop(kUploaderFailedText);
            return;
        }
        // A wait that failed is no end: Flashpost may still be running and
        // its outcome is unknown, so no version is written (the record says
        // unconfirmed). It read its list and firmware when it started; the
        // extraction folder goes as on every stop (what it has not read yet
        // it then refuses to use).
        up::ApUpgrade attempt(facts, target, settings);
        attempt.uploadStarted();
        const platform::WaitResult waited = WaitMinimisedFor(*child, true);
        // The application ended meanwhile (only what the window cannot
        // refuse ends it during the flash): Flashpost may still be running,
        // so nothing is recorded or removed.
        if (Ending() || waited == platform::WaitResult::Interrupted)
            return;
        if (waited == platform::WaitResult::Failed) {
            uploadEnded.start();
            FinishUpgrade(attempt, up::UploadEnd::UploaderWaitFailed, uploadEnded);
            stop(kUploaderWaitFailedText);
            return;
        }
        uploadEnded.start();
        uploadEnd = ReadLastUpdate() == "1" ? up::UploadEnd::Completed : up::UploadEnd::NotCompleted;
        // 9. The outcome: the engine confirms and records it.
        imgDot->hide();
        // The confirmation's limit counts from Flashpost's end.
        const up::ApOutcome outcome = FinishUpgrade(attempt, *uploadEnd, uploadEnded);
        FinishInstallation(outcome, listCopy, folder);
        return;
    }

    // 9. After No: nothing was sent, nothing recorded.
    imgDot->hide();
    ReadLastUpdate();
    up::ApOutcome declined;
    declined.result = up::Result::NotStarted;
    FinishInstallation(declined, listCopy, folder);
}

std::string TFormMain::ReadLastUpdate()
{
    std::string lastUpdate;
    if (auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All,
                                           true)) {
        try {
            lastUpdate = key->readString(kavo::settings::kLastUpdate);
        } catch (const kavo::RegistryError&) {
            // Not a text: not a completed upgrade.
        }
    }
    return lastUpdate;
}

void TFormMain::FinishInstallation(const kavo::upgrade::ApOutcome& outcome, const std::string& listCopy,
                                   const std::string& folder)
{
    namespace up = kavo::upgrade;
    const auto cleanUp = [&] {
        std::error_code ec;
        fs::remove(kavo::pathFromUtf8(listCopy), ec);
        tidewell::ClearFolder(folder);
        fs::remove(kavo::pathFromUtf8(folder), ec);
    };
    if (Ending()) {
        // Left during the wait: Flashpost has ended, so the clean-up is safe.
        cleanUp();
        return;
    }
    // The wizard's words for the results that are no success.
    std::optional<QString> failure;
    const QString after = QString::fromLatin1(outcome.after.value_or(std::string()));
    if (outcome.result == up::Result::StillOld)
        failure = Msg(tidewell::kStillOldMessage).replace(QLatin1String("%s"), after);
    else if (outcome.result == up::Result::NotBack)
        failure = Msg(tidewell::kNotBackMessage);
    if (up::installed(outcome.result, outcome.cause)) {
        TickRow(ResultRow());
        if (auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All,
                                               true))
            key->writeString(kavo::settings::kLastUpdateVersion, NewVersion);
    } else {
        TickImage(ResultRow())->hide();
        CrossAtRow(ResultRow());
    }
    cleanUp();
    if (failure)
        ui::MessageBox::show(this, *failure, tidewell::ApplicationTitle(), ui::Icon::None);
    ShowFinished();
}
