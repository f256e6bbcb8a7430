// The transfer engine against an AP the test answers by hand: block
// splitting, the reply rules and the order of the outcomes.
#include "tests/apps/flashpost/UploaderTestSupport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

using namespace uptest;

// One DATA packet as the AP received it: its block number and payload.
struct Data {
    int block;
    QByteArray bytes;
};

// Keeps datagrams of at least 4 bytes whose second byte is 3 (DATA). The block number is read
// big-endian from bytes 2 and 3, so 00 03 01 02 gives block 258.
std::vector<Data> dataPackets(const ScriptedAp& ap)
{
    std::vector<Data> out;
    for (const auto& d : ap.received)
        if (d.size() >= 4 && d[1] == 3)
            out.push_back({quint8(d[2]) * 256 + quint8(d[3]), d.mid(4)});
    return out;
}

class Engine : public ::testing::Test {
protected:
    // A loaded firmware file of `size` bytes and the address 127.0.0.1.
    void prepare(std::size_t size)
    {
        file = randomBytes(size, 7);
        s.install("pkg/fw.bin", file);
        s.setAddress("127.0.0.1");
    }
    // Replaces any earlier dialog. The fixture owns it, so it outlives the call.
    Dialog& start(TftpParams p)
    {
        d = std::make_unique<Dialog>(p);
        d->init();
        return *d;
    }
    Scene s;
    ScriptedAp ap;
    std::string file;
    std::unique_ptr<Dialog> d;
};

TEST_F(Engine, FilesAreSplitInto512ByteBlocksEndingWithAShortOne)
{
    struct Case {
        std::size_t size;
        std::vector<int> lengths;  // empty: 368 full blocks and an empty one
    };
    // With 512-byte blocks, 1024 bytes give two full blocks and an empty one to mark the end; 700
    // gives 512 + 188; 1 gives one short block. 188416 = 368 × 512, so its list is built below.
    const Case cases[] = {{1024, {512, 512, 0}}, {700, {512, 188}}, {1, {1}}, {188416, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Scene setup;
        ScriptedAp peer;
        // The size serves as the second argument, so each case gets different bytes.
        const std::string bytes = randomBytes(c.size, unsigned(c.size));
        setup.install("pkg/fw.bin", bytes);
        setup.setAddress("127.0.0.1");
        Dialog dlg(fastParams(peer.port()));
        dlg.init();
        ASSERT_TRUE(dlg.waitForStatus(kCompleted, 20000)) << dlg.texts().join('|').toStdString();

        std::vector<int> expected = c.lengths;
        if (expected.empty()) {
            expected.assign(368, 512);
            expected.push_back(0);
        }
        const auto packets = dataPackets(peer);
        ASSERT_EQ(packets.size(), expected.size());
        QByteArray joined;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].block, int(i) + 1);
            EXPECT_EQ(packets[i].bytes.size(), expected[i]) << "block " << i + 1;
            joined += packets[i].bytes;
        }
        EXPECT_EQ(joined.toStdString(), bytes);
        // The received count is the DATA packets plus one, so no datagram was retransmitted.
        EXPECT_EQ(peer.received.front().size(), 30);  // one write request, first
        EXPECT_EQ(peer.received.size(), packets.size() + 1);
        EXPECT_EQ(dlg.texts(), (QStringList{kWait, kInProgress, kFlashing, kCompleted}));
        auto last = setup.lastUpdate();
        ASSERT_TRUE(last);
        // The recorded update is a RegSz value whose bytes are '1' followed by three zeros.
        EXPECT_EQ(last->type, kavo::RegSz);
        EXPECT_EQ(last->data, (std::vector<std::uint8_t>{'1', 0, 0, 0}));
    }
}

TEST_F(Engine, AcksOfOtherBlocksAreIgnoredAndCauseNoSecondSend)
{
    prepare(1024);
    ap.autoAck = false;
    TftpParams p = fastParams(ap.port());
    // The chained assignment sets both periods to 1500 ms.
    p.blockPeriodMs = p.requestPeriodMs = 1500;  // no retransmission within the test's waits
    start(p);
    ASSERT_TRUE(ap.waitForCount(1, 3000));
    ap.ack(0);
    ASSERT_TRUE(ap.waitForCount(2, 3000));  // block 1
    ap.ack(0);                              // a second ACK of the request
    ap.ack(7);                              // a block never sent
    ap.ack(2);                              // ahead of the transfer
    // Gives the stray ACKs time to act. The count staying at 2 shows none of them caused a send.
    spin(200);
    EXPECT_EQ(ap.received.size(), 2u);
    EXPECT_EQ(d->dlg().statusText(), kInProgress);
    // Only the ACK of block 1 moves the transfer on to block 2.
    ap.ack(1);
    ASSERT_TRUE(ap.waitForCount(3, 3000));
    spin(100);
    EXPECT_EQ(ap.received.size(), 3u);
    EXPECT_EQ(dataPackets(ap).back().block, 2);
}

TEST_F(Engine, ARepeatedAckOfTheLastBlockStartsTheFlashWaitOver)
{
    prepare(700);
    TftpParams p = fastParams(ap.port());
    p.flashWaitMs = 1000;
    start(p);
    ASSERT_TRUE(d->waitForStatus(kFlashing, 5000));
    QElapsedTimer t;
    t.start();
    // 700 bytes make blocks 1 and 2. Re-ACKing block 2 at about 400 ms restarts the 1000 ms flash
    // wait, so completion comes near 1400 ms rather than 1000 ms. At 1200 ms the status must still
    // be flashing, and the check of at least 1300 ms leaves slack for timing.
    spin(400);
    ap.ack(2);
    spin(int(qMax<qint64>(0, 1200 - t.elapsed())));
    EXPECT_EQ(d->dlg().statusText(), kFlashing);
    EXPECT_FALSE(s.lastUpdate());
    ASSERT_TRUE(d->waitForStatus(kCompleted, 3000));
    EXPECT_GE(t.elapsed(), 1300);
    EXPECT_TRUE(s.lastUpdate());
}

