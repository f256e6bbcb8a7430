#include "apps/kavo-upgrade/Upgrade.h"

#include "engine/snmp/AgentSearch.h"
#include "engine/upgrade/Confirmation.h"
#include "common/Containment.h"
#include "common/Crc32.h"
#include "common/FirmwareList.h"
#include "engine/transfer/Transfer.h"
#include "engine/package/PackageCopy.h"
#include "engine/package/PackageDownload.h"
#include "engine/package/PackageWork.h"
#include "engine/upgrade/PackageWorkLock.h"
#include "platform/Platform.h"
#include "common/Registry.h"
#include "engine/package/Rules.h"
#include "common/SettingsKey.h"
#include "common/TextEscape.h"
#include "engine/upgrade/UpgradeRecord.h"
#include "engine/snmp/SysDescrGet.h"
#include "engine/snmp/VersionText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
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
constexpr const char* kUnconfirmedDetail = tidewell::kNotAskedDetail;
constexpr const char* kCanaryStop = "Not started: a canary was not confirmed.";
constexpr const char* kFailureStop = "Not started: the limit of failures was reached.";
constexpr const char* kSignalStop = "Not started: the run was stopped.";
constexpr const char* kNotFetched = "kavo-upgrade: the package could not be fetched from the update server: %s\n";
constexpr const char* kNoServerPackage = "the update server offers no package";

quint32 addressNumber(const std::string& address)
{
    return QHostAddress(QString::fromStdString(address)).toIPv4Address();
}

bool isDottedQuad(const std::string& text)
{
    int parts = 0;
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t j = text.find('.', i);
        if (j == std::string::npos)
            j = text.size();
        const std::string part = text.substr(i, j - i);
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit) ||
            std::stoi(part) > 255)
            return false;
        ++parts;
        i = j + 1;
    }
    return parts == 4;
}

std::optional<int> number(const std::string& text, int low)
{
    if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return std::nullopt;
    const int v = std::stoi(text);
    return v >= low ? std::optional<int>(v) : std::nullopt;
}

std::string format(const char* pattern, const std::string& value)
{
    const std::string p(pattern);
    const std::size_t at = p.find("%s");
    return at == std::string::npos ? p : p.substr(0, at) + value + p.substr(at + 2);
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
    return GetConsoleMode(out, &mode) && SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    return true;
#endif
}

// Ctrl-C, SIGTERM and the console's close: the run stops starting uploads.
std::atomic<bool> g_stopAsked{false};
#ifdef _WIN32
BOOL WINAPI onConsoleControl(DWORD)
{
    g_stopAsked = true;
    return TRUE;
}
#else
void onSignal(int) { g_stopAsked = true; }
#endif

void catchStops()
{
    g_stopAsked = false;
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
#endif
}

record::Result recordResult(ApResult r)
{
    switch (r) {
    case ApResult::Confirmed:
        return record::Result::Confirmed;
    case ApResult::StillOld:
        return record::Result::StillOld;
    case ApResult::NotBack:
        return record::Result::NotBack;
    case ApResult::UploadFailed:
        return record::Result::UploadFailed;
    default:
        return record::Result::Unconfirmed;
    }
}

QJsonValue optionalText(const std::optional<std::string>& text)
{
    return text ? QJsonValue(QString::fromUtf8(*text)) : QJsonValue(QJsonValue::Null);
}

std::string shown(const std::optional<std::string>& version)
{
    return version && !version->empty() ? escapeControls(*version) : std::string("-");
}

