// The transfer socket: sends to the AP, receives its replies and passes
// each on with the action the protocol takes for it. The file image, the
// packet buffer, the timers and the state belong to the transfer
// (m_pTransfer).
#pragma once

#include "engine/transfer/TftpReply.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QUdpSocket>

#include <array>
#include <cstddef>
#include <cstdint>

namespace flashpost {
class Transfer;
}

class CTftpSocket : public QObject {
    Q_OBJECT
public:
    static constexpr int kReceiveBufferSize = 1518;
    static constexpr int kBlockSize = 512;

    flashpost::Transfer* m_pTransfer = nullptr;
    QString m_strHost;
    std::int32_t m_nAcked = 0;
    std::int32_t m_nRetry = 0;
    std::int32_t m_nPacketLen = 0;
    std::int32_t m_nBlock = 0;
    std::int32_t m_nLastLen = 0;

    // Binds a datagram socket to port 0 of `local`; `port` is the AP's.
    bool Create(const QHostAddress& local, quint16 port);
    // Called when a transfer starts. Four groups of digits in m_strHost are
    // four decimal octets; another text of digits and dots is no address;
    // anything else is resolved as a host name. Without an address nothing
    // is sent and the timers end the transfer.
    void ResolveHost();
    // Sends to the AP's port; a failed send is made good (or given up) by
    // the retransmission timers.
    void SendTo(const std::uint8_t* buffer, int length);
    void OnReceive(int errorCode);
    // For the network log when the transfer gives up on the request or a block.
    void LogGiveUp(bool block);
    bool hasPendingDatagrams() const { return m_udp.hasPendingDatagrams(); }

    const QHostAddress& hostAddress() const { return m_hostAddress; }
    quint16 localPort() const { return m_udp.localPort(); }

private:
    void readPending();
    QString peerText() const;

    QUdpSocket m_udp;
    QHostAddress m_hostAddress;  // m_strHost as read or resolved; null without one
    QHostAddress m_source;       // the address the route to the AP sends from (for the log)
    quint16 m_nPort = 69;
    std::array<std::uint8_t, kReceiveBufferSize> m_receiveBuffer{};
    QHostAddress m_sender;
    quint16 m_senderPort = 0;
    // Since the current packet's first send, for the log's summary.
    int m_nReplies = 0;   // datagrams from the AP's address
    int m_nStrays = 0;    // datagrams from other addresses
};
