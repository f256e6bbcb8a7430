// The AP search: one get request for sysDescr.0 under "public" to the
// limited broadcast (it leaves by every link, see SnmpSocket.h), and the
// distinct agents that answer within the collection window: the first good
// reply of each, in order of arrival, 256 at most, then only a mark that
// more answered. Beaconry's frame runs it with its own members (MainFrm.h);
// CApSearch runs it without a window and without the trap listener, for
// the console program.
#pragma once

#include "engine/snmp/DiscoveryConfig.h"
#include "engine/snmp/SnmpClient.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace marlin {

// One agent found: the text of the first binding of its reply, and its
// address in dotted form as the socket reports it.
struct ApEntry {
    std::string m_strDescription;
    std::string m_strAddress;
};

inline constexpr const char* kCommunity = "public";
inline constexpr const char* kRequestName = "sysDescr";
inline constexpr std::size_t kApTableSize = 256;

// The table a search fills: the entries in use, the entries, the link each
// entry's reply came by (for the log), and the mark of a 257th agent.
struct ApTableRef {
    std::uint16_t& count;
    std::array<ApEntry, kApTableSize>& entries;
    std::array<QString, kApTableSize>& arrivedBy;
    std::uint8_t& overflow;
};

// Builds the search's request with the identifier `requestId` on the
// socket's message, counts the identifier up and sends the request to
// `address`:`port`. A request that cannot be built (the identifier is then
// not counted) or sent is abandoned with a line in the log: false.
bool SendSearchRequest(snmp::SnmpSocket& socket, const snmp::SnmpMib& mib, const std::string& address,
                       const std::string& community, int port, std::int32_t& requestId, int windowMs);

// Takes the reply the socket holds (inside its response event) into the
// table while a search is `running`: a reply with an error status, a second reply of an agent in the
// table and a reply without a description are passed over; an agent beyond
// the table's size only sets the overflow mark. Each reply's fate is logged.
void TakeSearchReply(const snmp::SnmpSocket* socket, bool running, ApTableRef table);

class CApSearch : public QObject, public CSnmpClient {
    Q_OBJECT
public:
    explicit CApSearch(const DiscoveryConfig& config = {});
    ~CApSearch() override;

    // Opens the socket on any port and local address (no privilege needed),
    // starts the collection window and sends the request. False, and why,
    // when the socket cannot be opened; `finished` then never comes.
    bool Start(std::string* why = nullptr);

    // The agents found, in the table's order, and whether more answered.
    std::vector<ApEntry> Entries() const;
    bool Overflow() const { return m_bApOverflow != 0; }

    void OnResponse() override;

signals:
    // The collection window has ended.
    void finished();

private:
    DiscoveryConfig m_config;
    std::int32_t m_nRequestId = 0;
    std::int32_t m_bDiscovering = 0;
    std::uint16_t m_nApCount = 0;
    std::array<ApEntry, kApTableSize> m_apTable;
    std::array<QString, kApTableSize> m_apArrivedBy;
    std::uint8_t m_bApOverflow = 0;
    QTimer m_timer;
};

// Runs a search to its end in a local event loop. False, and why, when it
// could not run.
bool RunApSearch(const DiscoveryConfig& config, std::vector<ApEntry>* entries, bool* overflow, std::string* why);

}  // namespace marlin
