// TFormMain: installing an update package and handing the firmware upgrade
// to Flashpost.
#include "Main.h"

#include "Application.h"
#include "Containment.h"
#include "Crc.h"
#include "FirmwareList.h"
#include "FlashInProgress.h"
#include "InputBlock.h"
#include "MainPictures.h"
#include "MessageBox.h"
#include "PackageCopy.h"
#include "PackageSignature.h"
#include "Registry.h"
#include "SettingsKey.h"
#include "Unzip.h"

#include <QCoreApplication>
#include <QFile>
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
namespace contain = kavo::contain;
namespace sig = tidewell::signature;
using kavo::platform::kSeparator;

// Whether `folder` names a folder directly below the temporary folder: not
// the temporary folder itself, nor anything above or beside it.
bool DirectlyBelowTemp(const std::string& folder)
{
    return contain::directlyBelow(folder, kavo::platform::tempFolder());
}

// Removes a folder below the temporary folder with everything in it; a link
// in it (or in its place) is removed, never followed. Failures are ignored.
void RemoveWhole(const fs::path& folder)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (fs::is_directory(st)) {
            RemoveWhole(it->path());
            continue;
        }
        if (fs::is_regular_file(st))
            fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove(it->path(), ec);
    }
    fs::remove(folder, ec);
}

void RemoveExtractionFolder(const std::string& folder)
{
    std::error_code ec;
    if (!DirectlyBelowTemp(folder))
        return;
    if (fs::is_directory(fs::symlink_status(folder, ec)))
        RemoveWhole(folder);
}

}  // namespace

namespace tidewell {

void ClearFolder(const std::string& folder)
{
    std::error_code ec;
    // A link in the folder's place is never followed.
    if (!DirectlyBelowTemp(folder) || !fs::is_directory(fs::symlink_status(folder, ec)))
        return;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (fs::is_directory(st))
            continue;
        if (fs::is_regular_file(st))
            fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove(it->path(), ec);
    }
}

std::string ExtractionFolder(const std::string& packagePath)
{
    const std::string temp = kavo::platform::tempFolder();
    const std::string name = FileNamePart(packagePath);
    const std::size_t dot = name.rfind('.');
    if (temp.empty() || dot == std::string::npos)
        return {};
    // One plain name: not empty, ".", "..", or only dots and blanks (which
    // Windows trims to one of those).
    const std::string base = name.substr(0, dot);
    std::vector<std::string> parts;
    if (base.find_first_not_of(". ") == std::string::npos ||
        contain::splitName(base, parts) != contain::NameStatus::Ok || parts.size() != 1 || parts[0] != base)
        return {};
    const std::string folder = temp + base;
    if (!DirectlyBelowTemp(folder))
        return {};
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(folder, ec);
    if (fs::exists(st) && !fs::is_directory(st))
        return {};
    // A package inside its own extraction folder would be cleared away.
    const fs::path package = contain::resolved(packagePath), extracted = contain::resolved(folder);
    if (package.empty() || extracted.empty() || contain::within(package, extracted))
        return {};
    return folder;
}

}  // namespace tidewell

int TFormMain::ResultRow() const
{
    return m_runMethod == tidewell::MethodInternet ? 5 : 2;
}

