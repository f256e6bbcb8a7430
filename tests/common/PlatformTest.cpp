#include "tests/support/FakeServices.h"
#include "platform/Platform.h"
#include "platform/Protection.h"
#include "platform/SingleInstance.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <ios>
#include <cstring>
#include <fstream>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

using namespace kavo;
using namespace std::chrono;

namespace {

std::string script(test::IsolatedEnv& env, const std::string& name, const std::string& body)
{
    std::string path = env.writeFile(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(Platform, TempFolderEndsWithASeparator)
{
    test::IsolatedEnv env;
    EXPECT_EQ(platform::tempFolder(), env.tempFolder());
    ::unsetenv("TMPDIR");
    // /tmp is everyone's: a folder of this user's below it.
    const std::string own = "/tmp/kavo-" + std::to_string(::geteuid()) + "/";
    EXPECT_EQ(platform::tempFolder(), own);
}

// A temporary folder that others may write to is not used directly: the
// wizard and Flashpost agree on a private folder below it, and refuse one
// that someone else made or that is a link.
TEST(Platform, ASharedTemporaryFolderGivesAPrivateOneBelowIt)
{
    test::IsolatedEnv env;
    const std::string shared = env.root() + "/shared/";
    std::filesystem::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    ::setenv("TMPDIR", shared.c_str(), 1);
    const std::string own = shared + "kavo-" + std::to_string(::geteuid());
    EXPECT_EQ(platform::tempFolder(), own + "/");
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Made private again when it was opened up.
    ::chmod(own.c_str(), 0777);
    EXPECT_EQ(platform::tempFolder(), own + "/");
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Group-writable counts as shared too; a private one is used as it is.
    ::chmod(shared.c_str(), 01770);
    EXPECT_EQ(platform::tempFolder(), own + "/");
    ::chmod(shared.c_str(), 0700);
    EXPECT_EQ(platform::tempFolder(), shared);
    // Shared without the sticky bit, anyone could rename our folder away
    // and put their own in its place: no temporary folder at all.
    for (mode_t mode : {0777, 0770}) {
        ::chmod(shared.c_str(), mode);
        EXPECT_EQ(platform::tempFolder(), "") << std::oct << mode;
    }
    ::chmod(shared.c_str(), 01777);

    // A link planted in its place is refused, whatever it points to.
    std::filesystem::remove(own);
    std::filesystem::create_directories(env.root() + "/elsewhere");
    std::filesystem::create_directory_symlink(env.root() + "/elsewhere", own);
    EXPECT_EQ(platform::tempFolder(), "");
    std::filesystem::remove(own);
    // So is a file, and a folder someone else owns.
    env.writeFile("shared/kavo-" + std::to_string(::geteuid()), "x");
    EXPECT_EQ(platform::tempFolder(), "");
    std::filesystem::remove(own);
    if (::geteuid() == 0) {
        std::filesystem::create_directory(own);
        ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
        EXPECT_EQ(platform::tempFolder(), "");
    }
}

// A user database that gives this user a group of the user's own, whose
// listed members the test chooses.
class PrivateGroupAccounts : public platform::AccountLookup {
public:
    std::vector<std::string> members;
    std::optional<platform::Account> user(std::uint32_t uid) override
    {
        if (uid != ::geteuid())
            return std::nullopt;
        return platform::Account{"kavo-tester", static_cast<std::uint32_t>(::getegid())};
    }
    std::optional<platform::Group> group(std::uint32_t gid) override
    {
        if (gid != ::getegid())
            return std::nullopt;
        return platform::Group{"kavo-tester", members};
    }
};

struct ScopedAccounts {
    explicit ScopedAccounts(platform::AccountLookup& a) { platform::setAccountLookup(&a); }
    ~ScopedAccounts() { platform::setAccountLookup(nullptr); }
};

// What the wizard starts and the keys it trusts: the file and its folder
// are the user's or root's and no one else may write them.
TEST(Platform, OwnedAndProtected)
{
    test::IsolatedEnv env;
    // The group is shared: its write bit lets others in.
    PrivateGroupAccounts accounts;
    accounts.members = {"kavo-tester", "intruder"};
    ScopedAccounts use(accounts);
    const std::string dir = env.root() + "/app";
    const std::string prog = env.writeFile("app/Flashpost", "x");
    ::chmod(dir.c_str(), 0755);
    ::chmod(prog.c_str(), 0755);
    EXPECT_TRUE(platform::ownedAndProtected(prog));
    EXPECT_FALSE(platform::ownedAndProtected(dir + "/missing"));
    ::chmod(prog.c_str(), 0775);
    EXPECT_FALSE(platform::ownedAndProtected(prog)) << "group-writable file";
    ::chmod(prog.c_str(), 0755);
    ::chmod(dir.c_str(), 01777);
    EXPECT_FALSE(platform::ownedAndProtected(prog)) << "a folder others may write to";
    ::chmod(dir.c_str(), 0755);

    // A link from a protected folder to a file in an open one.
    const std::string open = env.root() + "/open";
    const std::string real = env.writeFile("open/Flashpost", "x");
    ::chmod(open.c_str(), 0777);
    std::filesystem::create_symlink(real, dir + "/Linked");
    EXPECT_FALSE(platform::ownedAndProtected(dir + "/Linked"));
    ::chmod(open.c_str(), 0755);
    EXPECT_TRUE(platform::ownedAndProtected(dir + "/Linked"));

    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(prog.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(platform::ownedAndProtected(prog)) << "another user's file";
    }
}

// A program folder made with the umask 002 of user-private-group systems:
// the group may write, and the group is the user's alone.
TEST(Platform, OwnedAndProtectedWithTheUsersPrivateGroup)
{
    test::IsolatedEnv env;
    PrivateGroupAccounts accounts;
    ScopedAccounts use(accounts);
    const std::string dir = env.root() + "/app";
    const std::string prog = env.writeFile("app/Beaconry", "x");
    ASSERT_EQ(::chown(dir.c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chown(prog.c_str(), ::geteuid(), ::getegid()), 0);
    ::chmod(dir.c_str(), 0775);
    ::chmod(prog.c_str(), 0775);
    EXPECT_TRUE(platform::ownedAndProtected(prog));
    accounts.members = {"kavo-tester"};
    EXPECT_TRUE(platform::ownedAndProtected(prog)) << "the user listed in the own group";
    accounts.members = {"kavo-tester", "intruder"};
    EXPECT_FALSE(platform::ownedAndProtected(prog)) << "someone else in the group";
    accounts.members.clear();
    ::chmod(dir.c_str(), 0777);
    EXPECT_FALSE(platform::ownedAndProtected(prog)) << "a folder everyone may write to";
    ::chmod(dir.c_str(), 0775);
    ::chmod(prog.c_str(), 0777);
    EXPECT_FALSE(platform::ownedAndProtected(prog)) << "a file everyone may write to";
}

// The wizard's single-instance channel: a socket in a folder of the user's
// own, which a second instance never takes from a live owner. Each test's
// environment has a runtime folder of its own there, so the wizards tests
// start never meet each other or the developer's own.
TEST(SingleInstance, TheChannelLivesInAPrivateFolderAndIsNeverTakenFromALiveOwner)
{
    test::IsolatedEnv env;
    const QString caption = QStringLiteral("KAVO WLAN Tidewell");
    const std::string runtime = env.runtimeFolder();
    ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), runtime);
    const std::string inRuntime = platform::SingleInstance(caption).channelName().toStdString();
    EXPECT_EQ(inRuntime.rfind(runtime + "/kavo-", 0), 0u) << inRuntime;
    // A runtime folder others may enter is passed over for the private
    // temporary folder.
    ::chmod(runtime.c_str(), 0755);
    const std::string inTemp = platform::SingleInstance(caption).channelName().toStdString();
    EXPECT_EQ(inTemp.rfind(env.tempFolder() + "kavo-", 0), 0u) << inTemp;
    ::chmod(runtime.c_str(), 0700);

    platform::SingleInstance owner(caption), second(caption);
    ASSERT_TRUE(owner.listen());
    EXPECT_FALSE(second.listen()) << "the live owner keeps its channel";
    QLocalSocket probe;
    probe.connectToServer(owner.channelName());
    EXPECT_TRUE(probe.waitForConnected(1000)) << "and still answers on it";
    probe.abort();

    // A channel left by an instance that died is taken over; a file of
    // another kind in its place is left alone.
    const QString died = QStringLiteral("died"), planted = QStringLiteral("planted");
    const std::string deadPath = platform::SingleInstance(died).channelName().toStdString();
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(deadPath.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, deadPath.c_str(), deadPath.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);  // bound, never listening: nobody answers
    }
    platform::SingleInstance heir(died);
    EXPECT_TRUE(heir.listen());
    const std::string plantedPath = platform::SingleInstance(planted).channelName().toStdString();
    { std::ofstream(plantedPath) << "keep"; }
    platform::SingleInstance intruder(planted);
    EXPECT_FALSE(intruder.listen());
    EXPECT_EQ(test::readFile(plantedPath), "keep");
}

TEST(Platform, SearchPathFindsOnlyFilesDirectlyInTheFolder)
{
    test::IsolatedEnv env;
    env.writeFile("dir/Beaconry", "x");
    env.writeFile("dir/Update/Flashpost", "x");
    std::string found;
    std::string dir = env.root() + "/dir";
    EXPECT_EQ(platform::searchPath(dir, "Beaconry", &found), dir.size() + 9);
    EXPECT_EQ(found, dir + "/Beaconry");
    EXPECT_EQ(platform::searchPath(dir, "Flashpost"), 0u);
    EXPECT_EQ(platform::searchPath(dir, "Update"), 0u) << "a folder is not a file";
    EXPECT_EQ(platform::searchPath(dir, "Update/Flashpost"), 0u);
    EXPECT_EQ(platform::searchPath(dir, "Beaconry", nullptr, dir.size() + 9), 0u) << "too small a buffer";
}

TEST(Platform, WaitingWithATimeLimitLeavesTheChildRunning)
{
    test::IsolatedEnv env;
    std::string marker = env.root() + "/done";
    std::string prog = script(env, "slow", "sleep 1; touch " + marker + "; exit 3");
    auto child = platform::startProgram(prog);
    ASSERT_TRUE(child);
    auto start = steady_clock::now();
    EXPECT_EQ(platform::waitForProgram(*child, 200), platform::WaitResult::TimedOut);
    auto waited = duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_GE(waited, 200);
    EXPECT_LT(waited, 900);
    pid_t pid = static_cast<pid_t>(child->id());
    child.reset();  // letting go of the handle does not end it
    EXPECT_EQ(::kill(pid, 0), 0);
    for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the child was ended";
    // Once it ends it is collected: no zombie stays behind until we end.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = ::kill(pid, 0) != 0;
        if (!gone)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone) << "the ended child was never reaped";
}

