// Pictures of page 2 while the wizard waits for the AP to come back after
// its upgrade (an agent on loopback that stays on the old version; Stop
// ends the wait). Runs only when KAVO_SCREENSHOT_DIR names a folder, on a
// real display:
//   QT_QPA_PLATFORM=xcb DISPLAY=:58 KAVO_SCREENSHOT_DIR=out bin/wizard-screenshots --gtest_filter='InstallScreens*'
#include "tests/apps/tidewell/LoopbackAgent.h"

#include <QGroupBox>
#include <QScreen>
#include <QTimer>

namespace {

class InstallScreens : public ConfirmFixture {
protected:
    void SetUp() override
    {
        dir = qEnvironmentVariable("KAVO_SCREENSHOT_DIR");
        if (dir.isEmpty())
            GTEST_SKIP() << "KAVO_SCREENSHOT_DIR is not set";
        ConfirmFixture::SetUp();
    }
    QString dir;
};

TEST_F(InstallScreens, WaitingForTheAccessPointToRestart)
{
    setConfirmSeconds("60");
    form->listedVersion = "1.3.00";
    agent.answerWith([](int) { return std::optional<std::string>(kOld); });
    uploader(true);
    const std::string pkg = package("a1400.zip");
    bool saved = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!form->labProgress->text().endsWith(" 3 s") || !form->bbtnStop->isEnabled())
            return;
        watch.stop();
        form->repaint();
        QCoreApplication::processEvents();
        QTest::qWait(100);
        const QRect r = form->frameGeometry();
        saved = form->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).save(dir + "/page2_method1_waiting.png");
        QTest::mouseClick(form->bbtnStop, Qt::LeftButton);
    });
    watch.start(50);
    runDiskMethod(pkg, {Answer::Yes});
    EXPECT_TRUE(saved);
}

}  // namespace
