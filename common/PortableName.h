// Names that a local file may take on every platform the suite runs on.
#pragma once

#include <string_view>

namespace kavo {

// Whether `name`, one part of a path (no folder in it), can name a file on
// Windows as well as on POSIX: not empty; no control character and none of
// / \ : * ? " < > |; no trailing dot or blank (Windows drops them, so
// "a." and "a" would be the same file, and ".." comes out of "... ");
// and not a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, COM
// and LPT with a superscript 1, 2 or 3 in UTF-8, CONIN$, CONOUT$, in any
// case, with or without an extension). A name from
// a server listing or from a package that fails this is never used for a
// local file.
bool IsPortableFileName(std::string_view name);

}  // namespace kavo
