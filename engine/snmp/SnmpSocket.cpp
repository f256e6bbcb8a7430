#include "engine/snmp/SnmpSocket.h"

#include "common/DottedAddress.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QVariant>
#include <QPointer>
#include <QUdpSocket>

#include <algorithm>

Q_LOGGING_CATEGORY(lcNet, "kavo.beaconry.net", QtWarningMsg)

namespace snmp {

namespace {

#ifdef _WIN32
// Set on a socket while the rest of its datagrams wait for a turn of their own.
constexpr char kTurnQueued[] = "kavoTurnQueued";
#endif

// Room for a burst of replies from many agents at once.
constexpr int kReceiveBuffer = 1 << 20;

// Four decimal numbers of 0 to 255 joined by dots, nothing else: the
// callers pass addresses already read, so blanks around one are a fault.
QHostAddress ipv4(const std::string& dotted)
{
    const kavo::TypedAddress typed = kavo::readTypedAddress(dotted);
    if (typed.kind != kavo::TypedAddress::Ipv4 || dotted.find_first_of(" \t\r\n") != std::string::npos)
        throw SnmpError("not an IPv4 address: " + dotted);
    return QHostAddress(quint32(typed.ipv4));
}

// The IPv4 addresses a limited broadcast leaves from: those of every
// interface that is up, can broadcast and is not loopback, with the
// interface's name.
std::vector<std::pair<QString, QHostAddress>> broadcastSources()
{
    std::vector<std::pair<QString, QHostAddress>> out;
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        const auto flags = nic.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::CanBroadcast) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : nic.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.ip().isLoopback())
                out.emplace_back(nic.name(), entry.ip());
    }
    return out;
}

}  // namespace

SnmpSocket::SnmpSocket() = default;

SnmpSocket::~SnmpSocket()
{
    Close();
}

void SnmpSocket::Open(int port, const std::string& address)
{
    if (m_udp)
        throw SnmpError("the socket is open already");
    if (port < 0 || port > 65535)
        throw SnmpError("no port " + std::to_string(port));
    QHostAddress at = address.empty() ? QHostAddress(QHostAddress::AnyIPv4) : ipv4(address);
    std::string why;
    BindFailure failure = BindFailure::Other;
    m_udp = makeSocket(at, port, QString(), &why, &failure);
    if (!m_udp)
        throw SnmpBindError("cannot open UDP port " + std::to_string(port) + ": " + why, failure);
    m_onAllAddresses = address.empty();
}

QUdpSocket* SnmpSocket::makeSocket(const QHostAddress& address, int port, const QString& name, std::string* why,
                                    BindFailure* failure)
{
    auto* udp = new QUdpSocket(this);
    if (!udp->bind(address, static_cast<quint16>(port), QAbstractSocket::DontShareAddress)) {
        *why = udp->errorString().toStdString();
        if (failure)
            *failure = udp->error() == QAbstractSocket::AddressInUseError ? BindFailure::AddressInUse
                       : udp->error() == QAbstractSocket::SocketAccessError ? BindFailure::PermissionDenied
                                                                              : BindFailure::Other;
        delete udp;
        return nullptr;
    }
    udp->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(kReceiveBuffer));
    connect(udp, &QUdpSocket::readyRead, this, [this, udp, name] {
#ifdef _WIN32
        if (udp->property(kTurnQueued).toBool())
            return;  // left unread until its turn (see readPending)
#endif
        readPending(udp, name);
    });
    connect(udp, &QUdpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        fire(SnmpEvent::Error, static_cast<std::int32_t>(e));
    });
    return udp;
}

void SnmpSocket::Close()
{
    closeLinks();
    delete m_udp;
    m_udp = nullptr;
    m_onAllAddresses = false;
}

void SnmpSocket::closeLinks()
{
    // Possibly from inside one of their own notifications: unhooked and
    // closed now, deleted later.
    for (const Link& link : m_links) {
        link.udp->disconnect(this);
        link.udp->close();
        link.udp->deleteLater();
    }
    m_links.clear();
}

