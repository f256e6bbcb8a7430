/*
 * Implements the upgrade command in stages. It parses the options, then readies one package (a
 * local file or one downloaded from the update server) under the package-work lock. Next it finds
 * the target APs and their current versions, asks for confirmation on a terminal, and hands the
 * APs still to do to the engine's Fleet scheduler. FleetView follows Fleet's signals to show
 * progress and copies each outcome back into the ApRun list by index. The exit code, the optional
 * JSON report and the per-result summary are all derived from that list. The lock is taken twice
 * and is released while the search runs and the question is open; g_stopAsked, set by the stop
 * handlers, is polled by FleetView's timer.
 */
#include "apps/kavo-upgrade/Upgrade.h"

#include "engine/snmp/AgentSearch.h"
#include "engine/upgrade/Confirmation.h"
#include "common/DottedAddress.h"
#include "engine/transfer/Transfer.h"
#include "engine/package/PackageCopy.h"
#include "engine/package/PackageDownload.h"
#include "engine/package/PackageWork.h"
#include "engine/upgrade/PackageWorkLock.h"
#include "common/PathText.h"
#include "platform/Platform.h"
#include "common/Registry.h"
#include "engine/package/Rules.h"
#include "common/SettingsKey.h"
#include "common/TextEscape.h"
#include "engine/upgrade/UpgradeRecord.h"
#include "engine/upgrade/Fleet.h"
#include "engine/upgrade/UpgradePackage.h"
#include "engine/snmp/SysDescrGet.h"
#include "engine/snmp/VersionText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kavo::upgrade {

