/*
 * Reads typed address text into a number under one decimal rule, and builds the written form, the
 * order and the equality on that single reader, so every canonical text and comparison agrees with
 * what readTypedAddress accepts.
 */
#include "common/DottedAddress.h"

namespace kavo {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

TypedAddress readTypedAddress(std::string_view text)
{
    // Any character other than a digit, a dot or a blank makes the whole text a host name, decided
    // before any trimming.
    for (char c : text)
        if (c != '.' && !isBlank(c) && (c < '0' || c > '9'))
            return {TypedAddress::Name, 0};
    // Left as a name, " 10.0.0.010" would reach a resolver that reads
    // "010" as eight.
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);

    TypedAddress r;  // Invalid until all four groups are read
    std::uint32_t address = 0;
    int groups = 0;
    std::size_t i = 0;
    for (;;) {
        std::size_t digits = 0;
        unsigned value = 0;
        for (; i < text.size() && text[i] != '.'; ++i, ++digits) {
            if (isBlank(text[i]))
                return r;
            value = value * 10 + unsigned(text[i] - '0');
            // Checking after every digit keeps value small on a long run of digits: "9999" is
            // refused at its third digit.
            if (value > 255)
                return r;
        }
        // An empty group (a leading, doubled or trailing dot) or a fifth group leaves r Invalid.
        if (digits == 0 || ++groups > 4)
            return r;
        address = address << 8 | value;
        if (i == text.size())
            break;
        ++i;  // the dot
    }
    if (groups != 4)
        return r;
    return {TypedAddress::Ipv4, address};
}

std::string dottedText(std::uint32_t ipv4)
{
    return std::to_string(ipv4 >> 24) + '.' + std::to_string((ipv4 >> 16) & 0xff) + '.' +
           std::to_string((ipv4 >> 8) & 0xff) + '.' + std::to_string(ipv4 & 0xff);
}

std::string canonicalAddress(std::string_view text)
{
    const TypedAddress typed = readTypedAddress(text);
    return typed.kind == TypedAddress::Ipv4 ? dottedText(typed.ipv4) : std::string();
}

bool typedAddressLess(std::string_view a, std::string_view b)
{
    const TypedAddress x = readTypedAddress(a), y = readTypedAddress(b);
    const bool xv4 = x.kind == TypedAddress::Ipv4, yv4 = y.kind == TypedAddress::Ipv4;
    if (xv4 != yv4)
        return xv4;
    // Texts that are not IPv4, names and invalid ones alike, sort after all addresses and among
    // themselves by their bytes.
    return xv4 ? x.ipv4 < y.ipv4 : a < b;
}

bool sameTypedAddress(std::string_view a, std::string_view b)
{
    return !typedAddressLess(a, b) && !typedAddressLess(b, a);
}

}  // namespace kavo
