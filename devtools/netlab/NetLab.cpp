/*
 * Builds disposable network labs for system tests out of Linux network namespaces, driving the ip
 * command. A switch namespace holds one bridge per segment, and each host is its own namespace
 * joined to those bridges by veth pairs. Every namespace of a lab starts with a tag that carries
 * the owner's process id, so sweep can delete labs whose owner has died. A lab from the default
 * constructor is removed by its destructor; a standing lab is created or found again by tag, left
 * in place, and has its segments and hosts read back from the switch. Hosts must exist before
 * links, addresses, routes, firewalls or processes name them.
 */
#include "devtools/netlab/NetLab.h"

#include "common/PathText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace kavo::test {

namespace fs = std::filesystem;

namespace {

// Numbers the labs made in this process, so two labs in one process get different prefixes
// ("...x0", "...x1").
std::atomic<int> g_labs{0};

// Every ip call made here has a 20000 ms limit; callers check exitCode themselves or ignore it.
RunResult ip(const std::vector<std::string>& args)
{
    return runProgram("ip", args, 20000);
}

// Empty lines are dropped, so an empty output gives an empty vector rather than one empty entry.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// The links of a namespace as "ip -j link show" gives them.
QJsonArray linksOf(const std::string& ns, const std::vector<std::string>& more = {})
{
    // Extra arguments such as a filter go after "link show".
    std::vector<std::string> args = {"-j", "-n", ns, "link", "show"};
    args.insert(args.end(), more.begin(), more.end());
    RunResult r = ip(args);
    if (r.exitCode != 0)
        throw std::runtime_error("NetLab: the links of " + ns + " cannot be read: " + r.err);
    // Output that is not a JSON array gives an empty array, so the caller sees no links instead of
    // an error.
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).array();
}

// Ends every process inside a namespace: asked first, then killed when it
// has not ended within two seconds.
void endProcessesIn(const std::string& ns)
{
    auto pids = [&ns] { return lines(ip({"netns", "pids", ns}).out); };
    // A second SIGTERM is never sent: the 20 polls of 100 ms only watch the list shrink before the
    // SIGKILL.
    std::vector<std::string> left = pids();
    for (const auto& pid : left)
        ::kill(std::atoi(pid.c_str()), SIGTERM);
    for (int i = 0; i < 20 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        left = pids();
    }
    for (const auto& pid : left)
        ::kill(std::atoi(pid.c_str()), SIGKILL);
}

// A namespace of a lab goes with what runs in it and its /etc/netns folder.
void removeNamespace(const std::string& ns)
{
    // Processes go first: "ip netns del" only drops the name, and the namespace lives on while
    // anything runs in it.
    endProcessesIn(ns);
    // Failures are ignored here and below, so removing a namespace that is already gone does
    // nothing.
    ip({"netns", "del", ns});
    std::error_code ec;
    fs::remove_all("/etc/netns/" + ns, ec);
}

std::vector<std::string> namespaces()
{
    std::vector<std::string> out;
    for (const auto& line : lines(ip({"netns", "list"}).out))
        out.push_back(line.substr(0, line.find(' ')));
    return out;
}

// A lab's namespaces are "<tag>-<host>"; the tag is "kv", a letter and the
// process id of the lab's owner, and a lab of the C++ harness adds "x" and
// its number in that process ("kvl1234x0").
const std::regex kTagPattern("kv[a-z]([0-9]+)(x[0-9]+)?");

}  // namespace

bool NetLab::validTag(const std::string& tag)
{
    return std::regex_match(tag, kTagPattern);
}

void NetLab::sweep()
{
    // Only names with a '-' and a matching tag count; anything else under ip netns is left alone.
    for (const auto& name : namespaces()) {
        std::smatch m;
        const std::string tag = name.substr(0, name.find('-'));
        if (name.find('-') == std::string::npos || !std::regex_match(tag, m, kTagPattern))
            continue;
        const int pid = std::atoi(m[1].str().c_str());
        // kill with signal 0 only probes: ESRCH means no such process, so the owner is gone; EPERM
        // (alive but not ours) keeps the lab. For "kvl1234x0-sw" with no process 1234, the
        // namespace is removed.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            removeNamespace(name);
    }
}