void SnmpSocket::Send()
{
    if (State() != StateReady)
        throw SnmpError("the socket is not open");
    if (m_remoteAddress.isNull())
        throw SnmpError("no remote address");
    const std::vector<std::uint8_t> encoded = m_message.encode();
    const QByteArray bytes(reinterpret_cast<const char*>(encoded.data()), static_cast<qsizetype>(encoded.size()));
    if (m_onAllAddresses && m_remoteAddress == QHostAddress(QHostAddress::Broadcast) && sendOnEveryLink(bytes))
        return;
    const QString what = QString("send to %1:%2 by the routing table from port %3: ")
                             .arg(m_remoteAddress.toString())
                             .arg(m_remotePort)
                             .arg(m_udp->localPort());
    qint64 sent = m_udp->writeDatagram(bytes, m_remoteAddress, static_cast<quint16>(m_remotePort));
    if (sent != bytes.size()) {
        qCDebug(lcNet).noquote() << what + "failed: " + m_udp->errorString();
        throw SnmpError("send failed: " + m_udp->errorString().toStdString());
    }
    qCDebug(lcNet).noquote() << what + QString("%1 bytes sent").arg(sent);
}

bool SnmpSocket::sendOnEveryLink(const QByteArray& bytes)
{
    // Sockets of an earlier broadcast go: their replies would belong to it.
    closeLinks();
    const auto sources = broadcastSources();
    if (sources.empty()) {
        qCDebug(lcNet).noquote() << "no interface that is up, can broadcast and has an IPv4 address: the"
                                    " broadcast goes by the routing table";
        return false;
    }
    int sent = 0;
    for (const auto& [nic, address] : sources) {
        const QString name = nic + ' ' + address.toString();
        QString what = QString("send to %1:%2 on %3 from %4")
                           .arg(m_remoteAddress.toString())
                           .arg(m_remotePort)
                           .arg(nic, address.toString());
        std::string why;
        QUdpSocket* udp = makeSocket(address, 0, name, &why);
        if (!udp) {
            qCDebug(lcNet).noquote() << what + ": failed: cannot bind: " + QString::fromStdString(why);
            continue;
        }
        m_links.push_back({udp, name});
        what += ':' + QString::number(udp->localPort()) + ": ";
        const qint64 n = udp->writeDatagram(bytes, m_remoteAddress, static_cast<quint16>(m_remotePort));
        if (n == bytes.size()) {
            ++sent;
            qCDebug(lcNet).noquote() << what + QString("%1 bytes sent").arg(n);
        } else {
            qCDebug(lcNet).noquote() << what + "failed: " + udp->errorString();
        }
    }
    if (sent == 0)
        throw SnmpError("the broadcast could not be sent from any local address");
    return true;
}

std::string SnmpSocket::RemoteAddress() const
{
    return m_remoteAddress.isNull() ? std::string() : m_remoteAddress.toString().toStdString();
}

void SnmpSocket::RemoteAddress(const std::string& dotted)
{
    m_remoteAddress = ipv4(dotted);
}

void SnmpSocket::RemotePort(int port)
{
    if (port < 1 || port > 65535)
        throw SnmpError("no port " + std::to_string(port));
    m_remotePort = port;
}

int SnmpSocket::State() const
{
    return m_udp && m_udp->state() == QAbstractSocket::BoundState ? StateReady : StateClosed;
}

int SnmpSocket::LocalPort() const
{
    return m_udp ? m_udp->localPort() : 0;
}

std::uint32_t SnmpSocket::Advise(ISnmpEvents* sink)
{
    if (!sink)
        throw SnmpError("no sink");
    std::uint32_t cookie = m_nextCookie++;
    m_sinks.emplace_back(cookie, sink);
    sink->AddRef();
    return cookie;
}

