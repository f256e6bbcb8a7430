/*
 * Runs the lab in which a test runs twice. The outer run builds the hosts, starts ap-sim on the AP
 * host and checks with snmpget that it answers, then starts the same test binary and filter again
 * inside the PC host. While that inner run lives, runInPc reads its stderr log for status lines
 * and scans /proc for Flashpost children of the inner process. It closes each of them with SIGTERM
 * once a result is pending or it has outlived flashpostLimitMs. startAp comes before runInPc;
 * stopAp ends the AP so that another can be started.
 */
#include "tests/support/WizardLab.h"

#include "common/Registry.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace kavo::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Set to "pc" only in the command runInPc starts, which is how inPc tells the inner run apart.
constexpr const char* kRoleVariable = "KAVO_WIZARD_LAB";

// The status texts of Flashpost's log lines ("... status [TEXT]"), in order.
std::vector<std::string> statusLines(const std::string& log)
{
    // A line counts only when it contains "status [" and ends with "]". The text between is kept:
    // "x status [Done]" gives "Done", since at+8 skips "status [" and the length drops the final
    // bracket.
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        auto at = line.find("status [");
        if (at == std::string::npos || line.empty() || line.back() != ']')
            continue;
        out.push_back(line.substr(at + 8, line.size() - at - 9));
    }
    return out;
}

// Processes whose parent is `parent` and whose name is `name`.
std::vector<long> childrenNamed(long parent, const std::string& name)
{
    std::vector<long> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string id = e.path().filename().string();
        // Only /proc entries made wholly of digits are processes.
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process that ends while its file is read makes the read fail
        // (ESRCH), which the stream throws: it is no child any more.
        std::string text;
        try {
            std::ifstream stat(e.path() / "stat");
            text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;
        }
        // pid (comm) state ppid ...
        auto open = text.find('('), close = text.rfind(')');
        // comm may itself hold spaces or parentheses, so the last ')' ends it, and state and ppid
        // are read from what follows.
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        // The kernel cuts comm to 15 characters, so name is cut the same way before comparing.
        // Zombies (state Z) have already ended and are left out.
        if (ppid == parent && text.substr(open + 1, close - open - 1) == name.substr(0, 15) && state != "Z")
            out.push_back(std::stol(id));
    }
    return out;
}

}  // namespace

bool flashpostStillWorking(const std::string& status)
{
    // The texts are compared exactly, leading and trailing spaces included.
    return status == " Please wait... " || status == "Transfer in progress" ||
           status == "Flash Programming in progress ...  ";
}

bool screenshot(const std::string& name)
{
    const char* dir = std::getenv("KAVO_SCREENSHOT_DIR");
    const char* display = std::getenv("DISPLAY");
    // With either variable missing or empty, no picture is taken and the result is false.
    if (!dir || !*dir || !display || !*display)
        return false;
    const std::string file = std::string(dir) + "/" + name + ".png";
    struct stat folder {};
    // lstat does not follow a link, so dir must be a real folder rather than a link to one.
    if (::lstat(dir, &folder) != 0 || !S_ISDIR(folder.st_mode))
        return false;
    // Run as root (the labs need it), the picture is still written as the
    // folder's owner: nothing another user planted in the folder is followed
    // with root's rights.
    if (::geteuid() == 0 && folder.st_uid != 0)
        return runProgram("setpriv", {"--reuid=" + std::to_string(folder.st_uid),
                                      "--regid=" + std::to_string(folder.st_gid), "--clear-groups", "--", "import",
                                      "-window", "root", file},
                          20000)
                   .exitCode == 0;
    // Without root, or when root owns the folder, import runs as this process, with a 20 s limit.
    return runProgram("import", {"-window", "root", file}, 20000).exitCode == 0;
}

bool WizardLab::inPc()
{
    const char* role = std::getenv(kRoleVariable);
    return role && std::string(role) == "pc";
}

WizardLab::WizardLab()
{
    m_net.addHost("pc", kPcAddress);
    m_net.addHost("ap", kApAddress);
    // The image path is fixed before any AP starts: it is the AP address's .bin file in the images
    // folder that startAp passes as --out-dir.
    m_image = m_net.folder() + "/images/" + kApAddress + ".bin";
}

WizardLab::~WizardLab() = default;