void NetLab::removeTag(const std::string& tag)
{
    if (!validTag(tag))
        throw std::runtime_error("NetLab: " + tag + " is no lab tag");
    for (const auto& name : namespaces())
        if (name.rfind(tag + "-", 0) == 0)
            removeNamespace(name);
    std::error_code ec;
    // The /etc/netns folders are swept separately, so a leftover folder whose namespace has
    // already gone is deleted too.
    if (fs::exists("/etc/netns", ec))
        for (const auto& e : fs::directory_iterator("/etc/netns", ec))
            if (e.path().filename().string().rfind(tag + "-", 0) == 0)
                fs::remove_all(e.path(), ec);
}

std::string NetLab::skipReason()
{
    // An empty string means the system tests can run; each text says why they are skipped.
    if (::geteuid() != 0)
        return "system tests need root (network namespaces); run as root to include them";
    RunResult r = ip({"netns", "list"});
    if (r.exitCode != 0)
        return "\"ip netns\" is not available: " + r.err;
    return {};
}

NetLab::NetLab()
{
    if (!skipReason().empty())
        throw std::runtime_error("NetLab: " + skipReason());
    // Labs left by dead owners are cleared before this one is made.
    sweep();
    // The prefix matches kTagPattern: "kv", the letter "l", this process id, then "x" and the
    // counter, for example "kvl4242x0".
    m_prefix = "kvl" + std::to_string(::getpid()) + "x" + std::to_string(g_labs++);
    m_switch = m_prefix + "-sw";
    std::string logs = (fs::temp_directory_path() / (m_prefix + "-logs-XXXXXX")).string();
    // mkdtemp fills in the trailing XXXXXX in place, which is why logs is a writable string.
    if (!::mkdtemp(logs.data()))
        throw std::runtime_error("NetLab: cannot make a folder for the logs");
    m_logDir = logs;
    sh({"ip", "netns", "add", m_switch});
    sh({"ip", "-n", m_switch, "link", "set", "lo", "up"});
    // Every lab starts with the segment kLan, which the one-address addHost puts its hosts on.
    addSegment(kLan);
}

// m_standing keeps the destructor from removing the lab, so it outlives this object.
NetLab::NetLab(const std::string& tag, Standing how) : m_prefix(tag), m_switch(tag + "-sw"), m_standing(true)
{
    if (!skipReason().empty())
        throw std::runtime_error("NetLab: " + skipReason());
    if (!validTag(tag))
        throw std::runtime_error("NetLab: " + tag + " is no lab tag (\"kv\", a letter and a process id)");
    const std::vector<std::string> all = namespaces();
    const bool exists = std::find(all.begin(), all.end(), m_switch) != all.end();
    if (how == Standing::Create) {
        if (exists)
            throw std::runtime_error("NetLab: the lab " + tag + " exists");
        sh({"ip", "netns", "add", m_switch});
        sh({"ip", "-n", m_switch, "link", "set", "lo", "up"});
        addSegment(kLan);
        return;
    }
    if (!exists)
        throw std::runtime_error("NetLab: no lab " + tag);
    // The segments are the switch's bridges, each named by its alias; every
    // other link there but the loopback is a host's link.
    for (const QJsonValue& v : linksOf(m_switch)) {
        const QJsonObject link = v.toObject();
        const std::string name = link["ifname"].toString().toStdString();
        if (name == "lo")
            continue;
        // A bridge is an unenslaved link with an alias (set by addSegment); veth ends enslaved to
        // a bridge are counted in m_links so new link names keep counting past them.
        if (link["master"].isUndefined() && link["ifalias"].isString())
            m_segments[link["ifalias"].toString().toStdString()] = name;
        else
            ++m_links;
    }
    for (const auto& name : all) {
        if (name == m_switch || name.rfind(tag + "-", 0) != 0)
            continue;
        // The host name is what follows "<tag>-"; for "kvl1234x0-ap1" it is "ap1".
        const std::string host = name.substr(tag.size() + 1);
        m_hosts[host] = name;
        m_hostsFiles.push_back("/etc/netns/" + name);
        int interfaces = 0;
        for (const QJsonValue& v : linksOf(name))
            if (std::regex_match(v.toObject()["ifname"].toString().toStdString(), std::regex("eth[0-9]+")))
                ++interfaces;
        // The eth links are counted so the next addLink on this host picks the next free ethN.
        // Addresses are not read back, so address() knows no host found this way.
        m_interfaces[host] = interfaces;
    }
}

