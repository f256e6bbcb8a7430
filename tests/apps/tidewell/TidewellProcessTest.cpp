// The Tidewell program as a process: one wizard per user.
#include "common/PathText.h"
#include "apps/tidewell/Main.h"
#include "devtools/netlab/ProcessRunner.h"
#include "platform/SingleInstance.h"
#include "tests/support/TestEnv.h"
#include "tests/support/XSession.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#ifdef _WIN32
#include "common/Win32.h"

#include <QDir>
#include <QFileInfo>
#endif

namespace {

QString tidewellPath()
{
    return QString::fromStdString(kavo::test::binDir() + "/Tidewell" + kavo::platform::kExeSuffix);
}

// Starts of the wizard from a program folder of its own, below `root`,
// beside a stand-in discovery program that finds one AP; `more` is added
// to the environment.
class WizardStarts {
public:
    WizardStarts(const std::string& root, const std::map<QString, QString>& more)
        : m_folder(root + "/app"), m_env(QProcessEnvironment::systemEnvironment())
    {
        std::filesystem::create_directories(kavo::pathFromUtf8(m_folder));
        const std::string suffix = kavo::platform::kExeSuffix;
        std::filesystem::copy_file(kavo::pathFromUtf8(kavo::test::binDir() + "/aptable_writer" + suffix),
                                   kavo::pathFromUtf8(m_folder + "/Beaconry" + suffix));
        m_env.insert("KAVO_TEST_APIPADDRESS", "10.0.0.2");
        m_env.insert("KAVO_TEST_APVERSION", "1.3c");
        for (const auto& [name, value] : more)
            m_env.insert(name, value);
    }
    bool start(QProcess& p) const
    {
        p.setProcessEnvironment(m_env);
        p.setWorkingDirectory(QString::fromStdString(m_folder));
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(tidewellPath(), {});
        return p.waitForStarted(10000);
    }
    // A second start to its end: its exit code, -1 when it did not end.
    int secondStart() const
    {
        QProcess second;
        if (!start(second) || !second.waitForFinished(15000))
            return -1;
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

private:
    std::string m_folder;
    QProcessEnvironment m_env;
};

TEST(TidewellProcess, ASecondStartRaisesTheRunningWizardAndEndsWithZero)
{
    kavo::test::IsolatedEnv env;  // private store, TMPDIR and runtime folder, where the channel lives
#ifndef _WIN32
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif  // Windows has its windows platform only (under wine on the tests' display)
    const QString channel =
        kavo::platform::SingleInstance(QString::fromLatin1(tidewell::kMainCaption)).channelName();

    QProcess first;
    first.setWorkingDirectory(QString::fromStdString(kavo::test::binDir()));
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(tidewellPath(), {});
    ASSERT_TRUE(first.waitForStarted(10000));

    // Wait until the first wizard listens on its channel.
    QElapsedTimer clock;
    clock.start();
    bool listening = false;
    while (!listening && clock.elapsed() < 15000 && first.state() == QProcess::Running) {
        QLocalSocket probe;
        probe.connectToServer(channel);
        listening = probe.waitForConnected(200);
        if (!listening)
            QThread::msleep(20);
    }
    ASSERT_TRUE(listening) << "the first wizard never listened";

    auto second = kavo::test::runProgram(tidewellPath().toStdString(), {}, 15000, {}, kavo::test::binDir());
    EXPECT_FALSE(second.timedOut) << "the second start went on running";
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(first.state(), QProcess::Running) << "the first wizard goes on";

    // The first wizard answers a raise request once it has come forward.
    QLocalSocket socket;
    socket.connectToServer(channel);
    ASSERT_TRUE(socket.waitForConnected(3000));
    socket.write("raise\n");
    socket.flush();
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(3000))
        answer += socket.readAll();
    EXPECT_EQ(answer, "ok\n");
    socket.disconnectFromServer();