// The firmware image of a checked package: the file its list's last line
// names, read and checked against that line as the uploader does.
std::optional<QByteArray> FirmwareImage(const std::string& list, std::string* why)
{
    const std::string temp = platform::tempFolder();
    std::string_view rest(list);
    std::string line, last;
    fwlist::FirmwarePath chosen{fwlist::PathStatus::NoName, {}};
    while (fwlist::readLine(rest, line)) {
        chosen = fwlist::uploaderFirmwarePath(temp, line);
        last = line;
    }
    if (chosen.status != fwlist::PathStatus::Ok) {
        *why = "the firmware list names no usable file";
        return std::nullopt;
    }
    const contain::Located found = contain::findNameWithoutCase(temp, chosen.path.substr(temp.size()));
    if (found.status != contain::Lookup::Found) {
        *why = "the firmware file " + chosen.path + " is missing";
        return std::nullopt;
    }
    QFile f(QString::fromUtf8(found.path));
    if (!f.open(QIODevice::ReadOnly)) {
        *why = "the firmware file " + found.path + " cannot be read";
        return std::nullopt;
    }
    QByteArray bytes = f.read(qint64(flashpost::kMaxFileLen) + 1);
    if (bytes.isEmpty() || bytes.size() > qint64(flashpost::kMaxFileLen)) {
        *why = "the firmware file " + found.path + " is empty or larger than 188416 bytes";
        return std::nullopt;
    }
    if (static_cast<std::int32_t>(crc32(bytes.constData(), std::size_t(bytes.size()))) != fwlist::statedValue(last)) {
        *why = "the firmware file " + found.path + " is not the one the list states";
        return std::nullopt;
    }
    return bytes;
}

// Each AP's version before, from one get to each at once.
std::vector<Target> AskAll(const std::vector<std::string>& addresses)
{
    std::vector<Target> found;
    std::vector<std::unique_ptr<snmp::SysDescrGet>> gets;
    int left = int(addresses.size());
    QEventLoop loop;
    for (const std::string& a : addresses) {
        found.push_back({a, std::nullopt});
        auto get = std::make_unique<snmp::SysDescrGet>();
        const std::size_t index = found.size() - 1;
        QObject::connect(get.get(), &snmp::SysDescrGet::finished, &loop,
                         [&, index](const snmp::SysDescrResult& r) {
                             if (r.outcome == snmp::SysDescrResult::Answered)
                                 found[index].version = r.errorStatus == 0 ? r.version : std::string();
                             if (--left == 0)
                                 loop.quit();
                         });
        get->start(a);
        gets.push_back(std::move(get));
    }
    if (left > 0)
        loop.exec();
    return found;
}

// The package the update server offers, chosen as the wizard chooses it
// (for an AP on "0": the greatest version), downloaded into the temporary
// folder under its own name with its signature fetched into memory, by the
// wizard's own download steps. The caller holds the package-work lock.
// nullopt, and why, when it could not be had.
struct Fetched {
    std::string path;
    std::optional<std::string> signature;
};
std::optional<Fetched> FetchFromServer(std::string* why)
{
    const std::string temp = platform::tempFolder();
    if (temp.empty()) {
        *why = "there is no temporary folder";
        return std::nullopt;
    }
    tidewell::PackageDownload download;
    const tidewell::FetchedPackage fetched = download.Run(temp);
    if (!fetched.fetched) {
        *why = fetched.noPackage ? std::string(kNoServerPackage) : fetched.error;
        return std::nullopt;
    }
    return Fetched{fetched.path, fetched.signature};
}

// The uploads and their confirmations, at most `parallel` at once.
class Runner : public QObject {
public:
    // `ended` is told of each AP as soon as its result is known.
    Runner(std::vector<ApRun>& aps, const UpgradeOptions& options, QByteArray image, std::string packageVersion,
           int confirmSeconds, std::function<void(const ApRun&)> ended)
        : m_aps(aps), m_options(options), m_image(std::move(image)), m_packageVersion(std::move(packageVersion)),
          m_confirmSeconds(confirmSeconds), m_terminal(inPlaceTerminal()), m_onEnded(std::move(ended))
    {
        for (std::size_t i = 0; i < m_aps.size(); ++i)
            if (m_aps[i].result == ApResult::NotStarted)
                m_queue.push_back(i);
        m_canary = std::min<std::size_t>(std::size_t(std::max(0, options.canary)), m_queue.size());
        // No line to rewrite: nothing to draw.
        m_terminal = m_terminal && !m_queue.empty();
        m_live.resize(m_aps.size());
        connect(&m_tick, &QTimer::timeout, this, [this] {
            if (g_stopAsked && !m_stopReason) {
                m_stopReason = kSignalStop;
                m_interrupted = true;
                std::fputs(kStopping, stderr);
            }
            if (m_terminal)
                draw();
            pump();
        });
    }

