// `kavo-upgrade list`: the APs that answer the search, one a line or as
// JSON.
#pragma once

#include "engine/snmp/AgentSearch.h"

#include <string>
#include <vector>

namespace kavo::upgrade {

// One AP found: its address and the version text cut from its description
// (empty when not available).
struct FoundAp {
    std::string address;
    std::string version;
};

// The agents of a search, in address order (as numbers).
std::vector<FoundAp> FoundAps(const std::vector<marlin::ApEntry>& entries);

// "ADDRESS  VERSION" a line, the address padded to 15 characters, "-" for a
// version not available; control characters escaped.
std::string FormatText(const std::vector<FoundAp>& aps);
// A JSON array of objects with "address" and "version" (null when not
// available).
std::string FormatJson(const std::vector<FoundAp>& aps);

// What `list` does: searches, prints, and gives the exit code.
int RunList(bool json);

}  // namespace kavo::upgrade
