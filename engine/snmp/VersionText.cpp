/*
 * Cuts a reply's value at its first zero byte and slices the version from it.
 */
#include "engine/snmp/VersionText.h"

#include <algorithm>

namespace snmp {

std::string DescriptionText(const std::string& value)
{
    return value.substr(0, std::min(value.size(), value.find('\0')));
}

std::string VersionText(const std::string& description)
{
    // 17 characters give one; 16 give none.
    std::string version =
        description.size() > kVersionStart ? description.substr(kVersionStart, kVersionLength) : std::string();
    if (version.find(',') != std::string::npos)
        version.clear();
    return version;
}

}  // namespace snmp
