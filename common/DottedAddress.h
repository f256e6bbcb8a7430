// IPv4 addresses as users type them: four groups of decimal digits joined
// by dots. Every group is a decimal octet, a leading 0 included ("010" is
// ten, never eight), and a text made only of digits and dots is never
// handed to a name resolver.
#pragma once

#include <cstdint>
#include <string_view>

namespace kavo {

struct TypedAddress {
    enum Kind {
        Ipv4,     // four groups of digits, each 0 to 255: see `ipv4`
        Invalid,  // only digits and dots, but not four octets ("10.0.0", "1.2.3.256", "1..2.3")
        Name,     // anything else: a host name
    };
    Kind kind = Invalid;
    std::uint32_t ipv4 = 0;  // the first group in the high byte
};

TypedAddress readTypedAddress(std::string_view text);

}  // namespace kavo
