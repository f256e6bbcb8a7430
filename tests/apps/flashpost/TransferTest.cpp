// The transfer engine on its own, without the dialog: the reply rule as a
// table, the outcomes it reports as kinds with their data, how Flashpost and
// the terminal word each kind, and several engines at once in one process.
#include "apps/flashpost/FlashpostTexts.h"
#include "apps/flashpost/FlashpostWording.h"
#include "engine/transfer/Transfer.h"
#include "tests/apps/flashpost/UploaderTestSupport.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace uptest;
using flashpost::Outcome;
using flashpost::Result;
using flashpost::State;
using flashpost::Status;
using flashpost::StatusKind;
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
        EXPECT_EQ(r->outcomes[0].kind(), StatusKind::Completed);
        EXPECT_EQ(r->outcomes[0].code, 0);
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
    const char* message;  // the AP's ERROR text
    const char* shown;    // Flashpost's status line for it
    State state;          // afterwards
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.what; }

class TransferEnding : public ::testing::TestWithParam<Ending> {};

// Each failure ends the exchange once, with its kind and data, worded by
// Flashpost as before and described for the terminal with the AP's code.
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
    EXPECT_EQ(r.outcomes[0].kind(), flashpost::KindOf(e.result));
    EXPECT_EQ(r.outcomes[0].message, e.message);
    EXPECT_EQ(flashpost::StatusText(r.outcomes[0].kind(), r.outcomes[0].code), e.shown);
    if (e.result == Result::Refused) {
        EXPECT_NE(flashpost::Describe(r.outcomes[0]).find("TFTP error " + std::to_string(e.code)), std::string::npos)
            << flashpost::Describe(r.outcomes[0]);
    }
    EXPECT_EQ(r.transfer.state(), e.state);
    EXPECT_FALSE(r.transfer.busy());
    EXPECT_TRUE(r.transfer.canStart());
    sim.report(true);
    EXPECT_EQ(r.outcomes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TransferEnding,
    ::testing::Values(
        Ending{"RequestNeverAnswered", {"--silent"}, Result::TimedOut, 0, "", " Timed out... ",
               State::RequestGivenUp},
        Ending{"RequestRefused", {"--error-on", "wrq", "--error-code", "258"}, Result::Refused, 2, "simulated error",
               "Transfer failed: Error - 2", State::Idle},
        Ending{"BlockRefused", {"--error-on", "3", "--error-code", "5"}, Result::Refused, 5, "simulated error",
               "Transfer failed: Error - 5", State::Idle},
        Ending{"BlockNeverAnswered", {"--silent-from", "2"}, Result::BlockFailed, 0, "", "Transfer failed ... ",
               State::Idle}),
    [](const auto& info) { return std::string(info.param.what); });

// Every kind in Flashpost's words, byte for byte as its texts say (the
// blanks at either end included), and described for a terminal: not empty,
// one line, and no two kinds alike.
TEST(StatusWording, EachKindHasFlashpostsTextAndADescription)
{
    using namespace flashpost;
    struct Case {
        StatusKind kind;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {StatusKind::InvalidPacket, 0, kInvalidPacketText}, {StatusKind::ErrorState, 0, kErrorStateText},
        {StatusKind::InProgress, 0, kInProgressText},       {StatusKind::Flashing, 0, kFlashingText},
        {StatusKind::TimedOut, 0, kTimedOutText},           {StatusKind::BlockFailed, 0, kBlockFailedText},
        {StatusKind::Refused, 7, "Transfer failed: Error - 7"}, {StatusKind::Completed, 0, kCompletedText},
    };
    ASSERT_EQ(std::size(cases), std::size(kStatusKinds));
    std::set<std::string> descriptions;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.kind, kStatusKinds[i]);
        Status status;
        status.kind = c.kind;
        status.code = c.code;
        EXPECT_EQ(StatusText(status), QString::fromLatin1(c.text));
        const std::string d = Describe(c.kind, c.code);
        EXPECT_FALSE(d.empty());
        EXPECT_EQ(d.find('\n'), std::string::npos) << d;
        descriptions.insert(d);
    }
    EXPECT_EQ(descriptions.size(), std::size(cases));
    // The outcomes: each described as its kind, the refusal with the AP's
    // code and text, a long text cut short.
    EXPECT_EQ(Describe(Outcome{Result::TimedOut, 0, {}}), "the access point did not answer the write request");
    EXPECT_EQ(Describe(Outcome{Result::Refused, 3, "Disk full"}),
              "the access point refused the upload (TFTP error 3: \"Disk full\")");
    EXPECT_EQ(Describe(Outcome{Result::Refused, 0, {}}), "the access point refused the upload (TFTP error 0)");
    const std::string endless = Describe(Outcome{Result::Refused, 1, std::string(5000, 'x')});
    EXPECT_LT(endless.size(), 300u);
    EXPECT_NE(endless.find("...\")"), std::string::npos) << endless;
    // Never inside a UTF-8 sequence: the two-byte letter across the cut goes whole.
    const std::string letter = Describe(Outcome{Result::Refused, 1, std::string(119, 'x') + "\xC3\xA9" + "yyyy"});
    EXPECT_NE(letter.find(std::string(119, 'x') + "...\")"), std::string::npos) << letter;
}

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
