// The fleet scheduler and the upload in-process that kavo-upgrade runs,
// against real peers on loopback: ap-sim's TFTP receiver as each AP's
// upload side and the loopback agent as its SNMP side. First the table of
// ways an AP answers after an upgrade (tests/support/LoopbackAgent.h), then
// the scheduler's rules: the canary, the limit of failures, stop, and the
// uploads at once.
#include "engine/upgrade/Fleet.h"

#include "common/Registry.h"
#include "common/SettingsKey.h"
#include "engine/snmp/SysDescrGet.h"
#include "engine/upgrade/Results.h"
#include "tests/support/ApSimTftp.h"
#include "tests/support/LoopbackAgent.h"
#include "tests/support/RecordLine.h"
#include "tests/support/TestEnv.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace up = kavo::upgrade;
using kavo::test::ApSimTftp;

constexpr int kGetMs = 300;  // each SNMP get's wait for an answer

// The 1.4.00 package with `image` as its firmware; its SHA-256 that of the image.
up::PackageFacts package(const std::string& image)
{
    const QByteArray bytes = QByteArray::fromStdString(image);
    return {"a1400.zip", "1400", QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString(),
            kavo::record::Signature::Counted, bytes};
}

// Short periods for loopback: the receiver answers at once.
up::UpgradeSettings settings(quint16 tftpPort, int getPort, int confirmSeconds)
{
    up::UpgradeSettings s;
    s.confirmSeconds = confirmSeconds;
    s.tftp.port = tftpPort;
    s.tftp.requestPeriodMs = 150;
    s.tftp.blockPeriodMs = 150;
    s.tftp.flashWaitMs = 100;
    s.pollMs = 50;
    s.get.port = getPort;
    s.get.timeoutMs = kGetMs;
    return s;
}

