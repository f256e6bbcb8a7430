// The simulated agent: answers SNMPv1 get requests for sysDescr.0 under its
// community, from its one address or from each of several local addresses.
// A request to one of those addresses is answered from it alone, a
// broadcast from every address; an address may be silenced (an AP that
// restarts) and given a description of its own (an AP that came back on
// other firmware).
#pragma once

#include "devtools/ap-sim/SnmpWire.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <memory>
#include <vector>

namespace apsim {

struct SnmpOptions {
    quint16 port = 161;
    QByteArray community = "public";
    QString description = "ap-sim";  // {n}: the number of the address that answers (from 1)
    QString secondDescription;
    bool twice = false;
    int delayMs = 0;
    int gapMs = 0;
    int errorStatus = 0;
    bool log = false;
};

class Agent : public QObject {
public:
    explicit Agent(SnmpOptions options) : m_options(std::move(options)) {}

    bool listen(const std::vector<QHostAddress>& sources)
    {
        const auto share = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;
        // The socket on all addresses hears the broadcasts.
        m_any = std::make_unique<QUdpSocket>();
        if (!m_any->bind(QHostAddress::AnyIPv4, m_options.port, share)) {
            std::fprintf(stderr, "ap-sim: cannot bind UDP port %u: %s\n", m_options.port,
                         qPrintable(m_any->errorString()));
            return false;
        }
        connect(m_any.get(), &QUdpSocket::readyRead, this, [this] { readFrom(m_any.get()); });
        for (std::size_t i = 0; i < sources.size(); ++i) {
            Source s;
            s.index = static_cast<int>(i) + 1;
            s.socket = std::make_unique<QUdpSocket>();
            if (!s.socket->bind(sources[i], m_options.port, share)) {
                std::fprintf(stderr, "ap-sim: cannot bind %s:%u: %s\n", qPrintable(sources[i].toString()),
                             m_options.port, qPrintable(s.socket->errorString()));
                return false;
            }
            QUdpSocket* raw = s.socket.get();
            connect(raw, &QUdpSocket::readyRead, this, [this, raw] { readFrom(raw); });
            m_sources.push_back(std::move(s));
        }
        return true;
    }

    // The address numbered `index` (from 1) answers nothing while silent.
    void setSilent(int index, bool silent) { m_sources.at(index - 1).silent = silent; }
    // Its description from now on (empty: the options').
    void setDescription(int index, const QString& description) { m_sources.at(index - 1).description = description; }
    // Its description now, with {n} in place.
    QString descriptionOf(int index, bool first = true) const
    {
        const Source& s = m_sources.at(index - 1);
        QString text = !s.description.isEmpty()                              ? s.description
                       : first || m_options.secondDescription.isEmpty() ? m_options.description
                                                                         : m_options.secondDescription;
        return text.replace("{n}", QString::number(index));
    }

private:
    // One address to answer from: its socket and its number (from 1).
    struct Source {
        std::unique_ptr<QUdpSocket> socket;
        int index = 0;
        bool silent = false;
        QString description;
    };

    void readFrom(QUdpSocket* socket)
    {
        while (socket->hasPendingDatagrams()) {
            QNetworkDatagram d = socket->receiveDatagram();
            auto request = wire::parseGetRequest(d.data());
            if (!request || request->community != m_options.community)
                continue;
            if (m_options.log)
                std::printf("REQUEST from %s id %d\n", qPrintable(d.senderAddress().toString()), request->requestId);
            std::fflush(stdout);
            QHostAddress to = d.senderAddress();
            quint16 port = static_cast<quint16>(d.senderPort());
            // A request to one of our addresses is answered from it alone; a
            // broadcast from every address we have.
            std::vector<int> from;
            bool everyone = socket == m_any.get() && isBroadcast(d.destinationAddress());
            bool addressed = false;
            for (auto& s : m_sources) {
                if (!everyone && s.socket.get() != socket)
                    continue;
                addressed = true;
                if (!s.silent)
                    from.push_back(s.index);
            }
            if (addressed && from.empty())
                continue;  // every address asked is silent
            auto answer = [this, request = *request, to, port, from](bool first) {
                int status = first ? m_options.errorStatus : 0;
                for (int index : from) {
                    // Silenced since the request came: no answer.
                    if (!m_sources.at(index - 1).silent)
                        send(m_sources.at(index - 1).socket.get(), request, status, descriptionOf(index, first), to,
                             port);
                }
                if (from.empty())
                    send(m_any.get(), request, status,
                         QString(first || m_options.secondDescription.isEmpty() ? m_options.description
                                                                                : m_options.secondDescription)
                             .replace("{n}", "1"),
                         to, port);
            };
            QTimer::singleShot(m_options.delayMs, this, [this, answer] {
                answer(true);
                if (m_options.twice)
                    QTimer::singleShot(m_options.gapMs, this, [answer] { answer(false); });
            });
        }
    }

    static bool isBroadcast(const QHostAddress& destination)
    {
        // The limited broadcast, or a subnet's (the lab's subnets are /24).
        return destination.isBroadcast() || (destination.toIPv4Address() & 0xFF) == 0xFF;
    }

    void send(QUdpSocket* socket, const wire::GetRequest& request, int status, const QString& text,
              const QHostAddress& to, quint16 port)
    {
        QByteArray reply = wire::response(request, status, text.toLatin1());
        socket->writeDatagram(reply, to, port);
    }

    SnmpOptions m_options;
    std::unique_ptr<QUdpSocket> m_any;
    std::vector<Source> m_sources;
};

// `count` addresses from `first` upwards, passing over those that end in
// .0 or .255.
inline std::vector<QHostAddress> addressRange(const QHostAddress& first, int count)
{
    std::vector<QHostAddress> out;
    quint32 a = first.toIPv4Address();
    while (static_cast<int>(out.size()) < count) {
        quint32 last = a & 0xFF;
        if (last != 0 && last != 255)
            out.emplace_back(a);
        ++a;
    }
    return out;
}

}  // namespace apsim