namespace {

constexpr const char* kSetupNeverRun = "The package's setup program (%s) is never run by kavo-upgrade.\n";
constexpr const char* kNoTerminal =
    "kavo-upgrade: not on a terminal, so nothing can be confirmed; give --yes to upgrade without asking.\n";
constexpr const char* kDeclined = "Nothing was upgraded.\n";
constexpr const char* kStopping = "Stopping: no new upload starts; running ones finish.\n";
constexpr const char* kNoApFound = "kavo-upgrade: no access point answered the search.\n";
constexpr const char* kNotFetched = "kavo-upgrade: the package could not be fetched from the update server: %s\n";
constexpr const char* kNoServerPackage = "the update server offers no package";

// Accepts only 1 to 6 decimal digits, so stoi gets at most 999999, and signs, spaces or empty text
// give nullopt. Values below low are refused too: '0' with low 1 gives nullopt.
std::optional<int> number(const std::string& text, int low)
{
    if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return std::nullopt;
    const int v = std::stoi(text);
    return v >= low ? std::optional<int>(v) : std::nullopt;
}

bool isTerminal(int fd)
{
#ifdef _WIN32
    return _isatty(fd) != 0;
#else
    return isatty(fd) != 0;
#endif
}

// Whether standard output is a terminal that rewrites lines in place (on
// Windows a console that takes the escape sequences; older ones get plain
// lines).
bool inPlaceTerminal()
{
    if (!isTerminal(1))
        return false;
#ifdef _WIN32
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // Turning on virtual terminal processing is what lets draw's escape sequences work; if either
    // call fails, the view falls back to one line per change.
    return GetConsoleMode(out, &mode) && SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    return true;
#endif
}

// Ctrl-C, SIGTERM and the console's close: the run stops starting uploads.
std::atomic<bool> g_stopAsked{false};
#ifdef _WIN32
// Returning TRUE marks the console event as handled, so the default handler that ends the process
// is not run; setting the flag is the only effect.
BOOL WINAPI onConsoleControl(DWORD)
{
    g_stopAsked = true;
    return TRUE;
}
#else
// Only stores to the atomic flag; FleetView's 200 ms timer polls it and turns it into a Fleet
// stop.
void onSignal(int) { g_stopAsked = true; }
#endif

void catchStops()
{
    // Clears any stop asked earlier, so each run starts with no stop pending.
    g_stopAsked = false;
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
    // After this, SIGINT, SIGTERM and SIGHUP no longer end the process; they only set the flag, so
    // uploads under way can finish.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
#endif
}

QJsonValue optionalText(const std::optional<std::string>& text)
{
    // A missing value becomes JSON null; a present but empty string stays an empty string, unlike
    // in shown.
    return text ? QJsonValue(QString::fromUtf8(*text)) : QJsonValue(QJsonValue::Null);
}

std::string shown(const std::optional<std::string>& version)
{
    // Both a missing and an empty version print as '-', so the column is never blank.
    return version && !version->empty() ? escapeControls(*version) : std::string("-");
}

// Each AP's version before, from one get to each at once.
std::vector<Target> AskAll(const std::vector<std::string>& addresses)
{
    std::vector<Target> found;
    std::vector<std::unique_ptr<snmp::SysDescrGet>> gets;
    // left counts the gets still unanswered; the loop runs until the finished handlers have
    // brought it to zero.
    int left = int(addresses.size());
    QEventLoop loop;
    for (const std::string& a : addresses) {
        found.push_back({a, std::nullopt});
        auto get = std::make_unique<snmp::SysDescrGet>();
        // The lambda captures the index rather than a reference into found, because later
        // push_backs may move found's elements.
        const std::size_t index = found.size() - 1;
        QObject::connect(get.get(), &snmp::SysDescrGet::finished, &loop,
                         [&, index](const snmp::SysDescrResult& r) {
                             // Only an answer changes the version. A non-zero SNMP error status
                             // stores an empty string (answered, version unknown), while any other
                             // outcome leaves nullopt, which SelectTargets reads as not answered.
                             if (r.outcome == snmp::SysDescrResult::Answered)
                                 found[index].version = r.errorStatus == 0 ? r.version : std::string();
                             if (--left == 0)
                                 loop.quit();
                         });
        // Every get starts at once, so the requests run concurrently; the unique_ptrs in gets keep
        // them alive until the function returns.
        get->start(a);
        gets.push_back(std::move(get));
    }
    // With no addresses, left is already zero and exec is skipped, since nothing would quit the
    // loop.
    if (left > 0)
        loop.exec();
    return found;
}

// The package the update server offers, chosen as the wizard chooses it
// (for an AP on "0": the greatest version), downloaded into the temporary
// folder under its own name with its signature fetched into memory, by the
// wizard's own download steps. The caller holds the package-work lock.
// nullopt, and why, when it could not be had; when its signature refused
// it (it is removed again), `refused` holds what the record says of it.
struct Fetched {
    // The downloaded file inside the temporary folder.
    std::string path;
    // The signature text held in memory; absent when the download gave none.
    std::optional<std::string> signature;
};
std::optional<Fetched> FetchFromServer(std::string* why, std::optional<kavo::upgrade::PackageFacts>* refused)
{
    // An empty result means there is no folder to download into, so no download is attempted.
    const std::string temp = platform::tempFolder();
    if (temp.empty()) {
        *why = "there is no temporary folder";
        return std::nullopt;
    }
    tidewell::PackageDownload download;
    const tidewell::FetchedPackage fetched = download.Run(temp);
    // Refusal is checked before success, so the caller can tell a refused signature (refused set,
    // a record written) from a plain fetch failure (only why set).
    if (fetched.signatureRefused) {
        // The reason stands under the message's first line (which names the file).
        const std::size_t nl = fetched.error.find('\n');
        // For an error of two or more lines, only the text after the first newline is kept as the
        // reason; with no newline the reason is empty and the sentence ends with a period.
        const std::string reason = nl == std::string::npos ? std::string() : fetched.error.substr(nl + 1);
        *why = fetched.name + " from the update server is refused by its signature check" +
               (reason.empty() ? std::string(".") : ": " + reason) + " It was removed; nothing was uploaded.";
        *refused = kavo::upgrade::PackageFacts{fetched.name, fetched.version, fetched.sha256,
                                               record::Signature::Refused, {}};
        return std::nullopt;
    }
    if (!fetched.fetched) {
        *why = fetched.noPackage ? std::string(kNoServerPackage) : fetched.error;
        return std::nullopt;
    }
    return Fetched{fetched.path, fetched.signature};
}

// What the terminal shows of a fleet run: a line per AP rewritten in place
// on a terminal, else a line per change. Ctrl-C stops the run (no new
// upload; those under way finish). The scheduling is the engine's.
class FleetView : public QObject {
public:
    FleetView(kavo::upgrade::Fleet& fleet, std::function<void(std::size_t, const kavo::upgrade::ApOutcome&)> onEnded)
        : m_fleet(fleet), m_terminal(inPlaceTerminal() && !fleet.targets().empty()), m_onEnded(std::move(onEnded))
    {
        // One Live per target, indexed like fleet.targets(); every signal's index i addresses this
        // vector directly.
        m_live.resize(fleet.targets().size());
        connect(&fleet, &kavo::upgrade::Fleet::apStarted, this, [this](std::size_t i) {
            // The clock starts when the upload starts, so APs still waiting show 0.0 s in draw.
            m_live[i].since.start();
            phase(i, "uploading");
        });
        connect(&fleet, &kavo::upgrade::Fleet::apPhase, this, [this](std::size_t i, kavo::upgrade::ApUpgrade::Phase p) {
            using Phase = kavo::upgrade::ApUpgrade::Phase;
            // Other phases leave the shown text as it is; the uploading text comes from apStarted.
            if (p == Phase::Flashing)
                phase(i, "flashing");
            else if (p == Phase::Confirming)
                phase(i, "confirming");
        });
        connect(&fleet, &kavo::upgrade::Fleet::apProgress, this,
                [this](std::size_t i, int percent) { m_live[i].percent = percent; });
        connect(&fleet, &kavo::upgrade::Fleet::apEnded, this,
                [this](std::size_t i, const kavo::upgrade::ApOutcome& o) { ended(i, o); });
        // Quits the private loop that run() enters.
        connect(&fleet, &kavo::upgrade::Fleet::finished, &m_loop, &QEventLoop::quit);
        connect(&m_tick, &QTimer::timeout, this, [this] {
            // The stop is passed on once: stopAsked() is true afterwards, so later ticks neither
            // print the message again nor call stop again.
            if (g_stopAsked && !m_fleet.stopAsked()) {
                m_interrupted = true;
                std::fputs(kStopping, stderr);
                m_fleet.stop();
            }
            if (m_terminal)
                draw();
        });
    }

