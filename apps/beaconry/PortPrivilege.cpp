/*
 * Gives up the capability to bind privileged ports. On Linux this uses raw capget and capset calls
 * on this process's sets. Elsewhere, dropping always succeeds and holding is always false.
 */
#include "apps/beaconry/PortPrivilege.h"

#include <cstdint>

#if defined(__linux__)
#include <cerrno>
#include <cstring>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace marlin {

#if defined(__linux__)

namespace {

// The two-word capability sets of _LINUX_CAPABILITY_VERSION_3.
struct CapSets {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

// CAP_NET_BIND_SERVICE is 10, so its bit is bit 10 of word 0.
constexpr unsigned kWord = CAP_NET_BIND_SERVICE / 32;
constexpr std::uint32_t kBit = 1u << (CAP_NET_BIND_SERVICE % 32);

bool read(CapSets& c)
{
    return ::syscall(SYS_capget, &c.header, c.data) == 0;
}

}  // namespace

bool DropPortPrivilege(std::string* why)
{
    // The ambient set first: it may only hold what the permitted set holds.
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_NET_BIND_SERVICE, 0, 0);
    CapSets c;
    if (!read(c)) {
        if (why)
            *why = std::string("capget: ") + std::strerror(errno);
        return false;
    }
    // When no set holds the bit, there is nothing to drop and the call succeeds.
    if (!((c.data[kWord].effective | c.data[kWord].permitted | c.data[kWord].inheritable) & kBit))
        return true;
    c.data[kWord].effective &= ~kBit;
    c.data[kWord].permitted &= ~kBit;
    c.data[kWord].inheritable &= ~kBit;
    if (::syscall(SYS_capset, &c.header, c.data) != 0) {
        if (why)
            *why = std::string("capset: ") + std::strerror(errno);
        return false;
    }
    // The sets are read again, so success means the kernel no longer reports the bit.
    return !HoldsPortPrivilege();
}

bool HoldsPortPrivilege()
{
    CapSets c;
    return read(c) && ((c.data[kWord].effective | c.data[kWord].permitted) & kBit);
}

#else

bool DropPortPrivilege(std::string*)
{
    return true;
}

bool HoldsPortPrivilege()
{
    return false;
}

#endif

}  // namespace marlin
