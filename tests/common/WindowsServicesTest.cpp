// The Win32 services and kavo-reg over the Win32 registry, as the programs
// meet them on Windows (run under wine by scripts/wine-tests).
#include "platform/Platform.h"
#include "devtools/netlab/ProcessRunner.h"
#include "common/Registry.h"
#include "platform/SingleInstance.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WinAccess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include "common/Win32.h"
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace kavo;
namespace fs = std::filesystem;

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string kavoReg() { return test::binDir() + "/kavo-reg.exe"; }

}  // namespace

TEST(WindowsServices, TempFolderIsTheSystemsWithItsSeparator)
{
    test::IsolatedEnv env;  // points TMP and TEMP at its own folder
    const std::string temp = platform::tempFolder();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '\\');
    std::string want = env.tempFolder();
    std::replace(want.begin(), want.end(), '/', '\\');
    EXPECT_EQ(lower(temp), lower(want));
    EXPECT_TRUE(fs::is_directory(pathFromUtf8(temp)));
}

TEST(WindowsServices, SaveFolderIsTheGivenOneWhenWritableElseTheKnownDownloadsFolder)
{
    test::IsolatedEnv env;
    const wchar_t* profile = _wgetenv(L"USERPROFILE");
    ASSERT_NE(profile, nullptr);
    const std::string downloads = platform::downloadsFolder();
    EXPECT_EQ(lower(downloads), lower(QString::fromWCharArray(profile).toUtf8().toStdString() + "\\Downloads"));
    QDir().mkpath(QString::fromUtf8(downloads));
    std::string app = env.root() + "\\app";
    std::replace(app.begin(), app.end(), '/', '\\');
    QDir().mkpath(QString::fromUtf8(app));
    EXPECT_EQ(platform::saveFolderFor(app), app);
    EXPECT_EQ(platform::saveFolderFor(env.root() + "\\missing"), downloads);
    EXPECT_TRUE(QDir(QString::fromUtf8(app)).isEmpty()) << "the probe leaves nothing behind";
}

TEST(WindowsServices, StartedProgramIsWaitedForWithItsExitCode)
{
    // kavo-reg without arguments ends with its usage error, 2.
    auto child = platform::startProgram(kavoReg());
    ASSERT_TRUE(child);
    EXPECT_GT(child->id(), 0);
    int code = -1;
    ASSERT_EQ(platform::waitForProgram(*child, 30000, &code), platform::WaitResult::Exited);
    EXPECT_EQ(code, 2);

    EXPECT_FALSE(platform::startProgram(test::binDir() + "/no-such-program.exe"));
}

// The wait with events: window messages and timers go on while it waits, a
// time limit leaves the program running, and the exit code comes.
TEST(WindowsServices, WaitingWithEventsKeepsTheEventLoopRunning)
{
    int argc = 1;
    char name[] = "common_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);

    auto endless = platform::startProgram(test::binDir() + "/never_ending.exe");
    ASSERT_TRUE(endless);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::waitForProgramWithEvents(*endless, 300), platform::WaitResult::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_GE(ticks, 5) << "the event loop did not run during the wait";
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                 static_cast<DWORD>(endless->id()));
    ASSERT_TRUE(process);
    EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the program was ended";
    TerminateProcess(process, 1);
    CloseHandle(process);

    auto child = platform::startProgram(kavoReg());
    ASSERT_TRUE(child);
    int code = -1;
    EXPECT_EQ(platform::waitForProgramWithEvents(*child, 30000, &code), platform::WaitResult::Exited);
    EXPECT_EQ(code, 2);
}

TEST(WindowsServices, ProgramFoldersAndSearch)
{
    EXPECT_EQ(lower(utf8FromPath(pathFromUtf8(platform::ownProgramFile()).filename())), "common_tests.exe");
    EXPECT_FALSE(platform::systemFolder().empty());
    std::string found;
    const std::string folder = utf8FromPath(pathFromUtf8(platform::ownProgramFile()).parent_path());
    EXPECT_GT(platform::searchPath(folder, "kavo-reg.exe", &found), 0u);
    EXPECT_EQ(lower(utf8FromPath(pathFromUtf8(found).filename())), "kavo-reg.exe");
    EXPECT_EQ(platform::searchPath(folder, "missing.exe", &found), 0u);
    // A buffer too small for the path finds nothing rather than a cut path.
    EXPECT_EQ(platform::searchPath(folder, "kavo-reg.exe", &found, 4), 0u);
}