    bool interrupted() const { return m_interrupted; }

    void run()
    {
        // Prints one empty line per AP first, so draw's cursor-up by the AP count lands on the
        // first of these reserved lines.
        if (m_terminal) {
            for (std::size_t i = 0; i < m_live.size(); ++i)
                std::fputs("\n", stdout);
            draw();
        }
        // Each 200 ms tick both redraws and polls the stop flag.
        m_tick.start(200);
        m_fleet.start();
        // The fleet may already be finished when start returns; then nothing would quit the loop,
        // so exec is skipped.
        if (!m_fleet.isFinished())
            m_loop.exec();
        m_tick.stop();
        // A last draw after the loop shows every final result.
        if (m_terminal)
            draw();
        std::fflush(stdout);
    }

private:
    struct Live {
        // The text shown for the AP; once the AP has ended, this is the result's name.
        std::string phase = "waiting";
        int percent = 0;
        // Invalid until apStarted, which draw shows as 0.0 s.
        QElapsedTimer since;
        bool ended = false;
        std::optional<std::string> after;
        // The outcome's own run time, shown in place of the live clock once ended.
        double seconds = 0;
    };

    void phase(std::size_t i, const std::string& phase)
    {
        // Repeated signals for the same phase return here, so line mode prints each change once.
        if (m_live[i].phase == phase)
            return;
        m_live[i].phase = phase;
        if (!m_terminal)
            std::printf("%s %s\n", m_fleet.targets()[i].address.c_str(), phase.c_str());
        std::fflush(stdout);
    }

    void ended(std::size_t i, const kavo::upgrade::ApOutcome& o)
    {
        Live& l = m_live[i];
        l.ended = true;
        l.phase = kavo::upgrade::resultName(o.result);
        l.after = o.after;
        l.seconds = o.seconds;
        if (!m_terminal) {
            // Example: an AP that ends after 61.04 s with no detail prints its address, the result
            // name, the new version or '-', then '61.0 s'.
            std::printf("%s %s %s %.1f s%s%s\n", m_fleet.targets()[i].address.c_str(), l.phase.c_str(),
                        shown(o.after).c_str(), o.seconds, o.detail.empty() ? "" : " ", escapeControls(o.detail).c_str());
            std::fflush(stdout);
        }
        // A failed record write is reported on its own and does not change the outcome that is
        // passed on.
        if (!o.recordError.empty())
            std::fprintf(stderr, "kavo-upgrade: the record of upgrades was not written: %s\n",
                         escapeControls(o.recordError).c_str());
        // m_onEnded runs for every ended AP in both display modes, so the caller's list gets each
        // outcome even without a terminal.
        m_onEnded(i, o);
    }

    // Every AP's line, rewritten in place.
    void draw()
    {
        // ESC [ n A moves the cursor up n lines to the first reserved AP line. Each line then
        // starts with a carriage return and ESC [ K, which clears to the end of the line, so a
        // shorter text leaves nothing of the longer one before it.
        std::string out = "\x1b[" + std::to_string(m_live.size()) + "A";
        for (std::size_t i = 0; i < m_live.size(); ++i) {
            const Live& l = m_live[i];
            const char* address = m_fleet.targets()[i].address.c_str();
            // snprintf truncates any text longer than the 160-byte buffer rather than writing past
            // it.
            char line[160];
            // Milliseconds become seconds: 12345 ms shows as '  12.3 s' in the %6.1f field.
            const double s = l.since.isValid() ? double(l.since.elapsed()) / 1000.0 : 0.0;
            // There are three layouts in the same columns: ended APs show the version after and
            // the outcome's seconds, uploading ones show a percentage and the live clock, and the
            // rest show only the live clock.
            if (l.ended)
                std::snprintf(line, sizeof line, "%-15s  %-13s %-8s %6.1f s", address, l.phase.c_str(),
                              shown(l.after).c_str(), l.seconds);
            else if (l.phase == "uploading")
                std::snprintf(line, sizeof line, "%-15s  %-13s %3d %%    %6.1f s", address, l.phase.c_str(),
                              l.percent, s);
            else
                std::snprintf(line, sizeof line, "%-15s  %-13s          %6.1f s", address, l.phase.c_str(), s);
            out += "\r\x1b[K";
            out += line;
            out += "\n";
        }
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
    }

    // The fleet must outlive the view; RunUpgrade creates both in one scope, the fleet first.
    kavo::upgrade::Fleet& m_fleet;
    bool m_terminal;
    std::function<void(std::size_t, const kavo::upgrade::ApOutcome&)> m_onEnded;
    std::vector<Live> m_live;
    // Set only when a stop signal reached the fleet; RunUpgrade then raises the exit code to at
    // least 1.
    bool m_interrupted = false;
    QTimer m_tick;
    QEventLoop m_loop;
};

// What a refused package means, in plain English, and what to do.
std::string ProblemText(const kavo::upgrade::UpgradePackage& p, const std::string& path)
{
    using tidewell::Problem;
    // The path, and every detail below, goes through escapeControls before being put into the
    // text.
    const std::string file = escapeControls(path);
    switch (p.problem) {
    case Problem::NoTempFolder:
        return "there is no temporary folder to unpack " + file + " in (set TMPDIR to a folder you can write).";
    case Problem::Missing:
        return file + " does not exist. Give the path of a package file (a .zip from KAVO).";
    case Problem::NotAFile:
        return file + " is a folder, not a package file. Give the .zip file itself.";
    case Problem::Unreadable:
        return file + " cannot be read. Check that it is yours to read, then start again.";
    case Problem::TooLarge:
        return file + " is far larger than any package: it is no firmware package.";
    case Problem::SignatureRefused: {
        // The reason stands under the message's first line.
        std::string why = p.messages.empty() ? std::string() : p.messages.front().text.toStdString();
        const std::size_t nl = why.find('\n');
        why = nl == std::string::npos ? std::string() : why.substr(nl + 1);
        return file + " is refused by its signature check" + (why.empty() ? std::string(".") : ": " + escapeControls(why)) +
               " Use a package signed by a trusted key, with its .minisig beside it.";
    }
    case Problem::NotAZip:
        return file + " is not a zip archive, so it is no package. Download the package again.";
    case Problem::BadArchive:
        return file + " cannot be unpacked safely (a damaged archive, or entries that would leave its folder). "
                      "Download the package again.";
    case Problem::NoList:
        return file + " holds no firmware list (APfirmware.txt): it is no firmware package.";
    case Problem::ListRefused:
        return "the firmware in " + file + " does not match its firmware list: the package is damaged. "
                                           "Download it again.";
    case Problem::Renamed:
        return file + " was renamed: its firmware list needs the file name " + escapeControls(p.detail) +
               ". Rename it to that name (or save it again under it) and start again.";
    case Problem::FirmwareUnusable:
        return "the firmware of " + file + " cannot be used: " + escapeControls(p.detail) + ".";
    // None, and any value no case names, fall through to the generic text below.
    case Problem::None:
        break;
    }
    return file + " was refused.";
}

}  // namespace