// Runs the fleet until its `finished` (at most `ms`); whether it came.
bool runToEnd(up::Fleet& fleet, int ms = 20000)
{
    QEventLoop loop;
    QObject::connect(&fleet, &up::Fleet::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    fleet.start();
    loop.exec();
    return fleet.isFinished();
}

// The lines of the user's record of upgrades.
std::vector<QJsonObject> recordLines()
{
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : QByteArray::fromStdString(kavo::test::readFile(kavo::record::recordFile())).split('\n'))
        if (!line.isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

std::string text(const QJsonValue& v) { return v.toString().toStdString(); }

// The agent answers the n-th get with answers[n-1] (nullptr: silent), then
// as the last one says.
void answerWith(kavo::test::Agent& agent, const std::vector<const char*>& answers)
{
    agent.answerWith([answers](int n) -> std::optional<std::string> {
        if (answers.empty())
            return std::nullopt;
        const char* a = answers[std::min<std::size_t>(std::size_t(n), answers.size()) - 1];
        return a ? std::optional<std::string>(a) : std::nullopt;
    });
}

// The same table as the wizard's and ApUpgrade's after an upload elsewhere,
// here with the upload in-process to a real receiver: a fleet of one, as
// kavo-upgrade runs it.
TEST(Fleet, TheConfirmationTableWithTheUploadInProcess)
{
    const std::string stillOld = "The access point still runs firmware version 1.3.00.";
    const std::string image = kavo::test::randomBytes(3000, 11);
    const up::PackageFacts facts = package(image);
    for (const kavo::test::ConfirmCase& c : kavo::test::confirmCases(stillOld, tidewell::kNotBackText)) {
        SCOPED_TRACE(c.what);
        kavo::test::IsolatedEnv env;
        {
            auto key =
                kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All, true);
            ASSERT_TRUE(key && key->writeString(tidewell::kConfirmSecondsValue, c.confirmSeconds));
        }
        kavo::test::Agent agent;
        answerWith(agent, c.answers);
        ApSimTftp ap;
        up::ApTarget target{"127.0.0.1", c.listed, c.listed.has_value()};
        if (!c.listed) {
            // kavo-upgrade asks an AP named by address once before the upload.
            const snmp::SysDescrResult before = snmp::GetSysDescr("127.0.0.1", {agent.port(), kGetMs});
            target.answeredBefore = before.outcome == snmp::SysDescrResult::Answered;
            if (target.answeredBefore)
                target.before = before.version;
        }
        up::Fleet fleet(facts, {target}, settings(ap.port(), agent.port(), tidewell::ConfiguredConfirmSeconds()),
                        {1, 1, 1});
        int ended = 0;
        QObject::connect(&fleet, &up::Fleet::apEnded, [&ended](std::size_t, const up::ApOutcome&) { ++ended; });
        ASSERT_TRUE(runToEnd(fleet));
        const up::ApOutcome& o = fleet.outcomes().at(0);

        EXPECT_EQ(ended, 1);
        EXPECT_STREQ(up::resultName(o.result), c.result);
        EXPECT_EQ(up::installed(o.result, o.cause), c.counts);
        EXPECT_EQ(up::judge(o.result, o.cause).failure, c.failure);
        EXPECT_EQ(o.before, c.before);
        EXPECT_EQ(o.after, c.after);
        if (o.result == up::Result::StillOld) {
            EXPECT_EQ(o.detail, stillOld);
        }
        // The AP received the package's image whole, once.
        const QJsonObject report = ap.report(true);
        EXPECT_TRUE(report.value("valid").toBool()) << QJsonDocument(report).toJson().toStdString();
        EXPECT_EQ(report.value("requests").toInt(), 1);
        EXPECT_EQ(ap.image(), image);
        // One record line, of the package's facts.
        const std::vector<QJsonObject> lines = recordLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(text(lines[0].value("address")), "127.0.0.1");
        EXPECT_EQ(text(lines[0].value("result")), c.result);
        EXPECT_EQ(text(lines[0].value("sha256")), facts.sha256);
        EXPECT_EQ(text(lines[0].value("signature")), "counted");
        EXPECT_EQ(lines[0].value("before").isNull(), !c.before.has_value());
        EXPECT_EQ(text(lines[0].value("before")), c.before.value_or(""));
        EXPECT_EQ(text(lines[0].value("after")), c.after.value_or(""));
        EXPECT_EQ(text(lines[0].value("detail")), o.detail);
    }
}

// The k-th target's loopback address: 127.0.0.1, .2, ...
std::string address(std::size_t k) { return "127.0.0." + std::to_string(k + 1); }

// One receiver per target, all on one port (a fleet has one TFTP port),
// each on its own loopback address; the targets listed on 1.3.00.
class Receivers {
public:
    explicit Receivers(std::size_t n, const QStringList& options = {})
    {
        for (std::size_t k = 0; k < n; ++k) {
            QStringList o = options;
            o << "--address" << QString::fromStdString(address(k));
            if (k > 0)
                o << "--port" << QString::number(port());
            m_aps.push_back(std::make_unique<ApSimTftp>(o));
            m_targets.push_back({address(k), "1.3.00", true});
        }
    }
    quint16 port() const { return m_aps.front()->port(); }
    const std::vector<up::ApTarget>& targets() const { return m_targets; }
    ApSimTftp& operator[](std::size_t k) { return *m_aps.at(k); }
    // The write requests that reached AP k (its report; the receiver ends).
    int requests(std::size_t k) { return m_aps.at(k)->report(true).value("requests").toInt(); }

private:
    std::vector<std::unique_ptr<ApSimTftp>> m_aps;
    std::vector<up::ApTarget> m_targets;
};

// The scheduler's rules, each target an AP of its own on loopback.
class FleetRules : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef _WIN32
        GTEST_SKIP() << "the targets are told apart by their loopback address (127.0.0.2, ...) on one port; under "
                        "wine a socket bound to 127.0.0.x binds the any address, so a second receiver finds the "
                        "port taken";
#endif
    }
    kavo::test::IsolatedEnv env;
    const std::string image = kavo::test::randomBytes(3000, 5);
};

