// The socket side of the transfer: the AP's address, sending, and reading
// its replies, each logged and passed to the transfer with its action.
#include "engine/transfer/TftpSocket.h"

#include "common/DottedAddress.h"
#include "engine/transfer/TransferLog.h"
#include "engine/transfer/Transfer.h"
#include "common/TextEscape.h"

#include <QHostInfo>

#include <algorithm>
#include <cstring>

namespace {

// Datagrams read in one notification at most; the rest raise another.
constexpr int kReadsPerNotification = 64;

// Log form of raw bytes: control bytes are escaped by the shared helper before they reach a log
// line.
QString escaped(const QByteArray& bytes)
{
    return QString::fromStdString(kavo::escapeControls(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
}

QString endpoint(const QHostAddress& a, quint16 port) { return a.toString() + ':' + QString::number(port); }

}  // namespace

bool CTftpSocket::Create(const QHostAddress& local, quint16 port)
{
    m_nPort = port;
    // Port 0 lets the system pick a free local port; the AP's port is kept only as the send
    // destination and the expected source of replies.
    if (!m_udp.bind(local, 0)) {
        qCInfo(lcFlashpostNet).noquote() << QStringLiteral("cannot bind %1: %2").arg(endpoint(local, 0), m_udp.errorString());
        return false;
    }
    // UniqueConnection keeps a second Create on the same object from connecting readPending a
    // second time.
    connect(&m_udp, &QUdpSocket::readyRead, this, &CTftpSocket::readPending, Qt::UniqueConnection);
    qCInfo(lcFlashpostNet).noquote() << "socket bound to " + endpoint(m_udp.localAddress(), m_udp.localPort());
    return true;
}

void CTftpSocket::ResolveHost()
{
    // Cleared first so that a host that cannot be resolved leaves a null address, which SendTo and
    // LogGiveUp treat as no target, instead of the previous transfer's address; the reply counters
    // also start over for each transfer.
    m_hostAddress = QHostAddress();
    m_source = QHostAddress();
    m_nReplies = m_nStrays = 0;
    const QByteArray text = m_strHost.toLatin1();
    const QString shown = '"' + escaped(text) + '"';
    const kavo::TypedAddress typed = kavo::readTypedAddress(std::string_view(text.constData(), std::size_t(text.size())));
    switch (typed.kind) {
    case kavo::TypedAddress::Ipv4:
        m_hostAddress = QHostAddress(quint32(typed.ipv4));
        break;
    case kavo::TypedAddress::Invalid:
        qCInfo(lcFlashpostNet).noquote()
            << QStringLiteral("no target: the address %1 is not four decimal octets; nothing will be sent").arg(shown);
        return;
    case kavo::TypedAddress::Name: {
        // QHostInfo::fromName resolves synchronously, so start() waits here until the lookup ends;
        // only the first IPv4 result is used, since replies are compared as IPv4 numbers.
        const QHostInfo info = QHostInfo::fromName(m_strHost);
        for (const QHostAddress& candidate : info.addresses()) {
            if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
                m_hostAddress = candidate;
                break;
            }
        }
        if (m_hostAddress.isNull()) {
            qCInfo(lcFlashpostNet).noquote()
                << QStringLiteral("no target: the name %1 has no IPv4 address (%2); nothing will be sent")
                       .arg(shown, info.errorString());
            return;
        }
        break;
    }
    }

    // Which local address the route to the AP sends from: a connected
    // datagram socket finds it without sending anything.
    QUdpSocket probe;
    // Connecting a UDP socket sends no datagram; it only fixes the route, so localAddress() then
    // reports the source. On failure, or after one second, m_source stays null and the log says
    // unknown.
    probe.connectToHost(m_hostAddress, m_nPort);
    if (probe.waitForConnected(1000))
        m_source = probe.localAddress();
    qCInfo(lcFlashpostNet).noquote()
        << QStringLiteral("target %1 (address %2), source %3, local port %4")
               .arg(peerText(), shown,
                    m_source.isNull() ? QStringLiteral("unknown (no route?)") : m_source.toString())
               .arg(m_udp.localPort());
}

void CTftpSocket::SendTo(const std::uint8_t* buffer, int length)
{
    // What is sent, in words (only built when it is logged).
    const auto what = [&] {
        // Opcode 2 is the write request built by BuildWriteRequest; m_nRetry is shown plus one
        // because SendWriteRequest counts the send only after SendTo returns.
        if (buffer[1] == 2)
            return QStringLiteral("write request (send %1 of %2)").arg(m_nRetry + 1).arg(m_pTransfer->params().maxSends);
        // Any other packet is taken as DATA: the block number is big-endian in bytes 2 and 3, and
        // the data length is what follows the 4-byte header, so a 516-byte packet carries 512
        // bytes.
        return QStringLiteral("DATA block %1, %2 bytes").arg(buffer[2] * 256 + buffer[3]).arg(length - 4);
    };
    // No datagram goes out, but the caller still arms its timer, so the retries run down and the
    // transfer ends as timed out.
    if (m_hostAddress.isNull()) {
        qCInfo(lcFlashpostNet).noquote() << QStringLiteral("not sent: %1: no target address").arg(what());
        return;
    }
    const qint64 sent =
        m_udp.writeDatagram(reinterpret_cast<const char*>(buffer), length, m_hostAddress, m_nPort);
    if (sent != length)
        qCInfo(lcFlashpostNet).noquote()
            << QStringLiteral("send failed: %1 to %2: %3").arg(what(), peerText(), m_udp.errorString());
    else
        qCDebug(lcFlashpostNet).noquote() << QStringLiteral("sent %1 to %2").arg(what(), peerText());
}

QString CTftpSocket::peerText() const { return endpoint(m_hostAddress, m_nPort); }

void CTftpSocket::LogGiveUp(bool block)
{
    // Without a target no request went out; m_nRetry still counts the attempts.
    if (m_hostAddress.isNull()) {
        qCInfo(lcFlashpostNet).noquote()
            << QStringLiteral("%1 requests not sent: no target address").arg(m_nRetry);
        return;
    }
    const QString source = m_source.isNull() ? QStringLiteral("an unknown address") : m_source.toString();
    QString line;
    if (block)
        line = QStringLiteral("%1 sends of block %2 to %3 from %4, %5 replies since its first send")
                   .arg(m_nRetry).arg(m_nBlock).arg(peerText(), source).arg(m_nReplies);
    else
        line = QStringLiteral("%1 requests to %2 from %3, %4 replies").arg(m_nRetry).arg(peerText(), source).arg(m_nReplies);
    if (m_nStrays > 0)
        line += QStringLiteral(", %1 datagrams from other addresses").arg(m_nStrays);
    qCInfo(lcFlashpostNet).noquote() << line;
}

void CTftpSocket::readPending()
{
    // OnReceive reads exactly one datagram per call; its errorCode argument is not used.
    for (int i = 0; i < kReadsPerNotification && m_udp.hasPendingDatagrams(); ++i)
        OnReceive(0);
}

void CTftpSocket::OnReceive(int /*errorCode*/)
{
    // The size is taken before reading: QUdpSocket discards the part of a datagram that does not
    // fit the buffer, so only this value shows that it was longer.
    const qint64 pending = m_udp.pendingDatagramSize();
    const qint64 n = m_udp.readDatagram(reinterpret_cast<char*>(m_receiveBuffer.data()),
                                        kReceiveBufferSize, &m_sender, &m_senderPort);
    // A failed receive, a datagram too long for the buffer and one too short
    // to hold an opcode and a block number are dropped without a report.
    if (n < 0) {
        qCInfo(lcFlashpostNet).noquote() << "receive failed: " + m_udp.errorString();
        return;
    }
    const QString from = endpoint(m_sender, m_senderPort);
    // Dropped even though its first bytes were read, so that no cut-short reply drives the
    // transfer.
    if (pending > kReceiveBufferSize) {
        qCInfo(lcFlashpostNet).noquote() << QStringLiteral("dropped %1 bytes from %2: longer than the %3-byte buffer")
                                                .arg(pending).arg(from).arg(kReceiveBufferSize);
        return;
    }
    const TftpReply reply = ReadReply(m_receiveBuffer.data(), std::size_t(n));
    // ReadReply marks anything under 4 bytes as TooShort; no other length check is made here.
    if (reply.kind == TftpReply::TooShort) {
        qCInfo(lcFlashpostNet).noquote()
            << QStringLiteral("dropped %1 bytes from %2: shorter than an opcode and a block number").arg(n).arg(from);
        return;
    }

    // The sender is compared with the AP's address as numbers: a reply from
    // 192.168.1.10 is from "192.168.1.010".
    bool ipv4 = false;
    const quint32 sender = m_sender.toIPv4Address(&ipv4);
    // A null host address never matches, so while no target is resolved every datagram counts as a
    // stray.
    const bool fromHost = ipv4 && !m_hostAddress.isNull() && sender == m_hostAddress.toIPv4Address();
    // Counts every datagram from the AP's address, from any port and whatever it holds, for
    // LogGiveUp's summary.
    if (fromHost)
        ++m_nReplies;
    if (!fromHost || m_senderPort != m_nPort) {
        // Reported in both cases, so the status line shows InvalidPacket even when the reply is
        // then used.
        m_pTransfer->ReportInvalidPacket();
        // From another address it must not drive the transfer; from the AP's
        // address but another port it is processed all the same.
        if (!fromHost) {
            ++m_nStrays;
            qCInfo(lcFlashpostNet).noquote()
                << QStringLiteral("dropped %1 bytes from %2: not the AP's address %3")
                       .arg(n)
                       .arg(from, m_hostAddress.isNull() ? QStringLiteral("(none)") : m_hostAddress.toString());
            return;
        }
        qCInfo(lcFlashpostNet).noquote()
            << QStringLiteral("reply from %1 is not from port %2: shown as invalid, processed all the same")
                   .arg(from)
                   .arg(m_nPort);
    }

    // An ERROR always maps to Fail and an ACK to Ignore or a step, and every other kind returns
    // below, so OnReply is called only with a non-Ignore action.
    const TftpAction action = ActionFor(reply, m_pTransfer->awaited());
    switch (reply.kind) {
    case TftpReply::Ack:
        if (action == TftpAction::Ignore) {
            // Logs m_nBlock, the block the socket sent last, which is also the number awaited()
            // compares against.
            qCInfo(lcFlashpostNet).noquote() << QStringLiteral("ignored ACK of block %1 from %2: block %3 awaits its ACK")
                                                    .arg(reply.block)
                                                    .arg(from)
                                                    .arg(m_nBlock);
            return;
        }
        qCDebug(lcFlashpostNet).noquote() << QStringLiteral("ACK of block %1 from %2").arg(reply.block).arg(from);
        break;
    case TftpReply::Error:
        // reply.message was already escaped by ReadReply and is logged as it is.
        qCInfo(lcFlashpostNet).noquote()
            << QStringLiteral("ERROR %1 from %2: \"%3\"").arg(reply.code).arg(from, QString::fromStdString(reply.message));
        break;
    default:
        qCInfo(lcFlashpostNet).noquote() << QStringLiteral("ignored opcode %1 from %2").arg(reply.opcode).arg(from);
        return;
    }
    m_pTransfer->OnReply(action, reply);
}
