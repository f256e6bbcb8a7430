// The package work of an update, without windows: the signature check of a
// package's bytes, its unpacking into the extraction folder and the check of
// its firmware list, and the list copy for the uploader. Every step takes
// its inputs as arguments and returns its outcome with the messages to show
// (each an error), so that the wizard and a console program drive it alike.
#pragma once

#include "engine/package/ContentHash.h"
#include "engine/package/PackageSignature.h"
#include "engine/package/PackageTexts.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tidewell {

// The largest firmware image an AP takes (the uploader's buffer).
inline constexpr std::size_t kMaxFirmwareBytes = 188416;

// What kept a package from being installed, for a front end that words it
// itself (the wizard shows the messages that come with it).
enum class Problem {
    None,
    NoTempFolder,      // no temporary folder to work in
    Missing,           // no file at the path
    NotAFile,          // a folder, or another thing that is no regular file
    Unreadable,        // it cannot be read (or copied)
    TooLarge,          // larger than any package can be
    SignatureRefused,  // its signature (or the lack of one) is refused
    NotAZip,           // its bytes are not a zip archive
    BadArchive,        // a zip that cannot be unpacked safely
    NoList,            // no firmware list in it
    ListRefused,       // the list or a firmware file it names fails its check
    Renamed,           // the list names another package's folder: the file was renamed
    FirmwareUnusable,  // the firmware image the uploader takes cannot be used
};

// The state of a package's signature as the record names it.
enum class SignatureState { Counted, None, Refused };

// A message for the user: an error, its text and caption.
struct PackageMessage {
    QString text;
    QString caption;
    bool operator==(const PackageMessage&) const = default;
};

// A message text in the user's language; English when none is given.
using Translate = std::function<QString(const MessageText&)>;
QString English(const MessageText& text);

// "Error in file %s" with `path` (caption "Cannot Continue"); with `why` on
// a line of its own under it.
PackageMessage ErrorInFile(const std::string& path, const QString& why = QString());
// "Error in Extract; ..." (no caption): a package that cannot be read or unpacked.
PackageMessage ExtractError();

// The check of the firmware list file in `folder` (the extraction folder,
// without a trailing separator): the first line names a file whose CRC-32
// equals the stated value, and the file that the uploader will take from the
// list passes the same check. Each name must stay inside `folder` and is
// found there without regard to case. A firmware file's attributes are made
// normal (no longer read-only) before it is read.
struct ListCheck {
    bool passed = false;
    std::string list;                       // passed: the bytes of the list read
    std::optional<PackageMessage> message;  // refused: what to tell (none for an empty list)
};
ListCheck CheckFirmwareList(const std::string& folder);

// A package's signature against the trusted keys and the machine's policy.
// `bytes` is the private file that holds the package's bytes, `digest` their
// BLAKE2b-512 when taken as they were copied, `signatureText` the signature
// file's text (nullopt: there is none).
struct SignatureCheck {
    bool allowed = false;
    bool counted = false;  // a trusted signature verified for it
    std::optional<PackageMessage> message;  // refused: "Error in file %s" with the reason
};
SignatureCheck CheckSignature(const std::string& packagePath, const std::string& bytes,
                              const std::optional<std::string>& signatureText, const signature::Digest* digest,
                              const Translate& translate = English);

// The signature that belongs to a package: the file beside it for a package
// from the disk, the one fetched with it for a download.
std::optional<std::string> SignatureFor(const std::string& packagePath, bool fromDisk,
                                        const std::optional<std::string>& fetched);

// A package made ready for its installation: its bytes copied once into a
// private file and checked against its signature, its extraction folder
// emptied and made again, the copy unpacked into it, its utility update
// program and list file found without regard to case.
struct PreparedPackage {
    bool ready = false;
    std::vector<PackageMessage> messages;  // not ready: what to tell, in order
    Problem problem = Problem::None;       // not ready: why
    bool signatureCounted = false;
    SignatureState signature = SignatureState::None;
    std::string sha256;                    // of the private copy's bytes (empty: none was made)
    std::string folder;                    // ready: the extraction folder
    std::optional<std::string> setupProgram;  // the package's utility update program
    std::optional<std::string> listFile;      // its firmware list
};
// `signatureText` as for CheckSignature. Nothing of the package is left
// when it is not ready; the private copy goes in any case.
PreparedPackage PreparePackage(const std::string& packagePath, const std::optional<std::string>& signatureText,
                               const Translate& translate = English);

// The firmware list of a prepared package checked: refused, the list
// check's own message (if any) and "Error in file %s" with the package.
struct CheckedPackage {
    bool passed = false;
    std::string list;
    std::vector<PackageMessage> messages;
    Problem problem = Problem::None;  // not passed: ListRefused, NoList or Renamed
    std::string expectedName;         // Renamed: the file name the list needs ("a1400.zip")
};
CheckedPackage CheckPreparedPackage(const PreparedPackage& package, const std::string& packagePath);

// The firmware image of a checked package's list: the file its last line
// names (the one the uploader takes), read and checked against that line's
// value. nullopt, and why in plain English, when it cannot be used.
std::optional<QByteArray> FirmwareImage(const std::string& list, std::string* why);

// A finished download's acceptance. `pending` is the private file that
// holds it, `target` the package's own name in the temporary folder,
// `signatureText` the signature fetched with it, `digests` those taken as
// its bytes were written (nullptr: the file is read once for them). The
// digests decide a pre-hashed signature; one over the whole file reads it.
// A refused download's SHA-256 is the digests' or, when they have none, read
// from the file before it is removed.
// Its signature allows it: it takes its own name (whatever had that name
// goes). Otherwise, or when it cannot be renamed, it is removed, with the
// message to show.
struct AcceptedDownload {
    bool accepted = false;
    bool signatureRefused = false;  // refused by the signature policy
    std::optional<PackageMessage> message;
    std::string sha256;  // refused: of the bytes checked, for the record (empty: unreadable); else the digests'
};
AcceptedDownload AcceptDownload(const std::string& pending, const std::string& target,
                                const std::optional<std::string>& signatureText,
                                const ContentDigests* digests = nullptr, const Translate& translate = English);

// A saved copy of a downloaded package at `target`, with the signature
// fetched with it beside it ("<target>.minisig"), so that the disk method
// finds it there; without one, a signature file left beside an earlier copy
// of that name goes (it is not this package's). Saving onto the download
// itself keeps it as it is. False when either could not be written.
bool SaveDownloadedCopy(const std::string& download, const std::string& target,
                        const std::optional<std::string>& signatureText);

// Where the list copy for the uploader lies: its list file's name in the
// temporary folder `temp` (written afresh from the checked bytes).
// The SHA-256 of a file (a UTF-8 path) in lower-case hexadecimal; nullopt
// when it cannot be read.
std::optional<std::string> FileSha256(const std::string& path);

std::string ListCopyPath(const std::string& temp);

// Removes the extraction folder with everything in it (links in it are
// removed, never followed); only a folder directly below the temporary folder.
void RemoveExtractionFolder(const std::string& folder);

}  // namespace tidewell
