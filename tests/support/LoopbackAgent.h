// An SNMP agent on loopback that answers each get as a test says, and the
// table of ways an AP answers after an upgrade, which the engine's tests and
// the wizard's run alike (so that the engine and its front ends cannot
// drift apart).
#pragma once

#include "engine/snmp/Ber.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kavo::test {

inline constexpr const char* kOld = "KAVO WLAN AP v. 1.3.00 lab";

// An SNMP agent on 127.0.0.1: the n-th get (from 1) is answered with the
// description the function given to answerWith returns, or not at all
// (nullopt).
class Agent {
public:
    using Answer = std::function<std::optional<std::string>(int n)>;
    Agent()
    {
        m_socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] { onRequest(); });
    }
    int port() const { return m_socket.localPort(); }
    int gets() const { return m_gets; }
    // From now on, counting the gets afresh.
    void answerWith(Answer answer)
    {
        m_answer = std::move(answer);
        m_gets = 0;
    }

private:
    void onRequest()
    {
        while (m_socket.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 fromPort = 0;
            QByteArray data(int(m_socket.pendingDatagramSize()), '\0');
            m_socket.readDatagram(data.data(), data.size(), &from, &fromPort);
            auto request = snmp::ber::decode(reinterpret_cast<const std::uint8_t*>(data.constData()), data.size());
            if (!request || request->pduTag != snmp::ber::PduGetRequest || request->bindings.empty())
                continue;
            const std::optional<std::string> description = m_answer ? m_answer(++m_gets) : std::nullopt;
            if (!description)
                continue;
            snmp::ber::Message reply = *request;
            reply.pduTag = snmp::ber::PduGetResponse;
            reply.bindings.resize(1);
            reply.bindings[0].tag = snmp::ber::TagOctetString;
            reply.bindings[0].content = *description;
            if (auto bytes = snmp::ber::encode(reply))
                m_socket.writeDatagram(reinterpret_cast<const char*>(bytes->data()), qint64(bytes->size()), from,
                                       fromPort);
        }
    }
    QUdpSocket m_socket;
    Answer m_answer;
    int m_gets = 0;
};

inline constexpr const char* kNew = "KAVO WLAN AP v. 1.4.00 lab";

// One way the AP answers after the upload of a 1.4.00 package, and what
// comes of it.
struct ConfirmCase {
    const char* what;
    std::optional<std::string> listed;  // the search's version; nullopt: a typed address
    std::vector<const char*> answers;   // the n-th get's description (nullptr: silent); then the last
    const char* confirmSeconds;         // the ConfirmSeconds value
    bool counts;                        // installed: the wizard's tick and LastUpdateVersion
    bool failure;                       // counts towards a fleet's limit of failures
    std::vector<std::string> messages;  // the wizard's messages after the consent
    const char* result;
    std::optional<std::string> before, after;
};

// The table; `stillOld` and `notBack` are the wizard's texts for those results.
inline std::vector<ConfirmCase> confirmCases(const std::string& stillOld, const std::string& notBack)
{
    return {
        {"back on the new version", "1.3.00", {kOld, kOld, nullptr, kNew}, "2", true, false, {}, "confirmed",
         "1.3.00", "1.4.00"},
        {"back on the old version", "1.3.00", {kOld, nullptr, kOld}, "2", false, true, {stillOld}, "still-old",
         "1.3.00", "1.3.00"},
        {"on the old version at the limit", "1.3.00", {kOld}, "1", false, true, {stillOld}, "still-old", "1.3.00",
         "1.3.00"},
        {"typed, answered before, never again", std::nullopt, {kOld, nullptr}, "1", false, true, {notBack},
         "not-back", "1.3.00", std::nullopt},
        {"typed, never answered SNMP", std::nullopt, {nullptr}, "2", true, true, {}, "unconfirmed", std::nullopt,
         std::nullopt},
        {"the confirmation turned off", "1.3.00", {kOld}, "0", true, false, {}, "unconfirmed", "1.3.00",
         std::nullopt},
        {"a bad limit is the default", "1.3.00", {kNew}, "soon", true, false, {}, "confirmed", "1.3.00", "1.4.00"},
    };
}

}  // namespace kavo::test
