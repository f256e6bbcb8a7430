/*
 * Makes text fit to show on a terminal or in a log. escapeControls walks the bytes once: printable
 * ASCII is copied, tab, newline and carriage return become two-character escapes, and other
 * control bytes become "\xNN". A byte of 0x80 or above is checked with utf8Length; a valid
 * sequence is copied whole unless it encodes a C1 control.
 */
#include "common/TextEscape.h"

namespace kavo {

namespace {

// The length of the valid UTF-8 sequence at `s[i]`, 0 when there is none.
// Overlong forms, surrogates and values above U+10FFFF are not valid.
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t& value)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    std::size_t n;
    char32_t min;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads from 0xF5 up would
    // go past U+10FFFF, so none of them is accepted here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, min = 0x80, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, min = 0x800, value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, min = 0x10000, value = lead & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (b(i + k) & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, which is below min 0x800, so it is overlong and gives 0. ED
    // A0 80 decodes to 0xD800, a surrogate, so it also gives 0.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return n;
}

void hexEscape(std::string& out, unsigned char c)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
}

}  // namespace

std::string escapeControls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
            ++i;
        } else if (c < 0x80) {
            hexEscape(out, c);  // C0 and DEL
            ++i;
        } else {
            char32_t value = 0;
            const std::size_t n = utf8Length(text, i, value);
            // Example: C2 85 decodes to U+0085, a C1 control, so it comes out as "\xc2\x85". E2 80
            // A8 decodes to U+2028 and is copied unchanged.
            if (n == 0 || (value >= 0x80 && value <= 0x9F)) {
                // Not UTF-8, or a C1 control: each byte escaped.
                for (std::size_t k = 0; k < (n ? n : 1); ++k)
                    hexEscape(out, static_cast<unsigned char>(text[i + k]));
                // A byte that starts no valid sequence advances by one, so the next byte is
                // checked on its own.
                i += n ? n : 1;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
        }
    }
    return out;
}

}  // namespace kavo
