// Reading the AP's replies, without Qt so that the fuzz target builds it
// with the common text escaping alone. Only ACK and ERROR are answered; byte 0 of the opcode is not
// examined.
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
