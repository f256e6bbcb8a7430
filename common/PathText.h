// Paths travel as UTF-8 in every std::string, on every platform. These make
// a std::filesystem::path from such a string and back; on Windows they also
// turn one into the UTF-16 the wide (…W) calls take. Qt takes the same
// strings with QString::fromUtf8 and gives them back with toUtf8.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace kavo {

// The path a UTF-8 string names (on POSIX the bytes as they are). Never
// build a path from a narrow string any other way: MinGW would read it in
// the C locale.
std::filesystem::path pathFromUtf8(std::string_view utf8);
// The UTF-8 string of a path (on POSIX its bytes).
std::string utf8FromPath(const std::filesystem::path& path);

// The length of a UTF-8 path in characters as Windows counts them (UTF-16
// units), the measure of the path buffers the programs' limits describe:
// a letter outside ASCII is one character, however many bytes it takes.
std::size_t pathLength(std::string_view utf8);

// std::fopen for a UTF-8 path (the wide call on Windows). `mode` is one of
// fopen's plain modes ("rb", "r", "wb", …).
std::FILE* openFile(const std::string& utf8, const char* mode);

#ifdef _WIN32
// UTF-8 to UTF-16 for the wide calls: empty for an empty string or one that
// is not valid UTF-8 (the call then fails rather than naming another file).
std::wstring wideFromUtf8(std::string_view utf8);
// UTF-16 from a wide call to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8FromWide(std::wstring_view wide);
#endif

}  // namespace kavo
