// The trap listener: a second SNMP socket on the trap port for as long as
// the frame window lives. Traps are accepted and dropped.
#pragma once

#include "engine/snmp/SnmpClient.h"

#include <string>

namespace marlin {

class CMainFrame;

// The report left in the AP table when the trap port cannot be bound: what
// failed, then what the user can do about it.
inline constexpr const char* kTrapPortErrorFormat = "Error: cannot listen on UDP port %1 (%2)";
inline constexpr const char* kAddressInUseReason = "address in use";
inline constexpr const char* kPermissionDeniedReason = "permission denied";
#ifdef _WIN32
// Windows' own trap receiver holds the port exclusively: binding it then
// fails as in use or as access denied.
inline constexpr const char* kPortHeldAdvice =
    "Another program holds the port, usually the Windows \"SNMP Trap\" service. Stop that service "
    "(in Services, or with \"net stop SNMPTRAP\" as administrator) and search again, or type the AP's address.";
inline constexpr const char* kPortDeniedAdvice = kPortHeldAdvice;
#else
inline constexpr const char* kPortHeldAdvice =
    "Another program on this PC holds the port, such as the trap receiver snmptrapd "
    "(sudo ss -ulpn 'sport = :%1' shows which). Stop it and search again, or type the AP's address.";
inline constexpr const char* kPortDeniedAdvice =
    "Beaconry may not bind ports below 1024. Grant it that right once with\n"
    "sudo setcap cap_net_bind_service=+ep %1\nand search again, or type the AP's address.";
#endif

// The report for trap port `port` that could not be bound for `failure`
// (`detail`: the system's words for any other failure); `programFile` is
// Beaconry's own file, for the command that grants the right to bind.
std::string TrapPortReport(int port, snmp::BindFailure failure, const std::string& detail,
                           const std::string& programFile);

class CTrapListener : public CSnmpClient {
public:
    // Makes and opens the socket on the trap port and loads the owner's MIB
    // file. A port that cannot be bound leaves TrapPortReport in the AP table
    // and in the log and throws ProcessExit{kExitSocket}; any other failure
    // throws SnmpError.
    explicit CTrapListener(CMainFrame* pOwner);

    void OnTrap() override;
    void OnError(std::int32_t code, std::int32_t detail) override;

    CMainFrame* m_pOwner;
};

}  // namespace marlin
