/*
 * Finds SNMP agents. One GetRequest is sent and every reply arriving within a fixed window is
 * collected. CApSearch::Start makes and opens the socket if needed, marks a search as running,
 * starts a single-shot timer and sends the request. Each reply passed to OnResponse goes to
 * TakeSearchReply, which records a new agent's address, description and arrival link in the fixed
 * table, or only logs why the reply was dropped. When the timer fires, the search stops accepting
 * replies and emits finished. RunApSearch wraps all of this in a local event loop and returns the
 * results synchronously.
 */
#include "engine/snmp/AgentSearch.h"

#include "common/TextEscape.h"
#include "engine/snmp/VersionText.h"

#include <QEventLoop>

namespace marlin {

bool SendSearchRequest(snmp::SnmpSocket& socket, const snmp::SnmpMib& mib, const std::string& address,
                       const std::string& community, int port, std::int32_t& requestId, int windowMs)
try {
    snmp::SnmpVariable variable;
    variable.Name(mib.NameToOid(kRequestName) + ".0");
    socket.RemoteAddress(address);
    socket.RemotePort(port);
    snmp::SnmpMessage& message = socket.Message();
    message.Clear();
    message.Community(community);
    message.Variables().Add(variable);
    message.Type(snmp::SnmpMessage::GetRequest);
    message.RequestId(requestId);
    // The caller's counter is advanced, so the next request gets a fresh id.
    ++requestId;
    qCDebug(lcNet).noquote() << QString("search: get request id %1 for sysDescr.0 to %2:%3, replies for %4 ms")
                                    .arg(requestId - 1)
                                    .arg(QString::fromStdString(address))
                                    .arg(port)
                                    .arg(windowMs);
    socket.Send();
    return true;
} catch (const snmp::SnmpError& e) {
    qCDebug(lcNet).noquote() << "request not sent:" << e.what();
    return false;
}

void TakeSearchReply(const snmp::SnmpSocket* from, bool running, ApTableRef table)
{
    // A null socket is ignored without a log line.
    if (!from)
        return;
    const snmp::SnmpSocket& socket = *from;
    const std::string address = socket.RemoteAddress();
    // Where a reply came from and by which link, for the log.
    const QString where =
        QString::fromStdString(address) + (socket.ArrivedBy().isEmpty() ? QString() : " by " + socket.ArrivedBy());
    auto dropped = [&](const char* why) { qCDebug(lcNet).noquote() << "reply from " + where + " dropped: " + why; };
    // Replies that arrive after the window has ended, or before any search, are dropped here.
    if (!running)
        return dropped("no search is running");
    // Message() is used through a non-const socket; the message is only read here.
    const snmp::SnmpMessage& message = const_cast<snmp::SnmpSocket&>(socket).Message();
    if (message.ErrorStatus() != 0)
        return dropped(qPrintable("error status " + QString::number(message.ErrorStatus())));

    // Matching is by address alone, so a second reply never adds an entry; the arrival link only
    // changes which log text is written.
    for (std::uint16_t i = 0; i < table.count; ++i) {
        if (table.entries[i].m_strAddress != address)
            continue;
        // The first reply of an agent is the one kept.
        if (table.arrivedBy[i] != socket.ArrivedBy())
            return dropped(qPrintable("already listed: it answered by " + table.arrivedBy[i] +
                                      " too (an agent that answers on two links is listed once)"));
        return dropped("already listed (a second reply)");
    }
    // A full table only counts the agent: its reply is not read.
    if (table.count == table.entries.size()) {
        // The overflow flag is what the end-of-search log and Overflow report.
        table.overflow = 1;
        return dropped("the table is full (256 agents): marked as overflow");
    }
    // A reply without a first binding, or with a value that has no text, is
    // not an agent we can record.
    std::string description;
    try {
        description = snmp::DescriptionText(message.Variables().Item(1).Value());
    } catch (const snmp::SnmpError& e) {
        return dropped(qPrintable(QString("no description (") + e.what() + ")"));
    }
    // Entries fill the table in order; count is raised afterwards, so the log shows a number
    // starting at 1.
    table.entries[table.count].m_strAddress = address;
    table.entries[table.count].m_strDescription = description;
    table.arrivedBy[table.count] = socket.ArrivedBy();
    ++table.count;
    qCDebug(lcNet).noquote() << QString("reply from %1 kept as entry %2: \"%3\"")
                                    .arg(where)
                                    .arg(table.count)
                                    .arg(QString::fromStdString(kavo::escapeControls(description)));
}

CApSearch::CApSearch(const DiscoveryConfig& config) : m_config(config)
{
    // Single shot: each Start gets exactly one window.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // From here on, TakeSearchReply drops every reply as "no search is running".
        m_bDiscovering = 0;
        qCDebug(lcNet).noquote() << QString("search ended: %1 agents listed%2")
                                        .arg(m_nApCount)
                                        .arg(m_bApOverflow ? ", and more than the table holds" : "");
        emit finished();
    });
}

CApSearch::~CApSearch() = default;

bool CApSearch::Start(std::string* why)
{
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    // The SNMP objects are made only on first use and kept for later searches.
    if (!m_pSocket && !MakeSnmpObjects()) {
        reason = "the SNMP socket cannot be made";
        return false;
    }
    try {
        // The socket is opened only while its local port reads 0, so a later Start reuses the port
        // it already has.
        if (m_pSocket->LocalPort() == 0)
            m_pSocket->Open(0, "");
    } catch (const snmp::SnmpError& e) {
        reason = e.what();
        return false;
    }
    m_bDiscovering = 1;
    // Resetting the count makes earlier entries unreachable; Entries returns only the new prefix.
    m_nApCount = 0;
    // The window runs from before the request, as the frame's timer does.
    m_timer.start(std::max(0, m_config.collectionWindowMs));
    // A request not sent is abandoned; the window still ends the search.
    SendSearchRequest(*m_pSocket, *m_pMib, m_config.requestAddress, kCommunity, m_config.agentPort, m_nRequestId,
                      m_config.collectionWindowMs);
    return true;
}

void CApSearch::OnResponse()
{
    // This bundles the count, table, links and overflow flag that TakeSearchReply reads and
    // updates.
    TakeSearchReply(m_pSocket.get(), m_bDiscovering != 0, {m_nApCount, m_apTable, m_apArrivedBy, m_bApOverflow});
}

std::vector<ApEntry> CApSearch::Entries() const
{
    // Only the filled part of the fixed table is copied.
    return std::vector<ApEntry>(m_apTable.begin(), m_apTable.begin() + m_nApCount);
}

bool RunApSearch(const DiscoveryConfig& config, std::vector<ApEntry>* entries, bool* overflow, std::string* why)
{
    CApSearch search(config);
    QEventLoop loop;
    // exec returns when the timer's finished signal quits the loop.
    QObject::connect(&search, &CApSearch::finished, &loop, &QEventLoop::quit);
    // On failure the loop never runs and `entries` and `overflow` are left untouched.
    if (!search.Start(why))
        return false;
    loop.exec();
    if (entries)
        *entries = search.Entries();
    if (overflow)
        *overflow = search.Overflow();
    return true;
}

}  // namespace marlin
