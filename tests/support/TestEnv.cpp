/*
 * Gives each test a private root folder below the system temporary folder, points the config,
 * data, temporary and runtime variables into it, and undoes both when the test ends. IsolatedEnv's
 * constructor makes the root (mkdtemp on POSIX, a random name on Windows), saves each variable's
 * old value in m_saved and then sets the new one; the destructor restores those values and removes
 * the tree. On POSIX the machine folder is also moved for this process; on Windows the suite's
 * registry keys are wiped before and after each test. Free helpers beside it build mount-namespace
 * command lines, place built programs, read files and poll conditions with or without a Qt event
 * loop.
 */
#include "tests/support/TestEnv.h"

#include "common/PathText.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>

#include <chrono>
#include <random>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include "common/Registry.h"
#ifdef _WIN32
#include <random>

#include "common/Win32.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kavo::test {

namespace fs = std::filesystem;

namespace {
// Stored in m_saved in place of a value for a variable that had none; the destructor compares
// against it to choose unsetenv over setenv.
constexpr const char* kUnset = "\x01";

#ifdef _WIN32
// A new folder of our own below the temporary folder.
std::string makeRoot()
{
    // Up to 100 names are tried. create_directory returns false without an error when the folder
    // already exists, so a clash just moves on to the next random number.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = fs::temp_directory_path() / ("kavo-test-" + std::to_string(random()));
        std::error_code ec;
        if (fs::create_directory(p, ec))
            return kavo::utf8FromPath(p);
    }
    // Reached only after all 100 attempts failed, for example when the temporary folder cannot be
    // written.
    throw std::runtime_error("cannot make a test folder");
}

// The registry is the Win32 registry, one per wine prefix: what the suite
// keeps there goes before and after each test.
void clearRegistry()
{
    // The suite's tree is deleted from the current user's hive and from both the native and the
    // 32-bit view of the machine hive, since 32-bit and 64-bit programs see separate machine
    // software keys.
    kavo::deleteRegistryTree(kavo::Hive::CurrentUser, "Software\\KAVO");
    kavo::deleteRegistryTree(kavo::Hive::LocalMachine, "Software\\KAVO");
    kavo::deleteRegistryTree(kavo::Hive::LocalMachine, "Software\\KAVO", kavo::RegistryView::Wow32);
}
#endif
}  // namespace

IsolatedEnv::IsolatedEnv()
{
#ifdef _WIN32
    m_root = makeRoot();
    clearRegistry();
#else
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder with mode 0700, so
    // pattern itself becomes the root's path.
    std::string pattern = kavo::utf8FromPath(fs::temp_directory_path() / "kavo-test-XXXXXX");
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
#endif
    // tmp is made at once because TMPDIR, TMP and TEMP point there; config and data are not made
    // here.
    fs::create_directories(kavo::pathFromUtf8(m_root + "/tmp"));
#ifndef _WIN32
    // Made on first use, as kavo-reg makes it.
    kavo::setMachineFolderForThisProcess(machineFolder());
    // The user's runtime folder, where the wizard's single-instance channel
    // lives: the user's own, closed to others, as the session manager makes it.
    if (::mkdir(runtimeFolder().c_str(), 0700) != 0 || ::chmod(runtimeFolder().c_str(), 0700) != 0)
        throw std::runtime_error("cannot make " + runtimeFolder());
#endif
    // Each pair is a variable and the folder it is pointed to. Only the current platform's names
    // are listed: on Windows, for example, LOCALAPPDATA goes to root\data beside XDG_DATA_HOME's
    // root/data.
    const std::pair<const char*, std::string> vars[] = {
        {"XDG_CONFIG_HOME", m_root + "/config"},
        {"TMPDIR", m_root + "/tmp"},
        // The record of upgrades.
        {"XDG_DATA_HOME", m_root + "/data"},
#ifndef _WIN32
        {"XDG_RUNTIME_DIR", runtimeFolder()},
#endif
#ifdef _WIN32
        {"LOCALAPPDATA", m_root + "\\data"},
        // Where GetTempPath looks.
        {"TMP", m_root + "\\tmp"},
        {"TEMP", m_root + "\\tmp"},
#endif
    };
    // The old value is saved before each setenv so that the destructor can put it back; a variable
    // that was missing is saved as kUnset.
    for (const auto& [name, value] : vars) {
        const char* old = getenvUtf8(name);
        m_saved.emplace_back(name, old ? old : kUnset);
        ::setenv(name, value.c_str(), 1);
    }
}

