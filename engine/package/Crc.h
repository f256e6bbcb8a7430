// CRC-32 (ISO-HDLC, as zlib and PKZIP compute it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// One step over a block: no initial value and no final complement; the
// callers apply both.
std::uint32_t UpdateCRC32(std::uint32_t crc, const void* data, std::size_t length);

// The CRC-32 of a whole regular file; nullopt when it cannot be opened or
// read as one (a missing file is never taken as empty).
std::optional<std::uint32_t> ReadableFileCRC32(const std::string& fileName);