TEST(WindowsServices, TopLevelWindowIsFoundByItsExactTitle)
{
    const char* title = "Kavo window lookup test";
    HWND w = CreateWindowExA(0, "STATIC", title, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    ASSERT_TRUE(w);
    EXPECT_TRUE(platform::topLevelWindowExists(title));
    EXPECT_FALSE(platform::topLevelWindowExists("Kavo window lookup"));
    DestroyWindow(w);
    EXPECT_FALSE(platform::topLevelWindowExists(title));
}

TEST(WindowsServices, VersionIsNt)
{
    const platform::OsVersion v = platform::osVersion();
    EXPECT_EQ(v.platformId, platform::OsVersion::PlatformNT);
    EXPECT_GE(v.major, 5);
}

// kavo-reg.exe speaks reg.exe's verbs against the Win32 registry.
TEST(WindowsServices, KavoRegRoundTripInTheRegistry)
{
    test::IsolatedEnv env;
    const std::string key = "HKCU\\Software\\KAVO\\Tidewell";
    auto added = test::runProgram(kavoReg(), {"add", key, "/v", "IpAddress", "/t", "reg_sz", "/d", "10.010.0.1"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    auto k = RegistryKey::open(Hive::CurrentUser, "Software\\KAVO\\Tidewell", Access::Read, false);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->readRaw("IpAddress")->data,
              (std::vector<std::uint8_t>{'1', '0', '.', '0', '1', '0', '.', '0', '.', '1', 0}));
    auto raw = test::runProgram(kavoReg(), {"query", key, "/v", "ipaddress", "/raw"});
    EXPECT_EQ(raw.exitCode, 0);
    EXPECT_NE(raw.out.find("31302E3031302E302E3100"), std::string::npos) << raw.out;
    EXPECT_EQ(test::runProgram(kavoReg(), {"delete", key, "/v", "IPADDRESS", "/f"}).exitCode, 0);
    EXPECT_FALSE(k->readRaw("IpAddress"));
    EXPECT_NE(test::runProgram(kavoReg(), {"query", key, "/v", "IpAddress"}).exitCode, 0);
}

// A user who may not write the machine hive hears it as reg.exe says it:
// the key's access list lets everyone read it and no one change it (the
// test keeps a handle that may, to put it back).
TEST(WindowsServices, KavoRegWithoutTheRightToWriteSaysAccessIsDenied)
{
    test::IsolatedEnv env;
    HKEY held = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\KAVO\\Tidewell", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &held, nullptr),
              ERROR_SUCCESS);
    auto setAccess = [&](const char* sddl) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd, nullptr));
        EXPECT_EQ(RegSetKeySecurity(held, DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
        LocalFree(sd);
    };
    setAccess("D:P(A;;KR;;;WD)");  // everyone reads, no one writes
    const std::string key = "HKLM\\Software\\KAVO\\Tidewell";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"add", key, "/v", "RequireSignature", "/d", "0", "/f"},
          std::vector<std::string>{"delete", key, "/v", "RequireSignature", "/f"}}) {
        auto r = test::runProgram(kavoReg(), args);
        EXPECT_EQ(r.exitCode, 1) << args[0] << r.out;
        EXPECT_EQ(r.err.substr(0, r.err.find_first_of("\r\n")), "ERROR: Access is denied.") << args[0];
    }
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(held, "RequireSignature", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    setAccess("D:(A;;KA;;;WD)");
    RegCloseKey(held);
}

// The machine hive's 32-bit view is a key of its own on 64-bit Windows.
TEST(WindowsServices, ThirtyTwoBitViewIsSeparate)
{
    test::IsolatedEnv env;
    const std::string path = "Software\\KAVO\\KAVO Kestrel";
    auto k32 = RegistryKey::open(Hive::LocalMachine, path, Access::All, true, RegistryView::Wow32);
    ASSERT_TRUE(k32) << "the machine hive is not writable here";
    ASSERT_TRUE(k32->writeString("AppPath", "C:\\Kestrel"));
    auto back = RegistryKey::open(Hive::LocalMachine, path, Access::Read, false, RegistryView::Wow32);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->readString("AppPath"), "C:\\Kestrel");
    auto native = RegistryKey::open(Hive::LocalMachine, path, Access::Read, false);
    EXPECT_TRUE(!native || native->readString("AppPath").empty());
    EXPECT_TRUE(deleteRegistryTree(Hive::LocalMachine, "Software\\KAVO", RegistryView::Wow32));
    EXPECT_FALSE(RegistryKey::open(Hive::LocalMachine, path, Access::Read, false, RegistryView::Wow32));
}

