// TFormMain: installing an update package and handing the firmware upgrade
// to Flashpost.
#include "Main.h"

#include "Application.h"
#include "MainPictures.h"
#include "MessageBox.h"
#include "PackageCopy.h"
#include "PackageWork.h"
#include "Registry.h"
#include "SettingsKey.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>

#include <filesystem>
#include <system_error>

// What the installation passes over, and why: off unless QT_LOGGING_RULES
// turns it on.
Q_LOGGING_CATEGORY(lcInstall, "kavo.tidewell.install", QtWarningMsg)

namespace {

namespace fs = std::filesystem;
namespace ui = kavo::ui;
namespace sig = tidewell::signature;

}  // namespace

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

kavo::platform::WaitResult TFormMain::WaitMinimisedFor(kavo::platform::ChildProcess& child)
{
    showMinimized();
    // Once, so that the window system has the window minimised before the
    // wizard stops answering it.
    QCoreApplication::processEvents();
    QGuiApplication::sync();
    const kavo::platform::WaitResult result = kavo::platform::waitForProgram(child, -1);
    showNormal();
    raise();
    activateWindow();
    return result;
}

bool TFormMain::SignatureAllows(const std::string& packagePath, const std::string& bytes, const sig::Digest* digest,
                                int row)
{
    // The disk method's signature lies beside the package; the Internet
    // methods' came from the server with it.
    const tidewell::SignatureCheck check =
        tidewell::CheckSignature(packagePath, bytes, RunSignature(packagePath), digest, Translator());
    if (check.allowed)
        return true;
    ShowPackageMessages({*check.message});
    StopAtRow(row);
    return false;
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

    // 1-3. The private copy, its signature, the extraction folder, the
    // unpacking.
    const PreparedPackage package = PreparePackage(packagePath, RunSignature(packagePath), Translator());
    if (!package.ready) {
        ShowPackageMessages(package.messages);
        StopAtResultRow();
        return;
    }
    const std::string& folder = package.folder;
    // From here on every stop takes the folder away whole.
    const auto stop = [&] {
        RemoveExtractionFolder(folder);
        StopAtResultRow();
    };

    // 4. The utility update: a Windows program, run only there and only
    // from a package signed by a trusted key. Otherwise it is passed over.
    if (package.setupProgram && sig::PackageProgramsMayRun(package.signatureCounted)) {
        auto program = platform::startProgram(*package.setupProgram);
        if (!program) {
            ui::MessageBox::show(this, QString::fromLatin1(kSetupFailedText), ApplicationTitle(), ui::Icon::None);
            stop();
            return;
        }
        if (WaitMinimisedFor(*program) == platform::WaitResult::Failed) {
            ui::MessageBox::show(this, QString::fromLatin1(kSetupWaitFailedText), ApplicationTitle(),
                                 ui::Icon::None);
            stop();
            return;
        }
    } else if (package.setupProgram) {
#ifdef _WIN32
        qCInfo(lcInstall).noquote() << "Passed over" << QString::fromLocal8Bit(package.setupProgram->c_str())
                                    << "of" << QString::fromLocal8Bit(packagePath.c_str())
                                    << "- the package's signature did not count (unsigned, or by a key not trusted here)";
#else
        qCInfo(lcInstall).noquote() << "Passed over" << QString::fromLocal8Bit(package.setupProgram->c_str())
                                    << "of" << QString::fromLocal8Bit(packagePath.c_str())
                                    << "- a Windows program, never run on this system";
#endif
    }

    // 5, 6. The list file and its check.
    const CheckedPackage checked = CheckPreparedPackage(package, packagePath);
    if (!checked.passed) {
        ShowPackageMessages(checked.messages);
        stop();
        return;
    }

    // 7. Consent.
    const std::string listCopy = ListCopyPath(platform::tempFolder());
    if (ui::MessageBox::question(this, QString::fromLatin1(kConsentText), QString::fromLatin1(kInformationCaption),
                                 ui::Icon::Information, ui::Buttons::YesNo,
                                 platform::Beep::Asterisk) == ui::Answer::Yes) {
        // 8. The list copy for Flashpost: the bytes just checked, so that
        // Flashpost never reads a list other than that one.
        WriteNewFile(listCopy, QByteArray::fromStdString(checked.list));
        // Flashpost is started only from a folder no one else may change.
        const std::string uploader = FileInFolderOrUpdate(AppDir, std::string(kUploaderName) + platform::kExeSuffix);
        auto child = platform::ownedAndProtected(uploader) ? platform::startProgram(uploader) : nullptr;
        if (!child) {
            ui::MessageBox::show(this, QString::fromLatin1(kUploaderFailedText), ApplicationTitle(), ui::Icon::None);
            stop();
            return;
        }
        // A wait that failed is no end: Flashpost may still be running and
        // its outcome is unknown, so nothing is recorded. It read its list
        // and firmware when it started; the extraction folder goes as on
        // every stop (what it has not read yet it then refuses to use).
        if (WaitMinimisedFor(*child) == platform::WaitResult::Failed) {
            ui::MessageBox::show(this, QString::fromLatin1(kUploaderWaitFailedText), ApplicationTitle(),
                                 ui::Icon::None);
            stop();
            return;
        }
    }

    // 9. The outcome, the version, the clean-up.
    imgDot->hide();
    if (auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All,
                                           true)) {
        std::string lastUpdate;
        try {
            lastUpdate = key->readString(kavo::settings::kLastUpdate);
        } catch (const kavo::RegistryError&) {
            // Not a text: not a completed upgrade.
        }
        if (lastUpdate == "1") {
            TickRow(ResultRow());
            key->writeString(kavo::settings::kLastUpdateVersion, NewVersion);
        } else {
            TickImage(ResultRow())->hide();
            CrossAtRow(ResultRow());
        }
    } else {
        TickImage(ResultRow())->hide();
        CrossAtRow(ResultRow());
    }
    std::error_code ec;
    fs::remove(listCopy, ec);
    ClearFolder(folder);
    fs::remove(folder, ec);
    ShowFinished();
}
