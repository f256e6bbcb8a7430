// kavo-reg from a shell: the output of reg.exe, exit codes, and the store
// under concurrent and killed writers.
#include "devtools/netlab/ProcessRunner.h"
#include "common/Registry.h"
#include "common/SettingsKey.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

using namespace kavo;
using test::runProgram;

extern char** environ;

namespace {

// The tests write through settings::kKeyPath and read back through kavo-reg with this path, so
// both must name the same key under the current user's hive.
const std::string kKey = "HKCU\\Software\\KAVO\\Tidewell";

std::string reg() { return test::binDir() + "/kavo-reg"; }

// Each test gets a fresh fixture, so its IsolatedEnv is built before the test body and torn down
// after it; the first error case expects this key to be missing at the start.
class KavoRegTest : public ::testing::Test {
protected:
    test::IsolatedEnv env;
};

TEST_F(KavoRegTest, QueryShowsWhatTheProgramsWroteLikeRegQuery)
{
    {
        // The inner scope releases the key before kavo-reg is started, so the child process reads
        // a store that no handle in this process still holds open.
        auto key = RegistryKey::open(Hive::CurrentUser, settings::kKeyPath, Access::All, true);
        key->writeString("ApIpAddress", "10.0.0.2,10.0.0.3");
        key->writeString("LastUpdate", "1", 4);
        // Binary data is printed as uppercase hex with no separators, as the expected "DEAD" line
        // shows.
        key->writeRaw("Flags", {RegBinary, {0xde, 0xad}});
    }
    auto all = runProgram(reg(), {"query", kKey});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.out,
              "\nHKEY_CURRENT_USER\\Software\\KAVO\\Tidewell\n"
              "    ApIpAddress    REG_SZ    10.0.0.2,10.0.0.3\n"
              "    LastUpdate    REG_SZ    1\n"
              "    Flags    REG_BINARY    DEAD\n\n");

    // Hive, key and value names are matched without regard to case. The header echoes the path
    // after the hive as it was typed, while the value line shows the stored name "LastUpdate".
    auto raw = runProgram(reg(), {"query", "hkcu\\software\\kavo\\tidewell", "/v", "lastupdate", "/raw"});
    EXPECT_EQ(raw.exitCode, 0) << raw.err;
    // With /raw the data is printed as its stored bytes in hex rather than as text, and no type
    // column appears.
    EXPECT_EQ(raw.out, "\nHKEY_CURRENT_USER\\software\\kavo\\tidewell\n    LastUpdate    1    31000000\n\n");
}

// A value (or a name) with terminal control sequences in it is shown
// escaped: nothing of it reaches the terminal raw.
TEST_F(KavoRegTest, ControlBytesInNamesAndValuesAreShownEscaped)
{
    struct Case {
        std::string stored, shown;
    } cases[] = {
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},         // window title (OSC)
        {"10.0.0.2\x1b[2J\x1b[H", "10.0.0.2\\x1b[2J\\x1b[H"},  // clear screen
        {"a\tb\r\nc\x7f", "a\\tb\\r\\nc\\x7f"},
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},                 // CSI as a UTF-8 C1 character
        {"\x9b" "31m", "\\x9b31m"},                          // CSI as one 8-bit byte
        {"\xe0\x80\x9b", "\\xe0\\x80\\x9b"},                 // an overlong form
        {"Caf\xc3\xa9 C:\\Temp \xe2\x82\xac", "Caf\xc3\xa9 C:\\Temp \xe2\x82\xac"},  // printable text unchanged
    };
    {
        auto key = RegistryKey::open(Hive::CurrentUser, settings::kKeyPath, Access::All, true);
        for (std::size_t i = 0; i < std::size(cases); ++i)
            key->writeString("V" + std::to_string(i), cases[i].stored);
        // The value name also carries an escape sequence, so the full listing checks that names
        // are escaped as well as data.
        key->writeString("Name\x1b[31m", "x");
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto r = runProgram(reg(), {"query", kKey, "/v", "V" + std::to_string(i)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "\nHKEY_CURRENT_USER\\Software\\KAVO\\Tidewell\n    V" + std::to_string(i) +
                             "    REG_SZ    " + cases[i].shown + "\n\n");
    }
    auto all = runProgram(reg(), {"query", kKey});
    EXPECT_NE(all.out.find("    Name\\x1b[31m    REG_SZ    x\n"), std::string::npos) << all.out;
    // Checks that no raw ESC byte is left anywhere in the full listing, not only on the line that
    // holds the escaped name.
    EXPECT_EQ(all.out.find('\x1b'), std::string::npos);
}

