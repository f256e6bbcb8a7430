// The few POSIX environment calls the tests use, on Windows (MinGW's C
// library has _wputenv_s instead). Names and values are UTF-8, as every
// path is: the wide environment holds them whatever the code page.
#pragma once

#include "common/PathText.h"

#include <cstdlib>
#include <string>

#ifdef _WIN32
inline int setenv(const char* name, const char* value, int overwrite)
{
    const std::wstring wideName = kavo::wideFromUtf8(name);
    if (!overwrite && _wgetenv(wideName.c_str()))
        return 0;
    // An empty value would remove the variable: keep the POSIX meaning as
    // far as Windows can hold it.
    const std::wstring wideValue = kavo::wideFromUtf8(value);
    if (wideValue.empty() && value[0] != '\0')
        return -1;  // not UTF-8
    return _wputenv_s(wideName.c_str(), wideValue.c_str());
}

inline int unsetenv(const char* name) { return _wputenv_s(kavo::wideFromUtf8(name).c_str(), L""); }
#endif

namespace kavo::test {

// A variable of the environment in UTF-8; nullptr when unset. The text
// lives until the next call.
inline const char* getenvUtf8(const char* name)
{
#ifdef _WIN32
    static thread_local std::string value;
    const wchar_t* wide = _wgetenv(kavo::wideFromUtf8(name).c_str());
    if (!wide)
        return nullptr;
    value = kavo::utf8FromWide(wide);
    return value.c_str();
#else
    return std::getenv(name);
#endif
}

}  // namespace kavo::test
