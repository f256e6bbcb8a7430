/*
 * Holds the wizard's rules that need no window: the Windows version checks that decide whether it
 * may run, choosing the package to fetch by comparing version texts from a remote listing, finding
 * helper programs beside it or in its "Update" subfolder, and turning dialog filters into Qt's
 * form. ExtractionFolder names the temporary folder a package is unpacked into, and ClearFolder
 * empties such a folder. Both work only on a folder directly below the temporary folder, so
 * neither can reach beyond it.
 */
#include "engine/package/Rules.h"

#include "common/Containment.h"
#include "engine/package/PackageSignature.h"
#include "common/PathText.h"
#include "engine/ftp/RemoteListing.h"

#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tidewell {

namespace {

namespace fs = std::filesystem;
namespace contain = kavo::contain;

// Whether `folder` names a folder directly below the temporary folder: not
// the temporary folder itself, nor anything above or beside it.
bool DirectlyBelowTemp(const std::string& folder)
{
    return contain::directlyBelow(folder, kavo::platform::tempFolder());
}

}  // namespace

using kavo::platform::OsVersion;
using kavo::platform::kSeparator;

std::size_t FileInFolder(const std::string& folder, const std::string& name)
{
    // The result is used only as a truth value in FileInFolderOrUpdate.
    return kavo::platform::searchPath(folder, name, nullptr, 300);
}

std::string FileInFolderOrUpdate(const std::string& folder, const std::string& name)
{
    if (FileInFolder(folder, name))
        return folder + kSeparator + name;
    // The subfolder path is returned without checking that the file is there, so the caller always
    // gets a path.
    return folder + kSeparator + kUpdateFolder + kSeparator + name;
}

int ComputeOsKind(const OsVersion& v)
{
    // On Windows 9x only the minor number decides: minor 10 gives 1 (98 in the header's table),
    // and an unlisted minor such as 50 gives 5.
    if (v.platformId == OsVersion::PlatformWindows9x) {
        switch (v.minor) {
        case 90: return 0;
        case 10: return 1;
        case 0: return 2;
        default: return 5;
        }
    }
    if (v.platformId == OsVersion::PlatformNT) {
        if (v.major == 4)
            return 3;
        // NT majors below 4 fall through to 5.
        if (v.major >= 5)
            return 4;
    }
    // Win32s and every other platform id give 5.
    return 5;
}

bool IsWindowsPlatform(const OsVersion& v)
{
    return v.platformId == OsVersion::PlatformWin32s || v.platformId == OsVersion::PlatformWindows9x ||
           v.platformId == OsVersion::PlatformNT;
}

bool OsRefused(int osKind, const OsVersion& v)
{
    // Kind 5 is refused only on a Windows platform id, so a non-Windows system still runs: Win32s
    // gives kind 5 and is refused, a non-Windows id gives kind 5 and is not.
    return (osKind == 5 || osKind == 2) && IsWindowsPlatform(v);
}

std::string VersionText(const std::string& fileName)
{
    // "a0300.zip" gives "0300", "a1" gives "1", and a name of one character or none gives "".
    return fileName.size() > 1 ? fileName.substr(1, 4) : std::string();
}

int CompareVersionText(const std::string& a, const std::string& b)
{
    auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Only ASCII letters are upper-cased, so "0a00" and "0A00" compare equal while other bytes
        // compare by their code.
        int d = upper(static_cast<unsigned char>(a[i])) - upper(static_cast<unsigned char>(b[i]));
        if (d != 0)
            return d;
    }
    // On a common prefix the longer text is greater: "030" < "0300".
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::string FileNamePart(const std::string& path)
{
    // Both '/' and '\\' count as separators, whatever the platform.
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int ChoosePackage(const std::vector<std::string>& names, const std::string& curApVersion,
                  std::string& newVersion)
{
    // Starting from "0" means only a version text above "0" can ever be chosen.
    newVersion.assign(1, '0');  // "0" (this form keeps GCC 12 from a false -Wrestrict)
    int choice = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // A name that could not be a file of ours directly in the temporary
        // folder is never fetched; a package's signature file is no package.
        if (name.find('a') == std::string::npos || !PlainFileName(name) || name.ends_with(signature::kSuffix))
            continue;
        const std::string v = VersionText(name);
        // The strict ">" keeps the first of equal versions: with current "0150" and names
        // "a0200.zip", "a0300.zip", "a0300b.zip", the result is index 1 with "0300".
        if (CompareVersionText(v, curApVersion) > 0 && CompareVersionText(v, newVersion) > 0) {
            choice = static_cast<int>(i);
            newVersion = v;
        }
    }
    return choice;
}

QString QtFileFilter(const QString& filter)
{
    // "Description|pattern;pattern|...", the filter form of Windows' file dialogs.
    QStringList parts = filter.split(u'|');
    QStringList out;
    // A trailing description with no pattern after it is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(u';', Qt::SkipEmptyParts))
            patterns << p.trimmed();
        // "Packages|*.zip; *.ZIP" becomes "Packages (*.zip *.ZIP)".
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(u' '));
    }
    // Qt separates filters with ";;".
    return out.join(QStringLiteral(";;"));
}

void ClearFolder(const std::string& folder)
{
    std::error_code ec;
    // A link in the folder's place is never followed.
    const fs::path path = kavo::pathFromUtf8(folder);
    // symlink_status makes a link to a folder count as no folder, so the function returns before
    // the loop.
    if (!DirectlyBelowTemp(folder) || !fs::is_directory(fs::symlink_status(path, ec)))
        return;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        // Subfolders are neither entered nor removed.
        if (fs::is_directory(st))
            continue;
        // Owner write is added so that read-only files can be deleted.
        if (fs::is_regular_file(st))
            fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
        // A link is removed as itself; its target is left alone.
        fs::remove(it->path(), ec);
    }
}

std::string ExtractionFolder(const std::string& packagePath)
{
    const std::string temp = kavo::platform::tempFolder();
    const std::string name = FileNamePart(packagePath);
    // The last dot decides: "pkg.v2.zip" gives "pkg.v2".
    const std::size_t dot = name.rfind('.');
    if (temp.empty() || dot == std::string::npos)
        return {};
    // One plain name: not empty, ".", "..", or only dots and blanks (which
    // Windows trims to one of those).
    const std::string base = name.substr(0, dot);
    std::vector<std::string> parts;
    // splitName must give back the base unchanged as a single part, so a base holding a separator
    // or anything splitName alters is refused.
    if (base.find_first_not_of(". ") == std::string::npos ||
        contain::splitName(base, parts) != contain::NameStatus::Ok || parts.size() != 1 || parts[0] != base)
        return {};
    // The base is appended with no separator of its own; the check below confirms that the result
    // lies directly below the temporary folder.
    const std::string folder = temp + base;
    if (!DirectlyBelowTemp(folder))
        return {};
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(kavo::pathFromUtf8(folder), ec);
    // A missing folder is fine because it will be made; a file or a link under that name refuses.
    if (fs::exists(st) && !fs::is_directory(st))
        return {};
    // A package inside its own extraction folder would be cleared away.
    const fs::path package = contain::resolved(packagePath), extracted = contain::resolved(folder);
    // An empty result means a path could not be resolved, and that refuses as well.
    if (package.empty() || extracted.empty() || contain::within(package, extracted))
        return {};
    return folder;
}

}  // namespace tidewell