    bool interrupted() const { return m_interrupted; }

    void run()
    {
        if (m_terminal) {
            for (std::size_t i : m_queue) {
                (void)i;
                std::fputs("\n", stdout);
            }
            draw();
        }
        m_tick.start(200);
        QTimer::singleShot(0, this, [this] { pump(); });
        m_loop.exec();
        m_tick.stop();
        if (m_terminal)
            draw();
        std::fflush(stdout);
    }

private:
    struct Live {
        std::string phase = "waiting";
        int percent = 0;
        QElapsedTimer since;
    };

    void pump()
    {
        while (!m_stopReason && m_running < m_options.parallel && m_next < m_queue.size()) {
            if (m_next >= m_canary && !canaryDecided())
                break;
            launch(m_queue[m_next++]);
        }
        if (m_running == 0 && (m_next >= m_queue.size() || m_stopReason)) {
            for (std::size_t k = m_next; k < m_queue.size(); ++k)
                m_aps[m_queue[k]].detail = m_stopReason ? m_stopReason : "";
            m_loop.quit();
        }
    }

    bool canaryDecided()
    {
        for (std::size_t k = 0; k < m_canary; ++k)
            if (!m_ended.count(m_queue[k]))
                return false;
        for (std::size_t k = 0; k < m_canary; ++k)
            if (m_aps[m_queue[k]].result != ApResult::Confirmed) {
                if (!m_stopReason)
                    m_stopReason = kCanaryStop;
                return false;
            }
        return true;
    }

    void phase(std::size_t i, const std::string& phase)
    {
        if (m_live[i].phase == phase)
            return;
        m_live[i].phase = phase;
        if (!m_terminal)
            std::printf("%s %s\n", m_aps[i].address.c_str(), phase.c_str());
        std::fflush(stdout);
    }

    void launch(std::size_t i)
    {
        ++m_running;
        m_live[i].since.start();
        phase(i, "uploading");
        auto* transfer = new flashpost::Transfer(TftpParams(), this);
        connect(transfer, &flashpost::Transfer::progress, transfer, [this, i](qint64 acknowledged, qint64 total) {
            m_live[i].percent = total ? int(acknowledged * 100 / total) : 0;
            if (total && acknowledged >= total)
                phase(i, "flashing");
        });
        connect(transfer, &flashpost::Transfer::finished, transfer,
                [this, i, transfer](const flashpost::Outcome& outcome) {
                    // A given-up request answered late must not flash after
                    // this: the engine ends here.
                    transfer->disconnect();
                    transfer->deleteLater();
                    if (outcome.result != flashpost::Result::Completed) {
                        end(i, ApResult::UploadFailed, flashpost::Describe(outcome));
                        return;
                    }
                    confirm(i);
                });
        if (!transfer->open() || !transfer->start(FileKind::Image, QString::fromStdString(m_aps[i].address), m_image)) {
            transfer->deleteLater();
            QTimer::singleShot(0, this, [this, i] { end(i, ApResult::UploadFailed, "The upload could not start."); });
        }
    }

    void confirm(std::size_t i)
    {
        if (!m_aps[i].answeredBefore) {
            end(i, ApResult::Unconfirmed, kUnconfirmedDetail);
            return;
        }
        phase(i, "confirming");
        QElapsedTimer ended;
        ended.start();
        auto* confirmation = new tidewell::Confirmation(this);
        tidewell::ConfirmationOptions options;
        options.limitSeconds = m_confirmSeconds;
        connect(confirmation, &tidewell::Confirmation::finished, this,
                [this, i, confirmation](tidewell::Confirmed result) {
                    m_aps[i].after = confirmation->lastVersion();
                    confirmation->deleteLater();
                    switch (result) {
                    case tidewell::Confirmed::Confirmed:
                        end(i, ApResult::Confirmed, "");
                        break;
                    case tidewell::Confirmed::StillOld:
                        end(i, ApResult::StillOld, format(tidewell::kStillOldText, m_aps[i].after.value_or("")));
                        break;
                    case tidewell::Confirmed::NotBack:
                        end(i, ApResult::NotBack, tidewell::kNotBackText);
                        break;
                    case tidewell::Confirmed::Unconfirmed:
                        end(i, ApResult::Unconfirmed, kUnconfirmedDetail);
                        break;
                    }
                });
        confirmation->start(m_aps[i].address, m_packageVersion, true, ended, options);
    }

