// How an agent's description becomes the version text the AP table and
// the wizard show: one rule for the search, the get of one AP and every
// front end over them.
#pragma once

#include <cstddef>
#include <string>

namespace snmp {

// The version text: six characters of the description from index 16.
inline constexpr std::size_t kVersionStart = 16;
inline constexpr std::size_t kVersionLength = 6;

// The description in a reply's value: text, so it ends at its first zero
// byte.
std::string DescriptionText(const std::string& value);

// The six characters of `description` from index 16 (fewer when it is
// shorter, none below 17 characters). A "," would split an AP table's list
// and pair every later version with the wrong address: such a version is
// not available (empty).
std::string VersionText(const std::string& description);

}  // namespace snmp
