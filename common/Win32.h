// The Windows API for the few files that call it: without the min and max
// macros and the rarely used parts, and without the MessageBox macro that
// would rename our own MessageBox. Include it only on Windows, only in .cpp
// files.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef MessageBox
