// The TFTP receiver of the simulated access point: one extended write
// transfer (a 30-byte write request with the file's length and checksum,
// then 512-byte DATA blocks, stop and wait), every field checked, the image
// stored and a one-line JSON report printed. Faults and the habits of real
// AP firmware are options (see `ap-sim tftp --help`).
#pragma once

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QStringList>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <functional>
#include <random>
#include <string>

namespace apsim {

inline constexpr int kBlockSize = 512;
inline constexpr int kRequestLen = 30;

struct TftpOptions {
    QHostAddress address{QHostAddress::AnyIPv4};
    quint16 port = 69;
    QString out;
    double drop = 0.0;
    quint32 seed = 1;
    int silentFrom = -1;       // no reply to this block or later (0: the request)
    int errorOn = -1;          // answer this block (0: the request) with ERROR
    int errorCode = 0;
    bool onceFromPort = false;  // one reply from another port ...
    QHostAddress onceFromAddress;  // ... or from another address
    int onceAt = 0;            // ... the reply to this block (0: the request)
    bool dupAcks = false;
    int dupDelayMs = 0;
    int delayMs = 0;
    int timeoutMs = 0;         // end without a finished transfer after this long
    int exitAfterMs = -1;      // end this long after the transfer ended; -1: when told
    int eraseMs = 0;           // deaf this long after a write request that starts a transfer
    int bootMs = 0;            // the port opens this long after the start
    bool restartOnWrq = false; // every write request starts the transfer over
    bool otherPort = false;    // every reply from one other port
    bool verify = false;       // the last block answered with ERROR when the image is not as stated
    int corruptBlock = -1;     // the first byte of this block's data is stored inverted
    bool announce = true;      // print {"listening":PORT} once bound
    bool reportAddress = false;  // the report names the address it listens on
    int idleMs = 0;            // a transfer without a datagram this long is abandoned (0: never)
};

// RFC 1071 sum over the 16-bit little-endian words, an odd last byte left out.
inline quint16 checksum(const QByteArray& d)
{
    quint32 sum = 0;
    for (qsizetype i = 0; i + 1 < d.size(); i += 2) {
        sum += quint8(d[i]) + 256u * quint8(d[i + 1]);
        if (sum > 0xFFFF)
            sum -= 0xFFFF;
    }
    return quint16(~sum);
}

inline QString jsonString(const QString& s)
{
    QString out = "\"";
    for (QChar c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += c;
        else if (c.unicode() < 0x20)
            out += QString::asprintf("\\u%04x", c.unicode());
        else
            out += c;
    }
    return out + "\"";
}

class TftpSim : public QObject {
public:
    explicit TftpSim(const TftpOptions& o) : m_o(o), m_inRng(o.seed), m_outRng(o.seed * 2654435761u + 1) {}

    bool start()
    {
        if (!bindPort())
            return false;
        if (m_o.bootMs > 0) {
            // Still booting: the port is closed (datagrams to it draw "port
            // unreachable") and opens later, on the same number.
            m_o.port = m_socket.localPort();
            m_socket.close();
            QTimer::singleShot(m_o.bootMs, Qt::PreciseTimer, this, [this] {
                if (!bindPort())
                    QCoreApplication::exit(2);
            });
        }
        if (m_o.onceFromPort || m_o.otherPort || !m_o.onceFromAddress.isNull()) {
            QHostAddress a = m_o.onceFromAddress.isNull() ? m_o.address : m_o.onceFromAddress;
            if (!m_stray.bind(a, 0)) {
                std::fprintf(stderr, "ap-sim: cannot bind %s: %s\n", qPrintable(a.toString()),
                             qPrintable(m_stray.errorString()));
                return false;
            }
        }
        connect(&m_socket, &QUdpSocket::readyRead, this, &TftpSim::readPending);
        if (m_o.announce) {
            std::printf("{\"listening\":%u}\n", m_o.port ? m_o.port : m_socket.localPort());
            std::fflush(stdout);
        }
        if (m_o.idleMs > 0) {
            m_idle.setSingleShot(true);
            connect(&m_idle, &QTimer::timeout, this, [this] { finish("abandoned"); });
        }
        if (m_o.timeoutMs > 0)
            QTimer::singleShot(m_o.timeoutMs, this, [this] { finish("timeout"); });
        return true;
    }

