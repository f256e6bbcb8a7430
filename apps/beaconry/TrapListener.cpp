/*
 * Reports a trap port that cannot be bound and keeps a second SNMP socket open on that port.
 * TrapPortReport turns the bind failure kind into a reason and a line of advice. CTrapListener
 * opens the socket on the owner's configured trap port. When the bind fails, it leaves that report
 * in the owner's AP table and ends the process with kExitSocket. Arriving traps are only logged.
 */
#include "apps/beaconry/TrapListener.h"

#include "apps/beaconry/MainFrm.h"

#include "platform/Platform.h"

#include <QString>

namespace marlin {

namespace {

#ifndef _WIN32
// `text` as one word of a POSIX shell command.
QString shellWord(const QString& text)
{
    static const QString plain = QStringLiteral("+,-./0123456789:=@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz");
    // An empty text is quoted so that it still counts as one shell word ('').
    bool quote = text.isEmpty();
    for (QChar c : text)
        quote = quote || !plain.contains(c);
    if (!quote)
        return text;
    QString quoted = text;
    // Each single quote is closed, escaped and reopened: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
#endif

}  // namespace

std::string TrapPortReport(int port, snmp::BindFailure failure, const std::string& detail,
                           const std::string& programFile)
{
    // For BindFailure::Other the system's text stays the reason and no advice line is added.
    QString reason = QString::fromUtf8(detail);
    QString advice;
    switch (failure) {
    case snmp::BindFailure::AddressInUse:
        reason = QString::fromLatin1(kAddressInUseReason);
        advice = QString::fromLatin1(kPortHeldAdvice).arg(port);
        break;
    case snmp::BindFailure::PermissionDenied:
        reason = QString::fromLatin1(kPermissionDeniedReason);
#ifdef _WIN32
        (void)programFile;
        advice = QString::fromLatin1(kPortDeniedAdvice);
#else
        // On POSIX the program file goes into the setcap command as %1, quoted when needed.
        advice = QString::fromLatin1(kPortDeniedAdvice).arg(shellWord(QString::fromUtf8(programFile)));
#endif
        break;
    case snmp::BindFailure::Other: break;
    }
    // For example, port 162 in use gives "Error: cannot listen on UDP port 162 (address in use)",
    // followed by the advice on a second line.
    QString report = QString::fromLatin1(kTrapPortErrorFormat).arg(port).arg(reason);
    if (!advice.isEmpty())
        report += QLatin1Char('\n') + advice;
    return report.toStdString();
}

CTrapListener::CTrapListener(CMainFrame* pOwner) : m_pOwner(pOwner)
{
    MakeSnmpObjects();
    if (!m_pSocket || !m_pMib)
        throw snmp::SnmpError("the trap listener's objects were not made");
    // A nonzero local port means the socket is already open, and binding is skipped.
    if (m_pSocket->LocalPort() == 0) {
        try {
            m_pSocket->Open(m_pOwner->config().trapPort, "");
        } catch (const snmp::SnmpError& e) {
            // The search cannot run: the wizard shows why, from the table.
            const auto* bind = dynamic_cast<const snmp::SnmpBindError*>(&e);
            const std::string report =
                TrapPortReport(m_pOwner->config().trapPort, bind ? bind->failure : snmp::BindFailure::Other,
                               e.what(), kavo::platform::ownProgramFile());
            qCWarning(lcNet).noquote() << QString::fromStdString(report);
            m_pOwner->WriteErrorReport(report);
            throw ProcessExit{kExitSocket};
        }
    }
    // The owner's constructor set m_strMibPath before OnCreate made this listener.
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