TEST(Platform, WaitingGivesTheExitCode)
{
    test::IsolatedEnv env;
    auto child = platform::startProgram(script(env, "quick", "exit 7"));
    ASSERT_TRUE(child);
    int code = -1;
    EXPECT_EQ(platform::waitForProgram(*child, -1, &code), platform::WaitResult::Exited);
    EXPECT_EQ(code, 7);
    EXPECT_FALSE(platform::startProgram(env.root() + "/missing"));
    env.writeFile("plain", "not a program");
    EXPECT_FALSE(platform::startProgram(env.root() + "/plain"));
}

// The wait with events: timers go on firing while it waits (a blocking wait
// lets none through), a time limit and an interruption leave the program
// running, and the exit code comes when it ends.
TEST(Platform, WaitingWithEventsKeepsTheEventLoopRunning)
{
    int argc = 1;
    char name[] = "common_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    struct Case {
        const char* name;
        const char* body;
        int timeoutMs;
        bool interrupt;  // interruptProgramWaits() after 100 ms
        platform::WaitResult result;
    };
    const Case cases[] = {
        {"ends", "sleep 0.3; exit 5", -1, false, platform::WaitResult::Exited},
        {"time limit", "sleep 3", 200, false, platform::WaitResult::TimedOut},
        {"interrupted", "sleep 3", -1, true, platform::WaitResult::Interrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::IsolatedEnv env;
        // The child's 300 ms count from its start, so the wait's time does too.
        const auto start = steady_clock::now();
        auto child = platform::startProgram(script(env, "child", c.body));
        ASSERT_TRUE(child);
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);
        if (c.interrupt)
            QTimer::singleShot(100, [] { platform::interruptProgramWaits(); });
        int code = -1;
        EXPECT_EQ(platform::waitForProgramWithEvents(*child, c.timeoutMs, &code), c.result);
        const auto waited = duration_cast<milliseconds>(steady_clock::now() - start).count();
        EXPECT_GE(ticks, 5) << "the event loop did not run during the wait";
        const pid_t pid = static_cast<pid_t>(child->id());
        if (c.result == platform::WaitResult::Exited) {
            EXPECT_EQ(code, 5);
            EXPECT_GE(waited, 300);
        } else {
            EXPECT_GE(waited, c.interrupt ? 100 : c.timeoutMs);
            EXPECT_LT(waited, 900);
            EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the program was ended";
            ::kill(pid, SIGTERM);
        }
    }
}