    void end(std::size_t i, ApResult result, const std::string& detail)
    {
        ApRun& ap = m_aps[i];
        ap.result = result;
        ap.detail = detail;
        ap.seconds = std::round(double(m_live[i].since.elapsed()) / 100.0) / 10.0;
        m_ended.insert(i);
        m_live[i].phase = apResultName(result);
        if (!m_terminal) {
            std::printf("%s %s %s %.1f s%s%s\n", ap.address.c_str(), apResultName(result), shown(ap.after).c_str(),
                        ap.seconds, detail.empty() ? "" : " ", escapeControls(detail).c_str());
            std::fflush(stdout);
        }
        m_onEnded(ap);
        if (isFailure(result) && ++m_failures >= m_options.maxFailures && !m_stopReason)
            m_stopReason = kFailureStop;
        --m_running;
        pump();
    }

    // Every AP's line, rewritten in place.
    void draw()
    {
        std::string out = "\x1b[" + std::to_string(m_queue.size()) + "A";
        for (std::size_t i : m_queue) {
            const Live& l = m_live[i];
            char line[160];
            const double s = l.since.isValid() ? double(l.since.elapsed()) / 1000.0 : 0.0;
            if (m_ended.count(i))
                std::snprintf(line, sizeof line, "%-15s  %-13s %-8s %6.1f s", m_aps[i].address.c_str(),
                              l.phase.c_str(), shown(m_aps[i].after).c_str(), m_aps[i].seconds);
            else if (l.phase == "uploading")
                std::snprintf(line, sizeof line, "%-15s  %-13s %3d %%    %6.1f s", m_aps[i].address.c_str(),
                              l.phase.c_str(), l.percent, s);
            else
                std::snprintf(line, sizeof line, "%-15s  %-13s          %6.1f s", m_aps[i].address.c_str(),
                              l.phase.c_str(), s);
            out += "\r\x1b[K";
            out += line;
            out += "\n";
        }
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
    }

    std::vector<ApRun>& m_aps;
    const UpgradeOptions& m_options;
    QByteArray m_image;
    std::string m_packageVersion;
    int m_confirmSeconds;
    bool m_terminal;
    std::function<void(const ApRun&)> m_onEnded;
    std::vector<std::size_t> m_queue;  // indexes of the APs to upgrade, in address order
    std::vector<Live> m_live;
    std::set<std::size_t> m_ended;
    std::size_t m_canary = 0;
    std::size_t m_next = 0;
    int m_running = 0;
    int m_failures = 0;
    const char* m_stopReason = nullptr;
    bool m_interrupted = false;
    QTimer m_tick;
    QEventLoop m_loop;
};

}  // namespace

std::optional<UpgradeOptions> ParseUpgrade(const std::vector<std::string>& args, std::string* error)
{
    UpgradeOptions o;
    auto fail = [error](const std::string& why) {
        *error = "upgrade: " + why;
        return std::nullopt;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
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
                if (!isDottedQuad(args[i + 1]))
                    return fail("'" + args[i + 1] + "' is not an address of four decimal numbers.");
                o.aps.push_back(args[++i]);
                any = true;
            }
            if (!any)
                return fail("--ap needs an address.");
        } else if (a == "--parallel" || a == "--canary" || a == "--max-failures" || a == "--confirm-seconds") {
            const int low = (a == "--parallel" || a == "--max-failures") ? 1 : 0;
            std::optional<int> n = value(v) ? number(v, low) : std::nullopt;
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
    if (o.help)
        return o;
    if (o.package.empty() == !o.server)
        return fail("give either --package FILE or --server.");
    if (o.all == !o.aps.empty())
        return fail("give either --all or --ap ADDRESS...");
    std::sort(o.aps.begin(), o.aps.end(),
              [](const std::string& a, const std::string& b) { return addressNumber(a) < addressNumber(b); });
    o.aps.erase(std::unique(o.aps.begin(), o.aps.end(),
                            [](const std::string& a, const std::string& b) { return addressNumber(a) == addressNumber(b); }),
                o.aps.end());
    return o;
}

