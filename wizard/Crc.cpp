#include "Crc.h"

#include "Crc32.h"
#include "WholeFile.h"

#include <vector>

std::uint32_t UpdateCRC32(std::uint32_t crc, const void* data, std::size_t length)
{
    return kavo::crc32Update(crc, data, length);
}

std::optional<std::uint32_t> ReadableFileCRC32(const std::string& fileName)
{
    std::vector<unsigned char> data;
    if (kavo::readWholeFile(fileName, data) != kavo::WholeFile::Read)
        return std::nullopt;
    // No data: the standard's value 0.
    if (data.empty())
        return 0u;
    return ~UpdateCRC32(0xFFFFFFFFu, data.data(), data.size());
}

std::uint32_t FileCRC32(const std::string& fileName, std::uint32_t& crc)
{
    crc = ReadableFileCRC32(fileName).value_or(0u);
    return crc;
}
