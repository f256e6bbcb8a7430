/*
 * Reads a regular file whole into `data` in 64 KiB chunks, up to `limit` bytes. Any result other
 * than Read leaves `data` empty.
 */
#include "common/WholeFile.h"

#include "common/PathText.h"

#include <cstdio>
#include <filesystem>

namespace kavo {

WholeFile readWholeFile(const std::string& path, std::vector<unsigned char>& data, std::size_t limit)
{
    data.clear();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(pathFromUtf8(path), ec))
        return WholeFile::CannotRead;
    std::FILE* f = openFile(path, "rb");
    if (!f)
        return WholeFile::CannotRead;
    WholeFile result = WholeFile::Read;
    unsigned char chunk[65536];
    for (;;) {
        std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        // data.size() never exceeds limit, so the subtraction cannot wrap. Example: with limit
        // 100000, the first 65536 bytes fit, and a second full chunk (65536 > 34464) gives
        // TooLarge.
        if (n > limit - data.size()) {
            result = WholeFile::TooLarge;
            break;
        }
        data.insert(data.end(), chunk, chunk + n);
        // A short read ends the loop. A file whose size is an exact multiple of the chunk size
        // ends on a final read of zero bytes.
        if (n < sizeof chunk) {
            if (std::ferror(f))
                result = WholeFile::CannotRead;
            break;
        }
    }
    std::fclose(f);
    if (result != WholeFile::Read)
        data.clear();
    return result;
}

}  // namespace kavo
