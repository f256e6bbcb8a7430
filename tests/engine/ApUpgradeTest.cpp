// One AP's upgrade in the engine, after an upload that ended elsewhere: the
// same table of ways the AP answers as the wizard's own test runs
// (tests/support/LoopbackAgent.h), against an agent on loopback; and the
// results table every front end reads its exit codes from.
#include "engine/upgrade/ApUpgrade.h"

#include "common/Registry.h"
#include "common/SettingsKey.h"
#include "engine/upgrade/Results.h"
#include "tests/support/LoopbackAgent.h"
#include "tests/support/RecordLine.h"
#include "tests/support/TestEnv.h"

#include <QEventLoop>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

namespace up = kavo::upgrade;

// Connects `finished` and arms a 30-second single shot before starting the upgrade, then returns
// whatever outcome holds when the loop ends. If the upgrade hangs, this still returns with that
// outcome instead of blocking the test.
up::ApOutcome runToEnd(up::ApUpgrade& upgrade, up::UploadEnd end)
{
    QEventLoop loop;
    QObject::connect(&upgrade, &up::ApUpgrade::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    // The timer is started just before uploadEnded, which receives it as the moment the upload
    // ended.
    QElapsedTimer ended;
    ended.start();
    upgrade.uploadEnded(end, ended);
    loop.exec();
    return upgrade.outcome();
}

// Each row of the shared confirmation table runs in a fresh isolated environment with its own
// loopback agent, so neither settings nor record lines carry over between rows.
TEST(ApUpgrade, TheConfirmationTableAsTheWizardHasIt)
{
    // The StillOld detail text is passed into the table too, so the rows and the check at the end
    // of the loop expect the same words.
    const std::string stillOld = std::string("The access point still runs firmware version 1.3.00.");
    for (const kavo::test::ConfirmCase& c : kavo::test::confirmCases(stillOld, tidewell::kNotBackText)) {
        SCOPED_TRACE(c.what);
        kavo::test::IsolatedEnv env;
        kavo::test::Agent agent;
        {
            // The scope closes the key before the upgrade reads the value back through
            // ConfiguredConfirmSeconds, so the row's seconds reach the engine the same way a
            // user's setting would.
            auto key =
                kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All, true);
            ASSERT_TRUE(key && key->writeString(tidewell::kConfirmSecondsValue, c.confirmSeconds));
        }
        const std::vector<const char*> answers = c.answers;
        // The n-th get is answered by answers[n-1], and every get past the list repeats the last
        // entry; a nullptr entry is a silence. With {nullptr, old}, get 1 is silent and gets 2, 3
        // and so on answer old.
        agent.answerWith([answers](int n) -> std::optional<std::string> {
            const char* a = answers[std::min<std::size_t>(std::size_t(n), answers.size()) - 1];
            return a ? std::optional<std::string>(a) : std::nullopt;
        });
        up::ApTarget target{"127.0.0.1", c.listed, c.listed.has_value()};
        // An unlisted address is asked over real SNMP with a 1000 ms wait. That get uses up the
        // agent's first answer, so the row's answers count it too.
        if (!c.listed) {
            // A typed address is asked once before the upload, as the wizard does.
            const snmp::SysDescrResult before = snmp::GetSysDescr("127.0.0.1", {agent.port(), 1000});
            target.answeredBefore = before.outcome == snmp::SysDescrResult::Answered;
            if (target.answeredBefore)
                target.before = before.version;
        }
        // The 64-character sha256 text must come back unchanged in the record line, and the
        // Counted signature must be written there as "counted".
        up::PackageFacts facts{"a1400.zip", "1400", std::string(64, 'c'), kavo::record::Signature::Counted, {}};
        up::UpgradeSettings settings;
        settings.confirmSeconds = tidewell::ConfiguredConfirmSeconds();
        settings.pollMs = 50;
        settings.get.port = agent.port();
        up::ApUpgrade upgrade(facts, target, settings);
        // Completed means the upload succeeded elsewhere, so only the confirmation against the
        // agent decides the result.
        const up::ApOutcome o = runToEnd(upgrade, up::UploadEnd::Completed);

        EXPECT_STREQ(up::resultName(o.result), c.result);
        // installed and judge take result and cause together, as every front end does, so a row
        // checks both what counts as installed and what counts as a failure.
        EXPECT_EQ(up::installed(o.result, o.cause), c.counts);
        EXPECT_EQ(up::judge(o.result, o.cause).failure, c.failure);
        EXPECT_EQ(o.before, c.before);
        EXPECT_EQ(o.after, c.after);
        // Only StillOld has an exact detail text to compare; other results are checked through the
        // record line below.
        if (o.result == up::Result::StillOld) {
            EXPECT_EQ(o.detail, stillOld);
        }
        // One record line, of the package's facts as the engine was given them.
        const QJsonObject line = kavo::test::lastRecordLine();
        EXPECT_EQ(line.value("result").toString().toStdString(), c.result);
        EXPECT_EQ(line.value("sha256").toString().toStdString(), facts.sha256);
        EXPECT_EQ(line.value("signature").toString(), "counted");
        EXPECT_EQ(line.value("detail").toString().toStdString(), o.detail);
    }
}

