// Text from the network or from a settings store shown on a terminal or in
// a log: control characters (C0, DEL, C1) and bytes that are not UTF-8
// become visible escapes, so no such text can move the cursor, change
// colours or set a window title.
#pragma once

#include <string>
#include <string_view>

namespace kavo {

// "\t", "\n" and "\r" as those two characters; other control characters
// and every byte outside a valid UTF-8 sequence as "\xNN" (one escape per
// byte). A backslash stays as it is (Windows paths read as they are);
// printable text, also non-ASCII UTF-8, is left unchanged.
std::string escapeControls(std::string_view text);

}  // namespace kavo