NetLab::~NetLab()
{
    // A standing lab is left in place; only a lab made by this process cleans up.
    if (!m_standing)
        remove();
}

void NetLab::remove()
{
    // Background processes are stopped before their namespaces are deleted.
    for (std::size_t i = 0; i < m_processes.size(); ++i)
        stop(static_cast<int>(i));
    m_processes.clear();
    for (const auto& [host, name] : m_hosts)
        removeNamespace(name);
    if (!m_switch.empty())
        removeNamespace(m_switch);
    std::error_code ec;
    for (const auto& folder : m_hostsFiles)
        fs::remove_all(folder, ec);
    if (!m_logDir.empty())
        fs::remove_all(m_logDir, ec);
    m_hosts.clear();
    m_segments.clear();
    m_interfaces.clear();
    m_addresses.clear();
    m_hostsFiles.clear();
    m_logDir.clear();
    // Clearing the names makes a second call, such as the destructor's after an explicit remove(),
    // do nothing.
    m_switch.clear();
}

void NetLab::sh(const std::vector<std::string>& command)
{
    // command[0] is the program and the rest are its arguments.
    std::vector<std::string> args(command.begin() + 1, command.end());
    RunResult r = runProgram(command[0], args, 20000);
    if (r.exitCode != 0) {
        std::string all;
        for (const auto& c : command)
            all += c + " ";
        // The message repeats the whole command and its stderr, so a failed lab step can be read
        // from the exception alone.
        throw std::runtime_error("NetLab: '" + all + "' failed: " + r.err);
    }
}

void NetLab::addSegment(const std::string& segment)
{
    if (m_segments.count(segment))
        throw std::runtime_error("NetLab: the segment " + segment + " exists");
    // Bridges are numbered by how many segments exist: kLan gets br0, the next segment br1.
    const std::string name = "br" + std::to_string(m_segments.size());
    // Without multicast snooping the bridge floods IPv6 neighbour discovery at once.
    sh({"ip", "-n", m_switch, "link", "add", name, "type", "bridge", "mcast_snooping", "0"});
    // The segment's name: a lab that is found again reads it back.
    sh({"ip", "-n", m_switch, "link", "set", name, "alias", segment});
    sh({"ip", "-n", m_switch, "link", "set", name, "up"});
    m_segments[segment] = name;
}

std::string NetLab::bridge(const std::string& segment) const
{
    auto it = m_segments.find(segment);
    if (it == m_segments.end())
        throw std::runtime_error("NetLab: no segment " + segment + " (addSegment first)");
    return it->second;
}

std::string NetLab::addHost(const std::string& host, const std::string& address)
{
    // One link on kLan with a /24 prefix, and the default route through eth0.
    return addHost(host, std::vector<Link>{{kLan, address, 24}}, 0);
}

std::string NetLab::addHost(const std::string& host, const std::vector<Link>& links, int defaultRoute)
{
    if (m_hosts.count(host))
        throw std::runtime_error("NetLab: the host " + host + " exists");
    std::string name = m_prefix + "-" + host;
    sh({"ip", "netns", "add", name});
    // The host is recorded before the next steps, so if one of them throws, remove() still deletes
    // its namespace.
    m_hosts[host] = name;
    m_interfaces[host] = 0;
    sh({"ip", "-n", name, "link", "set", "lo", "up"});
    // A resolver file of the host's own, without a name server: a name that
    // is not in the host's hosts file is asked on its own loopback, never of
    // this machine's resolver.
    const std::string folder = "/etc/netns/" + name;
    fs::create_directories(folder);
    // ip netns exec mounts files from /etc/netns/<name>/ over /etc, so this resolv.conf replaces
    // the system's inside the host only.
    std::ofstream(kavo::pathFromUtf8(folder + "/resolv.conf")) << "options attempts:1 timeout:1\n";
    m_hostsFiles.push_back(folder);
    for (const Link& link : links)
        addLink(host, link);
    if (!links.empty())
        m_addresses[host] = links.front().address;
    if (defaultRoute != kNoDefaultRoute) {
        // The index is checked after the links are made, so a bad index throws with the host
        // already in place.
        if (defaultRoute < 0 || defaultRoute >= static_cast<int>(links.size()))
            throw std::runtime_error("NetLab: " + host + " has no link " + std::to_string(defaultRoute));
        setDefaultRoute(host, "eth" + std::to_string(defaultRoute));
    }
    return name;
}

