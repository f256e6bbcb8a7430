// Beaconry may be granted the capability to bind privileged ports (for the
// trap port 162). Once its sockets are bound it needs it no more, and gives
// it up for good, so nothing that goes wrong later in the run can use it.
#pragma once

#include <string>

namespace marlin {

// Drops the capability to bind privileged ports from this process's
// effective, permitted and inheritable sets (and the ambient set). True
// when the process no longer holds it, also when it never did; `why` tells
// what failed otherwise. A no-op where there are no such capabilities.
bool DropPortPrivilege(std::string* why = nullptr);

// Whether the process may still bind privileged ports by capability.
bool HoldsPortPrivilege();

}  // namespace marlin
