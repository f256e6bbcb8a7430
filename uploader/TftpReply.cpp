/*
 * Turns one datagram from the AP into a TftpReply. The low byte of the opcode chooses between ACK,
 * ERROR and any other reply. An ERROR's text ends at its first zero byte, at the datagram's end or
 * after 512 bytes, and EscapedText escapes it for the log.
 */
#include "TftpReply.h"

namespace {

// An ERROR's text goes to the log at most this long.
constexpr std::size_t kMaxMessage = 512;

}  // namespace

TftpReply ReadReply(const std::uint8_t* data, std::size_t length)
{
    TftpReply r;
    if (length < 4)
        return r;
    r.opcode = data[1];
    switch (data[1]) {
    case 4:
        r.kind = TftpReply::Ack;
        r.block = data[2] * 256 + data[3];
        break;
    case 5: {
        r.kind = TftpReply::Error;
        r.code = data[3];
        std::size_t end = 4;
        // The loop also stops at `length` when no zero byte comes, so nothing past the datagram is
        // read. For example, the six bytes 00 05 00 01 'A' 'B' give code 1 and the message "AB".
        while (end < length && end - 4 < kMaxMessage && data[end] != 0)
            ++end;
        r.message = EscapedText(data + 4, end - 4);
        break;
    }
    default:
        r.kind = TftpReply::Other;
        break;
    }
    return r;
}

std::string EscapedText(const std::uint8_t* data, std::size_t length)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t c = data[i];
        // A backslash is doubled so that a literal "\x" in the text differs from an escaped byte.
        // For example, byte 0x0A becomes \x0A.
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}
