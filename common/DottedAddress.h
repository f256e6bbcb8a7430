// IPv4 addresses as users type them: four groups of decimal digits joined
// by dots. Every group is a decimal octet, a leading 0 included ("010" is
// ten, never eight), and a text made only of digits and dots is never
// handed to a name resolver.
//
// This is the one reader of typed and stored address texts: options,
// settings values, the AP list. Code that needs a QHostAddress builds it
// from the number read here (`QHostAddress(quint32(typed.ipv4))`), never
// from the text: QHostAddress and the C library read "010" as eight.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo {

struct TypedAddress {
    enum Kind {
        Ipv4,     // four groups of digits, each 0 to 255: see `ipv4`
        Invalid,  // only digits, dots and blanks, but not four octets ("10.0.0", "1.2.3.256", "1. 2.3.4")
        Name,     // anything else: a host name
    };
    Kind kind = Invalid;
    std::uint32_t ipv4 = 0;  // the first group in the high byte
};

// Blanks (spaces, tabs, line ends) before and after the address are not
// part of it: " 10.0.0.1 " is 10.0.0.1.
TypedAddress readTypedAddress(std::string_view text);

// The address written the one way it is kept and shown: four decimal
// octets without leading zeros ("10.84.1.10").
std::string dottedText(std::uint32_t ipv4);
// The written form of a typed address ("10.84.1.010" gives "10.84.1.10");
// empty when the text is no IPv4 address.
std::string canonicalAddress(std::string_view text);

// The order of typed addresses: IPv4 addresses by number (so "10.0.0.9"
// before "10.0.0.010"), then every other text by its bytes. Two texts of
// the same address are equivalent in it.
bool typedAddressLess(std::string_view a, std::string_view b);
// Whether two texts name the same IPv4 address, or are the same other text.
bool sameTypedAddress(std::string_view a, std::string_view b);

}  // namespace kavo
