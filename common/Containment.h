// Names that become paths below a folder: the one rule for every such name
// (entries of a package, names in a firmware list, folders the programs
// clear), and the lookup of such a name without regard to case.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kavo::contain {

enum class NameStatus {
    Ok,
    Empty,             // no part at all ("", "/", ".", "./.")
    ControlCharacter,  // NUL or another control character
    LeavesFolder,      // absolute, a drive letter, or a ".." part
};

// Splits a relative name at '/' and '\' into its parts, leaving out empty
// and "." parts. Refused: an absolute name (a leading separator), a part
// beginning with a drive letter ("C:"), a ".." part or any part made only of dots and blanks with two
// dots or more (Windows trims trailing dots and blanks, so "... " is ".."),
// and control characters (a NUL would cut "..\0x" to "..").
NameStatus splitName(std::string_view name, std::vector<std::string>& parts);

// The parts joined with `separator`.
std::string joinParts(const std::vector<std::string>& parts, char separator);

// The path made absolute, with "." and ".." resolved and links followed as
// far as it exists, without a trailing separator; empty on failure.
std::filesystem::path resolved(const std::string& path);

// Whether `inner` is `outer` or lies below it (both resolved).
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Whether `folder` is a folder name directly below `base`: not `base`
// itself, nor anything above or beside it (links followed).
bool directlyBelow(const std::string& folder, const std::string& base);

// Looking a name up inside a folder with no regard to case (ASCII letters),
// part by part, as a Windows file system would find it. Links are never
// followed. Two entries of a folder that differ only in case make the name
// ambiguous.
enum class Lookup { Found, Missing, Ambiguous };
struct Located {
    Lookup status = Lookup::Missing;
    std::string path;  // folder + the names as they are on disk, when Found
};
Located findWithoutCase(const std::string& folder, const std::vector<std::string>& parts);
// The same for a relative name, which must pass splitName (Missing if not):
// what a reader of the firmware list calls with the name after its folder.
Located findNameWithoutCase(const std::string& folder, std::string_view name);

// Whether two names are equal without regard to the case of ASCII letters.
bool sameWithoutCase(std::string_view a, std::string_view b);

}  // namespace kavo::contain
