// The SNMP socket component over UDP: `Open` binds it, `Send` sends its
// `Message` to `RemoteAddress`:`RemotePort` (broadcast allowed), and every
// datagram that arrives and decodes as a response or a trap becomes the
// socket's `Message` and `RemoteAddress` and an event to the connected
// sinks. Datagrams that do not decode are dropped without an event. Failed
// calls throw SnmpError.
//
// A limited broadcast (255.255.255.255) from a socket opened on all
// addresses leaves by every link, not only by the one the routing table
// picks: the same datagram is sent once from each IPv4 address of every
// interface that is up, can broadcast and is not loopback, each from a
// socket bound to that address (so it needs no route at all), and the
// replies are taken on all of those sockets as on the socket itself.
//
// Sends and arrivals are logged in the category kavo.beaconry.net (debug,
// off unless QT_LOGGING_RULES turns it on).
#pragma once

#include "engine/snmp/SnmpEvents.h"
#include "engine/snmp/SnmpMessage.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QUdpSocket;

Q_DECLARE_LOGGING_CATEGORY(lcNet)

namespace snmp {

// The most datagrams one socket reads at a time: the rest wait for its next
// turn, after the event loop has served everything else, so a flood on one
// socket cannot keep timers and the other sockets waiting.
inline constexpr int kDatagramsPerTurn = 16;

// The socket's events, numbered as the components' dispatch identifiers.
enum class SnmpEvent { Response = 1, Trap = 2, Error = 3, Other = 4 };

class SnmpSocket : public QObject {
    Q_OBJECT
public:
    // `State` values.
    enum { StateReady = 0, StateClosed = 1 };

    SnmpSocket();
    ~SnmpSocket() override;

    // Binds UDP `port` (0: any) on `address` ("": all local addresses). The
    // port is not shared: a port another socket holds makes Open fail. A port
    // that cannot be bound throws SnmpBindError, which says why.
    void Open(int port, const std::string& address);
    void Close();
    // Sends the message as one datagram (for a limited broadcast, one per
    // local address, see above); returns at once. Throws when not one
    // datagram left.
    void Send();

    SnmpMessage& Message() { return m_message; }

    // The destination of the next send; inside an event, the sender of the
    // datagram that arrived. Put throws for text that is not a dotted IPv4
    // address.
    std::string RemoteAddress() const;
    void RemoteAddress(const std::string& dotted);
    int RemotePort() const { return m_remotePort; }
    void RemotePort(int port);
    // StateClosed (1) while no request may be sent.
    int State() const;
    int LocalPort() const;
    // Inside an event: the local link the datagram arrived by, as
    // "interface address" ("" when it came to the socket itself).
    const QString& ArrivedBy() const { return m_arrivedBy; }

    // Connects a sink to the events; the cookie disconnects it again.
    std::uint32_t Advise(ISnmpEvents* sink);
    void Unadvise(std::uint32_t cookie);

private:
    // A socket bound to one local address, for the limited broadcast.
    struct Link {
        QUdpSocket* udp;
        QString name;  // "interface address"
    };

    QUdpSocket* makeSocket(const QHostAddress& address, int port, const QString& name, std::string* why,
                           BindFailure* failure = nullptr);
    void readPending(QUdpSocket* udp, const QString& arrivedBy);
    void fire(SnmpEvent event, std::int32_t code = 0);
    // Sends from each link; false when there is no link to send from.
    bool sendOnEveryLink(const QByteArray& bytes);
    void closeLinks();

    QUdpSocket* m_udp = nullptr;
    bool m_onAllAddresses = false;
    std::vector<Link> m_links;
    QString m_arrivedBy;
    SnmpMessage m_message;
    QHostAddress m_remoteAddress;
    int m_remotePort = 161;
    std::uint32_t m_nextCookie = 1;
    std::vector<std::pair<std::uint32_t, ISnmpEvents*>> m_sinks;
};

}  // namespace snmp
