/*
 * Computes CRC-32 block by block, and for a whole regular file read in 64 KiB pieces, applying the
 * initial all-ones value and the final complement there.
 */
#include "engine/package/Crc.h"

#include "common/Crc32.h"
#include "common/PathText.h"

#include <cstdio>
#include <filesystem>
#include <vector>

std::uint32_t UpdateCRC32(std::uint32_t crc, const void* data, std::size_t length)
{
    return kavo::crc32Update(crc, data, length);
}

std::optional<std::uint32_t> ReadableFileCRC32(const std::string& fileName)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(kavo::pathFromUtf8(fileName), ec))
        return std::nullopt;
    std::FILE* f = kavo::openFile(fileName, "rb");
    if (!f)
        return std::nullopt;
    // In pieces: a file of any size costs one buffer.
    std::vector<unsigned char> chunk(65536);
    // Starts at all ones, as callers of UpdateCRC32 must; the complement comes at the end.
    std::uint32_t crc = 0xFFFFFFFFu;
    bool any = false, failed = false;
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
        crc = UpdateCRC32(crc, chunk.data(), n);
        any = any || n > 0;
        // A short read ends the loop: either end of file, or a read error that ferror reports.
        if (n < chunk.size()) {
            failed = std::ferror(f) != 0;
            break;
        }
    }
    std::fclose(f);
    if (failed)
        return std::nullopt;
    // No data: the standard's value 0.
    return any ? ~crc : 0u;
}
