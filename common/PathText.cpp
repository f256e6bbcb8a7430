/*
 * Converts between UTF-8 strings and the platform's path forms, and measures a path in UTF-16
 * units. On Windows the conversions go through the wide API and return empty on bad input, which
 * openFile turns into a null FILE; on POSIX the bytes pass through unchanged.
 */
#include "common/PathText.h"

#include <exception>

#ifdef _WIN32
#include "common/Win32.h"
#endif

namespace kavo {

std::size_t pathLength(std::string_view utf8)
{
    // Example: "a", "é" and a four-byte character take 1 + 2 + 4 bytes and give 1 + 1 + 2 = 4.
    std::size_t n = 0;
    for (char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80)
            ++n;  // every byte that begins a character
        if (b >= 0xF0)
            ++n;  // beyond the first plane: two UTF-16 units
    }
    return n;
}

#ifdef _WIN32

std::wstring wideFromUtf8(std::string_view utf8)
{
    // The size limit keeps the int cast below in range; empty input gives empty, which the callers
    // treat as failure.
    if (utf8.empty() || utf8.size() > 0x7FFFFFFF)
        return {};
    const int size = static_cast<int>(utf8.size());
    // The first call, with no buffer, only sizes the output; MB_ERR_INVALID_CHARS makes bad UTF-8
    // fail rather than be replaced.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), n) != n)
        return {};
    return wide;
}

std::string utf8FromWide(std::wstring_view wide)
{
    if (wide.empty() || wide.size() > 0x7FFFFFFF)
        return {};
    const int size = static_cast<int>(wide.size());
    // Sized first with no buffer, then filled; a count that differs from the sizing call gives
    // empty.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr) != n)
        return {};
    return utf8;
}

std::FILE* openFile(const std::string& utf8, const char* mode)
{
    const std::wstring path = wideFromUtf8(utf8);
    const std::wstring wideMode = wideFromUtf8(mode);
    // A path or mode that fails conversion gives nullptr without calling _wfopen.
    return path.empty() || wideMode.empty() ? nullptr : _wfopen(path.c_str(), wideMode.c_str());
}

std::filesystem::path pathFromUtf8(std::string_view utf8)
{
    // The u8string form is read as UTF-8 whatever the locale or code page;
    // bytes that are not UTF-8 name no file at all.
    try {
        return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    } catch (const std::exception&) {
        return {};
    }
}

std::string utf8FromPath(const std::filesystem::path& path)
{
    try {
        const std::u8string s = path.u8string();
        return std::string(s.begin(), s.end());
    } catch (const std::exception&) {
        return {};
    }
}

#else

std::filesystem::path pathFromUtf8(std::string_view utf8)
{
    // On POSIX the bytes are taken as they are, with no check that they are UTF-8.
    return std::filesystem::path(std::string(utf8));
}

std::string utf8FromPath(const std::filesystem::path& path) { return path.native(); }

std::FILE* openFile(const std::string& utf8, const char* mode) { return std::fopen(utf8.c_str(), mode); }

#endif

}  // namespace kavo