    // Prints the report once; ends the program now or after --exit-after.
    void finish(const char* how)
    {
        const bool first = !m_reported;
        m_idle.stop();
        report(how);
        if (first && onEnded)
            onEnded(m_valid);
        if (std::string(how) == "terminated" || std::string(how) == "timeout")
            QCoreApplication::exit(m_valid ? 0 : 1);
        else if (m_o.exitAfterMs >= 0)
            QTimer::singleShot(m_o.exitAfterMs, this, [this] { QCoreApplication::exit(m_valid ? 0 : 1); });
    }

    // Called once, after the report, with whether the image was valid.
    std::function<void(bool valid)> onEnded;

    // A deaf receiver reads and drops every datagram (an AP restarting).
    void setDeaf(bool deaf) { m_deaf = deaf; }
    // Lets go of the port now (a receiver that goes later may still be
    // inside its own handler).
    void close()
    {
        m_idle.stop();
        m_socket.close();
        m_stray.close();
    }

private:
    bool bindPort()
    {
        if (m_socket.bind(m_o.address, m_o.port))
            return true;
        std::fprintf(stderr, "ap-sim: cannot bind %s:%u: %s\n", qPrintable(m_o.address.toString()), m_o.port,
                     qPrintable(m_socket.errorString()));
        return false;
    }

    bool dropped(std::mt19937& rng)
    {
        if (m_o.drop <= 0.0)
            return false;
        return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < m_o.drop;
    }

    void readPending()
    {
        // While the flash is erased nothing is read: datagrams wait in the
        // socket and are taken in order afterwards.
        while (!m_erasing && m_socket.hasPendingDatagrams()) {
            if (m_deaf) {
                m_socket.receiveDatagram();  // a restarting AP hears nothing
                continue;
            }
            QByteArray d(int(qMax<qint64>(m_socket.pendingDatagramSize(), 0)), '\0');
            QHostAddress from;
            quint16 port = 0;
            qint64 n = m_socket.readDatagram(d.data(), d.size(), &from, &port);
            if (n < 0)
                break;
            d.truncate(n);
            if (dropped(m_inRng))
                continue;
            if (m_o.idleMs > 0 && !m_reported)
                m_idle.start(m_o.idleMs);
            handle(d, from, port);
        }
    }

    void problem(const QString& p)
    {
        if (!m_problems.contains(p))
            m_problems << p;
    }

    void handle(const QByteArray& d, const QHostAddress& from, quint16 port)
    {
        if (d.size() < 2)
            return problem("a datagram shorter than an opcode");
        const int op = quint8(d[0]) * 256 + quint8(d[1]);
        if (op == 2)
            return onRequest(d, from, port);
        if (op == 3)
            return onData(d, from, port);
        problem(QString("opcode %1 received").arg(op));
    }

    void onRequest(const QByteArray& d, const QHostAddress& from, quint16 port)
    {
        ++m_requests;
        bool starts = m_requests == 1;
        if (starts) {
            m_clock.start();
            m_client = from;
            m_clientPort = port;
            checkRequest(d);
        } else if (d != m_request) {
            problem("a repeated write request differs from the first");
        }
        if (!starts && m_o.restartOnWrq) {
            // Whatever was received is dropped: block 1 is expected again.
            ++m_restarts;
            m_image.clear();
            m_expected = 1;
            m_blocks = 0;
            m_ended = false;
            starts = true;
        }
        if (m_ended || m_expected > 1)
            return;  // late copy: the data phase has begun
        if (starts && m_o.eraseMs > 0) {
            ++m_erases;
            m_erasing = true;
            QTimer::singleShot(m_o.eraseMs, Qt::PreciseTimer, this, [this, from, port] {
                m_erasing = false;
                reply(0, from, port);
                readPending();
            });
            return;
        }
        reply(0, from, port);
    }