std::optional<UpgradeOptions> ParseUpgrade(const std::vector<std::string>& args, std::string* error)
{
    UpgradeOptions o;
    // fail sets the error with its 'upgrade: ' prefix and returns nullopt, so each check can
    // return its result directly.
    auto fail = [error](const std::string& why) {
        *error = "upgrade: " + why;
        return std::nullopt;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // value consumes the next argument by advancing i; it returns false when the option is the
        // last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--package") {
            if (!value(v) || v.empty())
                return fail("--package needs a file.");
            o.package = v;
        } else if (a == "--server") {
            o.server = true;
        } else if (a == "--all") {
            o.all = true;
        } else if (a == "--ap") {
            // One or more addresses follow.
            bool any = false;
            while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                // Kept and shown in its written form: "10.84.1.010" is 10.84.1.10.
                const std::string address = canonicalAddress(args[i + 1]);
                if (address.empty())
                    return fail("'" + args[i + 1] + "' is not an address of four decimal numbers.");
                o.aps.push_back(address);
                ++i;
                any = true;
            }
            if (!any)
                return fail("--ap needs an address.");
        } else if (a == "--parallel" || a == "--canary" || a == "--max-failures" || a == "--confirm-seconds") {
            // --parallel and --max-failures need at least 1; --canary and --confirm-seconds allow
            // 0.
            const int low = (a == "--parallel" || a == "--max-failures") ? 1 : 0;
            // number refuses more than six digits, so '--parallel 1000000' fails like a
            // non-number.
            std::optional<int> n = value(v) ? number(v, low) : std::nullopt;
            // The conditional below picks the field to set; confirmSeconds is emplaced, so it
            // holds a value only when given, and DefaultConfirmSeconds applies otherwise.
            if (!n)
                return fail(a + " needs a whole number" + (low ? " from 1." : "."));
            (a == "--parallel"       ? o.parallel
             : a == "--canary"       ? o.canary
             : a == "--max-failures" ? o.maxFailures
                                     : o.confirmSeconds.emplace()) = *n;
        } else if (a == "--report") {
            if (!value(v) || v.empty())
                return fail("--report needs a file.");
            o.report = v;
        } else if (a == "--yes" || a == "-y") {
            o.yes = true;
        } else if (a == "--force") {
            o.force = true;
        } else {
            return fail("unknown option '" + a + "'.");
        }
    }
    // --help skips the checks below, so 'upgrade --help' alone is valid.
    if (o.help)
        return o;
    // True when both or neither are given: exactly one package source is required.
    if (o.package.empty() == !o.server)
        return fail("give either --package FILE or --server.");
    // Likewise, exactly one of --all or --ap must be given.
    if (o.all == !o.aps.empty())
        return fail("give either --all or --ap ADDRESS...");
    std::sort(o.aps.begin(), o.aps.end(),
              [](const std::string& a, const std::string& b) { return typedAddressLess(a, b); });
    o.aps.erase(std::unique(o.aps.begin(), o.aps.end()), o.aps.end());
    return o;
}

int DefaultConfirmSeconds()
{
    return tidewell::ConfiguredConfirmSeconds();
}

const char* apResultName(ApResult result)
{
    return kavo::upgrade::resultName(result);
}

bool isFailure(ApResult result, kavo::upgrade::Cause cause)
{
    return kavo::upgrade::judge(result, cause).failure;
}

std::string FormatReport(const ReportHead& head, const std::vector<ApRun>& aps)
{
    QJsonObject o;
    o["package"] = QString::fromUtf8(head.package);
    o["version"] = QString::fromUtf8(head.version);
    o["sha256"] = QString::fromStdString(head.sha256);
    o["signature"] = QString::fromStdString(head.signature);
    o["started"] = QString::fromStdString(head.started);
    QJsonArray list;
    for (const ApRun& ap : aps) {
        QJsonObject a;
        a["address"] = QString::fromStdString(ap.address);
        // before and after are JSON null when no version is known.
        a["before"] = optionalText(ap.before);
        a["after"] = optionalText(ap.after);
        a["result"] = apResultName(ap.result);
        // Rounds to one decimal: 12.34 becomes 12.3 and 12.36 becomes 12.4.
        a["seconds"] = std::round(ap.seconds * 10) / 10;
        a["detail"] = QString::fromUtf8(ap.detail);
        list.append(a);
    }
    o["aps"] = list;
    return QJsonDocument(o).toJson(QJsonDocument::Indented).toStdString();
}

int ExitCodeFor(const std::vector<ApRun>& aps)
{
    // Pairs each AP's result with its cause; the code itself comes from the engine's runExitCode.
    std::vector<std::pair<ApResult, kavo::upgrade::Cause>> results;
    for (const ApRun& ap : aps)
        results.emplace_back(ap.result, ap.cause);
    return kavo::upgrade::runExitCode(results);
}

std::vector<ApRun> SelectTargets(const std::vector<Target>& found, const std::string& packageVersion, bool force)
{
    std::vector<ApRun> aps;
    for (const Target& t : found) {
        ApRun ap;
        ap.address = t.address;
        // answeredBefore keeps apart an AP that did not answer and one that answered with no
        // readable version, which before alone cannot do, since both leave it empty.
        ap.answeredBefore = t.version.has_value();
        if (t.version && !t.version->empty())
            ap.before = t.version;
        // An AP already on the package version is marked UpToDate unless force is set; others keep
        // ApRun's default result.
        if (ap.before && tidewell::IsOnVersion(*ap.before, packageVersion) && !force)
            ap.result = ApResult::UpToDate;
        aps.push_back(std::move(ap));
    }
    std::stable_sort(aps.begin(), aps.end(),
                     [](const ApRun& a, const ApRun& b) { return typedAddressLess(a.address, b.address); });
    return aps;
}

namespace {

// Takes the package-work lock; false, said, when it cannot be had.
bool TakeLock(platform::PackageWorkLock& lock)
{
    // Any state other than Held counts as not had, and the lock's own message is printed.
    if (lock.take() == platform::PackageWorkLock::State::Held)
        return true;
    std::fprintf(stderr, "kavo-upgrade: %s\n", escapeControls(lock.message()).c_str());
    return false;
}

}  // namespace