void WizardLab::startAp(const std::string& description, const std::vector<std::string>& apOptions)
{
    fs::create_directories(m_net.folder() + "/images");
    std::vector<std::string> ap = {binDir() + "/ap-sim",   "ap",         "--address",
                                   kApAddress,              "--description", description,
                                   "--reboot-after",        std::to_string(kRebootAfterMs),
                                   "--reboot",              std::to_string(kRebootMs),
                                   "--out-dir",             m_net.folder() + "/images"};
    // Unless the caller chose how the AP comes back, it is told to return on kNextVersion.
    const bool told = std::any_of(apOptions.begin(), apOptions.end(), [](const std::string& o) {
        return o == "--next-version" || o == "--stays-old" || o == "--never-back";
    });
    if (!told)
        ap.insert(ap.end(), {"--next-version", kNextVersion});
    ap.insert(ap.end(), apOptions.begin(), apOptions.end());
    m_ap = m_net.spawn("ap", ap);
    // READY in the AP's stdout log means it listens; on a 10 s timeout its stderr goes into the
    // exception.
    if (!waitForText(m_net.logPath(m_ap) + ".out", "READY", 10000))
        throw std::runtime_error("ap-sim ap did not start: " + readFile(m_net.logPath(m_ap) + ".err"));
    // Beaconry asks once: the path from the PC must carry traffic before it runs.
    const std::string state = m_net.folder() + "/snmp";
    fs::create_directories(state);
    bool answers = false;
    // Up to 50 snmpget tries from the PC host, each with no retries and a 0.2 s timeout; the first
    // success ends the loop. The private state folder and the empty MIBS keep net-snmp away from
    // the user's own files.
    for (int i = 0; i < 50 && !answers; ++i)
        answers = m_net.run("pc", {"env", "SNMP_PERSISTENT_DIR=" + state, "MIBS=", "snmpget", "-v1", "-c", "public", "-r",
                                   "0", "-t", "0.2", kApAddress, "1.3.6.1.2.1.1.1.0"})
                      .exitCode == 0;
    std::error_code ec;
    // The state folder is removed whether or not the AP answered.
    fs::remove_all(state, ec);
    if (!answers)
        throw std::runtime_error("ap-sim does not answer the PC");
}

void WizardLab::stopAp()
{
    // An m_ap below 0 means no AP runs, so stopAp may be called twice.
    if (m_ap < 0)
        return;
    m_net.stop(m_ap);
    // It waits up to 5 s after the stop, then marks the AP as gone, so apReport gives an empty
    // text afterwards.
    m_net.wait(m_ap, 5000);
    m_ap = -1;
}

std::string WizardLab::apReport() const
{
    return m_ap < 0 ? std::string() : readFile(m_net.logPath(m_ap) + ".out");
}

WizardLab::PcRun WizardLab::runInPc(int timeoutMs, const std::vector<std::string>& environment)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // current_test_info is null outside a running test, and without a test there is no filter to
    // run again.
    if (!test)
        throw std::runtime_error("WizardLab::runInPc outside a test");
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    // env -C starts the inner run in binDir and sets the role variable and the logging rule that
    // makes the status lines statusLines parses. The caller's pairs come after these, so env
    // applies them last.
    std::vector<std::string> command = {"env", "-C", binDir(), std::string(kRoleVariable) + "=pc",
                                        "QT_LOGGING_RULES=kavo.flashpost.status=true"};
    command.insert(command.end(), environment.begin(), environment.end());
    // /proc/self/exe names this very test binary, and the filter limits the inner run to the
    // current test.
    command.push_back(fs::read_symlink("/proc/self/exe").string());
    command.push_back("--gtest_filter=" + filter);
    // The test's machine folder (its IsolatedEnv's) over the fixed one, in a
    // mount namespace of the run's own: the policy and keys the test set.
    if (kavo::machineFolder() != kavo::builtInMachineFolder())
        command = inMachineNamespace(kavo::machineFolder(), command);
    const int index = m_net.spawn("pc", command);
    // Flashpost processes are looked for among the children of this process.
    const long pid = m_net.pid(index);
    const std::string errLog = m_net.logPath(index) + ".err";

    PcRun run;
    // A Flashpost's first sighting starts its own flashpostLimitMs clock; its entry goes once it
    // is closed.
    std::map<long, Clock::time_point> firstSeen;  // Flashpost processes, when first seen
    std::size_t resultsSeen = 0, statusesRead = 0;
    std::vector<std::string> pendingResults;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_net.running(index) && Clock::now() < end) {
        const std::vector<std::string> statuses = statusLines(readFile(errLog));
        // statusesRead carries over between passes, so each status line is judged once even though
        // the whole log is read again every 50 ms; only results go on pendingResults.
        for (; statusesRead < statuses.size(); ++statusesRead)
            if (!flashpostStillWorking(statuses[statusesRead]))
                pendingResults.push_back(statuses[statusesRead]);
        for (long fp : childrenNamed(pid, "Flashpost")) {
            auto it = firstSeen.emplace(fp, Clock::now()).first;
            const bool overdue = Clock::now() - it->second > std::chrono::milliseconds(flashpostLimitMs);
            // Results are handed out in order to the Flashposts as they are found. With one result
            // pending and two listed, the first is closed with it; the second waits until another
            // result comes or it is overdue, which gives "<no result>".
            if (resultsSeen < pendingResults.size() || overdue) {
                std::string result = resultsSeen < pendingResults.size() ? pendingResults[resultsSeen++]
                                                                         : std::string("<no result>");
                if (beforeClosingFlashpost)
                    beforeClosingFlashpost(fp, result);
                ::kill(static_cast<pid_t>(fp), SIGTERM);
                run.flashpostResults.push_back(result);
                // The entry is dropped right after SIGTERM and the result is recorded in
                // run.flashpostResults.
                firstSeen.erase(it);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // If the deadline passed first, the inner run is stopped; both logs are read only after the
    // wait, so they hold everything it wrote.
    if (m_net.running(index))
        m_net.stop(index);
    run.exitCode = m_net.wait(index, 5000);
    run.out = readFile(m_net.logPath(index) + ".out");
    run.err = readFile(errLog);
    return run;
}

}  // namespace kavo::test