    first.kill();
    first.waitForFinished(5000);
}

// On a display with a window manager: the main window sits centred by its
// frame; a second start brings the minimised wizard back, normal and
// active, and with the AP list open, the AP list in front of it.
TEST(TidewellProcess, ASecondStartBringsTheMinimisedWizardBack)
{
    kavo::test::XSession x;
    if (!x.ready())
        GTEST_SKIP() << x.whyNot();
    kavo::test::IsolatedEnv env;
    const WizardStarts wizard(env.root(), {{"DISPLAY", QString::fromStdString(x.display())}, {"QT_QPA_PLATFORM", "xcb"}});
    QProcess first;
    ASSERT_TRUE(wizard.start(first));
    const unsigned long main = x.waitForWindow(tidewell::kMainCaption, 15000);
    ASSERT_NE(main, 0u);

    auto centred = [&] {
        const kavo::test::Rect f = x.frame(main), s = x.screen();
        return std::abs(2 * f.x + f.width - s.width) <= 1 && std::abs(2 * f.y + f.height - s.height) <= 1 &&
               f.height > 326;  // the frame is known: taller than the client area
    };
    EXPECT_TRUE(kavo::test::waitUntil(centred, 10000))
        << "frame at " << x.frame(main).x << "," << x.frame(main).y << " size " << x.frame(main).width << "x"
        << x.frame(main).height;

    // A request the window manager gets while it still maps a new window
    // may go unheard on a loaded machine: asked again until it is done.
    auto minimise = [&] {
        for (int attempt = 0; attempt < 3; ++attempt) {
            x.iconify(main);
            if (kavo::test::waitUntil([&] { return x.wmState(main) == 3; }, 5000))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(minimise());
    EXPECT_EQ(wizard.secondStart(), 0);
    EXPECT_TRUE(kavo::test::waitUntil(
        [&] { return x.wmState(main) == 1 && x.activeWindow() == main; }, 15000))
        << "state " << x.wmState(main) << ", active " << x.activeWindow() << ", main " << main;

    // Next on the first page opens the AP list.
    ASSERT_TRUE(x.key("alt+n"));
    const unsigned long list = x.waitForWindow("AP List", 10000);
    ASSERT_NE(list, 0u);
    ASSERT_TRUE(minimise());
    EXPECT_EQ(wizard.secondStart(), 0);
    EXPECT_TRUE(kavo::test::waitUntil(
        [&] {
            const auto order = x.stacking();
            const auto at = [&](unsigned long w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
            return x.wmState(main) == 1 && x.wmState(list) == 1 && x.activeWindow() == list && at(list) > at(main);
        },
        15000))
        << "main state " << x.wmState(main) << ", list state " << x.wmState(list) << ", active "
        << x.activeWindow() << ", list " << list;
    EXPECT_EQ(first.state(), QProcess::Running);

    first.kill();
    first.waitForFinished(5000);
}


#ifdef _WIN32
// The visible top-level window of a process with exactly this title; null when none.
HWND processWindow(qint64 pid, const char* title)
{
    struct Search {
        DWORD pid;
        std::wstring title;
        HWND found = nullptr;
    } search{static_cast<DWORD>(pid), QString::fromLatin1(title).toStdWString()};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            wchar_t text[128] = {};
            GetWindowTextW(w, text, 128);
            if (owner == s->pid && IsWindowVisible(w) && s->title == text) {
                s->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Whether `upper` lies above `lower` in the order of the top-level windows.
bool above(HWND upper, HWND lower)
{
    for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT)) {
        if (w == upper)
            return true;
        if (w == lower)
            return false;
    }
    return false;
}

// Alt+N on the keyboard, to the window in the foreground.
bool pressAltN()
{
    INPUT in[4] = {};
    const WORD keys[4] = {VK_MENU, 'N', 'N', VK_MENU};
    for (int i = 0; i < 4; ++i) {
        in[i].type = INPUT_KEYBOARD;
        in[i].ki.wVk = keys[i];
        in[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
    }
    return SendInput(4, in, sizeof(INPUT)) == 4;
}

// On Windows: a second start brings the minimised wizard back, restored and
// in the foreground, and with the AP list open, the AP list in front of it.
// Minimising and the foreground are asked of Windows as the taskbar would.
TEST(TidewellProcess, OnWindowsASecondStartBringsTheMinimisedWizardBack)
{
    kavo::test::IsolatedEnv env;
    // The stand-in discovery program finds the DLLs it needs in the build's
    // program folder.
    const QString path = QDir::toNativeSeparators(QFileInfo(QString::fromStdString(kavo::test::binDir())).absoluteFilePath()) +
                         ';' + QProcessEnvironment::systemEnvironment().value("PATH");
    const WizardStarts wizard(env.root(), {{"PATH", path}});
    auto minimise = [](HWND w) {
        ShowWindow(w, SW_MINIMIZE);
        return kavo::test::waitUntil([w] { return IsIconic(w) != FALSE; }, 5000);
    };
    QProcess first;
    ASSERT_TRUE(wizard.start(first));
    HWND main = nullptr;
    ASSERT_TRUE(kavo::test::waitUntil([&] { return (main = processWindow(first.processId(), tidewell::kMainCaption)); },
                                      15000));

    ASSERT_TRUE(minimise(main));
    EXPECT_EQ(wizard.secondStart(), 0);
    EXPECT_TRUE(kavo::test::waitUntil([&] { return !IsIconic(main) && GetForegroundWindow() == main; }, 15000))
        << "iconic " << IsIconic(main) << ", foreground " << GetForegroundWindow() << ", main " << main;

    // Next on the first page opens the AP list.
    ASSERT_TRUE(pressAltN());
    HWND list = nullptr;
    ASSERT_TRUE(kavo::test::waitUntil([&] { return (list = processWindow(first.processId(), "AP List")); }, 10000));
    ASSERT_TRUE(minimise(main));
    EXPECT_EQ(wizard.secondStart(), 0);
    EXPECT_TRUE(kavo::test::waitUntil(
        [&] {
            return !IsIconic(main) && IsWindowVisible(list) && GetForegroundWindow() == list && above(list, main);
        },
        15000))
        << "main iconic " << IsIconic(main) << ", list visible " << IsWindowVisible(list) << ", foreground "
        << GetForegroundWindow() << ", list " << list << ", list above main " << above(list, main);
    EXPECT_EQ(first.state(), QProcess::Running);

    first.kill();
    first.waitForFinished(5000);
}

// Pipe names are everyone's: a pipe of the wizard's name that another
// process made first (here one that holds no wizard's mutex) never silences
// the wizard. It starts, and asks nothing of that pipe.
TEST(TidewellProcess, OnWindowsAPipeTakenFirstBySomeoneElseDoesNotSilenceTheWizard)
{
    kavo::test::IsolatedEnv env;
    const QString path = QDir::toNativeSeparators(QFileInfo(QString::fromStdString(kavo::test::binDir())).absoluteFilePath()) +
                         ';' + QProcessEnvironment::systemEnvironment().value("PATH");
    const WizardStarts wizard(env.root(), {{"PATH", path}});
    QLocalServer squatter;
    ASSERT_TRUE(squatter.listen(kavo::platform::SingleInstance(QString::fromLatin1(tidewell::kMainCaption)).channelName()));

    QProcess first;
    ASSERT_TRUE(wizard.start(first));
    EXPECT_TRUE(kavo::test::waitUntil(
        [&] { return processWindow(first.processId(), tidewell::kMainCaption) || first.state() != QProcess::Running; },
        15000));
    EXPECT_TRUE(processWindow(first.processId(), tidewell::kMainCaption))
        << "the wizard ended with " << first.exitCode() << " instead of starting";
    EXPECT_FALSE(squatter.hasPendingConnections()) << "the wizard asked a pipe that is not a wizard's";

    first.kill();
    first.waitForFinished(5000);
}
#endif

}  // namespace
