// The few POSIX environment calls the tests use, on Windows (MinGW's C
// library has _putenv_s instead).
#pragma once

#ifdef _WIN32
#include <cstdlib>

inline int setenv(const char* name, const char* value, int overwrite)
{
    if (!overwrite && std::getenv(name))
        return 0;
    // An empty value would remove the variable: keep the POSIX meaning as
    // far as Windows can hold it.
    return _putenv_s(name, value);
}

inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif
