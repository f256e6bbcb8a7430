// The transfer engine on its own, without the dialog: the reply rule as a
// table, the outcomes it reports with Flashpost's texts, and several
// engines at once in one process.
#include "engine/transfer/Transfer.h"
#include "tests/apps/flashpost/UploaderTestSupport.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace uptest;
using flashpost::Outcome;
using flashpost::Result;
using flashpost::State;
using flashpost::Transfer;

TEST(ReplyRule, EachReplyInEachPhaseHasOneAction)
{
    using A = TftpAction;
    using P = TftpPhase;
    const std::vector<std::uint8_t> ack0{0, 4, 0, 0}, ack2{0, 4, 0, 2}, ack3{0, 4, 0, 3}, ack4{0, 4, 0, 4},
        ack258{0, 4, 1, 2}, error{0, 5, 0, 7, 'x', 0}, data{0, 3, 0, 3}, shortAck{0, 4, 0};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> reply;
        P phase;
        int block;
        bool last;
        A action;
    };
    const Case cases[] = {
        {"the request's ACK", ack0, P::Request, 0, false, A::FirstBlock},
        {"an ACK of a block while the request awaits", ack2, P::Request, 0, false, A::Ignore},
        {"a full block's ACK", ack3, P::Data, 3, false, A::NextBlock},
        {"the last block's ACK (or again)", ack3, P::Data, 3, true, A::FlashWait},
        {"an earlier block's ACK", ack2, P::Data, 3, false, A::Ignore},
        {"an ACK ahead of the transfer", ack4, P::Data, 3, false, A::Ignore},
        {"a second ACK of the request during the data", ack0, P::Data, 1, false, A::Ignore},
        {"the block number is 16 bits", ack258, P::Data, 258, false, A::NextBlock},
        {"the awaited ACK while idle", ack2, P::Idle, 2, true, A::ErrorState},
        {"another ACK while idle", ack3, P::Idle, 2, true, A::Ignore},
        {"an ERROR while the request awaits", error, P::Request, 0, false, A::Fail},
        {"an ERROR during the data", error, P::Data, 3, false, A::Fail},
        {"an ERROR during the flash wait", error, P::Data, 3, true, A::Fail},
        {"an ERROR while idle", error, P::Idle, 2, true, A::Fail},
        {"a DATA packet", data, P::Data, 3, false, A::Ignore},
        {"too short to read", shortAck, P::Request, 0, false, A::Ignore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TftpReply reply = ReadReply(c.reply.data(), c.reply.size());
        EXPECT_EQ(ActionFor(reply, TftpAwaited{c.phase, c.block, c.last}), c.action);
    }
}

// An engine and what it reported.
struct Watched {
    explicit Watched(const TftpParams& p) : transfer(p)
    {
        QObject::connect(&transfer, &Transfer::finished, &transfer, [this](const Outcome& o) { outcomes.push_back(o); });
        QObject::connect(&transfer, &Transfer::progress, &transfer, [this](qint64 acked, qint64 total) {
            lastProgress = {acked, total};
        });
    }
    Transfer transfer;
    std::vector<Outcome> outcomes;
    std::pair<qint64, qint64> lastProgress{-1, -1};
};

// Two uploads at once from one process, each to its own simulated AP with
// its own socket, timers and buffers: both complete, each AP holds its own file,
// and the engine records nothing in the settings key (the dialog does).
TEST(Transfer, TwoEnginesUploadToTwoApsAtOnce)
{
    Scene scene;
    scene.createKey();
    // Lost datagrams both ways: each engine resends from its own buffers.
    ApSim first({"--drop", "0.2", "--seed", "3"}), second({"--drop", "0.2", "--seed", "4"});
    Watched a(fastParams(first.port())), b(fastParams(second.port()));
    ASSERT_TRUE(a.transfer.open());
    ASSERT_TRUE(b.transfer.open());
    const std::string one = randomBytes(3000, 21), two = randomBytes(5000, 22);
    ASSERT_TRUE(a.transfer.start(FileKind::Image, "127.0.0.1", QByteArray::fromStdString(one)));
    ASSERT_TRUE(b.transfer.start(FileKind::Settings, "127.0.0.1", QByteArray::fromStdString(two)));
    EXPECT_TRUE(a.transfer.busy());
    EXPECT_TRUE(b.transfer.busy());
    ASSERT_TRUE(waitUntil([&] { return !a.outcomes.empty() && !b.outcomes.empty(); }, 10000));
    for (Watched* r : {&a, &b}) {
        ASSERT_EQ(r->outcomes.size(), 1u);
        EXPECT_EQ(r->outcomes[0].result, Result::Completed);
        EXPECT_EQ(r->outcomes[0].text, "Transfer Completed");
        EXPECT_EQ(r->transfer.state(), State::Idle);
    }
    EXPECT_EQ(a.lastProgress, (std::pair<qint64, qint64>{3000, 3000}));
    EXPECT_EQ(b.lastProgress, (std::pair<qint64, qint64>{5000, 5000}));
    const QJsonObject ra = first.report(true), rb = second.report(true);
    EXPECT_TRUE(ra.value("valid").toBool()) << QJsonDocument(ra).toJson().toStdString();
    EXPECT_TRUE(rb.value("valid").toBool()) << QJsonDocument(rb).toJson().toStdString();
    EXPECT_EQ(ra.value("name").toString(), "atbrfirm.bin");
    EXPECT_EQ(rb.value("name").toString(), "atoemset.cfg");
    EXPECT_EQ(first.image(), one);
    EXPECT_EQ(second.image(), two);
    EXPECT_FALSE(scene.lastUpdate());
}

struct Ending {
    const char* what;
    QStringList options;
    Result result;
    int code;
    const char* text;
    State state;  // afterwards
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.what; }

class TransferEnding : public ::testing::TestWithParam<Ending> {};

// Each failure ends the exchange once, with the status Flashpost shows.
TEST_P(TransferEnding, ReportsItsResultAndFlashpostsText)
{
    const Ending& e = GetParam();
    ApSim sim(e.options);
    Watched r(fastParams(sim.port()));
    ASSERT_TRUE(r.transfer.open());
    ASSERT_TRUE(r.transfer.start(FileKind::Image, "127.0.0.1", QByteArray::fromStdString(randomBytes(2000, 5))));
    ASSERT_TRUE(waitUntil([&] { return !r.outcomes.empty(); }, 10000));
    EXPECT_EQ(r.outcomes[0].result, e.result);
    EXPECT_EQ(r.outcomes[0].code, e.code);
    EXPECT_EQ(r.outcomes[0].text, e.text);
    EXPECT_EQ(r.transfer.state(), e.state);
    EXPECT_FALSE(r.transfer.busy());
    EXPECT_TRUE(r.transfer.canStart());
    sim.report(true);
    EXPECT_EQ(r.outcomes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TransferEnding,
    ::testing::Values(
        Ending{"RequestNeverAnswered", {"--silent"}, Result::TimedOut, 0, " Timed out... ", State::RequestGivenUp},
        Ending{"RequestRefused", {"--error-on", "wrq", "--error-code", "258"}, Result::Refused, 2,
               "Transfer failed: Error - 2", State::Idle},
        Ending{"BlockRefused", {"--error-on", "3", "--error-code", "5"}, Result::Refused, 5,
               "Transfer failed: Error - 5", State::Idle},
        Ending{"BlockNeverAnswered", {"--silent-from", "2"}, Result::BlockFailed, 0, "Transfer failed ... ",
               State::Idle}),
    [](const auto& info) { return std::string(info.param.what); });

// An engine starts only what it can finish: not while an upload runs, not
// a file larger than the AP takes, not before its socket is open.
TEST(Transfer, StartsOnlyWhenItCan)
{
    ScriptedAp ap;
    ap.autoAck = false;
    TftpParams p = fastParams(ap.port());
    p.requestPeriodMs = 5000;
    Transfer t(p);
    QSignalSpy started(&t, &Transfer::started);
    ASSERT_TRUE(t.open());
    EXPECT_FALSE(t.start(FileKind::Image, "127.0.0.1", QByteArray(int(flashpost::kMaxFileLen) + 1, 'x')));
    EXPECT_EQ(t.state(), State::Idle);
    ASSERT_TRUE(t.start(FileKind::Image, "127.0.0.1", QByteArray(int(flashpost::kMaxFileLen), 'x')));
    EXPECT_EQ(t.state(), State::Requesting);
    EXPECT_FALSE(t.start(FileKind::Image, "127.0.0.1", QByteArray(10, 'y')));
    ASSERT_TRUE(ap.waitForCount(1, 3000));
    spin(100);
    EXPECT_EQ(ap.received.size(), 1u);
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(t.fileLength(), qint64(flashpost::kMaxFileLen));
}

}  // namespace
