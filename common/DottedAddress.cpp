#include "common/DottedAddress.h"

namespace kavo {

TypedAddress readTypedAddress(std::string_view text)
{
    for (char c : text)
        if (c != '.' && (c < '0' || c > '9'))
            return {TypedAddress::Name, 0};

    TypedAddress r;  // Invalid until all four groups are read
    std::uint32_t address = 0;
    int groups = 0;
    std::size_t i = 0;
    for (;;) {
        std::size_t digits = 0;
        unsigned value = 0;
        for (; i < text.size() && text[i] != '.'; ++i, ++digits) {
            value = value * 10 + unsigned(text[i] - '0');
            if (value > 255)
                return r;
        }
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

}  // namespace kavo
