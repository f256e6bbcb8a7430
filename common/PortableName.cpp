#include "common/PortableName.h"

#include <array>
#include <string>

namespace kavo {

namespace {

bool isDeviceName(std::string_view name)
{
    // The part before the first dot, less trailing blanks, is what Windows
    // compares: "nul.txt" and "com1 .bin" are devices too.
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    // Letters of the ASCII range only: the bytes of a UTF-8 sequence stay
    // as they are whatever the locale.
    for (char& c : base)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view d : kDevices)
        if (base == d)
            return true;
    if (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)
        return false;
    const std::string_view number = std::string_view(base).substr(3);
    // COM1 to COM9, and the superscript digits Windows takes as 1 to 3
    // (U+00B9, U+00B2, U+00B3, in UTF-8): COM and U+00B9 is the device COM1.
    if (number.size() == 1)
        return number[0] >= '1' && number[0] <= '9';
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

bool IsPortableFileName(std::string_view name)
{
    if (name.empty() || name.back() == '.' || name.back() == ' ')
        return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return false;
        switch (c) {
        case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return false;
        default:
            break;
        }
    }
    return !isDeviceName(name);
}

}  // namespace kavo