void SnmpSocket::Unadvise(std::uint32_t cookie)
{
    for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
        if (it->first == cookie) {
            ISnmpEvents* sink = it->second;
            m_sinks.erase(it);
            // Last: a sink whose count falls to zero may release this socket.
            sink->Release();
            return;
        }
    }
    throw SnmpError("no connection " + std::to_string(cookie));
}

void SnmpSocket::readPending(QUdpSocket* udp, const QString& arrivedBy)
{
    QPointer<QUdpSocket> alive(udp);
    // Bounded: what is left is read at the next notification, after the
    // event loop has served everything else.
    for (int n = 0; n < kDatagramsPerTurn && alive && udp->hasPendingDatagrams(); ++n) {
        QNetworkDatagram datagram = udp->receiveDatagram();
        QHostAddress sender = datagram.senderAddress();
        bool mapped = false;
        quint32 v4 = sender.toIPv4Address(&mapped);
        if (mapped)
            sender = QHostAddress(v4);
        const QString from = sender.toString() + ':' + QString::number(datagram.senderPort());
        const QString by = arrivedBy.isEmpty() ? QString() : " by " + arrivedBy;
        const QByteArray data = datagram.data();
        auto decoded = ber::decode(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                   static_cast<std::size_t>(data.size()));
        if (!decoded) {
            qCDebug(lcNet).noquote() << QString("datagram from %1%2 dropped: not an SNMP message (%3 bytes)")
                                            .arg(from, by)
                                            .arg(data.size());
            continue;
        }
        SnmpEvent event;
        if (decoded->pduTag == ber::PduGetResponse) {
            event = SnmpEvent::Response;
        } else if (decoded->pduTag == ber::PduTrapV1 || decoded->pduTag == ber::PduTrapV2) {
            event = SnmpEvent::Trap;
        } else {
            qCDebug(lcNet).noquote() << "datagram from " + from + by + " dropped: a request, not a reply";
            continue;  // requests are not ours to answer
        }
        m_message = SnmpMessage(*decoded);
        m_remoteAddress = sender;
        m_remotePort = datagram.senderPort() > 0 ? datagram.senderPort() : m_remotePort;
        m_arrivedBy = arrivedBy;
        fire(event);
    }
#ifdef _WIN32
    // On Windows the event loop serves socket notifications one after another
    // for as long as any are waiting, and timers and posted events only once
    // none is: a socket read on every notification while a flood lasts would
    // hold them all back. What is left is read in a turn of its own, posted;
    // until then the socket is left unread, and a socket left unread falls
    // silent after its next notification, so the loop gets round to it.
    if (alive && udp->hasPendingDatagrams()) {
        udp->setProperty(kTurnQueued, true);
        // Dropped with the socket when it goes before its turn.
        QMetaObject::invokeMethod(
            udp,
            [this, udp, arrivedBy] {
                udp->setProperty(kTurnQueued, false);
                if (udp->state() == QAbstractSocket::BoundState)
                    readPending(udp, arrivedBy);
            },
            Qt::QueuedConnection);
    }
#endif
}

void SnmpSocket::fire(SnmpEvent event, std::int32_t code)
{
    QPointer<SnmpSocket> alive(this);
    auto sinks = m_sinks;
    for (const auto& entry : sinks) {
        // A sink disconnected by an earlier handler hears nothing more.
        if (!alive || std::find(m_sinks.begin(), m_sinks.end(), entry) == m_sinks.end())
            continue;
        ISnmpEvents* sink = entry.second;
        // A sink's failure stays with the sink, as a failed event call would.
        try {
            switch (event) {
            case SnmpEvent::Response: sink->OnResponse(); break;
            case SnmpEvent::Trap: sink->OnTrap(); break;
            case SnmpEvent::Error: sink->OnError(code, 0); break;
            case SnmpEvent::Other: sink->OnEvent4(); break;
            }
        } catch (...) {
        }
    }
}

}  // namespace snmp
