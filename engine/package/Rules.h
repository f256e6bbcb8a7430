// The wizard's rules that need no window: the start-up checks, the version
// texts and the package choice, the temporary folders a package is unpacked
// into.
#pragma once

#include "platform/Platform.h"

#include <QString>

#include <cstddef>
#include <string>
#include <vector>

namespace tidewell {

// The title of the AP management program's window, which must not be open
// during an update.
inline constexpr const char* kMarlinTitle = "KAVO Marlin";
// The subfolder beside the programs that may hold the helpers instead.
inline constexpr const char* kUpdateFolder = "Update";
// A package's utility update program, and the firmware uploader (with the
// platform's executable suffix).
inline constexpr const char* kSetupName = "Setup.exe";
inline constexpr const char* kUploaderName = "Flashpost";

// The update methods, in the order of the method list.
enum Method { MethodInternet = 0, MethodDisk = 1, MethodDownload = 2 };

// Whether `name` lies directly in `folder`: the length of the path found, 0
// when absent (the system's path search, a 300-character result buffer).
std::size_t FileInFolder(const std::string& folder, const std::string& name);

// `folder` + separator + `name`, and the same in the "Update" subfolder
// when FileInFolder does not find it in `folder` itself.
std::string FileInFolderOrUpdate(const std::string& folder, const std::string& name);

// The Windows classification: 0 Me, 1 98, 2 95, 3 NT 4, 4 NT 5 or later,
// 5 anything else.
int ComputeOsKind(const kavo::platform::OsVersion& version);
// Whether the system is a Windows one (other systems have no Windows
// version to refuse).
bool IsWindowsPlatform(const kavo::platform::OsVersion& version);
// Whether the wizard refuses to run: OsKind 2 or 5 on Windows.
bool OsRefused(int osKind, const kavo::platform::OsVersion& version);

// The version text of a package name: its 4 characters from the second one
// (fewer when it is shorter).
std::string VersionText(const std::string& fileName);
// Compares version texts as text, case-insensitively, character by
// character by code after upper-casing letters: <0, 0 or >0.
int CompareVersionText(const std::string& a, const std::string& b);

// The package to fetch from the names of a listing, in list order: the
// entry whose version text is the greatest above both `curApVersion` and
// "0" (the first of equal ones), among the plain file names holding an
// "a" and not ending in ".minisig". -1 when there is none; `newVersion` gets the chosen version text
// ("0" without a choice).
int ChoosePackage(const std::vector<std::string>& names, const std::string& curApVersion, std::string& newVersion);

// The file name part of a path (after its last separator).
std::string FileNamePart(const std::string& path);

// Deletes every file directly inside `folder` (read-only ones too); its
// subfolders stay, failures are passed over. Refuses (does nothing) unless
// `folder` is a folder of its own directly below the temporary folder.
void ClearFolder(const std::string& folder);

// The extraction folder of a package: the temporary folder followed by the
// package's file name cut before its last ".". Empty when that would not be
// a folder of its own below the temporary folder (no "." or an empty, "."
// or ".." name, no safe temporary folder), when the package lies inside it,
// or when something other than a folder already has its name.
std::string ExtractionFolder(const std::string& packagePath);

// A dialog filter written "Description|pattern;pattern|..." in the form
// Qt's file dialogs take.
QString QtFileFilter(const QString& filter);

}  // namespace tidewell