std::string NetLab::addLink(const std::string& host, const Link& link)
{
    const std::string name = ns(host);
    const std::string sw = bridge(link.segment);
    // The host's counter moves on whether or not later steps succeed, so interface names are never
    // reused.
    const std::string interface = "eth" + std::to_string(m_interfaces[host]++);
    // Link names are short: "k<pid><n>a" / "...b", renamed on arrival.
    std::string base = "k" + std::to_string(::getpid() % 1000000) + "n" + std::to_string(m_links++);
    std::string inHost = base + "a", inSwitch = base + "b";
    // The pair is created with one end in each namespace, so no temporary name ever appears among
    // this machine's own links.
    sh({"ip", "link", "add", inHost, "netns", name, "type", "veth", "peer", "name", inSwitch,
        "netns", m_switch});
    sh({"ip", "-n", name, "link", "set", inHost, "name", interface});
    sh({"ip", "-n", m_switch, "link", "set", inSwitch, "master", sw});
    sh({"ip", "-n", m_switch, "link", "set", inSwitch, "up"});
    sh({"ip", "-n", name, "link", "set", interface, "up"});
    if (!link.address.empty())
        addAddress(host, link.prefixLength ? link.address + "/" + std::to_string(link.prefixLength) : link.address,
                   interface);
    return interface;
}

void NetLab::setDefaultRoute(const std::string& host, const std::string& interface, const std::string& gateway)
{
    // "replace" succeeds whether or not a default route exists yet.
    if (gateway.empty())
        sh({"ip", "-n", ns(host), "route", "replace", "default", "dev", interface});
    else
        sh({"ip", "-n", ns(host), "route", "replace", "default", "via", gateway, "dev", interface});
}

void NetLab::removeDefaultRoute(const std::string& host)
{
    const std::string name = ns(host);
    // Deletion repeats until ip fails, since a host may carry more than one default route.
    while (ip({"-n", name, "route", "del", "default"}).exitCode == 0) {
    }
}

void NetLab::addFirewall(const std::string& host, const std::vector<std::string>& acceptRules)
{
    // The input policy drops everything but replies, loopback and ICMPv6, which neighbour
    // discovery needs; each extra rule is a line of the input chain.
    std::string rules = "table inet kavo_host_firewall {\n"
                        "  chain input {\n"
                        "    type filter hook input priority filter; policy drop;\n"
                        "    ct state established,related accept\n"
                        "    ct state invalid drop\n"
                        "    iifname \"lo\" accept\n"
                        "    meta l4proto ipv6-icmp accept\n";
    for (const auto& rule : acceptRules)
        rules += "    " + rule + "\n";
    rules += "  }\n}\n";
    // The rules reach nft on standard input ("-f -"), run inside the host's namespace.
    RunResult r = runProgram("ip", {"netns", "exec", ns(host), "nft", "-f", "-"}, 20000, rules);
    if (r.exitCode != 0)
        throw std::runtime_error("NetLab: the firewall of " + host + " could not be set (nft, from the package "
                                 "nftables, which scripts/setup --tests installs): " + r.err);
}

void NetLab::addAddress(const std::string& host, const std::string& address, const std::string& interface)
{
    const bool v6 = address.find(':') != std::string::npos;
    std::string withPrefix = address;
    if (address.find('/') == std::string::npos)
        withPrefix += v6 ? "/64" : "/24";
    std::vector<std::string> command = {"ip", "-n", ns(host), "addr", "add", withPrefix, "dev", interface};
    // Usable at once: no duplicate address detection in a lab.
    if (v6)
        command.push_back("nodad");
    sh(command);
}

