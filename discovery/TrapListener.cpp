/*
 * Listens for SNMP traps for the main frame: the constructor makes the socket and MIB objects,
 * opens the configured trap port unless the socket already has a port, and loads the MIB; traps
 * are only logged and dropped.
 */
#include "TrapListener.h"

#include "MainFrm.h"

namespace marlin {

CTrapListener::CTrapListener(CMainFrame* pOwner) : m_pOwner(pOwner)
{
    MakeSnmpObjects();
    if (!m_pSocket || !m_pMib)
        throw snmp::SnmpError("the trap listener's objects were not made");
    if (m_pSocket->LocalPort() == 0) {
        try {
            m_pSocket->Open(m_pOwner->config().trapPort, "");
        } catch (const snmp::SnmpError&) {
            // A port that cannot be opened is thrown on as ProcessExit with kExitSocket instead of
            // the SnmpError.
            throw ProcessExit{kExitSocket};
        }
    }
    m_pMib->Load(m_pOwner->m_strMibPath);
}

void CTrapListener::OnTrap()
{
    // The sender is read and the trap goes no further.
    if (m_pSocket)
        qCDebug(lcNet).noquote() << "trap from " + QString::fromStdString(m_pSocket->RemoteAddress()) +
                                        " dropped: traps are not used";
}

void CTrapListener::OnError(std::int32_t, std::int32_t) {}

}  // namespace marlin
