// The wizard waits for its helper programs with its event loop running: the
// desktop never takes it for hung, a second start reaches it, it takes no
// input meanwhile, and while Flashpost writes the firmware it refuses to
// close (and the session to end) and says why. Outside the flash closing
// ends the wizard as ever, at once.
#include "common/PathText.h"
#include "apps/tidewell/Aplist.h"
#include "tests/apps/tidewell/AplistTestSupport.h"
#include "apps/tidewell/Application.h"
#include "apps/tidewell/BitBtn.h"
#include "tests/support/FakeServices.h"
#include "platform/ui/FileDialog.h"
#include "apps/tidewell/FlashInProgress.h"
#include "apps/tidewell/Main.h"
#include "platform/ui/MessageBox.h"
#include "tests/support/PackageMaker.h"
#include "common/Registry.h"
#include "common/SettingsKey.h"
#include "platform/SingleInstance.h"
#include "tests/support/TestEnv.h"
#include "tests/apps/tidewell/WizardWindows.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#ifdef _WIN32
#include "common/Win32.h"
#else
#include <csignal>
#include <sys/wait.h>
#endif

namespace {

namespace fs = std::filesystem;
namespace tw = tidewell;
using kavo::ui::Answer;
using kavo::ui::FileDialog;
using kavo::ui::Icon;
using kavo::ui::MessageBox;
using namespace std::chrono_literals;

const std::string kFirmware = "firmware image of the AP";

class WaitForm : public TFormMain {
public:
    void ConnectToUpdateServer() override {}
    void DisconnectFromServer() override {}
    void SelectLanguage() override {}
    // The real AP search when asked; else a typed address.
    bool RunApSearch() override
    {
        if (realSearch)
            return TFormMain::RunApSearch();
        CurApVersion = "0";
        return true;
    }
    bool realSearch = false;
};

#ifdef _WIN32
// Sends `message` to `window` as the desktop and other programs do, from a
// thread of their own, with a time limit of one second: whether it was
// answered, and the answer.
struct Sent {
    bool answered = false;
    DWORD_PTR result = 0;
};
Sent send(HWND window, UINT message, WPARAM w, LPARAM l)
{
    Sent sent;
    sent.answered = SendMessageTimeoutW(window, message, w, l, SMTO_NORMAL, 1000, &sent.result) != 0;
    return sent;
}
#endif

// Tells whether a wait for a program is in progress, whichever wait the
// wizard uses.
struct Fake : kavo::platform::FakeServices {
    using WaitResult = kavo::platform::WaitResult;
    bool waiting = false;
    WaitResult waitForProgram(kavo::platform::ChildProcess& child, int timeoutMs, int* exitCode) override
    {
        waiting = true;
        const WaitResult r = FakeServices::waitForProgram(child, timeoutMs, exitCode);
        waiting = false;
        return r;
    }
    WaitResult waitForProgramWithEvents(kavo::platform::ChildProcess& child, int timeoutMs, int* exitCode) override
    {
        waiting = true;
        const WaitResult r = FakeServices::waitForProgramWithEvents(child, timeoutMs, exitCode);
        waiting = false;
        return r;
    }
};

class HelperWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        appDir = env.root() + "/app";
        fs::create_directories(kavo::pathFromUtf8(appDir + "/Update"));
        fake.current = appDir;
        fake.version = kavo::platform::OsVersion{};
        fake.onStartProgram = [this](const std::string& path) {
            auto child = fake.real.startProgram(path);
            if (child)
                pid = child->id();
            return child;
        };
        // What the test does while the wizard waits runs from the wait's own
        // event loop (a blocking wait would run it only afterwards), once
        // `ready` says so; the test's side never runs a loop of its own.
        fake.beforeWait = [this](int) {
            if (beforeLoop)
                beforeLoop();
            auto* poll = new QTimer(form.get());
            QObject::connect(poll, &QTimer::timeout, form.get(), [this, poll] {
                if (ready && !ready())
                    return;
                poll->deleteLater();
                poll->stop();
                ranDuringWait = fake.waiting;
                if (duringWait)
                    duringWait();
                // Lets a waiting stand-in end.
                QFile file(QString::fromStdString(go));
                if (file.open(QIODevice::WriteOnly))
                    file.write("go");
            });
            poll->start(5);
        };
        MessageBox::clearShown();
        FileDialog::clearShown();
        form.create();
        form->show();
    }
    void TearDown() override
    {
        form.reset();
        endProgram();
    }

    // A stand-in Flashpost that ends once the test has acted, after
    // reporting a completed upload.
    void uploader()
    {
        const std::string program = appDir + "/Flashpost" + kavo::platform::kExeSuffix;
        kavo::test::placeProgram("install_standin", program);
        env.writeFile("app/Flashpost.steps", "waitfor\t" + go + "\nlastupdate\t1\n");
    }
    std::string package()
    {
        const std::string path = env.root() + "/pkgs/a1400.zip";
        fs::create_directories(kavo::pathFromUtf8(env.root() + "/pkgs"));
        pkgtest::writeZip(path, {pkgtest::file("APfirmware.txt", pkgtest::listLine("a1400\\fw.bin", kFirmware)),
                                 pkgtest::file("fw.bin", kFirmware)});
        return path;
    }
    void runDiskMethod(const std::string& path)
    {
        form->cbMethod->setCurrentIndex(tw::MethodDisk);
        FileDialog::setNextFileName(QString::fromUtf8(path));
        MessageBox::setNextAnswer(Answer::Yes);  // the consent
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
    }
    std::vector<QString> texts() const
    {
        std::vector<QString> out;
        for (const auto& m : MessageBox::shown())
            out.push_back(m.text);
        return out;
    }
    // Ends a stand-in that is still running (the discovery program that
    // never ends).
    void endProgram()
    {
        if (pid <= 0)
            return;
#ifdef _WIN32
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 3000);
            CloseHandle(process);
        }