int DefaultConfirmSeconds()
{
    return tidewell::ConfiguredConfirmSeconds();
}

const char* apResultName(ApResult result)
{
    // The results an upgrade can have are the record's; these two are the
    // report's own.
    switch (result) {
    case ApResult::UpToDate:
        return "up-to-date";
    case ApResult::NotStarted:
        return "not-started";
    default:
        return record::resultName(recordResult(result));
    }
}

bool isFailure(ApResult result)
{
    return result == ApResult::StillOld || result == ApResult::NotBack || result == ApResult::UploadFailed;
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
        a["before"] = optionalText(ap.before);
        a["after"] = optionalText(ap.after);
        a["result"] = apResultName(ap.result);
        a["seconds"] = std::round(ap.seconds * 10) / 10;
        a["detail"] = QString::fromUtf8(ap.detail);
        list.append(a);
    }
    o["aps"] = list;
    return QJsonDocument(o).toJson(QJsonDocument::Indented).toStdString();
}

int ExitCodeFor(const std::vector<ApRun>& aps)
{
    if (aps.empty())
        return 1;
    for (const ApRun& ap : aps)
        if (ap.result != ApResult::Confirmed && ap.result != ApResult::UpToDate)
            return 1;
    return 0;
}

std::vector<ApRun> SelectTargets(const std::vector<Target>& found, const std::string& packageVersion, bool force)
{
    std::vector<ApRun> aps;
    for (const Target& t : found) {
        ApRun ap;
        ap.address = t.address;
        ap.answeredBefore = t.version.has_value();
        if (t.version && !t.version->empty())
            ap.before = t.version;
        if (ap.before && tidewell::IsOnVersion(*ap.before, packageVersion) && !force)
            ap.result = ApResult::UpToDate;
        aps.push_back(std::move(ap));
    }
    std::stable_sort(aps.begin(), aps.end(),
                     [](const ApRun& a, const ApRun& b) { return addressNumber(a.address) < addressNumber(b.address); });
    return aps;
}

