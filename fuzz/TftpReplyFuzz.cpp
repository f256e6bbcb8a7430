// Fuzz target of Flashpost's reading of the AP's replies: any datagram is
// read within its length; the kind follows byte 1 alone; an ACK's block and
// an ERROR's code come from bytes 2 and 3; an ERROR's text is kept printable
// and its escaping gives back the bytes it stands for.
#include "TftpReply.h"

#include <cstdlib>
#include <string>

namespace {

bool printable(const std::string& s)
{
    for (char c : s)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes an escaped text stands for; false when it is not well formed.
bool unescape(const std::string& s, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (i + 1 < s.size() && s[i + 1] == '\\') {
            out += '\\';
            ++i;
            continue;
        }
        if (i + 3 >= s.size() || s[i + 1] != 'x' || hexValue(s[i + 2]) < 0 || hexValue(s[i + 3]) < 0)
            return false;
        out += static_cast<char>(hexValue(s[i + 2]) * 16 + hexValue(s[i + 3]));
        i += 3;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const TftpReply r = ReadReply(data, size);
    if (size < 4) {
        if (r.kind != TftpReply::TooShort)
            std::abort();
        return 0;
    }
    if (r.opcode != data[1])
        std::abort();
    switch (data[1]) {
    case 4:
        if (r.kind != TftpReply::Ack || r.block != data[2] * 256 + data[3])
            std::abort();
        break;
    case 5: {
        if (r.kind != TftpReply::Error || r.code != data[3] || !printable(r.message))
            std::abort();
        std::string raw;
        if (!unescape(r.message, raw) || raw.size() > 512 || raw.find('\0') != std::string::npos)
            std::abort();
        // The text is the datagram's bytes from offset 4, up to a zero byte.
        if (raw != std::string(reinterpret_cast<const char*>(data) + 4, raw.size()))
            std::abort();
        const std::size_t end = 4 + raw.size();
        if (end < size && data[end] != 0 && raw.size() < 512)
            std::abort();
        break;
    }
    default:
        if (r.kind != TftpReply::Other)
            std::abort();
        break;
    }
    return 0;
}