TEST_F(KavoRegTest, AddAndDelete)
{
    // The type name is written in mixed case and the data is kept as typed, leading zero included.
    auto added = runProgram(reg(), {"add", kKey, "/v", "IpAddress", "/t", "Reg_Sz", "/d", "10.010.0.1"});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    auto key = RegistryKey::open(Hive::CurrentUser, settings::kKeyPath, Access::Read, false);
    ASSERT_TRUE(key);
    // REG_SZ is stored with its terminating NUL: the 10 characters plus 0 make 11 bytes.
    EXPECT_EQ(key->readRaw("IpAddress")->data,
              (std::vector<std::uint8_t>{'1', '0', '.', '0', '1', '0', '.', '0', '.', '1', 0}));

    // The add without /f fails with exit code 1. The /f add on the next line then overwrites the
    // value.
    EXPECT_EQ(runProgram(reg(), {"add", kKey, "/v", "IpAddress", "/d", "x"}).exitCode, 1)
        << "an existing value needs /f";
    EXPECT_EQ(runProgram(reg(), {"add", kKey, "/v", "IpAddress", "/d", "x", "/f"}).exitCode, 0);
    // Type names in any case, as reg.exe takes them.
    EXPECT_EQ(runProgram(reg(), {"add", kKey, "/v", "Count", "/t", "reg_dword", "/d", "7"}).exitCode, 0);
    // A REG_DWORD of 7 is stored as four little-endian bytes.
    EXPECT_EQ(key->readRaw("Count")->data, (std::vector<std::uint8_t>{7, 0, 0, 0}));

    EXPECT_EQ(runProgram(reg(), {"delete", kKey, "/v", "IpAddress", "/f"}).exitCode, 0);
    // The key opened earlier in this process sees the deletion made by the kavo-reg child.
    EXPECT_FALSE(key->readRaw("IpAddress"));
}