void NetLab::writeHosts(const std::string& host, const std::string& content)
{
    std::string folder = "/etc/netns/" + ns(host);
    fs::create_directories(folder);
    std::ofstream(kavo::pathFromUtf8(folder + "/hosts")) << content;
    // The folder may be recorded twice (addHost records it too); removing it twice is harmless.
    m_hostsFiles.push_back(folder);
}

std::string NetLab::ns(const std::string& host) const
{
    auto it = m_hosts.find(host);
    if (it == m_hosts.end())
        throw std::runtime_error("NetLab: no host " + host);
    return it->second;
}

std::string NetLab::address(const std::string& host) const
{
    // at() throws std::out_of_range for a host added without links.
    return m_addresses.at(host);
}

RunResult NetLab::run(const std::string& host, const std::vector<std::string>& command, int timeoutMs)
{
    // run waits for the command inside the host and returns its result; spawn below starts one in
    // the background.
    std::vector<std::string> args = {"netns", "exec", ns(host)};
    args.insert(args.end(), command.begin(), command.end());
    return runProgram("ip", args, timeoutMs);
}

int NetLab::spawn(const std::string& host, const std::vector<std::string>& command)
{
    // Only a lab made by the default constructor has a log folder, so standing labs refuse.
    if (m_logDir.empty())
        throw std::runtime_error("NetLab: a standing lab runs no background commands (start them with ip netns exec)");
    auto p = std::make_unique<QProcess>();
    int index = static_cast<int>(m_processes.size());
    // The index is the process's position in m_processes, so its logs are "<logdir>/<index>.out"
    // and ".err".
    p->setStandardOutputFile(QString::fromStdString(logPath(index) + ".out"));
    p->setStandardErrorFile(QString::fromStdString(logPath(index) + ".err"));
    QStringList args = {"netns", "exec", QString::fromStdString(ns(host))};
    for (const auto& c : command)
        args << QString::fromStdString(c);
    p->start("ip", args);
    if (!p->waitForStarted(10000))
        throw std::runtime_error("NetLab: could not start " + command[0]);
    m_processes.push_back(std::move(p));
    return index;
}

std::string NetLab::logPath(int index) const
{
    return m_logDir + "/" + std::to_string(index);
}

void NetLab::stop(int index)
{
    QProcess* p = m_processes.at(static_cast<std::size_t>(index)).get();
    if (p->state() == QProcess::NotRunning)
        return;
    // SIGTERM first, then SIGKILL after 3000 ms, each wait bounded to 3000 ms.
    p->terminate();
    if (!p->waitForFinished(3000)) {
        p->kill();
        p->waitForFinished(3000);
    }
}

bool NetLab::running(int index)
{
    QProcess* p = m_processes.at(static_cast<std::size_t>(index)).get();
    // Without an event loop the state changes only inside a wait.
    if (p->state() != QProcess::NotRunning)
        p->waitForFinished(0);
    return p->state() != QProcess::NotRunning;
}

long NetLab::pid(int index)
{
    // Qt reports 0 for a process that is not running.
    return static_cast<long>(m_processes.at(static_cast<std::size_t>(index))->processId());
}

int NetLab::wait(int index, int timeoutMs)
{
    QProcess* p = m_processes.at(static_cast<std::size_t>(index)).get();
    if (p->state() != QProcess::NotRunning && !p->waitForFinished(timeoutMs))
        return -1;
    // -1 stands for a timeout or a crash; otherwise the process's own exit code is returned.
    return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
}

std::vector<std::string> NetLab::leftovers(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& line : lines(ip({"netns", "list"}).out))
        if (line.rfind(prefix, 0) == 0)
            out.push_back("netns " + line);
    std::string linkPrefix = prefix;  // root links would carry "k<pid>n"
    for (const auto& line : lines(ip({"-o", "link", "show"}).out))
        if (line.find(": " + prefix) != std::string::npos)
            out.push_back("link " + line);
    if (fs::exists("/etc/netns"))
        for (const auto& e : fs::directory_iterator("/etc/netns"))
            if (e.path().filename().string().rfind(prefix, 0) == 0)
                out.push_back("file " + e.path().string());
    return out;
}

}  // namespace kavo::test