IsolatedEnv::~IsolatedEnv()
{
#ifndef _WIN32
    // The machine folder seam is reset with an empty path before the environment and the files are
    // undone.
    kavo::setMachineFolderForThisProcess({});
#endif
    // Every saved variable gets its old value back; those saved as kUnset are removed again.
    for (const auto& [name, value] : m_saved) {
        if (value == kUnset)
            ::unsetenv(name.c_str());
        else
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    // One error_code serves every call below, so the destructor does not throw while cleaning up.
    std::error_code ec;
    // Files a test made read-only must still go.
    const fs::path root = kavo::pathFromUtf8(m_root);
    // owner_all is added to each entry below the root so that remove_all can also empty folders
    // left without write or search rights.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
#ifdef _WIN32
    // The keys are wiped again so that the next test starts without them.
    clearRegistry();
#endif
}

// These paths are only composed here, not created; machineStore lies inside machineFolder, which
// the constructor hands to the registry's seam on POSIX.
std::string IsolatedEnv::userStore() const { return m_root + "/config/KAVO/registry.db"; }
std::string IsolatedEnv::runtimeFolder() const { return m_root + "/run"; }
std::string IsolatedEnv::machineFolder() const { return m_root + "/machine"; }
std::string IsolatedEnv::machineStore() const { return machineFolder() + "/registry.db"; }

std::string IsolatedEnv::writeFile(const std::string& relative, const std::string& content) const
{
    // relative is appended to the root, so "a/b.txt" gives root/a/b.txt with folder a made. Binary
    // mode keeps content's bytes unchanged, line ends included.
    fs::path path = kavo::pathFromUtf8(m_root) / kavo::pathFromUtf8(relative);
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    return kavo::utf8FromPath(path);
}

std::vector<std::string> inMachineNamespace(const std::string& source, const std::vector<std::string>& command,
                                            bool overParent)
{
    // The bind target is the machine folder fixed at build time, not this test's. With overParent
    // the target is its parent, so the program sees the contents of source there and finds no
    // machine folder in it.
    std::string target = kavo::builtInMachineFolder();
    if (overParent) {
        target = fs::path(target).parent_path().string();
    } else {
#ifndef _WIN32
        // The empty mount point, 0755 whatever the umask.
        struct stat st;
        // A failing lstat means nothing is at the path, and only then is the mount point made; an
        // existing folder or link is left as it is.
        if (::lstat(target.c_str(), &st) != 0) {
            fs::create_directories(fs::path(target).parent_path());
            if (::mkdir(target.c_str(), 0755) == 0)
                ::chmod(target.c_str(), 0755);
        }
#endif
    }
    // source must exist before it can be bound.
    fs::create_directories(source);
    // unshare makes the new namespace's mounts private: the bind mount never
    // reaches this machine's own.
    std::vector<std::string> wrapped = {"unshare", "--mount", "--propagation", "private", "--",
                                        "sh", "-c", "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
                                        "sh", source, target};
    // The inner sh gets the second "sh" as $0 and source and target as $1 and $2. It mounts, drops
    // both with shift 2, then execs the caller's command with its own words: command {prog, -x}
    // runs as exec prog -x after mount --bind source target.
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
}

std::string machineNamespaceSkipReason()
{
#ifdef _WIN32
    return "no mount namespaces on Windows: the machine store is the registry's HKEY_LOCAL_MACHINE";
#else
    // A non-root effective user gets the reason; an empty result lets the test go on.
    if (::geteuid() != 0)
        return "needs root: a program started by the test reads the machine folder fixed at build time, which "
               "only a private mount namespace (unshare -m, root) can give a folder of the test's own";
    return {};
#endif
}

bool underWine()
{
#ifdef _WIN32
    // Wine's ntdll exports wine_get_version, which a Windows ntdll lacks, so finding that export
    // tells the two apart.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

std::string wineUnixPath(const std::string& path)
{
#ifdef _WIN32
    // Wine's own export: the name in the prefix's heap, or null.
    using ToUnix = char*(CDECL*)(const wchar_t*);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto toUnix = kernel ? reinterpret_cast<ToUnix>(
                               reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")))
                         : nullptr;
    if (!toUnix)
        return {};
    // The path is passed as a wide string through pathFromUtf8, so non-ASCII names keep their
    // characters.
    char* unixName = toUnix(kavo::pathFromUtf8(path).wstring().c_str());
    if (!unixName)
        return {};
    std::string out = unixName;
    // The returned buffer is released on the process heap only after it has been copied into out.
    HeapFree(GetProcessHeap(), 0, unixName);
    return out;
#else
    return path;
#endif
}

std::string binDir()
{
    const char* env = std::getenv("KAVO_BIN_DIR");
    // An empty value counts the same as an unset one.
    if (!env || !*env)
        throw std::runtime_error("KAVO_BIN_DIR is not set: run the tests through ctest, or set it "
                                 "to the folder of the built programs (build/bin)");
    return env;
}

void placeProgram(const std::string& name, const std::string& path)
{
    // overwrite_existing lets a test place the same program at one path more than once.
    fs::copy_file(kavo::pathFromUtf8(binDir() + "/" + name + kavo::platform::kExeSuffix), kavo::pathFromUtf8(path),
                  fs::copy_options::overwrite_existing);
#ifdef _WIN32
    // The absolute binDir, with backslashes, is put in front of PATH unless PATH already begins
    // with it followed by ';', so repeated calls add it only once.
    const std::string folder = kavo::utf8FromPath(fs::absolute(kavo::pathFromUtf8(binDir())).make_preferred());
    const std::string searched = getenvUtf8("PATH") ? getenvUtf8("PATH") : "";
    if (searched.find(folder + ';') != 0)
        ::setenv("PATH", (folder + ';' + searched).c_str(), 1);
#endif
}

std::string readFile(const std::string& path)
{
    std::ifstream in(kavo::pathFromUtf8(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waitForText(const std::string& file, const std::string& text, int ms)
{
    // The file is checked every 20 ms and once more at or past ms. With ms 50, for example, it is
    // read at counts 0, 20, 40 and 60 before the call gives up.
    for (int waited = 0;; waited += 20) {
        if (readFile(file).find(text) != std::string::npos)
            return true;
        if (waited >= ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool waitUntil(const std::function<bool()>& done, int ms)
{
    // done is tried once first, so a condition that already holds returns without any wait or
    // event loop.
    if (done())
        return true;
    // Without a QCoreApplication there is no event loop to run, so this is a plain 5 ms poll
    // against a steady_clock deadline.
    if (!QCoreApplication::instance()) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The loop sleeps in the platform's wait, so sockets are served at once.
    // The result is the one that ended the wait: a condition that consumes
    // what it looks at (events read from a queue) may not hold twice.
    QEventLoop loop;
    QTimer poll, deadline;
    bool met = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!met && done()) {
            met = true;
            loop.quit();
        }
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Both timers belong to this thread and tick only while loop.exec runs: poll every 2 ms,
    // deadline once after ms.
    poll.start(2);
    deadline.setSingleShot(true);
    deadline.start(ms);
    loop.exec();
    // When the deadline ended the loop, done gets one last try, so a condition met at the final
    // moment still counts.
    return met || done();
}

void spin(int ms)
{
    // Without an application object this is a plain sleep; with one, events are processed for ms
    // until a one-shot timer quits the loop.
    if (!QCoreApplication::instance()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

quint16 freePort()
{
    // Port 0 lets the system choose a free TCP port, which must then bind for UDP too; otherwise
    // another port is tried, up to 50 times. Both sockets close at the end of each attempt, so the
    // port returned is free but not held.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer tcp;
        if (!tcp.listen(QHostAddress::LocalHost, 0))
            continue;
        QUdpSocket udp;
        if (udp.bind(QHostAddress::LocalHost, tcp.serverPort()))
            return tcp.serverPort();
    }
    throw std::runtime_error("no free loopback port");
}

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

}  // namespace kavo::test
