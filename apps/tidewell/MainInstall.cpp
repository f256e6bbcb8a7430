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

// The record's details of endings that show no message of their own.
constexpr const char* kConfirmationOffDetail = "The confirmation is turned off (ConfirmSeconds is 0).";
constexpr const char* kWaitStoppedDetail = "The wait for the access point was stopped.";
constexpr const char* kUploadIncompleteDetail = "The firmware update program ended without a completed upload.";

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
    record::UpgradeEntry entry;
    entry.address = ChosenAddress();
    entry.before = Known(ApVersionText);
    entry.package = packageName;
    entry.sha256 = sha256;
    entry.signature = record::Signature::Refused;
    entry.result = record::Result::Refused;
    entry.detail = detail;
    std::string why;
    if (!record::append(entry, &why))
        qCWarning(lcInstall).noquote() << "The record of upgrades was not written:" << QString::fromUtf8(why);
}

bool HoldPackageWork(kavo::platform::PackageWorkLock& lock)
{
    using State = kavo::platform::PackageWorkLock::State;
    switch (lock.take()) {
    case State::Busy:
        ui::MessageBox::show(nullptr, QString::fromUtf8(lock.message()), tidewell::ApplicationTitle(), ui::Icon::Error);
        return false;
    case State::Failed:
        // No lock file (no safe temporary folder, say): the package work
        // says so itself when it needs the folder.
        qCWarning(lcInstall).noquote() << "The package work goes on without its lock:"
                                       << QString::fromUtf8(lock.message());
        return true;
    default:
        return true;
    }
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

TFormMain::ConfirmationEnd TFormMain::ConfirmUpgrade(const std::string& address, int limitSeconds,
                                                     const QElapsedTimer& uploadEnded)
{
    tidewell::Confirmation confirmation;
    tidewell::ConfirmationOptions options;
    options.limitSeconds = limitSeconds;
    options.pollMs = ConfirmPollMs;
    options.get.port = SnmpPort;
    QEventLoop loop;
    ConfirmationEnd end;
    connect(&confirmation, &tidewell::Confirmation::finished, &loop, [&](tidewell::Confirmed result) {
        end.result = result;
        loop.quit();
    });

    // The wait in the progress box: its text, the bar filling towards the
    // limit, and Stop.
    const QString title = GroupBox1->title();
    const QString progress = labProgress->text();
    const int bar = ProgressBar1->value();
    const bool boxShown = GroupBox1->isVisibleTo(TabSheet2);
    const QString waiting = Msg(tidewell::kWaitingRestartMessage);
    const auto show = [&] {
        const int seconds = confirmation.secondsWaited();
        labProgress->setText(QString(waiting).replace(QLatin1String("%d"), QString::number(seconds)));
        ProgressBar1->setValue(std::min(100, seconds * 100 / std::max(1, limitSeconds)));
        if (Ending())
            loop.quit();
    };
    GroupBox1->setTitle(QString());
    GroupBox1->show();
    bbtnStop->setEnabled(true);
    show();
    QTimer tick;
    connect(&tick, &QTimer::timeout, &loop, show);
    tick.start(250);
    m_stopConfirmation = [&] {
        confirmation.abort();
        loop.quit();
    };

    confirmation.start(address, NewVersion, true, uploadEnded, options);
    if (!Ending())
        loop.exec();
    m_stopConfirmation = nullptr;
    confirmation.abort();
    end.after = confirmation.lastVersion();

    bbtnStop->setEnabled(false);
    GroupBox1->setTitle(title);
    labProgress->setText(progress);
    ProgressBar1->setValue(bar);
    GroupBox1->setVisible(boxShown);
    return end;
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

    // The record of this upgrade: one line, written as soon as its result is
    // known. A line that cannot be written changes no result.
    record::UpgradeEntry entry;
    entry.address = ChosenAddress();
    entry.before = Known(ApVersionText);
    entry.package = FileNamePart(packagePath);
    entry.sha256 = FileSha256(packagePath).value_or(std::string());
    QElapsedTimer attempt;
    const auto writeRecord = [&](record::Result result, const std::string& detail,
                                 const std::optional<std::string>& after = std::nullopt) {
        entry.result = result;
        entry.detail = detail;
        entry.after = Known(after);
        entry.seconds = attempt.isValid() ? double(attempt.elapsed()) / 1000.0 : 0.0;
        std::string why;
        if (!record::append(entry, &why))
            qCWarning(lcInstall).noquote() << "The record of upgrades was not written:" << QString::fromUtf8(why);
    };
    // A package refused by a check: recorded with its first message.
    const auto recordRefused = [&](const std::vector<PackageMessage>& messages) {
        writeRecord(record::Result::Refused, messages.empty() ? std::string() : messages.front().text.toStdString());
    };

    // 1-3. The private copy, its signature, the extraction folder, the
    // unpacking.
    const std::optional<std::string> signatureText = RunSignature(packagePath);
    const PreparedPackage package = PreparePackage(packagePath, signatureText, Translator());
    if (!package.ready) {
        ShowPackageMessages(package.messages);
        const SignatureCheck signature = CheckSignature(packagePath, packagePath, signatureText, nullptr);
        entry.signature = !signature.allowed  ? record::Signature::Refused
                          : signature.counted ? record::Signature::Counted
                                              : record::Signature::None;
        recordRefused(package.messages);
        StopAtResultRow();
        return;
    }
    entry.signature = package.signatureCounted ? record::Signature::Counted : record::Signature::None;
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
    bool uploaded = false;
    // Whether the AP answered SNMP before the upload: the search's answer,
    // or for a typed address a get just before the upload.
    bool answeredBefore = ApVersionText.has_value();
    QElapsedTimer uploadEnded;
    if (ui::MessageBox::question(this, QString::fromLatin1(kConsentText), QString::fromLatin1(kInformationCaption),
                                 ui::Icon::Information, ui::Buttons::YesNo,
                                 platform::Beep::Asterisk) == ui::Answer::Yes) {
        // 8. The list copy for Flashpost: the bytes just checked, so that
        // Flashpost never reads a list other than that one.
        WriteNewFile(listCopy, QByteArray::fromStdString(checked.list));
        if (!answeredBefore && !entry.address.empty()) {
            const kavo::ui::InputBlock noInput(this);
            const snmp::SysDescrResult before = snmp::GetSysDescr(entry.address, {SnmpPort, 1000});
            if (Ending()) {
                // Left before the upload: nothing of the package stays.
                std::error_code ec;
                fs::remove(kavo::pathFromUtf8(listCopy), ec);
                RemoveExtractionFolder(folder);
                return;
            }
            if (before.outcome == snmp::SysDescrResult::Answered) {
                answeredBefore = true;
                if (before.errorStatus == 0)
                    entry.before = Known(before.version);
            }
        }
        // Flashpost is started only from a folder no one else may change.
        const std::string uploader = FileInFolderOrUpdate(AppDir, std::string(kUploaderName) + platform::kExeSuffix);
        auto child = platform::ownedAndProtected(uploader) ? platform::startProgram(uploader) : nullptr;
        if (!child) {
            writeRecord(record::Result::UploadFailed, kUploaderFailedText);
            stop(kUploaderFailedText);
            return;
        }
        attempt.start();
        // A wait that failed is no end: Flashpost may still be running and
        // its outcome is unknown, so no version is written (the record says
        // unconfirmed). It read its list and firmware when it started; the
        // extraction folder goes as on every stop (what it has not read yet
        // it then refuses to use).
        const platform::WaitResult waited = WaitMinimisedFor(*child, true);
        // The application ended meanwhile (only what the window cannot
        // refuse ends it during the flash): Flashpost may still be running,
        // so nothing is recorded or removed.
        if (Ending() || waited == platform::WaitResult::Interrupted)
            return;
        if (waited == platform::WaitResult::Failed) {
            writeRecord(record::Result::Unconfirmed, kUploaderWaitFailedText);
            stop(kUploaderWaitFailedText);
            return;
        }
        uploadEnded.start();
        uploaded = true;
    }

    // 9. The outcome, the confirmation, the version, the clean-up.
    imgDot->hide();
    std::string lastUpdate;
    if (auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All,
                                           true)) {
        try {
            lastUpdate = key->readString(kavo::settings::kLastUpdate);
        } catch (const kavo::RegistryError&) {
            // Not a text: not a completed upgrade.
        }
    }
    const auto cleanUp = [&] {
        std::error_code ec;
        fs::remove(kavo::pathFromUtf8(listCopy), ec);
        ClearFolder(folder);
        fs::remove(kavo::pathFromUtf8(folder), ec);
    };
    // A completed upload counts once the AP is back on the package's
    // version; without an answer before it (or with the confirmation off)
    // it counts as the upload's own report says.
    std::optional<QString> failure;
    bool counts = false;
    if (lastUpdate == "1") {
        const int limit = ConfiguredConfirmSeconds();
        // (Only this run's upload is confirmed: its end starts the limit.)
        if (limit == 0 || !answeredBefore || !uploaded) {
            counts = true;
            writeRecord(record::Result::Unconfirmed, limit == 0 ? kConfirmationOffDetail : kNotAskedDetail);
        } else {
            MarkerToRow(ResultRow());
            imgDot->show();
            const ConfirmationEnd confirmed = ConfirmUpgrade(entry.address, limit, uploadEnded);
            imgDot->hide();
            const QString after = QString::fromLatin1(confirmed.after.value_or(std::string()));
            switch (confirmed.result.value_or(Confirmed::Unconfirmed)) {
            case Confirmed::Confirmed:
                counts = true;
                writeRecord(record::Result::Confirmed, {}, confirmed.after);
                break;
            case Confirmed::StillOld:
                failure = Msg(kStillOldMessage).replace(QLatin1String("%s"), after);
                writeRecord(record::Result::StillOld, QString(kStillOldText).replace("%s", after).toStdString(),
                            confirmed.after);
                break;
            case Confirmed::NotBack:
                failure = Msg(kNotBackMessage);
                writeRecord(record::Result::NotBack, kNotBackText, confirmed.after);
                break;
            case Confirmed::Unconfirmed:
                // Stopped, or the wizard was left: no message.
                writeRecord(record::Result::Unconfirmed, kWaitStoppedDetail, confirmed.after);
                break;
            }
        }
    } else if (uploaded) {
        writeRecord(record::Result::UploadFailed, kUploadIncompleteDetail);
    }
    if (Ending()) {
        // Left during the wait: Flashpost has ended, so the clean-up is safe.
        cleanUp();
        return;
    }
    if (counts) {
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
        ui::MessageBox::show(this, *failure, ApplicationTitle(), ui::Icon::None);
    ShowFinished();
}