    void checkRequest(const QByteArray& d)
    {
        m_request = d;
        if (d.size() != kRequestLen) {
            problem(QString("write request of %1 bytes, not 30").arg(d.size()));
            return;
        }
        auto b = [&d](int i) { return quint8(d[i]); };
        m_name = QString::fromLatin1(d.mid(2, 12));
        if (m_name != "atbrfirm.bin" && m_name != "atoemset.cfg")
            problem("unknown remote name");
        if (b(14) != 0x00)
            problem("byte 14 is not 0x00");
        if (b(15) != 0x01)
            problem("byte 15 is not 0x01");
        if (d.mid(16, 5) != "octet")
            problem("mode is not \"octet\"");
        if (b(21) != 0x00)
            problem("byte 21 is not 0x00");
        m_statedLength = qint64(b(26)) | qint64(b(27)) << 8 | qint64(b(28)) << 16 | qint64(b(29)) << 24;
        m_statedChecksum = quint16(b(24) | b(25) << 8);
        if ((b(22) | b(23) << 8) != (m_statedLength & 0xFFFF))
            problem("the 16-bit and 32-bit lengths disagree");
        m_requestOk = m_problems.isEmpty();
    }

    void onData(const QByteArray& d, const QHostAddress& from, quint16 port)
    {
        ++m_dataPackets;
        if (m_requests == 0)
            return problem("DATA before a write request");
        if (from != m_client || port != m_clientPort)
            return problem("DATA from another address or port than the request");
        if (d.size() < 4)
            return problem("DATA shorter than its header");
        const int block = quint8(d[2]) * 256 + quint8(d[3]);
        const QByteArray data = d.mid(4);
        if (data.size() > kBlockSize)
            problem("DATA with more than 512 bytes");
        if (block == m_expected && !m_ended && block == m_o.errorOn) {
            reply(block, from, port);  // refused: the ERROR ends the transfer
        } else if (block == m_expected && !m_ended) {
            QByteArray stored = data;
            if (block == m_o.corruptBlock && !stored.isEmpty())
                stored[0] = char(~stored[0]);
            m_image += stored;
            ++m_blocks;
            ++m_expected;
            const bool last = data.size() < kBlockSize;
            if (last && m_o.verify && !imageAsStated()) {
                problem("the image does not match the request's length and checksum");
                sendError(block, from, port, "checksum error");
                return;
            }
            reply(block, from, port);
            if (last) {
                m_ended = true;
                m_elapsedMs = m_clock.nsecsElapsed() / 1e6;
                finish("complete");
            }
        } else if (block == m_expected - 1 && block > 0) {
            ++m_duplicates;  // our ACK was lost or late: answer again
            reply(block, from, port);
        } else {
            problem(QString("DATA block %1 while %2 was expected").arg(block).arg(m_expected));
        }
    }

    bool imageAsStated() const
    {
        return m_requestOk && m_image.size() == m_statedLength && checksum(m_image) == m_statedChecksum;
    }

    // The answer to the request (block 0) or to a DATA block.
    void reply(int block, const QHostAddress& to, quint16 port)
    {
        if (m_o.silentFrom >= 0 && block >= m_o.silentFrom)
            return;
        if (block == m_o.errorOn)
            return sendError(block, to, port, "simulated error");
        QByteArray packet(4, '\0');
        packet[1] = 4;
        packet[2] = char(block >> 8);
        packet[3] = char(block);
        QUdpSocket* via = replySocket(block);
        send(via, packet, to, port, m_o.delayMs);
        if (m_o.dupAcks)
            send(via, packet, to, port, m_o.delayMs + m_o.dupDelayMs);
    }

    // An ERROR with --error-code, the answer to `block`, ends the transfer.
    void sendError(int block, const QHostAddress& to, quint16 port, const char* text)
    {
        QByteArray packet(4, '\0');
        packet[1] = 5;
        packet[2] = char(m_o.errorCode >> 8);
        packet[3] = char(m_o.errorCode);
        packet += text;
        packet += '\0';
        if (!m_ended) {
            m_ended = true;
            m_elapsedMs = m_clock.nsecsElapsed() / 1e6;
            QTimer::singleShot(0, this, [this] { finish("error_sent"); });
        }
        send(replySocket(block), packet, to, port, m_o.delayMs);
    }