// The machine hive: root writes it (the policy an administrator sets) in
// the machine folder fixed at build time, which it makes 0755 with a store
// 0644 whatever root's umask; any other user is denied. kavo-reg runs in a
// mount namespace with a folder of the test's own over the fixed folder's
// parent, so that it finds no machine folder and makes it.
TEST_F(KavoRegTest, OnlyRootChangesTheMachineHive)
{
    if (auto why = test::machineNamespaceSkipReason(); !why.empty())
        GTEST_SKIP() << why;
    const std::string parent = env.root() + "/etc-parent";
    // This is the path the machine folder takes inside the namespace, below the test's own parent
    // folder. The test reads the store from here afterwards.
    const std::string folder = parent + "/" + std::filesystem::path(builtInMachineFolder()).filename().string();
    const std::string policy = "HKLM\\Software\\KAVO\\Tidewell";
    const std::string hostStore = builtInMachineFolder() + "/registry.db";
    // Records whether the host's store existed beforehand, so the test can show the run neither
    // created nor removed it.
    const bool hostHadStore = std::filesystem::exists(hostStore);
    auto inNamespace = [&](std::vector<std::string> args) {
        // The helper returns a whole command line: its first element is the program to run and the
        // rest are its arguments.
        const auto wrapped = test::inMachineNamespace(parent, args, true);
        return runProgram(wrapped[0], {wrapped.begin() + 1, wrapped.end()});
    };
    // As root, under a umask that would keep every other user out.
    auto added = inNamespace({"sh", "-c", "umask 077 && exec \"$@\"", "sh", reg(), "add", policy, "/v",
                              "RequireSignature", "/d", "1", "/f"});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.out, "The operation completed successfully.\n");
    EXPECT_EQ(std::filesystem::exists(hostStore), hostHadStore) << "the machine's own store is never written";
    // Opens the store file directly by path, not through the hive, because the machine hive in
    // this process would point at the host folder.
    auto key = RegistryKey::openStore(folder + "/registry.db", "Software\\KAVO\\Tidewell", Access::Read, false, true);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->readString("RequireSignature"), "1");
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/registry.db").c_str(), &st), 0);
    // The store is 0644 even though the umask was 077.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // Another user may not, whatever the verb, and says so as reg.exe does.
    for (std::vector<std::string> args : {std::vector<std::string>{"add", policy, "/v", "RequireSignature", "/d", "0", "/f"},
                                          std::vector<std::string>{"delete", policy, "/v", "RequireSignature", "/f"}}) {
        // Runs kavo-reg under another uid and gid with no supplementary groups. After these five
        // inserted items, args[5] is the verb, "add" or "delete".
        args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", reg()});
        auto r = inNamespace(args);
        EXPECT_EQ(r.exitCode, 1) << args[5];
        EXPECT_EQ(r.err, "ERROR: Access is denied.\n");
    }
    // Both denied attempts left the root-written value unchanged.
    EXPECT_EQ(key->readString("RequireSignature"), "1");
    // Run as root again, without setpriv, the delete succeeds and the value is then gone from the
    // store.
    EXPECT_EQ(inNamespace({reg(), "delete", policy, "/v", "RequireSignature", "/f"}).exitCode, 0);
    EXPECT_FALSE(key->readRaw("RequireSignature"));
}

// Exit code 1 means the key or value was not found, and 2 means a malformed command line. Each
// case also checks for a fragment of the standard error text.
TEST_F(KavoRegTest, ErrorsAndExitCodes)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* errText;
    };
    const Case cases[] = {
        {{"query", kKey}, 1, "unable to find"},
        {{"delete", kKey, "/v", "Nothing"}, 1, "unable to find"},
        {{}, 2, "Usage"},
        {{"frob", kKey}, 2, "unknown operation"},
        {{"query", "HKXX\\Software"}, 2, "a key such as"},
        {{"query", "HKCU"}, 2, "a key such as"},
        {{"add", kKey, "/v", "A"}, 2, "/d DATA"},
        {{"add", kKey, "/d", "x"}, 2, "/v NAME"},
        {{"add", kKey, "/v", "A", "/t", "REG_DWORD", "/d", "12x"}, 2, "invalid type or data"},
        {{"add", kKey, "/v", "A", "/t", "REG_NOPE", "/d", "1"}, 2, "invalid type or data"},
        {{"query", kKey, "/v"}, 2, "invalid option"},
        {{"query", kKey, "/zz"}, 2, "invalid option"},
    };
    for (const auto& c : cases) {
        auto r = runProgram(reg(), c.args);
        std::string what;
        for (const auto& a : c.args)
            what += a + " ";
        EXPECT_EQ(r.exitCode, c.exitCode) << what;
        EXPECT_NE(r.err.find(c.errText), std::string::npos) << what << "\n" << r.err;
    }
    // After this add the key exists, so the query for B fails on the missing value rather than the
    // missing key, and still exits with 1.
    runProgram(reg(), {"add", kKey, "/v", "A", "/d", "1"});
    auto missing = runProgram(reg(), {"query", kKey, "/v", "B"});
    EXPECT_EQ(missing.exitCode, 1);
}

