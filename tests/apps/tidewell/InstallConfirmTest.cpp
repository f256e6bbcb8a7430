// After a completed upload the wizard asks the AP until it is back on the
// package's version: what page 2, the settings key, the messages and the
// record of upgrades show for each way the AP answers, against an agent on
// loopback that answers each get as the test says.
#include "tests/apps/tidewell/InstallFixture.h"

#include "engine/upgrade/Confirmation.h"
#include "tests/apps/tidewell/LoopbackAgent.h"

#include <QCryptographicHash>
#include <QGroupBox>
#include <QTimer>

namespace {

class InstallConfirm : public ConfirmFixture {};

// Each way the AP may answer after the upload, from the search's list or
// at a typed address (asked once just before the upload).
TEST_F(InstallConfirm, TheUpgradeCountsOnlyWhenTheApIsBackOnThePackagesVersion)
{
    const std::string stillOld = QString(tw::kStillOldText).replace("%s", "1.3.00").toStdString();
    // The engine's tests run the same table (tests/engine/ApUpgradeTest.cpp).
    using Case = kavo::test::ConfirmCase;
    const std::vector<Case> cases = kavo::test::confirmCases(stillOld, tw::kNotBackText);
    uploader(true);
    const std::string pkg = package("a1400.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        fs::remove(kavo::pathFromUtf8(kavo::record::recordFile()));
        if (auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All,
                                               true))
            key->deleteValue(kavo::settings::kLastUpdateVersion);
        setConfirmSeconds(c.confirmSeconds);
        form->listedVersion = c.listed;
        const std::vector<const char*> answers = c.answers;
        agent.answerWith([answers](int n) -> std::optional<std::string> {
            const char* a = answers[std::min<std::size_t>(std::size_t(n), answers.size()) - 1];
            return a ? std::optional<std::string>(a) : std::nullopt;
        });
        MessageBox::clearShown();
        runDiskMethod(pkg, {Answer::Yes});

        expectFinished(c.counts);
        EXPECT_EQ(value(kavo::settings::kLastUpdateVersion), c.counts ? std::optional<std::string>("1400") : std::nullopt);
        std::vector<std::string> expected = {consentText()};
        expected.insert(expected.end(), c.messages.begin(), c.messages.end());
        EXPECT_EQ(texts(), expected);
        if (MessageBox::shown().size() > 1) {
            EXPECT_EQ(MessageBox::shown()[1].caption, tw::ApplicationTitle());
        }
        // The clean-up as on every ending.
        EXPECT_FALSE(exists(temp + "APfirmware.txt"));
        EXPECT_FALSE(exists(temp + "a1400"));

        const QJsonObject line = lastRecord();
        EXPECT_EQ(line.value("result").toString().toStdString(), c.result);
        EXPECT_EQ(line.value("address").toString(), "127.0.0.1");
        EXPECT_EQ(line.value("package").toString(), "a1400.zip");
        EXPECT_EQ(line.value("sha256").toString().toStdString(),
                  QCryptographicHash::hash(QByteArray::fromStdString(readFile(pkg)), QCryptographicHash::Sha256)
                      .toHex()
                      .toStdString());
        EXPECT_EQ(line.value("signature").toString(), "none");
        const auto text = [&](const char* name) -> std::optional<std::string> {
            const QJsonValue v = line.value(name);
            return v.isString() ? std::optional<std::string>(v.toString().toStdString()) : std::nullopt;
        };
        EXPECT_EQ(text("before"), c.before);
        EXPECT_EQ(text("after"), c.after);
        // The progress box is as it was before the wait.
        EXPECT_FALSE(form->GroupBox1->isVisible());
        EXPECT_FALSE(form->bbtnStop->isEnabled());
    }
}

// While it waits, page 2 says so with the seconds since the upload ended
// and the busy dot at the result row; Stop ends the wait: the cross, no
// version, the record says unconfirmed, the clean-up as ever.
TEST_F(InstallConfirm, StopEndsTheWaitWithoutTheVersion)
{
    setConfirmSeconds("60");
    form->listedVersion = "1.3.00";
    agent.answerWith([](int) { return std::optional<std::string>(kOld); });
    uploader(true);
    const std::string pkg = package("a1400.zip");
    QString seen;
    bool dotAtResultRow = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        seen = form->labProgress->text();
        dotAtResultRow = form->imgDot->isVisible() && form->imgDot->y() == TFormMain::RowLabelTop(2);
        if (seen.endsWith(" 1 s") && form->bbtnStop->isEnabled() && form->GroupBox1->isVisible())
            QTest::mouseClick(form->bbtnStop, Qt::LeftButton);
    });
    watch.start(20);
    runDiskMethod(pkg, {Answer::Yes});
    watch.stop();

    EXPECT_EQ(seen.toStdString(), "Waiting for the access point to restart... 1 s");
    EXPECT_TRUE(dotAtResultRow);
    expectFinished(false);
    EXPECT_FALSE(value(kavo::settings::kLastUpdateVersion));
    EXPECT_EQ(texts(), std::vector<std::string>{consentText()});
    EXPECT_EQ(recordedResult(), "unconfirmed");
    EXPECT_FALSE(exists(temp + "APfirmware.txt"));
    EXPECT_FALSE(exists(temp + "a1400"));
    EXPECT_FALSE(form->GroupBox1->isVisible());
}