// Helpers and keys are trusted by their access lists, read by their wide
// names. Under wine a file has the list wine makes from its mode bits until
// it is given one: the test's own files are the user's.
TEST(WindowsServices, OwnedAndProtectedReadsTheAccessLists)
{
    test::IsolatedEnv env;
    const std::string program = env.writeFile("app/Flashpost.exe", "x");
    EXPECT_TRUE(platform::ownedAndProtected(program));
    const QString key = QString::fromStdString(env.root()) + QStringLiteral("/app/\u041a\u043b\u044e\u0447-\u5bc6\u94a5.pub");
    {
        QFile file(key);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("untrusted comment: x\n");
    }
    EXPECT_TRUE(platform::ownedAndProtected(QDir::toNativeSeparators(key).toStdString()));
    EXPECT_FALSE(platform::ownedAndProtected(env.root() + "\\app\\missing.exe"));
    EXPECT_FALSE(platform::ownedAndProtected(""));
    EXPECT_FALSE(platform::processUserSid().empty());
    EXPECT_EQ(platform::processUserSid(GetCurrentProcessId()), platform::processUserSid());


    // Everyone may change the program, or add a file to its folder.
    ASSERT_TRUE(test::grantEveryone(program, FILE_GENERIC_WRITE));
    EXPECT_FALSE(platform::ownedAndProtected(program));
    const std::string inOpenFolder = env.writeFile("open/Beaconry.exe", "x");
    ASSERT_TRUE(platform::ownedAndProtected(inOpenFolder));
    ASSERT_TRUE(test::grantEveryone(env.root() + "/open", FILE_ADD_FILE));
    EXPECT_FALSE(platform::ownedAndProtected(inOpenFolder));
}

// A second instance asks the first through its pipe only when the pipe's
// server runs as this user (the check can be told otherwise: under wine
// every process is the same user).
TEST(WindowsServices, ASecondInstanceAsksOnlyAPipeServerOfItsOwnUser)
{
    int argc = 1;
    char name[] = "common_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const QString caption = QStringLiteral("KAVO single instance %1").arg(GetCurrentProcessId());
    platform::SingleInstance first(caption);
    EXPECT_TRUE(first.channelName().endsWith(QString::fromStdString("-" + platform::processUserSid())))
        << first.channelName().toStdString();
    EXPECT_FALSE(first.signalRunning(200)) << "no instance runs yet";
    ASSERT_TRUE(first.listen());
    int raised = 0;
    QObject::connect(&first, &platform::SingleInstance::raiseRequested, [&] { ++raised; });

    // A second start, in a thread of its own while this one serves the pipe.
    auto secondStart = [&] {
        std::atomic<int> result{-1};
        std::thread second([&] { result = platform::SingleInstance(caption).signalRunning(3000) ? 1 : 0; });
        test::waitUntil([&] { return result != -1; }, 15000);
        second.join();
        return result == 1;
    };
    EXPECT_TRUE(secondStart());
    EXPECT_TRUE(test::waitUntil([&] { return raised == 1; }, 5000));

    std::vector<std::uint32_t> asked;
    platform::SingleInstance::setProcessUserLookup([&](std::uint32_t pid) {
        asked.push_back(pid);
        return std::string("S-1-5-21-1004336348-1177238915-682003330-1002");
    });
    EXPECT_FALSE(secondStart()) << "a pipe server of another user was asked";
    platform::SingleInstance::setProcessUserLookup({});
    EXPECT_EQ(asked, std::vector<std::uint32_t>{static_cast<std::uint32_t>(GetCurrentProcessId())})
        << "the user of the pipe's server process is what counts";
    test::spin(300);
    EXPECT_EQ(raised, 1);
}