TEST_F(Engine, AnErrorPacketEndsTheTransferInEveryPhase)
{
    struct Case {
        const char* when;
        int code;
        QString text;
    };
    // The expected text for code 0x0102 is "Error - 2"; the other two cases show their code
    // unchanged.
    const Case cases[] = {
        {"data", 0x0102, "Transfer failed: Error - 2"},
        {"flash wait", 7, "Transfer failed: Error - 7"},
        {"idle", 1, "Transfer failed: Error - 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        Scene setup;
        ScriptedAp peer;
        setup.install("pkg/fw.bin", randomBytes(2000, 7));
        setup.setAddress("127.0.0.1");
        const std::string when = c.when;
        if (when == "data") {
            // The AP ACKs the write request (opcode 2) and acks every other block by its low byte,
            // except that it answers the packet whose low block byte is 2 with an error. This is
            // why exactly two DATA packets arrive.
            peer.onDatagram = [&peer](const QByteArray& dg) {
                if (dg[1] == 2)
                    peer.ack(0);
                else if (dg[3] == 2)
                    peer.error(0x0102);
                else
                    peer.ack(quint8(dg[3]));
            };
        }
        TftpParams p = fastParams(peer.port());
        Dialog dlg(p);
        dlg.init();
        if (when == "flash wait") {
            ASSERT_TRUE(dlg.waitForStatus(kFlashing, 5000));
            peer.error(c.code);
        } else if (when == "idle") {
            ASSERT_TRUE(dlg.waitForStatus(kCompleted, 5000));
            peer.error(c.code);
        }
        ASSERT_TRUE(dlg.waitForStatus(c.text, 5000)) << dlg.texts().join('|').toStdString();
        const std::size_t count = peer.received.size();
        // Waiting past the flash wait and a retransmission period shows that nothing more is sent
        // and the status does not change.
        spin(p.flashWaitMs + 300);  // past the flash wait and a retransmission period
        EXPECT_EQ(dlg->statusText(), c.text);
        EXPECT_EQ(peer.received.size(), count);
        EXPECT_TRUE(dlg.iconShown());
        EXPECT_TRUE(dlg.okEnabled());
        EXPECT_TRUE(dlg.okHasFocus());
        EXPECT_EQ(dlg->m_transfer.state(), flashpost::State::Idle);
        // A failure is never followed by "Transfer Completed" nor recorded.
        EXPECT_EQ(bool(setup.lastUpdate()), when == "idle");
        if (when != "idle") {
            EXPECT_FALSE(dlg.texts().contains(kCompleted));
        }
        if (when == "data") {
            EXPECT_EQ(dataPackets(peer).size(), 2u);
        }
    }
}

TEST_F(Engine, AnAckWithTheExpectedNumberWhileIdleShowsErrorState)
{
    prepare(700);
    start(fastParams(ap.port()));
    ASSERT_TRUE(d->waitForStatus(kCompleted, 5000));
    // For 700 bytes, block 2 is the last block. Its ACK arriving after completion leaves the
    // earlier update in place and shows "error state".
    ap.ack(2);
    ASSERT_TRUE(d->waitForStatus("error state", 3000));
    EXPECT_TRUE(d->iconShown());
    EXPECT_TRUE(d->okEnabled());
    EXPECT_TRUE(d->okHasFocus());
    EXPECT_TRUE(s.lastUpdate());
}

TEST_F(Engine, AnAckOfTheRequestAfterTheTimeOutStillStartsTheData)
{
    prepare(700);
    ap.autoAck = false;
    start(fastParams(ap.port()));
    ASSERT_TRUE(d->waitForStatus(" Timed out... ", 5000));
    // Ten requests went unanswered, and the engine is in RequestGivenUp rather than Idle, which is
    // why a late ACK of 0 is still accepted.
    EXPECT_EQ(ap.received.size(), 10u);
    EXPECT_EQ(d->dlg().m_transfer.state(), flashpost::State::RequestGivenUp);
    ap.ack(0);
    ASSERT_TRUE(d->waitForStatus(kInProgress, 3000));
    ASSERT_TRUE(ap.waitForCount(11, 3000));
    EXPECT_EQ(dataPackets(ap).front().block, 1);
    // The late transfer reaches its flash wait with the status ready, so a
    // new upload may start: the old flash wait must not complete it.
    ap.ack(1);
    ASSERT_TRUE(ap.waitForCount(12, 3000));
    ap.ack(2);
    ASSERT_TRUE(d->waitForStatus(kFlashing, 3000));
    // Starts a new upload while the late transfer's flash wait is still running.
    d->dlg().OnDownloadImage();
    ASSERT_TRUE(ap.waitForCount(13, 3000));
    EXPECT_EQ(ap.received.back().size(), 30);  // a new write request
    // Waits past the old flash wait. It must neither complete nor record anything, and the new
    // request must stay in Requesting.
    spin(d->dlg().params().flashWaitMs + 200);
    EXPECT_FALSE(d->texts().contains(kCompleted)) << d->texts().join('|').toStdString();
    EXPECT_FALSE(s.lastUpdate());
    EXPECT_EQ(d->dlg().m_transfer.state(), flashpost::State::Requesting);
}

TEST_F(Engine, ShortAndOverlongDatagramsAreDroppedWithoutAReport)
{
    prepare(700);
    ap.autoAck = false;
    TftpParams p = fastParams(ap.port());
    p.requestPeriodMs = 1500;
    start(p);
    ASSERT_TRUE(ap.waitForCount(1, 3000));
    ap.sendRaw(QByteArray("\x00\x04\x00", 3));
    // A 2000-byte datagram with opcode 4, an ACK too long to accept. Like the 3-byte one, it
    // changes no status and triggers no send.
    QByteArray huge(2000, '\0');
    huge[1] = 4;
    ap.sendRaw(huge);
    spin(200);
    EXPECT_EQ(d->texts(), QStringList{kWait});
    EXPECT_EQ(ap.received.size(), 1u);
    // A proper ACK still starts the data afterwards, so the dropped datagrams left the engine's
    // state untouched.
    ap.ack(0);
    ASSERT_TRUE(d->waitForStatus(kInProgress, 3000));
}

}  // namespace