// The canary runs alone; only when it did not fail (judge's failure) do the
// rest start. A canary that failed leaves them not-started, "a canary
// failed", with nothing sent to them, whether or not the limit of failures
// was reached with it.
TEST_F(FleetRules, TheCanaryDecidesWhetherTheRestStart)
{
    struct Case {
        const char* what;
        int confirmSeconds;
        int maxFailures;
        std::vector<const char*> answers;  // the canary's agent
        up::Result canary;
        up::Cause canaryCause;
        up::Result rest;
        up::Cause restCause;
    } const cases[] = {
        {"back on the old version, the limit reached with it", 2, 1, {nullptr, kavo::test::kOld},
         up::Result::StillOld, up::Cause::None, up::Result::NotStarted, up::Cause::CanaryFailed},
        {"back on the old version, failures to spare", 2, 3, {nullptr, kavo::test::kOld}, up::Result::StillOld,
         up::Cause::None, up::Result::NotStarted, up::Cause::CanaryFailed},
        {"unconfirmed, the confirmation turned off", 0, 1, {}, up::Result::Unconfirmed, up::Cause::ConfirmationOff,
         up::Result::Unconfirmed, up::Cause::ConfirmationOff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kavo::test::IsolatedEnv caseEnv;
        kavo::test::Agent agent;  // the canary's, on 127.0.0.1
        answerWith(agent, c.answers);
        Receivers aps(3);
        up::Fleet fleet(package(image), aps.targets(), settings(aps.port(), agent.port(), c.confirmSeconds),
                        {4, 1, c.maxFailures});
        bool canaryEnded = false;
        QObject::connect(&fleet, &up::Fleet::apEnded, [&](std::size_t i, const up::ApOutcome&) {
            canaryEnded = canaryEnded || i == 0;
        });
        QObject::connect(&fleet, &up::Fleet::apStarted, [&](std::size_t i) {
            EXPECT_TRUE(i == 0 || canaryEnded) << "AP " << i << " started while the canary ran";
        });
        ASSERT_TRUE(runToEnd(fleet));

        EXPECT_EQ(fleet.outcomes()[0].result, c.canary);
        EXPECT_EQ(fleet.outcomes()[0].cause, c.canaryCause);
        const bool restRan = c.rest != up::Result::NotStarted;
        for (std::size_t k = 1; k < 3; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(fleet.outcomes()[k].result, c.rest);
            EXPECT_EQ(fleet.outcomes()[k].cause, c.restCause);
            EXPECT_EQ(aps.requests(k), restRan ? 1 : 0);
        }
        EXPECT_EQ(recordLines().size(), restRan ? 3u : 1u);
    }
}

// With --max-failures 1 the first failed upload (the AP answers the write
// request with ERROR) is the last: the second AP, which would fail the same
// way, is never sent anything.
TEST_F(FleetRules, NoNewUploadAfterTheLimitOfFailures)
{
    Receivers aps(2, {"--error-on", "wrq"});
    up::Fleet fleet(package(image), aps.targets(), settings(aps.port(), 0, 2), {1, 0, 1});
    ASSERT_TRUE(runToEnd(fleet));

    const up::ApOutcome& first = fleet.outcomes()[0];
    EXPECT_EQ(first.result, up::Result::UploadFailed);
    EXPECT_EQ(first.cause, up::Cause::Transfer);
    ASSERT_TRUE(first.transfer);
    EXPECT_EQ(first.transfer->result, flashpost::Result::Refused);
    EXPECT_EQ(fleet.outcomes()[1].result, up::Result::NotStarted);
    EXPECT_EQ(fleet.outcomes()[1].cause, up::Cause::FailureLimit);
    EXPECT_EQ(aps.requests(0), 1);
    EXPECT_EQ(aps.requests(1), 0);
    EXPECT_EQ(recordLines().size(), 1u);
}

// stop() while an upload runs: that AP is uploaded, confirmed and recorded
// as it would have been; the others are not-started, "stopped", with
// nothing sent; `finished` only after the running one ended.
TEST_F(FleetRules, StopLetsTheRunningUploadFinishAndStartsNoOther)
{
    const std::string big = kavo::test::randomBytes(40000, 6);  // 79 blocks: the stop comes amid them
    kavo::test::Agent agent;  // the first AP's, back on the new version at once
    answerWith(agent, {kavo::test::kNew});
    Receivers aps(3);
    up::Fleet fleet(package(big), aps.targets(), settings(aps.port(), agent.port(), 5), {1, 0, 5});
    std::optional<up::ApUpgrade::Phase> phaseAtStop;
    QObject::connect(&fleet, &up::Fleet::apProgress, [&](std::size_t i, int percent) {
        if (fleet.stopAsked() || percent <= 0 || percent >= 100)
            return;
        phaseAtStop = fleet.running(i) ? std::optional(fleet.running(i)->phase()) : std::nullopt;
        fleet.stop();
    });
    bool firstEnded = false;
    QObject::connect(&fleet, &up::Fleet::apEnded,
                     [&](std::size_t i, const up::ApOutcome&) { firstEnded = firstEnded || i == 0; });
    QObject::connect(&fleet, &up::Fleet::finished, [&] { EXPECT_TRUE(firstEnded) << "finished before AP 0 ended"; });
    ASSERT_TRUE(runToEnd(fleet));

    EXPECT_EQ(phaseAtStop, up::ApUpgrade::Phase::Uploading);
    EXPECT_EQ(fleet.outcomes()[0].result, up::Result::Confirmed);
    EXPECT_EQ(fleet.outcomes()[0].after, "1.4.00");
    EXPECT_TRUE(aps[0].report(true).value("valid").toBool());
    EXPECT_EQ(aps[0].image(), big);
    for (std::size_t k = 1; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(fleet.outcomes()[k].result, up::Result::NotStarted);
        EXPECT_EQ(fleet.outcomes()[k].cause, up::Cause::Stopped);
        EXPECT_EQ(aps.requests(k), 0);
    }
    const std::vector<QJsonObject> lines = recordLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(text(lines[0].value("result")), "confirmed");
}

// Never more than `parallel` uploads at once, and that many when there is
// work for them; every AP gets its image.
TEST_F(FleetRules, AtMostParallelRunAtOnce)
{
    constexpr std::size_t kAps = 5;
    Receivers aps(kAps);
    up::Fleet fleet(package(image), aps.targets(), settings(aps.port(), 0, 0), {2, 0, 1});
    std::set<std::size_t> running;
    std::size_t most = 0;
    QObject::connect(&fleet, &up::Fleet::apStarted, [&](std::size_t i) {
        running.insert(i);
        most = std::max(most, running.size());
    });
    QObject::connect(&fleet, &up::Fleet::apEnded, [&](std::size_t i, const up::ApOutcome&) {
        EXPECT_EQ(running.erase(i), 1u) << "AP " << i << " ended without having started";
    });
    ASSERT_TRUE(runToEnd(fleet));

    EXPECT_EQ(most, 2u);
    EXPECT_TRUE(running.empty());
    for (std::size_t k = 0; k < kAps; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(fleet.outcomes()[k].result, up::Result::Unconfirmed);
        EXPECT_EQ(fleet.outcomes()[k].cause, up::Cause::ConfirmationOff);
        EXPECT_TRUE(aps[k].report(true).value("valid").toBool());
        EXPECT_EQ(aps[k].image(), image);
    }
    EXPECT_EQ(recordLines().size(), kAps);
}

}  // namespace
