// Fuzz target of the numbers the FTP client reads from replies: the size
// a RETR's preliminary reply announces and the ports of the passive
// replies. Any reply gives a size from 0 below 10^18, read from its first
// line alone, which reads back the same when written as a reply of its
// own; ports are within 1 to 65535, or there is none.
#include "engine/ftp/FtpReply.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const std::int64_t announced = ftp::AnnouncedSize(text);
    if (announced < 0 || announced >= 1000000000000000000LL)
        std::abort();
    const std::string_view first = text.substr(0, text.find('\n'));
    if (ftp::AnnouncedSize(first) != announced)
        std::abort();
    if (announced > 0) {
        if (first.find(" bytes") == std::string_view::npos)
            std::abort();
        const std::string again = "150 Opening data connection (" + std::to_string(announced) + " bytes).";
        if (ftp::AnnouncedSize(again) != announced)
            std::abort();
    }
    for (auto port : {ftp::ExtendedPassivePort(text), ftp::PassivePort(text)})
        if (port && (*port < 1 || *port > 65535))
            std::abort();
    return 0;
}
