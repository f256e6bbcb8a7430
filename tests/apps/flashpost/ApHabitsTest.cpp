// What the user sees when the AP behaves as real AP firmware does: it
// erases its flash before the first ACK, is still booting, starts over on
// every write request, answers from another port, or refuses an image whose
// checksum is wrong. The timings are the short ones of the loopback tests
// (a request or block is given up after 10 sends 150 ms apart; the erase
// times end between two sends): where they allow, the upload completes;
// otherwise a failure text is shown and nothing is recorded. Never a
// completion that the AP's image does not bear out.
#include "tests/apps/flashpost/UploaderTestSupport.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using namespace uptest;

const QString kTimedOut = " Timed out... ";
const QString kInvalid = "Invalid Packet";

struct Habit {
    const char* what;
    QStringList options;
    QStringList seen;    // the statuses shown, a text repeated at once counted once; the last one stays
    int restarts = 0;    // ap-sim started over at least this often
};

void PrintTo(const Habit& h, std::ostream* os) { *os << h.what; }

QStringList collapsed(const QStringList& texts)
{
    QStringList out;
    for (const QString& t : texts)
        if (out.isEmpty() || out.back() != t)
            out << t;
    return out;
}

class ApHabits : public ::testing::TestWithParam<Habit> {};

TEST_P(ApHabits, CompleteWhereTheTimingsAllowAndNeverFalsely)
{
    const Habit& h = GetParam();
    const QString last = h.seen.back();
    Scene scene;
    const std::string bytes = randomBytes(1500, 3);  // three blocks
    scene.install("pkg/fw.bin", bytes);
    scene.setAddress("127.0.0.1");
    ApSim sim(h.options);
    Dialog d(fastParams(sim.port()));
    d.init();
    ASSERT_TRUE(waitUntil([&] { return !d->m_transfer.busy() && d->statusText() == last; },
                          15000))
        << d.texts().join('|').toStdString();
    // Anything late from the AP counts too: once ap-sim has ended nothing
    // more comes, and what it sent before is read (on the loopback it is
    // already waiting in the socket).
    const QJsonObject report = sim.report(true);
    ASSERT_TRUE(waitUntil([&] { return !d->m_transfer.repliesPending(); }, 3000));
    const std::string shown = d.texts().join('|').toStdString();
    EXPECT_EQ(collapsed(d.texts()), h.seen) << shown;

    const bool completed = last == kCompleted;
    EXPECT_EQ(bool(scene.lastUpdate()), completed) << shown;
    EXPECT_EQ(d.texts().contains(kCompleted), completed) << shown;
    EXPECT_EQ(report.value("valid").toBool(), completed) << QJsonDocument(report).toJson().toStdString();
    if (completed) {
        EXPECT_EQ(sim.image(), bytes);
    } else {
        EXPECT_TRUE(d.iconShown());
    }
    EXPECT_TRUE(d.okEnabled());
    EXPECT_GE(report.value("restarts").toInt(), h.restarts) << QJsonDocument(report).toJson().toStdString();
    // "Invalid Packet" has the error look, but "OK" stays disabled while
    // the transfer runs.
    for (const Shown& s : d.trail())
        if (s.text == "Invalid Packet") {
            EXPECT_TRUE(s.icon);
            EXPECT_FALSE(s.okEnabled);
        }
}

INSTANTIATE_TEST_SUITE_P(
    Firmware, ApHabits,
    ::testing::Values(
        // The flash is erased before the first ACK; the repeated requests
        // wait in the socket meanwhile and are answered afterwards.
        Habit{"EraseWithinTheRequestsTime", {"--erase", "400"}, {kWait, kInProgress, kFlashing, kCompleted}},
        // The erase outlasts the 10 requests: the time-out shows, and the
        // late ACK of the request still starts the data (as it does on an
        // AP that answers late).
        Habit{"EraseLongerThanTheRequestsTime", {"--erase", "2500"},
              {kWait, kTimedOut, kInProgress, kFlashing, kCompleted}},
        // Every repeated request erases and starts over: the first block
        // waits for the last of them, within its own 10 sends ...
        Habit{"RestartOnEveryRequestWithinTheBlocksTime", {"--erase", "225", "--restart-on-wrq"},
              {kWait, kInProgress, kFlashing, kCompleted}, 1},
        // ... or not: the block is given up; its ACKs come later, while idle.
        Habit{"RestartOnEveryRequestBeyondTheBlocksTime", {"--erase", "675", "--restart-on-wrq"},
              {kWait, kInProgress, "Transfer failed ... ", "error state"}, 3},
        // Requests repeated while the ACKs are slow: the restarts come before the data.
        Habit{"RestartOnRequestsRepeatedWhileAcksAreSlow", {"--delay", "250", "--restart-on-wrq"},
              {kWait, kInProgress, kFlashing, kCompleted}, 1},
        // Still booting: the requests draw "port unreachable" until the port opens.
        Habit{"BootWithinTheRequestsTime", {"--boot", "600"}, {kWait, kInProgress, kFlashing, kCompleted}},
        Habit{"BootLongerThanTheRequestsTime", {"--boot", "3000"}, {kWait, kTimedOut}},
        // Every reply from another port: each is reported, and each drives the transfer.
        Habit{"RepliesFromAnotherPort", {"--other-port"},
              {kWait, kInvalid, kInProgress, kInvalid, kFlashing, kCompleted}},
        // The AP checks the image against the request's length and checksum.
        Habit{"VerifiedImage", {"--verify"}, {kWait, kInProgress, kFlashing, kCompleted}},
        Habit{"ImageCorruptedOnTheWay", {"--verify", "--corrupt", "2", "--error-code", "3"},
              {kWait, kInProgress, "Transfer failed: Error - 3"}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
