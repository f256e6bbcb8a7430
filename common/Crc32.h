// CRC-32 of ISO-HDLC (the one of zlib and PKZIP): reflected polynomial
// 0xEDB88320, initial value 0xFFFFFFFF, final complement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavo {

// One step over a block, without the initial value and the final
// complement, so that data can be taken in pieces.
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t length);

// The CRC-32 of one block (0 for no data).
inline std::uint32_t crc32(const void* data, std::size_t length)
{
    return length == 0 ? 0u : ~crc32Update(0xFFFFFFFFu, data, length);
}

}  // namespace kavo
