// Reading the AP's replies and what each makes the transfer do, without Qt
// so that the fuzz target builds it with the common text escaping alone.
// Only ACK and ERROR are answered; byte 0 of the opcode is not examined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct TftpReply {
    enum Kind {
        Ack,       // byte 1 is 4: `block` from bytes 2 and 3
        Error,     // byte 1 is 5: `code` is byte 3, the code's low byte (0 to 255)
        Other,     // any other byte 1: `opcode`
        TooShort,  // fewer than the 4 bytes of an opcode and a block number
    };
    Kind kind = TooShort;
    int opcode = 0;  // byte 1
    int block = 0;
    int code = 0;
    std::string message;  // ERROR: its text up to the first zero byte, control bytes escaped
};

// Reads `length` bytes of a datagram; nothing beyond them.
TftpReply ReadReply(const std::uint8_t* data, std::size_t length);

// What the transfer awaits when a reply comes.
enum class TftpPhase {
    Idle,     // nothing: no exchange under way (or it has ended)
    Request,  // the ACK of the write request (block 0)
    Data,     // the ACK of the DATA block sent last (also during the flash wait)
};

// What a reply makes the transfer do.
enum class TftpAction {
    Ignore,      // an ACK of another block, or another opcode: logged, nothing else
    ErrorState,  // the awaited ACK while idle: "error state"
    Fail,        // an ERROR, in any phase: the transfer ends with its code
    FirstBlock,  // the request is acknowledged: block 1 goes
    NextBlock,   // a full block is acknowledged: the next one goes
    FlashWait,   // the last (short) block is acknowledged, or again: the flash wait starts (over)
};

struct TftpAwaited {
    TftpPhase phase = TftpPhase::Idle;
    int block = 0;           // the number an ACK must carry: 0 for the request, else the block sent last
    bool lastBlock = false;  // that block was shorter than 512 bytes: no block follows it
};

// The protocol as one rule: a reply, given what is awaited, to what is done.
// Replies too short to read are never answered (Ignore).
TftpAction ActionFor(const TftpReply& reply, const TftpAwaited& awaited);