// An uploader that never ran sent nothing: no record line; one whose wait
// failed may have sent: a line, unconfirmed, a failure.
TEST(ApUpgrade, OnlyATryThatSentSomethingIsRecorded)
{
    kavo::test::IsolatedEnv env;
    up::PackageFacts facts{"a1400.zip", "1400", std::string(64, 'c'), kavo::record::Signature::None, {}};
    up::ApTarget target{"127.0.0.1", "1.3.00", true};
    {
        // Empty settings are enough here: neither ending gets as far as a confirmation that needs
        // the agent.
        up::ApUpgrade upgrade(facts, target, {});
        // UploaderNotRun sent nothing, so the result is UploadFailed and the outcome reports it as
        // not recorded.
        const up::ApOutcome o = runToEnd(upgrade, up::UploadEnd::UploaderNotRun);
        EXPECT_EQ(o.result, up::Result::UploadFailed);
        EXPECT_FALSE(o.recorded);
        EXPECT_TRUE(kavo::test::lastRecordLine().isEmpty());
    }
    {
        up::ApUpgrade upgrade(facts, target, {});
        // This block shares the first block's environment, which had no line, so the last record
        // line read here is the only one.
        const up::ApOutcome o = runToEnd(upgrade, up::UploadEnd::UploaderWaitFailed);
        EXPECT_EQ(o.result, up::Result::Unconfirmed);
        EXPECT_TRUE(up::judge(o.result, o.cause).failure);
        EXPECT_EQ(kavo::test::lastRecordLine().value("result").toString(), "unconfirmed");
    }
}

// Cause changes the verdict for the same result. NotAnAp gives 0 with None but 1 when Named.
// Unconfirmed is no failure with ConfirmationOff but a failure with NotAsked or WaitStopped.
// NotStarted after a failed canary exits 1 without being a failure itself.
TEST(Results, ExitCodesAndFailuresAsTheTableSays)
{
    using R = up::Result;
    using C = up::Cause;
    struct Row {
        R result;
        C cause;
        int exitCode;
        bool failure;
    } const rows[] = {
        {R::Confirmed, C::None, 0, false},         {R::UpToDate, C::None, 0, false},
        {R::Planned, C::None, 0, false},           {R::Unconfirmed, C::ConfirmationOff, 0, false},
        {R::NotAnAp, C::None, 0, false},           {R::NotAnAp, C::Named, 1, false},
        {R::NotFound, C::Named, 1, false},         {R::NotStarted, C::CanaryFailed, 1, false},
        {R::StillOld, C::None, 1, true},           {R::NotBack, C::None, 1, true},
        {R::UploadFailed, C::Transfer, 1, true},   {R::Unconfirmed, C::NotAsked, 1, true},
        {R::Unconfirmed, C::WaitStopped, 1, true}, {R::Refused, C::None, 3, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(up::resultName(r.result));
        EXPECT_EQ(up::judge(r.result, r.cause).exitCode, r.exitCode);
        EXPECT_EQ(up::judge(r.result, r.cause).failure, r.failure);
    }
    // runExitCode combines a whole run. An empty run and a run of only NotAnAp rows both give 1,
    // although a NotAnAp row alone gives 0. Adding a Confirmed gives 0. With NotFound (1) and
    // Refused (3), the run gives 3.
    EXPECT_EQ(up::runExitCode({}), 1);                                       // nothing found
    EXPECT_EQ(up::runExitCode({{R::NotAnAp, C::None}}), 1);                  // only other agents
    EXPECT_EQ(up::runExitCode({{R::Confirmed, C::None}, {R::NotAnAp, C::None}}), 0);
    EXPECT_EQ(up::runExitCode({{R::Unconfirmed, C::ConfirmationOff}}), 0);  // the user chose not to wait
    EXPECT_EQ(up::runExitCode({{R::Confirmed, C::None}, {R::NotFound, C::Named}}), 1);
    EXPECT_EQ(up::runExitCode({{R::NotFound, C::Named}, {R::Refused, C::None}}), 3);
}

}  // namespace