// Cancel during the wait leaves the wizard: no version, the record says
// unconfirmed, and nothing of the package is left behind.
TEST_F(InstallConfirm, CancelDuringTheWaitLeavesWithoutTheVersion)
{
    setConfirmSeconds("60");
    form->listedVersion = "1.3.00";
    agent.answerWith([](int) { return std::optional<std::string>(kOld); });
    uploader(true);
    const std::string pkg = package("a1400.zip");
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (form->bbtnStop->isEnabled() && agent.gets() >= 2)
            QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
    });
    watch.start(20);
    runDiskMethod(pkg, {Answer::Yes});
    watch.stop();

    EXPECT_TRUE(form->Ending());
    EXPECT_FALSE(value(kavo::settings::kLastUpdateVersion));
    EXPECT_EQ(recordedResult(), "unconfirmed");
    EXPECT_FALSE(exists(temp + "APfirmware.txt"));
    EXPECT_FALSE(exists(temp + "a1400"));
}

TEST_F(InstallConfirm, TheLimitIsTheMachinesValueBeforeTheUsers)
{
    struct Case {
        const char* machine;  // nullptr: none
        const char* user;
        int seconds;
    } cases[] = {
        {nullptr, nullptr, tw::kDefaultConfirmSeconds},
        {nullptr, "30", 30},
        {"0", "30", 0},
        {"45", "30", 45},
        {"soon", "30", 30},  // a value that is no number counts as none
        {"-5", nullptr, tw::kDefaultConfirmSeconds},
        {"1234567", nullptr, tw::kDefaultConfirmSeconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.machine ? c.machine : "-") + " " + (c.user ? c.user : "-"));
#ifdef _WIN32
        auto machine = kavo::RegistryKey::open(kavo::Hive::LocalMachine, kavo::settings::kKeyPath, kavo::Access::All,
                                               true);
#else
        auto machine = kavo::RegistryKey::openStore(env.machineStore(), kavo::settings::kKeyPath, kavo::Access::All,
                                                    true, false);
#endif
        ASSERT_TRUE(machine);
        if (c.machine)
            ASSERT_TRUE(machine->writeString(tw::kConfirmSecondsValue, c.machine));
        else
            machine->deleteValue(tw::kConfirmSecondsValue);
        machine.reset();
        auto user = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All, true);
        ASSERT_TRUE(user);
        if (c.user)
            ASSERT_TRUE(user->writeString(tw::kConfirmSecondsValue, c.user));
        else
            user->deleteValue(tw::kConfirmSecondsValue);
        user.reset();
        EXPECT_EQ(tw::ConfiguredConfirmSeconds(), c.seconds);
    }
#ifdef _WIN32
    // The machine's key is the prefix's own: nothing is left for other tests.
    if (auto machine = kavo::RegistryKey::open(kavo::Hive::LocalMachine, kavo::settings::kKeyPath, kavo::Access::All,
                                               false))
        machine->deleteValue(tw::kConfirmSecondsValue);
#endif
}

}  // namespace

namespace {

// A record that cannot be written turns no success into a failure: the
// log says so.
// The limit counts from Flashpost's end, not its start: a user who leaves
// its "Transfer Completed" open longer than the limit still gets the wait.
TEST_F(InstallConfirm, TheLimitCountsFromFlashpostsEnd)
{
    setConfirmSeconds("2");
    form->listedVersion = "1.3.00";
    agent.answerWith([](int n) -> std::optional<std::string> {
        if (n == 2)
            return std::nullopt;  // restarting
        return std::string(n == 1 ? kOld : kNew);
    });
    standIn("app/Flashpost", step({"lastupdate", "1"}) + step({"sleep", "2500"}));
    runDiskMethod(package("a1400.zip"), {Answer::Yes});
    expectFinished(true);
    EXPECT_EQ(recordedResult(), "confirmed");
    EXPECT_GE(lastRecord().value("seconds").toDouble(), 2.5) << "the attempt's seconds count from Flashpost's start";
}

TEST_F(InstallConfirm, ARecordThatCannotBeWrittenChangesNoResult)
{
    // A folder where the record's file would be written. (The data folder
    // itself must be there: the package-work lock lies in it, and a lock
    // that cannot be made keeps the wizard on page 1.)
    fs::create_directories(kavo::pathFromUtf8(kavo::record::recordFile()));
    form->listedVersion = "1.3.00";
    agent.answerWith([](int) { return std::optional<std::string>(kNew); });
    uploader(true);
    InstallLog log;
    runDiskMethod(package("a1400.zip"), {Answer::Yes});

    expectFinished(true);
    EXPECT_EQ(value(kavo::settings::kLastUpdateVersion), "1400");
    EXPECT_EQ(texts(), std::vector<std::string>{consentText()});
    ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.lines()[0].starts_with("The record of upgrades was not written:")) << log.lines()[0];
}

}  // namespace
