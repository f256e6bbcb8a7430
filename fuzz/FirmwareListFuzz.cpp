// Fuzz target of the firmware list: any bytes read as a list, every line's
// paths for both readers. A path that is accepted lies below the temporary
// folder, and the containment rule's parts never climb out of it.
#include "common/Containment.h"
#include "common/FirmwareList.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void checkBelow(const std::string& temp, const kavo::fwlist::FirmwarePath& p)
{
    if (p.status != kavo::fwlist::PathStatus::Ok)
        return;
    if (p.path.size() <= temp.size() || p.path.compare(0, temp.size(), temp) != 0)
        std::abort();
    std::vector<std::string> parts;
    if (kavo::contain::splitName(p.path.substr(temp.size()), parts) != kavo::contain::NameStatus::Ok)
        std::abort();
    for (const std::string& part : parts)
        if (part == ".." || part == "." || part.empty() || part.find_first_of("/\\") != std::string::npos)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string temp = "/tmp/kavo-fuzz/";
    std::string_view rest(reinterpret_cast<const char*>(bytes), size);
    std::string line;
    std::size_t consumed = 0;
    while (kavo::fwlist::readLine(rest, line)) {
        if (line.size() > 255)
            std::abort();
        consumed += line.size();
        checkBelow(temp, kavo::fwlist::wizardFirmwarePath(temp, line));
        checkBelow(temp, kavo::fwlist::uploaderFirmwarePath(temp, line));
        (void)kavo::fwlist::statedValue(line);
    }
    // Every byte is read (a CR LF pair as one line end) up to the first
    // Ctrl-Z, where the list ends.
    if ((!rest.empty() && rest.front() != kavo::fwlist::kEndOfText) || consumed > size)
        std::abort();
    if (!rest.empty() && std::string_view(reinterpret_cast<const char*>(bytes), size - rest.size())
                                 .find(kavo::fwlist::kEndOfText) != std::string_view::npos)
        std::abort();
    return 0;
}