TEST(Platform, CopyFileRefusesToOverwrite)
{
    test::IsolatedEnv env;
    std::string from = env.writeFile("a", "new"), to = env.writeFile("b", "old");
    EXPECT_FALSE(platform::copyFile(from, to, true));
    EXPECT_EQ(test::readFile(to), "old");
    EXPECT_TRUE(platform::copyFile(from, env.root() + "/c", true));
    EXPECT_EQ(test::readFile(env.root() + "/c"), "new");
    EXPECT_FALSE(platform::copyFile(env.root() + "/none", env.root() + "/d", true));
}

TEST(Platform, SaveFolderIsTheGivenOneWhenWritableElseTheXdgDownloadFolder)
{
    test::IsolatedEnv env;  // XDG_CONFIG_HOME is its own
    const std::string downloads = env.root() + "/T\u00e9l\u00e9chargements";
    env.writeFile("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads + "\"\n");
    EXPECT_EQ(platform::downloadsFolder(), downloads);

    const std::string app = env.root() + "/app", missing = env.root() + "/missing";
    std::filesystem::create_directories(app);
    EXPECT_EQ(platform::saveFolderFor(missing), missing) << "no Downloads folder yet: nothing better";
    std::filesystem::create_directories(downloads);
    EXPECT_EQ(platform::saveFolderFor(app), app);
    EXPECT_EQ(platform::saveFolderFor(missing), downloads);
    EXPECT_EQ(platform::saveFolderFor(""), downloads);
    if (::geteuid() != 0) {  // root may write anywhere
        const std::string readOnly = env.root() + "/read-only";
        std::filesystem::create_directories(readOnly);
        ::chmod(readOnly.c_str(), 0555);
        EXPECT_EQ(platform::saveFolderFor(readOnly), downloads);
    }
    EXPECT_TRUE(std::filesystem::is_empty(app)) << "the probe leaves nothing behind";
}