int RunUpgrade(const UpgradeOptions& options)
{
    // path starts as --package and is replaced by the download's path when --server is given.
    std::string path = options.package;
    std::string name, packageVersion;
    if (!options.server) {
        // The package on disk: a file, named as the package rule wants it.
        std::error_code ec;
        // status with an error_code reports failure through ec rather than throwing; a missing
        // path and a folder are both refused here with exit 2, before the lock is taken.
        const auto status = std::filesystem::status(pathFromUtf8(path), ec);
        if (!std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
            std::fprintf(stderr, "kavo-upgrade: %s\n",
                         std::filesystem::exists(status)
                             ? (escapeControls(path) + " is a folder, not a package file. Give the .zip file itself.").c_str()
                             : (escapeControls(path) + " does not exist. Give the path of a package file (a .zip from "
                                                       "KAVO).").c_str());
            return 2;
        }
        name = tidewell::FileNamePart(path);
        // A non-zero result means the file name fails the package rule for an AP on '0'; exit 2.
        if (tidewell::ChoosePackage({name}, "0", packageVersion) != 0) {
            std::fprintf(stderr,
                         "kavo-upgrade: %s is not named as a package (a name holding \"a\" whose four characters "
                         "from the second give a version above 0).\n",
                         escapeControls(name).c_str());
            return 2;
        }
    }
    // The head starts from the name alone with signature 'none'; these fields are overwritten once
    // ReadyForUpload has read the package.
    ReportHead head{name, packageVersion, {}, "none", record::utcNow()};

    // The package work, under the lock the wizard takes too: everything the
    // run knows of the package comes from its one private copy.
    kavo::upgrade::PackageFacts package;
    // A refused package is recorded for each AP named (those of --all are
    // not known yet) with the state of its signature.
    const auto recordRefusal = [&options](const kavo::upgrade::PackageFacts& facts, const std::string& detail) {
        kavo::upgrade::ApOutcome refused;
        refused.result = kavo::upgrade::Result::Refused;
        refused.detail = detail;
        for (const std::string& address : options.aps) {
            std::string failed;
            if (!record::append(kavo::upgrade::recordEntry(facts, address, refused), &failed))
                std::fprintf(stderr, "kavo-upgrade: the record of upgrades was not written: %s\n",
                             escapeControls(failed).c_str());
        }
    };
    {
        // This lock lives only for this block, so it is released before the search and the
        // question.
        platform::PackageWorkLock lock;
        if (!TakeLock(lock))
            return 1;
        std::optional<std::string> signatureText;
        std::optional<tidewell::RemoveWhenDone> removeDownload;
        if (options.server) {
            std::string why;
            std::optional<kavo::upgrade::PackageFacts> refused;
            std::optional<Fetched> fetched = FetchFromServer(&why, &refused);
            if (refused) {
                std::fprintf(stderr, "kavo-upgrade: %s\n", escapeControls(why).c_str());
                recordRefusal(*refused, why);
                return 3;
            }
            if (!fetched) {
                std::fprintf(stderr, kNotFetched, escapeControls(why).c_str());
                return 3;
            }
            path = fetched->path;
            // Only a download is handed to RemoveWhenDone, which lives to the end of this block; a
            // local package file is not.
            removeDownload.emplace(path);
            signatureText = fetched->signature;
        } else {
            signatureText = tidewell::SignatureFor(path, true, std::nullopt);
        }
        // Everything the run uses afterwards (name, version, digest and signature state) comes
        // from this one result, replacing what the file name gave.
        const kavo::upgrade::UpgradePackage ready = kavo::upgrade::ReadyForUpload(path, signatureText);
        name = ready.facts.name;
        packageVersion = ready.facts.version;
        head.package = name;
        head.version = packageVersion;
        head.sha256 = ready.facts.sha256;
        head.signature = record::signatureName(ready.facts.signature);
        if (!ready.ready) {
            // Said, and recorded.
            std::fprintf(stderr, "kavo-upgrade: %s\n", ProblemText(ready, path).c_str());
            // The same text goes to standard error and into each named AP's record line; exit 3
            // marks a package problem, as with the fetch failures.
            recordRefusal(ready.facts, ProblemText(ready, path));
            return 3;
        }
        if (ready.setupProgram)
            std::printf(kSetupNeverRun, escapeControls(tidewell::FileNamePart(*ready.setupProgram)).c_str());
        package = ready.facts;
    }

    // The APs and their versions before.
    std::vector<Target> found;
    // --all reads versions from the search's descriptions; --ap asks each named address through
    // AskAll.
    if (options.all) {
        std::vector<marlin::ApEntry> entries;
        bool overflow = false;
        std::string why;
        if (!marlin::RunApSearch(marlin::DiscoveryConfig{}, &entries, &overflow, &why)) {
            std::fprintf(stderr, "kavo-upgrade: the search could not run: %s\n", escapeControls(why).c_str());
            return 1;
        }
        for (const marlin::ApEntry& e : entries)
            found.push_back({e.m_strAddress, snmp::VersionText(e.m_strDescription)});
        // None: exit 1, with the report (an empty list) when asked for.
        if (found.empty())
            std::fputs(kNoApFound, stderr);
    } else {
        found = AskAll(options.aps);
    }
    // force applies only with --ap; with --all, APs already on the version stay UpToDate.
    std::vector<ApRun> aps = SelectTargets(found, packageVersion, options.force && !options.all);
    const auto toDo = std::count_if(aps.begin(), aps.end(), [](const ApRun& a) { return a.result == ApResult::NotStarted; });

    // Nothing to upgrade: nothing to ask.
    if (!options.yes && toDo > 0) {
        // Both input and output must be terminals; otherwise the run ends with exit 2 instead of
        // reading an answer from a pipe or file.
        if (!isTerminal(0) || !isTerminal(1)) {
            std::fputs(kNoTerminal, stderr);
            return 2;
        }
        std::printf("Package %s (version %s, signature %s)\n", escapeControls(name).c_str(),
                    escapeControls(packageVersion).c_str(), head.signature.c_str());
        for (const ApRun& ap : aps)
            std::printf("  %-15s  %-8s  %s\n", ap.address.c_str(), shown(ap.before).c_str(),
                        ap.result == ApResult::UpToDate ? "up to date, left as it is" : "upgrade");
        std::printf("Upgrade %ld access point(s)? [y/N] ", long(toDo));
        std::fflush(stdout);
        std::string answer;
        std::getline(std::cin, answer);
        // Only 'y', 'Y' or 'yes' proceed; an empty line or the end of input declines with exit 1.
        if (answer != "y" && answer != "Y" && answer != "yes") {
            std::fputs(kDeclined, stdout);
            return 1;
        }
    }

    // The uploads, by the engine's scheduler, under the lock again from
    // the first upload to the last record line.
    std::vector<std::size_t> order;
    // order maps the fleet's index k back to an index in aps, since targets holds only the APs to
    // do.
    std::vector<kavo::upgrade::ApTarget> targets;
    for (std::size_t i = 0; i < aps.size(); ++i)
        if (aps[i].result == ApResult::NotStarted) {
            order.push_back(i);
            targets.push_back({aps[i].address, aps[i].before, aps[i].answeredBefore});
        }
    bool interrupted = false;
    if (!targets.empty()) {
        // The lock is taken again for the whole fleet run; if it cannot be had, the run ends with
        // exit 1 after the confirmation.
        platform::PackageWorkLock lock;
        if (!TakeLock(lock))
            return 1;
        kavo::upgrade::UpgradeSettings settings;
        // --confirm-seconds, even 0, overrides the configured default.
        settings.confirmSeconds = options.confirmSeconds ? *options.confirmSeconds : DefaultConfirmSeconds();
        kavo::upgrade::FleetOptions fleetOptions{options.parallel, options.canary, options.maxFailures};
        kavo::upgrade::Fleet fleet(package, targets, settings, fleetOptions);
        // The handlers go in only now, so Ctrl-C during the question still ends the process by
        // default.
        catchStops();
        FleetView view(fleet, [&](std::size_t k, const kavo::upgrade::ApOutcome& o) {
            // k indexes targets, so order[k] finds the matching ApRun.
            ApRun& ap = aps[order[k]];
            ap.result = o.result;
            ap.cause = o.cause;
            ap.after = o.after;
            ap.seconds = o.seconds;
            ap.detail = o.detail;
        });
        view.run();
        interrupted = view.interrupted();
    }

    // An interruption makes the exit code at least 1, even if every started AP succeeded.
    int code = ExitCodeFor(aps);
    if (interrupted)
        code = std::max(code, 1);
    if (!options.report.empty()) {
        QFile out(QString::fromUtf8(options.report));
        const QByteArray text = QByteArray::fromStdString(FormatReport(head, aps));
        // A failed open, a short write or a failed flush all count as not written, and raise the
        // code to at least 1.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size() || !out.flush()) {
            std::fprintf(stderr, "kavo-upgrade: the report %s was not written.\n", escapeControls(options.report).c_str());
            code = std::max(code, 1);
        }
    }
    // std::map sorts the counts by result name, so three of one result and one of another print as
    // '3 A, 1 B' in alphabetical order.
    std::map<std::string, int> counts;
    for (const ApRun& ap : aps)
        ++counts[apResultName(ap.result)];
    std::string summary;
    for (const auto& [result, n] : counts)
        summary += (summary.empty() ? "" : ", ") + std::to_string(n) + " " + result;
    std::printf("%s\n", summary.c_str());
    std::fflush(stdout);
    return code;
}

}  // namespace kavo::upgrade
