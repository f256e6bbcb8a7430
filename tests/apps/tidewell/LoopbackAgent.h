// An SNMP agent on loopback for the wizard's confirmation of an upgrade,
// and the installation fixture pointed at it.
#pragma once

#include "tests/apps/tidewell/InstallFixture.h"

#include "engine/upgrade/Confirmation.h"
#include "engine/snmp/Ber.h"

#include <QUdpSocket>

#include <functional>
#include <optional>
#include <string>

namespace {

constexpr const char* kOld = "KAVO WLAN AP v. 1.3.00 lab";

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

// The disk method's installation with the chosen AP at 127.0.0.1, where
// `agent` answers; gets every 50 ms, a limit of 2 s unless set otherwise.
class ConfirmFixture : public Install {
protected:
    void SetUp() override
    {
        Install::SetUp();
        form->SnmpPort = agent.port();
        form->ConfirmPollMs = 50;
        form->address = "127.0.0.1";
        setConfirmSeconds("2");
    }
    static void setConfirmSeconds(const char* seconds)
    {
        auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All, true);
        ASSERT_TRUE(key && key->writeString(tidewell::kConfirmSecondsValue, seconds));
    }
    Agent agent;
};

}  // namespace
