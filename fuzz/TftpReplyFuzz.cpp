// Fuzz target of Flashpost's reading of the AP's replies: any datagram is
// read within its length; the kind follows byte 1 alone; an ACK's block and
// an ERROR's code come from bytes 2 and 3; an ERROR's text is bounded and
// holds no control character.
#include "engine/transfer/TftpReply.h"

#include <cstdlib>
#include <string>

namespace {

// No byte of the text can act on a terminal: no C0 control and no DEL (the
// escaping also takes care of C1 controls and bytes outside UTF-8).
bool noControls(const std::string& s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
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
        // At most 512 bytes of text are kept, each escaped to at most 4 characters.
        if (r.kind != TftpReply::Error || r.code != data[3] || !noControls(r.message) || r.message.size() > 4 * 512)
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
