// The network log (kavo.flashpost.net): off by default; when on, it says
// where the datagrams go and from where, why a datagram was dropped, and
// sums up when Flashpost gives up. The status texts do not change for it.
#include "tests/apps/flashpost/UploaderTestSupport.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

namespace {

using namespace uptest;

// Collects the messages of one logging category while it lives.
class LogCapture {
public:
    // Clears the lines left by any earlier capture, since s_lines is static and shared, then
    // applies the filter rules and installs the handler, keeping the previous handler so the
    // destructor can restore it. Only one capture should live at a time.
    explicit LogCapture(const char* rules)
    {
        s_lines.clear();
        QLoggingCategory::setFilterRules(QString::fromLatin1(rules));
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    // Restores the handler that was active before and clears the filter rules, so later tests log
    // with the category at its default.
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList lines() const { return s_lines; }
    QString all() const { return s_lines.join('\n'); }
    // Counts matching lines, not matches: contains() yields a bool, so each line adds 0 or 1 even
    // if the part occurs twice in it.
    int count(const QString& part) const
    {
        int n = 0;
        for (const QString& l : s_lines)
            n += l.contains(part);
        return n;
    }

private:
    // Only messages of kavo.flashpost.net are kept. Every other message is dropped here and is not
    // forwarded to the previous handler.
    static void handler(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (QByteArray(context.category) == "kavo.flashpost.net")
            s_lines << message;
    }
    // Static because a QtMessageHandler is a plain function pointer with no object, so the handler
    // can only reach a static list.
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

class NetLog : public ::testing::Test {
protected:
    // Installs a 700-byte random firmware file and stores the address text exactly as given, so
    // each test can choose a valid or malformed address.
    void prepare(const std::string& address)
    {
        s.install("pkg/fw.bin", randomBytes(700, 7));
        s.setAddress(address);
    }
    Scene s;
};

TEST_F(NetLog, IsOffByDefault)
{
    // No rule enables the category, so nothing of kavo.flashpost.net may reach the handler even
    // across a full transfer.
    LogCapture log("");
    prepare("127.0.0.1");
    ScriptedAp ap;
    Dialog d(fastParams(ap.port()));
    d.init();
    ASSERT_TRUE(d.waitForStatus(kCompleted, 5000));
    EXPECT_TRUE(log.lines().isEmpty()) << log.all().toStdString();
}

TEST_F(NetLog, ATimeOutNamesTargetSourceAndTheCounts)
{
    LogCapture log("kavo.flashpost.net=true");
    prepare("127.000.000.001");
    ScriptedAp ap;
    // The AP never answers, so the request is sent 10 times, each logged, and then a single
    // summary with 0 replies follows.
    ap.autoAck = false;
    Dialog d(fastParams(ap.port()));
    d.init();
    ASSERT_TRUE(d.waitForStatus(" Timed out... ", 5000));
    const QString port = QString::number(ap.port());
    EXPECT_EQ(log.count("target 127.0.0.1:" + port + " (address \"127.000.000.001\"), source 127.0.0.1, local port"), 1) << log.all().toStdString();
    EXPECT_EQ(log.count("sent write request"), 10);
    EXPECT_EQ(log.count("10 requests to 127.0.0.1:" + port + " from 127.0.0.1, 0 replies"), 1) << log.all().toStdString();
    EXPECT_EQ(d.texts(), (QStringList{kWait, " Timed out... "}));
}

TEST_F(NetLog, DroppedDatagramsAndErrorTextsAreLoggedWithTheirReason)
{
    LogCapture log("kavo.flashpost.net=true");
    prepare("127.0.0.1");
    ScriptedAp ap;
    ap.autoAck = false;
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress("127.0.0.2"), 0));
    TftpParams p = fastParams(ap.port());
    // A long request period keeps the request from being repeated while the stray datagrams
    // arrive.
    p.requestPeriodMs = 2000;
    Dialog d(p);
    d.init();
    ASSERT_TRUE(ap.waitForCount(1, 3000));
    // Three bytes: too short for an opcode and a block number.
    ap.sendRaw(QByteArray("\x00\x04\x00", 3));
    // A well-formed 4-byte ACK of the request, but sent from the stranger's address, so it is
    // dropped.
    ap.ack(0, &stranger);
    // Block 5 was never sent. This ACK is ignored rather than dropped.
    ap.ack(5);
    // ERROR with code 3, whose text carries an escape sequence and CR LF. The log must quote these
    // escaped.
    QByteArray error("\x00\x05\x00\x03", 4);
    error += "\x1b[2Jdisk\r\nfull";
    error += '\0';
    ap.sendRaw(error);
    ASSERT_TRUE(d.waitForStatus("Transfer failed: Error - 3", 3000)) << d.texts().join('|').toStdString();

    EXPECT_EQ(log.count("dropped 3 bytes from 127.0.0.1:" + QString::number(ap.port()) +
                        ": shorter than an opcode and a block number"), 1) << log.all().toStdString();
    EXPECT_EQ(log.count("dropped 4 bytes from 127.0.0.2:" + QString::number(stranger.localPort()) +
                        ": not the AP's address 127.0.0.1"), 1) << log.all().toStdString();
    EXPECT_EQ(log.count("ignored ACK of block 5"), 1);
    EXPECT_EQ(log.count("ERROR 3 from 127.0.0.1:" + QString::number(ap.port()) + ": \"\\x1b[2Jdisk\\r\\nfull\""), 1)
        << log.all().toStdString();
    // Every logged character must be at least 0x20, so control bytes from the packet never appear
    // raw.
    for (const QString& line : log.lines())
        for (QChar c : line)
            EXPECT_GE(c.unicode(), 0x20) << "a control character in: " << line.toStdString();
}

// An address that is not four octets sends nothing; the log says why and
// the user sees the time-out as before.
TEST_F(NetLog, AnAddressThatIsNotFourOctetsSendsNothing)
{
    LogCapture log("kavo.flashpost.net=true");
    // 256 is outside an octet's range, so no target is resolved.
    prepare("127.0.0.256");
    ScriptedAp ap;
    Dialog d(fastParams(ap.port()));
    d.init();
    ASSERT_TRUE(d.waitForStatus(" Timed out... ", 5000));
    // Nothing reaches the AP, yet the summary still counts the ten requests it could not send.
    EXPECT_TRUE(ap.received.empty());
    EXPECT_EQ(log.count("no target: the address \"127.0.0.256\" is not four decimal octets"), 1) << log.all().toStdString();
    EXPECT_EQ(log.count("10 requests not sent: no target address"), 1) << log.all().toStdString();
}

}  // namespace
