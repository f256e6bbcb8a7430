/*
 * Turns a received datagram into a TftpReply according to its second byte, then maps that reply
 * and what the transfer currently awaits to a TftpAction. The socket calls ReadReply and then
 * ActionFor for each datagram it accepts from the AP's address.
 */
#include "engine/transfer/TftpReply.h"

#include "common/TextEscape.h"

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
        // Stops at the first zero byte, at the datagram's end or after 512 text bytes, whichever
        // comes first; a 600-byte text with no zero yields its first 512 bytes.
        while (end < length && end - 4 < kMaxMessage && data[end] != 0)
            ++end;
        r.message = kavo::escapeControls(std::string_view(reinterpret_cast<const char*>(data) + 4, end - 4));
        break;
    }
    default:
        r.kind = TftpReply::Other;
        break;
    }
    return r;
}

TftpAction ActionFor(const TftpReply& reply, const TftpAwaited& awaited)
{
    switch (reply.kind) {
    case TftpReply::Error:
        return TftpAction::Fail;
    case TftpReply::Ack:
        // A stale ACK, such as a repeated ACK of block 3 while block 4 is awaited, changes
        // nothing.
        if (reply.block != awaited.block)
            return TftpAction::Ignore;
        switch (awaited.phase) {
        case TftpPhase::Idle: return TftpAction::ErrorState;
        case TftpPhase::Request: return TftpAction::FirstBlock;
        case TftpPhase::Data: return awaited.lastBlock ? TftpAction::FlashWait : TftpAction::NextBlock;
        }
        break;
    case TftpReply::Other:
    case TftpReply::TooShort:
        break;
    }
    return TftpAction::Ignore;
}
