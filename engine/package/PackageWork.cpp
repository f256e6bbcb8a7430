#include "engine/package/PackageWork.h"

#include "common/Containment.h"
#include "common/Crc32.h"
#include "common/FirmwareList.h"
#include "engine/package/PackageCopy.h"
#include "common/PathText.h"
#include "platform/Platform.h"
#include "engine/package/Rules.h"
#include "engine/package/Unzip.h"

#include <QCryptographicHash>
#include <QFile>

#include <filesystem>
#include <system_error>

namespace tidewell {

namespace {

namespace fs = std::filesystem;
namespace contain = kavo::contain;
namespace sig = signature;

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

}  // namespace

QString English(const MessageText& text) { return QString::fromLatin1(text.english); }

PackageMessage ErrorInFile(const std::string& path, const QString& why)
{
    QString text = QString::fromLatin1(kErrorInFileFormat);
    text.replace(QStringLiteral("%s"), QString::fromUtf8(path.data(), qsizetype(path.size())));
    if (!why.isEmpty())
        text += QLatin1Char('\n') + why;
    return {text, QString::fromLatin1(kCannotContinueCaption)};
}

PackageMessage ExtractError() { return {QString::fromLatin1(kExtractErrorText), QString()}; }

SignatureCheck CheckSignature(const std::string& packagePath, const std::string& bytes,
                              const std::optional<std::string>& signatureText, const sig::Digest* digest,
                              const Translate& translate)
{
    const sig::Verdict verdict = sig::VerifyCopy(bytes, FileNamePart(packagePath), signatureText,
                                                 sig::LoadTrustedKeys(sig::TrustedKeyFolders()), digest);
    SignatureCheck result;
    result.counted = verdict == sig::Verdict::Counted;
    result.allowed = result.counted || (verdict == sig::Verdict::None && !sig::SignatureRequired());
    if (!result.allowed)
        result.message = ErrorInFile(
            packagePath, translate(verdict == sig::Verdict::Bad ? kSignatureBadText : kSignatureMissingText));
    return result;
}

std::optional<std::string> SignatureFor(const std::string& packagePath, bool fromDisk,
                                        const std::optional<std::string>& fetched)
{
    return fromDisk ? sig::SignatureBeside(packagePath) : fetched;
}

void RemoveExtractionFolder(const std::string& folder)
{
    std::error_code ec;
    if (!contain::directlyBelow(folder, kavo::platform::tempFolder()))
        return;
    const fs::path path = kavo::pathFromUtf8(folder);
    if (fs::is_directory(fs::symlink_status(path, ec)))
        RemoveWhole(path);
}

namespace {

// Whether a file begins as a zip archive does (a local file header, or the
// end record of an empty archive).
bool IsZip(const std::string& path)
{
    QFile f(QString::fromUtf8(path));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(4);
    return head == QByteArray("PK\x03\x04", 4) || head == QByteArray("PK\x05\x06", 4);
}

bool SameWithoutCase(const std::string& a, const std::string& b)
{
    return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

// The folder the first line of a list names its file in ("a1400" of
// "a1400\atbrfirm.bin$..."); empty when it names none.
std::string ListFolder(const std::string& listFile)
{
    QFile f(QString::fromUtf8(listFile));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const std::string text = f.read(qint64(kavo::fwlist::kMaxListBytes)).toStdString();
    std::string_view rest(text);
    std::string line;
    if (!kavo::fwlist::readLine(rest, line))
        return {};
    const std::size_t end = line.find_first_of("\\/$");
    if (end == std::string::npos || end == 0 || line[end] == '$')
        return {};
    return line.substr(0, end);
}

}  // namespace

PreparedPackage PreparePackage(const std::string& packagePath, const std::optional<std::string>& signatureText,
                               const Translate& translate)
{
    PreparedPackage result;
    // The package is read once, into a private copy in the temporary
    // folder: the signature is checked on the copy's bytes and only the copy
    // is unpacked. The copy goes when the preparation ends, however it ends.
    const std::string temp = kavo::platform::tempFolder();
    if (temp.empty()) {
        result.problem = Problem::NoTempFolder;
        result.messages.push_back(ErrorInFile(packagePath));
        return result;
    }
    const std::optional<PackageCopy> copy = CopyPackage(packagePath, temp);
    if (!copy) {
        // As a package the unpacking cannot read.
        std::error_code ec;
        const fs::path path = kavo::pathFromUtf8(packagePath);
        const fs::file_status status = fs::status(path, ec);
        result.problem = !fs::exists(status)                ? Problem::Missing
                         : !fs::is_regular_file(status)     ? Problem::NotAFile
                         : fs::file_size(path, ec) > kMaxPackageBytes ? Problem::TooLarge
                                                                     : Problem::Unreadable;
        result.messages.push_back(ExtractError());
        return result;
    }
    const RemoveWhenDone removeCopy(copy->path);
    // Everything recorded of this package is of the copy's bytes.
    result.sha256 = copy->sha256;

    // The signature, before anything of the package is touched.
    SignatureCheck signature = CheckSignature(packagePath, copy->path, signatureText, &copy->digest, translate);
    result.signatureCounted = signature.counted;
    result.signature = !signature.allowed  ? SignatureState::Refused
                       : signature.counted ? SignatureState::Counted
                                           : SignatureState::None;
    if (!signature.allowed) {
        result.problem = Problem::SignatureRefused;
        result.messages.push_back(*signature.message);
        return result;
    }

    // 1. The extraction folder.
    const std::string folder = ExtractionFolder(packagePath);
    if (folder.empty()) {
        result.problem = Problem::NoTempFolder;
        result.messages.push_back(ErrorInFile(packagePath));
        return result;
    }

    // 2. Emptied and made again. Subfolders an earlier run left go too, so
    // that the folder holds only what this run unpacks.
    std::error_code ec;
    ClearFolder(folder);
    const fs::path folderPath = kavo::pathFromUtf8(folder);
    fs::remove(folderPath, ec);
    if (!fs::create_directory(folderPath, ec)) {
        RemoveExtractionFolder(folder);
        fs::create_directory(folderPath, ec);
    }
    // From here on every refusal takes the folder away whole.
    const auto refuse = [&](PackageMessage message, Problem problem) {
        RemoveExtractionFolder(folder);
        result.problem = problem;
        result.messages.push_back(std::move(message));
        return result;
    };

    // 3. Unpacking.
    if (!UnpackPackage(copy->path, folder))
        return refuse(ExtractError(), IsZip(copy->path) ? Problem::BadArchive : Problem::NotAZip);

    // Names are found as where the package was made, without regard to
    // case; two that differ only in case leave it unclear which is meant.
    const contain::Located setup = contain::findWithoutCase(folder, {kSetupName});
    const contain::Located list = contain::findWithoutCase(folder, {kavo::fwlist::kListFileName});
    if (setup.status == contain::Lookup::Ambiguous || list.status == contain::Lookup::Ambiguous)
        return refuse(ErrorInFile(packagePath), Problem::BadArchive);
    if (setup.status == contain::Lookup::Found)
        result.setupProgram = setup.path;
    if (list.status == contain::Lookup::Found)
        result.listFile = list.path;
    result.folder = folder;
    result.ready = true;
    return result;
}

CheckedPackage CheckPreparedPackage(const PreparedPackage& package, const std::string& packagePath)
{
    CheckedPackage result;
    if (package.listFile) {
        ListCheck check = CheckFirmwareList(package.folder);
        if (check.passed) {
            result.passed = true;
            result.list = std::move(check.list);
            return result;
        }
        if (check.message)
            result.messages.push_back(*check.message);
        result.problem = Problem::ListRefused;
        // A list that names another package's folder: the file was renamed
        // (a browser's "a1400 (1).zip"), and its names cannot be found.
        const std::string wanted = ListFolder(*package.listFile);
        if (!wanted.empty() && !SameWithoutCase(wanted, FileNamePart(package.folder))) {
            result.problem = Problem::Renamed;
            result.expectedName = wanted + ".zip";
        }
    } else {
        result.problem = Problem::NoList;
    }
    result.messages.push_back(ErrorInFile(packagePath));
    return result;
}

std::optional<QByteArray> FirmwareImage(const std::string& list, std::string* why)
{
    const std::string temp = kavo::platform::tempFolder();
    std::string_view rest(list);
    std::string line, last;
    kavo::fwlist::FirmwarePath chosen{kavo::fwlist::PathStatus::NoName, {}};
    while (kavo::fwlist::readLine(rest, line)) {
        chosen = kavo::fwlist::uploaderFirmwarePath(temp, line);
        last = line;
    }
    if (temp.empty() || chosen.status != kavo::fwlist::PathStatus::Ok) {
        *why = "the firmware list names no usable file";
        return std::nullopt;
    }
    const kavo::contain::Located found = kavo::contain::findNameWithoutCase(temp, chosen.path.substr(temp.size()));
    if (found.status != kavo::contain::Lookup::Found) {
        *why = "the firmware file " + chosen.path + " is missing";
        return std::nullopt;
    }
    QFile f(QString::fromUtf8(found.path));
    if (!f.open(QIODevice::ReadOnly)) {
        *why = "the firmware file " + found.path + " cannot be read";
        return std::nullopt;
    }
    QByteArray bytes = f.read(qint64(kMaxFirmwareBytes) + 1);
    if (bytes.isEmpty() || bytes.size() > qint64(kMaxFirmwareBytes)) {
        *why = "the firmware file " + found.path + " is empty or larger than " + std::to_string(kMaxFirmwareBytes) +
               " bytes";
        return std::nullopt;
    }
    if (static_cast<std::int32_t>(kavo::crc32(bytes.constData(), std::size_t(bytes.size()))) !=
        kavo::fwlist::statedValue(last)) {
        *why = "the firmware file " + found.path + " is not the one the list states";
        return std::nullopt;
    }
    return bytes;
}

AcceptedDownload AcceptDownload(const std::string& pending, const std::string& target,
                                const std::optional<std::string>& signatureText, const ContentDigests* digests,
                                const Translate& translate)
{
    AcceptedDownload result;
    std::error_code ec;
    // Without the digests of the download, one read of the file gives both.
    std::optional<ContentDigests> read;
    if (!digests && (read = HashFile(pending)))
        digests = &*read;
    if (digests)
        result.sha256 = digests->sha256;
    const SignatureCheck signature =
        CheckSignature(target, pending, signatureText, digests ? &digests->blake2b : nullptr, translate);
    const fs::path pendingFile = kavo::pathFromUtf8(pending), targetFile = kavo::pathFromUtf8(target);
    if (!signature.allowed) {
        // The record of the refusal names the bytes refused: digests taken
        // without the SHA-256 leave it to one read of the file before it goes.
        if (result.sha256.empty())
            result.sha256 = FileSha256(pending).value_or(std::string());
        fs::remove(pendingFile, ec);
        result.signatureRefused = true;
        result.message = signature.message;
        return result;
    }
    // Its own name, in place of whatever had it in the temporary folder.
    fs::remove(targetFile, ec);
    fs::rename(pendingFile, targetFile, ec);
    if (ec) {
        fs::remove(pendingFile, ec);
        result.message = ErrorInFile(target);
        return result;
    }
    result.accepted = true;
    return result;
}

bool SaveDownloadedCopy(const std::string& download, const std::string& target,
                        const std::optional<std::string>& signatureText)
{
    // Saving onto the downloaded file itself would empty it: it is there already.
    std::error_code ec;
    const bool sameFile = fs::equivalent(kavo::pathFromUtf8(download), kavo::pathFromUtf8(target), ec) && !ec;
    if (!sameFile && !kavo::platform::copyFile(download, target, false))
        return false;
    const std::string signaturePath = target + sig::kSuffix;
    if (signatureText)
        return WriteNewFile(signaturePath, QByteArray::fromStdString(*signatureText));
    const fs::path signatureFile = kavo::pathFromUtf8(signaturePath);
    fs::remove(signatureFile, ec);
    return !fs::exists(fs::symlink_status(signatureFile, ec));
}

std::optional<std::string> FileSha256(const std::string& path)
{
    QFile file(QString::fromUtf8(path));
    QCryptographicHash sha(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !sha.addData(&file))
        return std::nullopt;
    return sha.result().toHex().toStdString();
}

std::string ListCopyPath(const std::string& temp) { return temp + kavo::fwlist::kListFileName; }

}  // namespace tidewell