#else
        ::kill(static_cast<pid_t>(pid), SIGTERM);
#endif
        pid = 0;
    }

    kavo::test::IsolatedEnv env;
    Fake fake;
    kavo::platform::ScopedServices scoped{fake};
    std::string appDir;
    std::string go = env.root() + "/go";
    std::int64_t pid = 0;
    bool ranDuringWait = false;
    std::function<void()> beforeLoop;   // just before the wait begins
    std::function<bool()> ready;        // whether duringWait may run yet
    std::function<void()> duringWait;
    WizardWindows<WaitForm> form;
};

// While Flashpost runs: the window answers, input is dropped, closing is
// refused with the reason, and the upgrade then ends as usual.
TEST_F(HelperWait, DuringTheFlashTheWindowAnswersTakesNoInputAndRefusesToClose)
{
    uploader();
    bool minimised = false, closed = true, cancelled = true;
    std::size_t messagesBeforeInput = 0;
#ifdef _WIN32
    // Another program pings the window, then a log-off asks it, while only
    // the wait's loop can answer.
    Sent ping, endSession;
    std::thread other;
    std::atomic<bool> asked{false};
    beforeLoop = [&] {
        const HWND window = reinterpret_cast<HWND>(form->winId());
        other = std::thread([&, window] {
            ping = send(window, WM_NULL, 0, 0);
            endSession = send(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
            send(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);  // the log-off did not happen
            asked = true;
        });
    };
    ready = [&] { return asked.load(); };
#endif
    duringWait = [&] {
        minimised = form->isMinimized();
#ifdef _WIN32
        other.join();
#endif
        closed = form->close();
        // Cancel and Esc would leave the page and close the window.
        messagesBeforeInput = MessageBox::shown().size();
        QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
        QTest::keyClick(form.get(), Qt::Key_Escape);
        cancelled = MessageBox::shown().size() != messagesBeforeInput ||
                    form->PageControl1->currentWidget() != form->TabSheet2;
    };
    runDiskMethod(package());
#ifdef _WIN32
    if (other.joinable())
        other.join();
#endif

    EXPECT_TRUE(ranDuringWait) << "the event loop did not run while the wizard waited for Flashpost";
    EXPECT_TRUE(minimised);
#ifdef _WIN32
    EXPECT_TRUE(ping.answered) << "WM_NULL went unanswered for a second: Windows calls the wizard Not Responding";
    EXPECT_TRUE(endSession.answered);
    EXPECT_EQ(endSession.result, 0u) << "the log-off was not refused during the flash";
#endif
    EXPECT_FALSE(closed);
    EXPECT_FALSE(cancelled) << "input reached the window during the flash";
    EXPECT_FALSE(form->Ending());
    const std::vector<QString> expected = {QString::fromLatin1(tw::kConsentText),
                                           QString::fromLatin1(tw::kFlashInProgressText)};
    EXPECT_EQ(texts(), expected);
    if (MessageBox::shown().size() == 2) {
        EXPECT_EQ(MessageBox::shown()[1].caption, tw::ApplicationTitle());
        EXPECT_EQ(MessageBox::shown()[1].icon, Icon::Warning);
    }
    // The upgrade then ends as always, and the window may close again.
    EXPECT_TRUE(form->imgT2->isVisible());
    EXPECT_TRUE(form->BitBtn4->isVisible());
    EXPECT_FALSE(form->isMinimized());
    EXPECT_TRUE(form->close());
}

// While the discovery program runs: a second start reaches the wizard, and
// closing the window ends the wizard at once, with no AP list after it.
TEST_F(HelperWait, DuringTheSearchASecondStartIsAnsweredAndClosingEndsTheWizardAtOnce)
{
    kavo::test::placeProgram("never_ending", appDir + "/Beaconry" + kavo::platform::kExeSuffix);
    form->realSearch = true;
    kavo::platform::SingleInstance instance(QStringLiteral("HelperWait ") + QString::fromStdString(env.root()));
    ASSERT_TRUE(instance.listen());
    bool raised = false;
    QObject::connect(&instance, &kavo::platform::SingleInstance::raiseRequested, form.get(), [&] { raised = true; });
    duringWait = [&] {
        std::thread second([&] {
            kavo::platform::SingleInstance again(QStringLiteral("HelperWait ") + QString::fromStdString(env.root()));
            again.signalRunning(2000);
        });
        (void)QTest::qWaitFor([&] { return raised; }, 3000);
        second.join();
        form->close();
    };
    aplist_test::WhenShown probe(*FormAPList, nullptr);
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(ranDuringWait);
    EXPECT_TRUE(raised) << "the second start did not reach the wizard during the wait";
    EXPECT_TRUE(form->Ending());
    EXPECT_FALSE(form->isVisible());
    EXPECT_LT(waited, 3500ms) << "the closed wizard went on waiting for the discovery program";
    QTest::qWait(50);
    EXPECT_FALSE(probe.shown) << "the AP list came after the window was closed";
    EXPECT_TRUE(MessageBox::shown().empty());
}

}  // namespace