int RunUpgrade(const UpgradeOptions& options)
{
    std::string path = options.package;
    std::string name, packageVersion;
    if (!options.server) {
        // The package on disk, named as the package rule wants it.
        if (!QFile::exists(QString::fromUtf8(path))) {
            std::fprintf(stderr, "kavo-upgrade: cannot read the package %s.\n", escapeControls(path).c_str());
            return 2;
        }
        name = tidewell::FileNamePart(path);
        if (tidewell::ChoosePackage({name}, "0", packageVersion) != 0) {
            std::fprintf(stderr,
                         "kavo-upgrade: %s is not named as a package (a name holding \"a\" whose four characters "
                         "from the second give a version above 0).\n",
                         escapeControls(name).c_str());
            return 2;
        }
    }
    ReportHead head{name, packageVersion, {}, "none", record::utcNow()};

    // The package work, under the lock the wizard takes too.
    QByteArray image;
    {
        platform::PackageWorkLock lock;
        const auto state = lock.take();
        if (state != platform::PackageWorkLock::State::Held) {
            std::fprintf(stderr, "kavo-upgrade: %s\n", lock.message().c_str());
            return 1;
        }
        std::optional<std::string> signatureText;
        std::optional<tidewell::RemoveWhenDone> removeDownload;
        if (options.server) {
            std::string why;
            std::optional<Fetched> fetched = FetchFromServer(&why);
            if (!fetched) {
                std::fprintf(stderr, kNotFetched, escapeControls(why).c_str());
                return 3;
            }
            path = fetched->path;
            removeDownload.emplace(path);
            signatureText = fetched->signature;
            name = tidewell::FileNamePart(path);
            tidewell::ChoosePackage({name}, "0", packageVersion);
            head.package = name;
            head.version = packageVersion;
        } else {
            signatureText = tidewell::SignatureFor(path, true, std::nullopt);
        }
        const std::optional<std::string> sha256 = tidewell::FileSha256(path);
        if (!sha256) {
            std::fprintf(stderr, "kavo-upgrade: cannot read the package %s.\n", escapeControls(path).c_str());
            return options.server ? 3 : 2;
        }
        head.sha256 = *sha256;
        // A refused package: said, and recorded for each AP named (those
        // of --all are not known yet), with the state of its signature.
        const auto refuse = [&](const std::vector<tidewell::PackageMessage>& messages, const std::string& why) {
            std::string detail = why;
            for (const auto& m : messages) {
                std::fprintf(stderr, "kavo-upgrade: %s\n", escapeControls(m.text.toStdString()).c_str());
                if (detail.empty())
                    detail = m.text.toStdString();
            }
            if (!why.empty())
                std::fprintf(stderr, "kavo-upgrade: %s\n", escapeControls(why).c_str());
            const tidewell::SignatureCheck signature = tidewell::CheckSignature(path, path, signatureText, nullptr);
            for (const std::string& address : options.aps) {
                record::UpgradeEntry e;
                e.address = address;
                e.package = name;
                e.sha256 = head.sha256;
                e.signature = !signature.allowed  ? record::Signature::Refused
                              : signature.counted ? record::Signature::Counted
                                                  : record::Signature::None;
                e.result = record::Result::Refused;
                e.detail = detail;
                std::string failed;
                if (!record::append(e, &failed))
                    std::fprintf(stderr, "kavo-upgrade: the record of upgrades was not written: %s\n",
                                 escapeControls(failed).c_str());
            }
            return 3;
        };
        const tidewell::PreparedPackage prepared = tidewell::PreparePackage(path, signatureText);
        if (!prepared.ready)
            return refuse(prepared.messages, {});
        head.signature = prepared.signatureCounted ? "counted" : "none";
        if (prepared.setupProgram)
            std::printf(kSetupNeverRun, escapeControls(tidewell::FileNamePart(*prepared.setupProgram)).c_str());
        const tidewell::CheckedPackage checked = tidewell::CheckPreparedPackage(prepared, path);
        std::string why;
        std::optional<QByteArray> bytes = checked.passed ? FirmwareImage(checked.list, &why) : std::nullopt;
        tidewell::RemoveExtractionFolder(prepared.folder);
        if (!checked.passed)
            return refuse(checked.messages, {});
        if (!bytes)
            return refuse({}, why);
        image = *bytes;
    }

    // The APs and their versions before.
    std::vector<Target> found;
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
    std::vector<ApRun> aps = SelectTargets(found, packageVersion, options.force && !options.all);
    const auto toDo = std::count_if(aps.begin(), aps.end(), [](const ApRun& a) { return a.result == ApResult::NotStarted; });

    // Nothing to upgrade: nothing to ask.
    if (!options.yes && toDo > 0) {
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
        if (answer != "y" && answer != "Y" && answer != "yes") {
            std::fputs(kDeclined, stdout);
            return 1;
        }
    }

    const int confirmSeconds = options.confirmSeconds ? *options.confirmSeconds : DefaultConfirmSeconds();
    // The record: one line per AP an upload was tried on, written when its
    // result is known (a run that ends early keeps what it did).
    const auto recordLine = [&](const ApRun& ap) {
        record::UpgradeEntry e;
        e.address = ap.address;
        e.before = ap.before;
        e.package = name;
        e.sha256 = head.sha256;
        e.signature = head.signature == "counted" ? record::Signature::Counted : record::Signature::None;
        e.after = ap.after;
        e.result = recordResult(ap.result);
        e.seconds = ap.seconds;
        e.detail = ap.detail;
        std::string why;
        if (!record::append(e, &why))
            std::fprintf(stderr, "kavo-upgrade: the record of upgrades was not written: %s\n",
                         escapeControls(why).c_str());
    };
    catchStops();
    Runner runner(aps, options, image, packageVersion, confirmSeconds, recordLine);
    runner.run();

    int code = ExitCodeFor(aps);
    if (runner.interrupted())
        code = 1;
    if (!options.report.empty()) {
        std::ofstream out(options.report, std::ios::binary | std::ios::trunc);
        out << FormatReport(head, aps);
        if (!out.flush()) {
            std::fprintf(stderr, "kavo-upgrade: the report %s was not written.\n", escapeControls(options.report).c_str());
            code = 1;
        }
    }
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
