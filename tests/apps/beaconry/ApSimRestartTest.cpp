// The simulated AP that restarts after a valid image, as the gets of the
// confirmation see it: it answers on its old version, is silent for a
// while (its own lines say when), then answers on the new version, on the
// old one, or never; the
// other APs of the same ap-sim go on answering. ap-sim is a Linux program
// (the Windows labs run it on Linux): no test under wine.
#include "tests/apps/beaconry/Loopback.h"
#include "tests/support/TestEnv.h"

#include "engine/snmp/SysDescrGet.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace {

using loopback::spin;
using loopback::waitUntil;

// A small extended write transfer, as the uploader makes it: the 30-byte
// request with the image's length and checksum, then 512-byte blocks, each
// sent when the one before is acknowledged. True when every block was.
bool upload(const QString& address, quint16 port, const QByteArray& image)
{
    quint32 sum = 0;
    for (qsizetype i = 0; i + 1 < image.size(); i += 2) {
        sum += quint8(image[i]) + 256u * quint8(image[i + 1]);
        if (sum > 0xFFFF)
            sum -= 0xFFFF;
    }
    const quint16 check = quint16(~sum);
    const quint32 length = quint32(image.size());
    QByteArray request("\x00\x02", 2);
    request += "atbrfirm.bin";
    request += QByteArray("\x00\x01", 2) + "octet" + QByteArray(1, '\0');
    for (quint32 v : {length & 0xFFFF, quint32(check)})
        request += char(v & 0xFF), request += char(v >> 8);
    for (int shift = 0; shift < 32; shift += 8)
        request += char((length >> shift) & 0xFF);
    QUdpSocket s;
    if (!s.bind(QHostAddress::LocalHost, 0))
        return false;
    auto exchange = [&](const QByteArray& packet, int block, QHostAddress to, quint16* toPort) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            s.writeDatagram(packet, to, *toPort);
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 1000) {
                if (!s.waitForReadyRead(100))
                    continue;
                QHostAddress from;
                quint16 fromPort = 0;
                QByteArray reply(int(s.pendingDatagramSize()), '\0');
                s.readDatagram(reply.data(), reply.size(), &from, &fromPort);
                if (reply.size() == 4 && reply[1] == 4 && quint8(reply[2]) * 256 + quint8(reply[3]) == block) {
                    *toPort = fromPort;
                    return true;
                }
            }
        }
        return false;
    };
    const QHostAddress to(address);
    quint16 toPort = port;
    if (!exchange(request, 0, to, &toPort))
        return false;
    for (int block = 1;; ++block) {
        const QByteArray data = image.mid((block - 1) * 512, 512);
        QByteArray packet("\x00\x03", 2);
        packet += char(block >> 8), packet += char(block & 0xFF);
        if (!exchange(packet + data, block, to, &toPort))
            return false;
        if (data.size() < 512)
            return true;
    }
}

class ApSimAp {
public:
    explicit ApSimAp(QStringList options)
    {
        m_snmp = kavo::test::freePort();
        m_tftp = kavo::test::freePort();
        options << "--snmp-port" << QString::number(m_snmp) << "--tftp-port" << QString::number(m_tftp);
        m_p.start(QString::fromStdString(kavo::test::binDir() + "/ap-sim"), QStringList{"ap"} + options);
        EXPECT_TRUE(m_p.waitForStarted(5000));
        EXPECT_TRUE(waitUntil([&] { return m_out.append(m_p.readAllStandardOutput()).contains("READY"); }, 5000))
            << m_p.readAllStandardError().toStdString();
    }
    ~ApSimAp()
    {
        m_p.kill();
        m_p.waitForFinished(5000);
    }
    snmp::SysDescrResult get(const std::string& address, int timeoutMs)
    {
        return snmp::GetSysDescr(address, {m_snmp, timeoutMs});
    }
    quint16 tftpPort() const { return m_tftp; }
    QByteArray output()
    {
        m_out.append(m_p.readAllStandardOutput());
        return m_out;
    }

private:
    QProcess m_p;
    QByteArray m_out;
    quint16 m_snmp = 0, m_tftp = 0;
};

TEST(ApSimRestart, AfterAValidImageTheApIsSilentThenBackAsTold)
{
#ifdef _WIN32
    GTEST_SKIP() << "ap-sim runs on Linux";
#endif
    using R = snmp::SysDescrResult;
    struct Case {
        const char* what;
        QStringList options;
        std::string back;  // the version once back; empty: never back
    } cases[] = {
        {"next version", {"--next-version", "1.4.00"}, "1.4.00"},
        {"stays old", {"--next-version", "1.4.00", "--stays-old"}, "1.3.00"},
        {"never back", {"--never-back"}, ""},
    };
    const QByteArray image(1300, 'f');
    const QByteArray restarting = "{\"address\":\"127.0.0.2\",\"event\":\"restarting\"}";
    const QByteArray back = "{\"address\":\"127.0.0.2\",\"event\":\"back\"";
    for (const Case& c : cases) {
        ApSimAp sim(QStringList{"--address", "127.0.0.2", "--address", "127.0.0.3", "--description",
                                "KAVO WLAN AP v. 1.3.00 n{n}", "--reboot-after", "1000", "--reboot", "1500"} +
                    c.options);
        auto other = [&](const char* phase) {
            EXPECT_EQ(sim.get("127.0.0.3", 1000).version, "1.3.00") << c.what << ": the other AP, " << phase;
        };
        R before = sim.get("127.0.0.2", 1000);
        ASSERT_EQ(before.outcome, R::Answered) << c.what;
        EXPECT_EQ(before.description, "KAVO WLAN AP v. 1.3.00 n1") << c.what;
        ASSERT_TRUE(upload("127.0.0.2", sim.tftpPort(), image)) << c.what;
        EXPECT_TRUE(waitUntil([&] { return sim.output().contains("{\"address\":\"127.0.0.2\",\"valid\":true"); }, 3000))
            << sim.output().toStdString();

        // Still on the old version for a while after the image ...
        EXPECT_EQ(sim.get("127.0.0.2", 300).version, "1.3.00") << c.what;
        // ... then silent ...
        ASSERT_TRUE(waitUntil([&] { return sim.output().contains(restarting); }, 5000)) << sim.output().toStdString();
        EXPECT_EQ(sim.get("127.0.0.2", 300).outcome, R::NoAnswer) << c.what;
        other("during the restart");
        // ... then back as told, or never.
        if (c.back.empty()) {
            spin(2000);
            EXPECT_FALSE(sim.output().contains(back)) << sim.output().toStdString();
            EXPECT_EQ(sim.get("127.0.0.2", 300).outcome, R::NoAnswer) << c.what;
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return sim.output().contains(back); }, 5000)) << sim.output().toStdString();
        R after = sim.get("127.0.0.2", 1000);
        ASSERT_EQ(after.outcome, R::Answered) << c.what;
        EXPECT_EQ(after.description, "KAVO WLAN AP v. " + c.back + " n1") << c.what;
        EXPECT_EQ(after.version, c.back) << c.what;
        other("after the restart");
        // Back, it takes an image again.
        EXPECT_TRUE(upload("127.0.0.2", sim.tftpPort(), image)) << c.what;
    }
}

}  // namespace
