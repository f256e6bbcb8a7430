// The wizard's check of a package's firmware list, with its messages. The
// CRC-32 routines it uses are in Crc.cpp.
#include "engine/package/PackageWork.h"

#include "common/Containment.h"
#include "engine/package/Crc.h"
#include "common/FirmwareList.h"
#include "common/PathText.h"
#include "platform/Platform.h"
#include "engine/package/Rules.h"
#include "engine/package/PackageTexts.h"
#include "common/WholeFile.h"

#include <filesystem>

namespace {

// The firmware file's attributes made normal (no longer read-only), then
// its CRC-32 compared, as a signed 32-bit number, with the stated value.
// A file that cannot be read as a regular file fails whatever is stated.
bool FirmwareFileMatches(const std::string& path, std::int32_t stated)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file = kavo::pathFromUtf8(path);
    if (fs::is_regular_file(fs::symlink_status(file, ec)))
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    std::optional<std::uint32_t> crc = ReadableFileCRC32(path);
    return crc && static_cast<std::int32_t>(*crc) == stated;
}

}  // namespace

namespace {

namespace fw = kavo::fwlist;
namespace contain = kavo::contain;

// The firmware file a line names. The name begins with the extraction
// folder's own name and must stay inside that folder; the rest is looked up
// there without regard to case, as where the package was made. `message`
// is the path to name in the error when the line is refused.
struct Named {
    bool ok = false;
    std::string path;     // the file as it is on disk
    std::string message;  // the path of the error message
};

Named NamedFile(const std::string& folder, const std::string& temp, const fw::FirmwarePath& given,
                const std::string& listPath)
{
    Named n;
    n.message = listPath;
    if (given.status != fw::PathStatus::Ok)
        return n;
    std::vector<std::string> parts;
    if (contain::splitName(given.path.substr(temp.size()), parts) != contain::NameStatus::Ok || parts.size() < 2 ||
        !contain::sameWithoutCase(parts[0], tidewell::FileNamePart(folder)))
        return n;
    // Missing or ambiguous: the error names the file as the list does.
    n.message = given.path;
    const contain::Located found = contain::findWithoutCase(folder, {parts.begin() + 1, parts.end()});
    if (found.status != contain::Lookup::Found)
        return n;
    n.ok = true;
    n.path = found.path;
    return n;
}

}  // namespace

tidewell::ListCheck tidewell::CheckFirmwareList(const std::string& folder)
{
    ListCheck result;
    const auto refuse = [&result](PackageMessage message) {
        result.message = std::move(message);
        return result;
    };
    const contain::Located list = contain::findWithoutCase(folder, {fw::kListFileName});
    const std::string listPath =
        list.status == contain::Lookup::Found ? list.path : folder + kavo::platform::kSeparator + fw::kListFileName;
    std::vector<unsigned char> bytes;
    const kavo::WholeFile read = list.status == contain::Lookup::Found
                                     ? kavo::readWholeFile(listPath, bytes, fw::kMaxListBytes)
                                     : kavo::WholeFile::CannotRead;
    if (read == kavo::WholeFile::CannotRead)
        return refuse({QString::fromLatin1(kCannotOpenListText), QString::fromLatin1(kCannotOpenListCaption)});
    if (read == kavo::WholeFile::TooLarge)
        return refuse(ErrorInFile(listPath));
    // The wizard checks the first line; the uploader takes the last one.
    const std::string text(bytes.begin(), bytes.end());
    std::string_view rest(text);
    std::string first, last, line;
    const bool any = fw::readLine(rest, first);
    last = first;
    while (any && fw::readLine(rest, line))
        last = line;
    if (!any)
        return result;  // an empty list: no message
    const std::string temp = kavo::platform::tempFolder();
    if (temp.empty())
        return refuse(ErrorInFile(listPath));

    const Named checked = NamedFile(folder, temp, fw::wizardFirmwarePath(temp, first), listPath);
    if (!checked.ok)
        return refuse(ErrorInFile(checked.message));
    if (!FirmwareFileMatches(checked.path, fw::statedValue(first)))
        return refuse(ErrorInFile(checked.path));

    // What the uploader will send must have passed the same check.
    const Named uploaded = NamedFile(folder, temp, fw::uploaderFirmwarePath(temp, last), listPath);
    if (!uploaded.ok)
        return refuse(ErrorInFile(uploaded.message));
    if (uploaded.path != checked.path && !FirmwareFileMatches(uploaded.path, fw::statedValue(last)))
        return refuse(ErrorInFile(uploaded.path));
    // The list the uploader gets is the one just read, never the file again.
    result.passed = true;
    result.list = text;
    return result;
}