// Asked for, the usage and the version are the output and no error; only a
// command line that is wrong gives the usage on standard error.
TEST_F(KavoRegTest, HelpAndVersionGoToStandardOutput)
{
    struct Case {
        std::vector<std::string> args;
        const char* outText;
    } cases[] = {
        {{"--help"}, "Usage:\n  kavo-reg query KEY"},
        {{"/?"}, "Usage:\n  kavo-reg query KEY"},
        {{"-h"}, "Usage:\n  kavo-reg query KEY"},
        {{"query", "/?"}, "Usage:\n  kavo-reg query KEY"},
        {{"--version"}, "kavo-reg " KAVO_TEST_VERSION "\n"},
    };
    for (const Case& c : cases) {
        // Traces each case by its last argument, enough to tell the cases apart.
        SCOPED_TRACE(c.args.back());
        auto r = runProgram(reg(), c.args);
        EXPECT_EQ(r.exitCode, 0);
        // rfind with position 0 succeeds only when the text is a prefix of the output.
        EXPECT_EQ(r.out.rfind(c.outText, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(KavoRegTest, TwoConcurrentWritersLoseNothing)
{
    // Each shell runs 500 separate kavo-reg processes one after another and stops with exit 1 at
    // the first failure.
    auto loop = [&](const std::string& prefix) {
        return "for i in $(seq 1 500); do \"" + reg() + "\" add '" + kKey + "' /v " + prefix +
               "$i /d $i >/dev/null || exit 1; done";
    };
    auto a = std::async(std::launch::async, [&] { return runProgram("bash", {"-c", loop("A")}, 300000); });
    auto b = std::async(std::launch::async, [&] { return runProgram("bash", {"-c", loop("B")}, 300000); });
    EXPECT_EQ(a.get().exitCode, 0);
    EXPECT_EQ(b.get().exitCode, 0);
    auto key = RegistryKey::open(Hive::CurrentUser, settings::kKeyPath, Access::Read, false);
    ASSERT_TRUE(key);
    // 500 A-names plus 500 B-names make 1000, so any add lost to the concurrent writers would show
    // as a short count.
    EXPECT_EQ(key->valueNames().size(), 1000u);
    for (int i = 1; i <= 500; ++i) {
        ASSERT_EQ(key->readString("A" + std::to_string(i)), std::to_string(i));
        ASSERT_EQ(key->readString("B" + std::to_string(i)), std::to_string(i));
    }
}

TEST_F(KavoRegTest, AWriterKilledMidWriteLeavesTheOldOrTheNewValue)
{
    // Each value is 100000 bytes, which makes the window in which a kill interrupts a write wider.
    const std::string oldValue(100000, 'o'), newValue(100000, 'n');
    {
        auto key = RegistryKey::open(Hive::CurrentUser, settings::kKeyPath, Access::All, true);
        key->writeString("Big", oldValue);
    }
    // The fixed seed gives the same sequence of kill delays on every run.
    std::mt19937 rng(42);
    std::string prog = reg();
    int sawNew = 0;
    for (int round = 0; round < 40; ++round) {
        // Round 0 writes the new value and each odd round writes the old one, so consecutive
        // rounds always try to change the stored data.
        const std::string& data = round % 2 ? oldValue : newValue;
        std::vector<std::string> args = {prog, "add", kKey, "/v", "Big", "/d", data, "/f"};
        std::vector<char*> argv;
        for (auto& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        pid_t pid;
        ASSERT_EQ(::posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        // The writer is killed after 0 to 5999 microseconds, which may land before, during or
        // after its write.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 6000));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);

        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(env.userStore().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
        sqlite3_finalize(st);
        sqlite3_close(db);

        auto key = RegistryKey::open(Hive::CurrentUser, settings::kKeyPath, Access::Read, false);
        ASSERT_TRUE(key) << "round " << round;
        std::string value = key->readString("Big");
        ASSERT_TRUE(value == oldValue || value == newValue) << "round " << round;
        // Rounds whose kill came too early leave the old value. The count of rounds that show the
        // new value is only recorded as a test property; nothing asserts on it.
        sawNew += value == newValue;
    }
    RecordProperty("rounds_with_new_value", sawNew);
}

}  // namespace