    QUdpSocket* replySocket(int block)
    {
        if (m_stray.state() != QAbstractSocket::BoundState)
            return &m_socket;
        if (m_o.otherPort)
            return &m_stray;
        if (!m_strayUsed && block == m_o.onceAt) {
            m_strayUsed = true;
            return &m_stray;
        }
        return &m_socket;
    }

    void send(QUdpSocket* via, const QByteArray& packet, const QHostAddress& to, quint16 port, int delayMs)
    {
        if (dropped(m_outRng))
            return;
        if (delayMs <= 0) {
            via->writeDatagram(packet, to, port);
            return;
        }
        QTimer::singleShot(delayMs, Qt::PreciseTimer, this, [via, packet, to, port] { via->writeDatagram(packet, to, port); });
    }

    void report(const char* how)
    {
        if (m_reported)
            return;
        m_reported = true;
        const bool complete = std::string(how) == "complete";
        const bool lengthMatch = m_requestOk && m_image.size() == m_statedLength;
        const bool checksumMatch = m_requestOk && checksum(m_image) == m_statedChecksum;
        m_valid = m_requestOk && complete && lengthMatch && checksumMatch && m_problems.isEmpty();
        if (!m_o.out.isEmpty()) {
            QFile f(m_o.out);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(m_image) != m_image.size())
                problem("cannot write " + m_o.out), m_valid = false;
        }
        QStringList problems;
        for (const QString& p : m_problems)
            problems << jsonString(p);
        const QString line =
            QString("{\"valid\":%1,\"ended\":\"%2\",\"request_ok\":%3,\"name\":%4,\"stated_length\":%5,"
                    "\"length\":%6,\"length_match\":%7,\"blocks\":%8,\"checksum_match\":%9,"
                    "\"sha256\":\"%10\",\"requests\":%11,\"data_packets\":%12,\"duplicates\":%13,"
                    "\"elapsed_ms\":%14,\"restarts\":%15,\"erases\":%16,\"problems\":[%17]}")
                .arg(m_valid ? "true" : "false", how, m_requestOk ? "true" : "false", jsonString(m_name))
                .arg(m_statedLength)
                .arg(m_image.size())
                .arg(lengthMatch ? "true" : "false")
                .arg(m_blocks)
                .arg(checksumMatch ? "true" : "false",
                     QString::fromLatin1(QCryptographicHash::hash(m_image, QCryptographicHash::Sha256).toHex()))
                .arg(m_requests)
                .arg(m_dataPackets)
                .arg(m_duplicates)
                .arg(m_elapsedMs, 0, 'f', 3)
                .arg(m_restarts)
                .arg(m_erases)
                .arg(problems.join(','));
        // With the address it listens on first, when one process has many.
        const QString named =
            m_o.reportAddress ? "{\"address\":" + jsonString(m_o.address.toString()) + "," + line.mid(1) : line;
        std::printf("%s\n", qPrintable(named));
        std::fflush(stdout);
    }

    TftpOptions m_o;
    QUdpSocket m_socket, m_stray;
    bool m_strayUsed = false;
    bool m_erasing = false;
    std::mt19937 m_inRng, m_outRng;
    QElapsedTimer m_clock;
    QHostAddress m_client;
    quint16 m_clientPort = 0;
    QByteArray m_request, m_image;
    QString m_name;
    qint64 m_statedLength = 0;
    quint16 m_statedChecksum = 0;
    bool m_requestOk = false, m_ended = false, m_reported = false, m_valid = false;
    int m_expected = 1, m_blocks = 0, m_requests = 0, m_dataPackets = 0, m_duplicates = 0;
    int m_restarts = 0, m_erases = 0;
    double m_elapsedMs = 0;
    bool m_deaf = false;
    QTimer m_idle;
    QStringList m_problems;
};


}  // namespace apsim