TEST(Platform, LanguageIdFromLocale)
{
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"zh_TW.UTF-8", 0x0404}, {"zh_CN", 0x0804}, {"ja_JP.eucJP", 0x0411}, {"ko_KR", 0x0412},
        {"fr_FR@euro", 0x040C}, {"de_DE.UTF-8", 0x0407}, {"it_IT", 0x0410}, {"ru_RU", 0x0419},
        {"en_US.UTF-8", 0x0409}, {"de_AT", 0x0C07}, {"fr", 0x040C}, {"C", 0x0409}, {"POSIX", 0x0409},
    };
    for (const auto& [locale, id] : cases)
        EXPECT_EQ(platform::langIdFromLocale(locale), id) << locale;
}

TEST(Platform, FakesAnswerAndRecord)
{
    platform::FakeServices fake;
    fake.version = platform::OsVersion{platform::OsVersion::PlatformWindows9x, 4, 0};
    fake.windowTitles = {"KAVO Marlin"};
    platform::ScopedServices use(fake);
    EXPECT_EQ(platform::osVersion().minor, 0);
    EXPECT_TRUE(platform::topLevelWindowExists("KAVO Marlin"));
    EXPECT_FALSE(platform::topLevelWindowExists("KAVO Marlin "));
    platform::beep(platform::Beep::Question);
    EXPECT_EQ(fake.beeps.size(), 1u);
}

}  // namespace