void TFormMain::StopAtResultRow()
{
    BitBtn1->setEnabled(true);
    imgDot->hide();
    CrossAtRow(ResultRow());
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

bool TFormMain::SignatureAllows(const std::string& packagePath, const std::string& bytes, const sig::Digest* digest,
                                int row, bool* counted)
{
    // The disk method's signature lies beside the package; the Internet
    // methods' came from the server with it.
    std::optional<std::string> text;
    if (m_runMethod == tidewell::MethodDisk)
        text = sig::SignatureBeside(packagePath);
    else if (ServerSignature)
        text = ServerSignature->toStdString();
    const sig::Verdict verdict = sig::VerifyCopy(bytes, tidewell::FileNamePart(packagePath), text,
                                                 sig::LoadTrustedKeys(sig::TrustedKeyFolders()), digest);
    if (counted)
        *counted = verdict == sig::Verdict::Counted;
    if (verdict == sig::Verdict::Counted || (verdict == sig::Verdict::None && !sig::SignatureRequired()))
        return true;
    tidewell::ShowErrorInFile(this, packagePath,
                              Msg(verdict == sig::Verdict::Bad ? tidewell::kSignatureBadText
                                                               : tidewell::kSignatureMissingText));
    BitBtn1->setEnabled(true);
    imgDot->hide();
    CrossAtRow(row);
    return false;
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

    // The package is read once, into a private copy in the temporary
    // folder: the signature is checked on the copy's bytes and only the copy
    // is unpacked. The copy goes when the installation ends, however it ends.
    const std::string temp = platform::tempFolder();
    if (temp.empty()) {
        ShowErrorInFile(this, packagePath);
        StopAtResultRow();
        return;
    }
    const std::optional<PackageCopy> copy = CopyPackage(packagePath, temp);
    if (!copy) {
        // As a package the unpacking cannot read.
        ui::MessageBox::show(this, QString::fromLatin1(kExtractErrorText), QString(), ui::Icon::Error);
        StopAtResultRow();
        return;
    }
    const RemoveWhenDone removeCopy(copy->path);

    // The signature, before anything of the package is touched.
    bool signedByTrustedKey = false;
    if (!SignatureAllows(packagePath, copy->path, &copy->digest, ResultRow(), &signedByTrustedKey))
        return;

    // 1. The extraction folder.
    const std::string folder = ExtractionFolder(packagePath);
    if (folder.empty()) {
        ShowErrorInFile(this, packagePath);
        StopAtResultRow();
        return;
    }

    // 2. Emptied and made again. Subfolders an earlier run left go too, so
    // that the folder holds only what this run unpacks.
    std::error_code ec;
    ClearFolder(folder);
    fs::remove(folder, ec);
    if (!fs::create_directory(folder, ec)) {
        RemoveExtractionFolder(folder);
        fs::create_directory(folder, ec);
    }
    // From here on every stop takes the folder away whole.
    const auto stop = [&] {
        RemoveExtractionFolder(folder);
        StopAtResultRow();
    };

    // 3. Unpacking.
    if (!UnpackPackage(copy->path, folder)) {
        ui::MessageBox::show(this, QString::fromLatin1(kExtractErrorText), QString(), ui::Icon::Error);
        stop();
        return;
    }

    // Names are found as where the package was made, without regard to
    // case; two that differ only in case leave it unclear which is meant.
    const contain::Located setup = contain::findWithoutCase(folder, {kSetupName});
    const contain::Located list = contain::findWithoutCase(folder, {kavo::fwlist::kListFileName});
    if (setup.status == contain::Lookup::Ambiguous || list.status == contain::Lookup::Ambiguous) {
        ShowErrorInFile(this, packagePath);
        stop();
        return;
    }

    // 4. The utility update: a Windows program, run only there and only
    // from a package signed by a trusted key. Otherwise it is passed over.
    if (setup.status == contain::Lookup::Found && sig::PackageProgramsMayRun(signedByTrustedKey)) {
        auto program = platform::startProgram(setup.path);
        if (!program) {
            ui::MessageBox::show(this, QString::fromLatin1(kSetupFailedText), ApplicationTitle(), ui::Icon::None);
            stop();
            return;
        }
        const platform::WaitResult waited = WaitMinimisedFor(*program, false);
        // The wizard was closed meanwhile: no further step. The program may
        // still run from the extraction folder, which stays.
        if (Ending() || waited == platform::WaitResult::Interrupted)
            return;
        if (waited == platform::WaitResult::Failed) {
            ui::MessageBox::show(this, QString::fromLatin1(kSetupWaitFailedText), ApplicationTitle(),
                                 ui::Icon::None);
            stop();
            return;
        }
    } else if (setup.status == contain::Lookup::Found) {
#ifdef _WIN32
        qCInfo(lcInstall).noquote() << "Passed over" << QString::fromLocal8Bit(setup.path.c_str())
                                    << "of" << QString::fromLocal8Bit(packagePath.c_str())
                                    << "- the package's signature did not count (unsigned, or by a key not trusted here)";
#else
        qCInfo(lcInstall).noquote() << "Passed over" << QString::fromLocal8Bit(setup.path.c_str())
                                    << "of" << QString::fromLocal8Bit(packagePath.c_str())
                                    << "- a Windows program, never run on this system";
#endif
    }

    // 5, 6. The list file and its check.
    std::string checkedList;
    if (list.status != contain::Lookup::Found || !CheckFirmwareList(this, folder, &checkedList)) {
        ShowErrorInFile(this, packagePath);
        stop();
        return;
    }

    // 7. Consent.
    const std::string listCopy = temp + kavo::fwlist::kListFileName;
    if (ui::MessageBox::question(this, QString::fromLatin1(kConsentText), QString::fromLatin1(kInformationCaption),
                                 ui::Icon::Information, ui::Buttons::YesNo,
                                 platform::Beep::Asterisk) == ui::Answer::Yes) {
        // 8. The list copy for Flashpost: the bytes just checked, so that
        // Flashpost never reads a list other than that one.
        // The list copy for Flashpost, from the bytes that were checked.
        WriteNewFile(listCopy, QByteArray::fromStdString(checkedList));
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
        const platform::WaitResult waited = WaitMinimisedFor(*child, true);
        // The application ended meanwhile (only what the window cannot
        // refuse ends it during the flash): Flashpost may still be running,
        // so nothing is recorded or removed.
        if (Ending() || waited == platform::WaitResult::Interrupted)
            return;
        if (waited == platform::WaitResult::Failed) {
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
    fs::remove(listCopy, ec);
    ClearFolder(folder);
    fs::remove(folder, ec);
    ShowFinished();
}
