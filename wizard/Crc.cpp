/*
 * Computes the reflected CRC-32 with polynomial 0xEDB88320 from a table built at compile time.
 * ReadableFileCRC32 passes a file through UpdateCRC32 in 64 KiB pieces, starting from all ones and
 * complementing the result. FileCRC32 turns each of its failures into 0.
 */
#include "Crc.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr auto kTable = makeTable();
static_assert(kTable[1] == 0x77073096u && kTable[255] == 0x2D02EF8Du);

}  // namespace

std::uint32_t UpdateCRC32(std::uint32_t crc, const void* data, std::size_t length)
{
    auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < length; ++i)
        crc = (crc >> 8) ^ kTable[(crc ^ p[i]) & 0xFF];
    return crc;
}

std::optional<std::uint32_t> ReadableFileCRC32(const std::string& fileName)
{
    std::error_code ec;
    // Anything that is not a regular file, such as a missing file or a folder, is refused before
    // it is opened, so it is never read as empty.
    if (!std::filesystem::is_regular_file(std::filesystem::path(fileName), ec))
        return std::nullopt;
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f)
        return std::nullopt;
    // In pieces: a file of any size costs one buffer.
    std::vector<unsigned char> chunk(65536);
    std::uint32_t crc = 0xFFFFFFFFu;
    bool any = false, failed = false;
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
        crc = UpdateCRC32(crc, chunk.data(), n);
        any = any || n > 0;
        // A short read ends the loop, either at the end of the file or on a read error, and ferror
        // tells the two apart. The bytes of that last piece have already been added.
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

std::uint32_t FileCRC32(const std::string& fileName, std::uint32_t& crc)
{
    // Here an unreadable file and an empty file both give 0. ReadableFileCRC32 keeps them apart by
    // giving nullopt for the unreadable one.
    crc = ReadableFileCRC32(fileName).value_or(0u);
    return crc;
}
