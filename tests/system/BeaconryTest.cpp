// Beaconry itself, with its real timing, in network namespaces: real snmpd
// agents, ap-sim agents that answer oddly, traps, a busy trap port and 300
// agents at once. Each run broadcasts inside its lab only.
#include "devtools/netlab/NetLab.h"
#include "tests/support/Peers.h"
#include "tests/support/TestEnv.h"

#include "common/Registry.h"
#include "common/SettingsKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <cstdio>
#include <unistd.h>

using namespace kavo::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ','))
        out.push_back(item);
    if (!text.empty() && text.back() == ',')
        out.emplace_back();
    return out;
}

// A lab with a PC that runs Beaconry, and its settings store.
class BeaconryLab {
public:
    NetLab& lab() { return *m_lab; }
    IsolatedEnv& env() { return m_env; }

    explicit BeaconryLab(const std::string& pcAddress)
    {
        m_lab = std::make_unique<NetLab>();
        m_lab->addHost("pc", pcAddress);
    }

    // snmpd with a configuration of its own; waits until it answers the PC.
    void startSnmpd(const std::string& host, const std::string& address, const std::string& description)
    {
        m_lab->addHost(host, address);
        std::string conf = m_env.writeFile("snmpd-" + host + ".conf",
                                           "rocommunity public default\nsysDescr " + description + "\n");
        std::string persist = m_env.root() + "/snmp-" + host;
        fs::create_directories(persist);
        m_lab->spawn(host, {"env", "SNMP_PERSISTENT_DIR=" + persist, "MIBS=", kavo::test::peerProgram("snmpd"), "-f", "-Lo", "-C", "-c",
                            conf, "udp:161"});
        for (int i = 0; i < 50; ++i) {
            RunResult r = m_lab->run("pc", {"env", "MIBS=", clientDir(), "snmpget", "-v1", "-c", "public", "-r", "0", "-t",
                                            "0.2", address, "1.3.6.1.2.1.1.1.0"});
            if (r.exitCode == 0)
                return;
        }
        FAIL() << "snmpd on " << host << " does not answer";
    }

    // ap-sim's agent with the given options; waits until it listens.
    int startApSim(const std::string& host, const std::vector<std::string>& options)
    {
        std::vector<std::string> command = {binDir() + "/ap-sim", "snmp"};
        command.insert(command.end(), options.begin(), options.end());
        int index = m_lab->spawn(host, command);
        EXPECT_TRUE(waitForText(m_lab->logPath(index) + ".out", "READY", 5000)) << readFile(m_lab->logPath(index) + ".err");
        return index;
    }

    RunResult beaconry(const std::string& program = binDir() + "/Beaconry")
    {
        return m_lab->run("pc", {program}, 15000);
    }

    // The net-snmp tools keep their state here, not in the system's folder.
    std::string clientDir()
    {
        std::string dir = m_env.root() + "/snmp-client";
        fs::create_directories(dir);
        return "SNMP_PERSISTENT_DIR=" + dir;
    }

    std::optional<kavo::RawValue> value(const char* name)
    {
        auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::Read, false);
        return key ? key->readRaw(name) : std::nullopt;
    }
    std::string text(const char* name)
    {
        auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::Read, false);
        return key ? key->readString(name) : std::string();
    }
    void clearTable()
    {
        auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All, true);
        key->deleteValue(kavo::settings::kApIpAddress);
        key->deleteValue(kavo::settings::kApVersion);
    }

    // The table as address -> version, checking that the lists pair up.
    std::map<std::string, std::string> table()
    {
        auto addresses = split(text(kavo::settings::kApIpAddress));
        auto versions = split(text(kavo::settings::kApVersion));
        EXPECT_EQ(addresses.size(), versions.size());
        std::map<std::string, std::string> out;
        for (std::size_t i = 0; i < addresses.size() && i < versions.size(); ++i)
            out[addresses[i]] = versions[i];
        EXPECT_EQ(out.size(), addresses.size()) << "an address twice";
        return out;
    }

private:
    IsolatedEnv m_env;  // made first, gone last: the lab's logs live in it
    std::unique_ptr<NetLab> m_lab;
};

// The requests an ap-sim started with --log has seen, as "from id" lines.
std::vector<std::string> requestsSeen(NetLab& lab, int agent)
{
    std::vector<std::string> out;
    std::istringstream in(readFile(lab.logPath(agent) + ".out"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("REQUEST from ", 0) == 0)
            out.push_back(line.substr(13));
    return out;
}

// Whether the process has a UDP socket bound to `port`, in the network
// namespace it lives in (its /proc/PID/net tables are that namespace's).
bool bindsUdpPort(long pid, int port)
{
    char hexPort[8];
    std::snprintf(hexPort, sizeof hexPort, ":%04X ", port);
    for (const char* table : {"udp", "udp6"}) {
        std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/net/" + table));
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            // "  sl: local_address rem_address st ...", local as HEXADDR:HEXPORT.
            std::istringstream fields(line);
            std::string slot, local;
            if (fields >> slot >> local && (local + ' ').find(hexPort) != std::string::npos)
                return true;
        }
    }
    return false;
}

// Waits until the background Beaconry `run` listens for traps (UDP 162).
bool waitForTrapPort(NetLab& lab, int run)
{
    return waitUntil([&] { return lab.running(run) && bindsUdpPort(lab.pid(run), 162); }, 5000);
}

#define SKIP_WITHOUT_LAB()                              \
    do {                                                \
        if (auto why = NetLab::skipReason(); !why.empty()) \
            GTEST_SKIP() << why;                        \
    } while (0)

TEST(BeaconrySystem, FindsThreeSnmpdAgentsAndTrapsChangeNothing)
{
    SKIP_WITHOUT_LAB();
    BeaconryLab b("10.77.4.1");
    b.startSnmpd("ap1", "10.77.4.11", "KAVO WLAN AP v. 1.4.07 (AT76C510)");
    b.startSnmpd("ap2", "10.77.4.12", "Short AP");  // no version item
    b.startSnmpd("ap3", "10.77.4.13", "KAVO WLAN AP v. 2.1.13 rev B");
    b.lab().addHost("quiet", "10.77.4.14");  // a host without an agent

    int run = b.lab().spawn("pc", {binDir() + "/Beaconry"});
    ASSERT_TRUE(waitForTrapPort(b.lab(), run)) << readFile(b.lab().logPath(run) + ".err");
    // Traps to the PC during the run, from the host without an agent and from an agent.
    auto t1 = b.lab().run("quiet", {"env", "MIBS=", b.clientDir(), "snmptrap", "-v1", "-c", "public", "10.77.4.1",
                                    "1.3.6.1.4.1.41130", "10.77.4.14", "6", "1", "0", "1.3.6.1.2.1.1.1.0", "s",
                                    "KAVO WLAN AP v. 6.6.66 trap"});
    auto t2 = b.lab().run("ap1", {"env", "MIBS=", b.clientDir(), "snmptrap", "-v2c", "-c", "public", "10.77.4.1", "0",
                                  "1.3.6.1.4.1.41130.0.1", "1.3.6.1.2.1.1.1.0", "s", "KAVO WLAN AP v. 7.7.77 trap"});
    EXPECT_EQ(t1.exitCode, 0) << t1.err;
    EXPECT_EQ(t2.exitCode, 0) << t2.err;
    EXPECT_EQ(b.lab().wait(run, 10000), 0);
    EXPECT_EQ(readFile(b.lab().logPath(run) + ".err"), "");
    EXPECT_EQ(readFile(b.lab().logPath(run) + ".out"), "");

    std::map<std::string, std::string> expected = {
        {"10.77.4.11", "1.4.07"}, {"10.77.4.12", ""}, {"10.77.4.13", "2.1.13"}};
    EXPECT_EQ(b.table(), expected) << b.text(kavo::settings::kApIpAddress) << " / " << b.text(kavo::settings::kApVersion);
    auto raw = b.value(kavo::settings::kApVersion);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, kavo::RegSz);
    EXPECT_EQ(raw->data.back(), 0);
}

TEST(BeaconrySystem, OddRepliesNoAgentsABusyTrapPortAndAMisnamedProgram)
{
    SKIP_WITHOUT_LAB();
    BeaconryLab b("10.77.5.1");
    b.lab().addHost("err", "10.77.5.21");
    b.lab().addHost("twice", "10.77.5.22");
    b.lab().addHost("late", "10.77.5.23");
    int e = b.startApSim("err", {"--description", "KAVO WLAN AP v. 5.5.55 good", "--error-status", "5", "--twice",
                                 "--gap", "200", "--log"});
    int t = b.startApSim("twice", {"--description", "KAVO WLAN AP v. 1.1.11 first", "--second-description",
                                   "KAVO WLAN AP v. 2.2.22 second", "--gap", "100", "--log"});
    int l = b.startApSim("late", {"--description", "KAVO WLAN AP v. 9.9.99 late", "--delay", "1700", "--log"});

    // An error first and a good reply later: the later one counts. Two
    // replies: the first counts. A reply after the window: not recorded.
    RunResult r = b.beaconry();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> expected = {{"10.77.5.21", "5.5.55"}, {"10.77.5.22", "1.1.11"}};
    EXPECT_EQ(b.table(), expected);
    for (int agent : {e, t, l})
        EXPECT_TRUE(waitForText(b.lab().logPath(agent) + ".out", "REQUEST from 10.77.5.1 id 0", 3000));
    for (int agent : {e, t, l})
        b.lab().stop(agent);

    // No agent at all, and a second copy started meanwhile: the second
    // cannot bind port 162 and ends at once with exit code 1.
    b.clearTable();
    int first = b.lab().spawn("pc", {binDir() + "/Beaconry"});
    ASSERT_TRUE(waitForTrapPort(b.lab(), first)) << readFile(b.lab().logPath(first) + ".err");
    RunResult second = b.beaconry();
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(b.lab().wait(first, 10000), 0);
    for (const char* name : {kavo::settings::kApIpAddress, kavo::settings::kApVersion}) {
        auto v = b.value(name);
        ASSERT_TRUE(v) << name;
        EXPECT_EQ(v->data, std::vector<std::uint8_t>{0}) << name;
    }

    // Port 162 held by another program: exit code 1 at once, and the reason
    // with what to do as the table's error report (and on standard error,
    // through the log category).
    b.clearTable();
    int holder = b.lab().spawn("pc", {binDir() + "/udp-probe", "listen", "162", "20000"});
    ASSERT_TRUE(waitForText(b.lab().logPath(holder) + ".out", "READY", 5000));
    auto start = std::chrono::steady_clock::now();
    r = b.beaconry();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_LT(took, std::chrono::milliseconds(1000));  // at once, not after the window
    const std::string inUse = "Error: cannot listen on UDP port 162 (address in use)\n";
    EXPECT_EQ(b.text(kavo::settings::kApIpAddress).rfind(inUse + "Another program on this PC holds the port", 0), 0u)
        << b.text(kavo::settings::kApIpAddress);
    EXPECT_NE(r.err.find(inUse), std::string::npos) << r.err;
    EXPECT_FALSE(b.value(kavo::settings::kApVersion));
    b.lab().stop(holder);

    // Without the right to bind ports below 1024: exit code 1, and the
    // command that grants it, naming this program.
    b.clearTable();
    r = b.lab().run("pc", {"setpriv", "--inh-caps", "-net_bind_service", "--bounding-set", "-net_bind_service",
                           binDir() + "/Beaconry"},
                    15000);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(b.text(kavo::settings::kApIpAddress),
              "Error: cannot listen on UDP port 162 (permission denied)\nBeaconry may not bind ports below 1024. "
              "Grant it that right once with\nsudo setcap cap_net_bind_service=+ep " +
                  fs::canonical(binDir() + "/Beaconry").string() + "\nand search again, or type the AP's address.");
    EXPECT_FALSE(b.value(kavo::settings::kApVersion));

    // The program under another name does not find its folder, so not its
    // MIB file: the frame cannot be made.
    b.clearTable();
    std::string renamed = b.env().root() + "/renamed/";
    fs::create_directories(renamed);
    fs::copy_file(binDir() + "/Beaconry", renamed + "Other");
    fs::copy_file(binDir() + "/AT76C510.mib", renamed + "AT76C510.mib");
    r = b.beaconry(renamed + "Other");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "Failed to create empty document.\n");
    EXPECT_FALSE(b.value(kavo::settings::kApIpAddress));
}

TEST(BeaconrySystem, ThreeHundredAgentsFillTheTableAndMarkTheOverflow)
{
    SKIP_WITHOUT_LAB();
    BeaconryLab b("10.77.6.1");
    b.lab().addHost("aps", "10.77.6.2");
    // 300 addresses from 10.77.7.1 upwards, passing over .0 and .255, as ap-sim counts them.
    std::map<std::string, int> number;
    std::string batch;
    for (int n = 1, a = 7 * 256 + 1; n <= 300; ++a) {
        if (a % 256 == 0 || a % 256 == 255)
            continue;
        std::string address = "10.77." + std::to_string(a / 256) + "." + std::to_string(a % 256);
        number[address] = n++;
        batch += "addr add " + address + "/24 dev eth0\n";
    }
    std::string batchFile = b.env().writeFile("addresses.batch", batch);
    RunResult added = b.lab().run("aps", {"ip", "-batch", batchFile});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    b.startApSim("aps", {"--source-first", "10.77.7.1", "--source-count", "300", "--description",
                         "KAVO WLAN AP v. N{n}"});

    RunResult r = b.beaconry();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto addresses = split(b.text(kavo::settings::kApIpAddress));
    auto versions = split(b.text(kavo::settings::kApVersion));
    ASSERT_EQ(addresses.size(), 257u);
    EXPECT_EQ(addresses.back(), ">256");
    ASSERT_EQ(versions.size(), 256u);
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < 256; ++i) {
        ASSERT_TRUE(number.count(addresses[i])) << addresses[i];
        EXPECT_EQ(versions[i], "N" + std::to_string(number[addresses[i]])) << addresses[i];
        distinct.insert(addresses[i]);
    }
    EXPECT_EQ(distinct.size(), 256u);
}

// The PC on two segments, as a laptop with a cable and Wi-Fi: an AP on
// each. The broadcast leaves by both links whichever holds the default
// route, and with none at all; the replies of both come in the one window.
TEST(BeaconrySystem, FindsTheApsOnEveryLinkWithOrWithoutADefaultRoute)
{
    SKIP_WITHOUT_LAB();
    BeaconryLab b("10.77.20.1");
    b.lab().addSegment("wifi");
    b.lab().addLink("pc", {"wifi", "10.77.21.1"});
    b.lab().addHost("ap1", {{NetLab::kLan, "10.77.20.11"}});
    b.lab().addHost("ap2", {{"wifi", "10.77.21.12"}});
    int a1 = b.startApSim("ap1", {"--description", "KAVO WLAN AP v. 1.4.07 cable", "--log"});
    int a2 = b.startApSim("ap2", {"--description", "KAVO WLAN AP v. 2.0.01 wifi", "--log"});
    const std::map<std::string, std::string> both = {{"10.77.20.11", "1.4.07"}, {"10.77.21.12", "2.0.01"}};

    struct Case {
        const char* routes;
        std::function<void(NetLab&)> setup;
    } cases[] = {
        {"default route on eth0 (the AP on eth1 is on the other link)", [](NetLab&) {}},
        {"default route on eth1", [](NetLab& lab) { lab.setDefaultRoute("pc", "eth1"); }},
        {"no default route", [](NetLab& lab) { lab.removeDefaultRoute("pc"); }},
    };
    int run = 0;
    for (const Case& c : cases) {
        c.setup(b.lab());
        b.clearTable();
        RunResult r = b.beaconry();
        EXPECT_EQ(r.exitCode, 0) << c.routes << ": " << r.err;
        EXPECT_EQ(b.table(), both) << c.routes;
        // One request on each link, from the PC's address there, same id.
        ++run;
        EXPECT_EQ(requestsSeen(b.lab(), a1), std::vector<std::string>(run, "10.77.20.1 id 0")) << c.routes;
        EXPECT_EQ(requestsSeen(b.lab(), a2), std::vector<std::string>(run, "10.77.21.1 id 0")) << c.routes;
    }
}

// Two links of the PC on the same segment (cable and Wi-Fi into one LAN):
// the AP gets the same request from both addresses and answers both; it is
// listed once, and the log, when asked for, says why the second went. The
// capability to bind low ports is given up once the sockets are bound.
TEST(BeaconrySystem, AnApThatAnswersOnTwoLinksIsListedOnceAndTheLogSaysSo)
{
    SKIP_WITHOUT_LAB();
    BeaconryLab b("10.77.22.1");
    b.lab().addHost("ap", {{NetLab::kLan, "10.77.22.11"}});
    b.lab().addLink("pc", {NetLab::kLan, "10.77.22.2"});
    b.lab().removeDefaultRoute("pc");
    int ap = b.startApSim("ap", {"--description", "KAVO WLAN AP v. 3.3.03 \x1b[31mred", "--log"});

    int run = b.lab().spawn("pc", {"env", "QT_LOGGING_RULES=kavo.beaconry.net=true", binDir() + "/Beaconry"});
    // The requests go out after the sockets are bound and the privilege given up.
    ASSERT_TRUE(waitForText(b.lab().logPath(run) + ".err", "send to 255.255.255.255:161 on eth0", 5000))
        << readFile(b.lab().logPath(run) + ".err");
    const std::string status = readFile("/proc/" + std::to_string(b.lab().pid(run)) + "/status");
    EXPECT_EQ(b.lab().wait(run, 10000), 0);
    for (const char* set : {"CapEff:", "CapPrm:"}) {
        std::size_t at = status.find(set);
        ASSERT_NE(at, std::string::npos) << status;
        const unsigned long long caps = std::stoull(status.substr(at + 7, 20), nullptr, 16);
        EXPECT_EQ(caps & (1ull << 10), 0u) << set << " still holds the port capability";
        EXPECT_NE(caps, 0u) << set << " (root's other capabilities stay)";
    }

    EXPECT_EQ(b.table(), (std::map<std::string, std::string>{{"10.77.22.11", "3.3.03"}}));
    auto seen = requestsSeen(b.lab(), ap);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"10.77.22.1 id 0", "10.77.22.2 id 0"}));

    const std::string log = readFile(b.lab().logPath(run) + ".err");
    EXPECT_NE(log.find("send to 255.255.255.255:161 on eth0 from 10.77.22.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("send to 255.255.255.255:161 on eth1 from 10.77.22.2:"), std::string::npos) << log;
    EXPECT_NE(log.find("reply from 10.77.22.11 by eth"), std::string::npos) << log;
    EXPECT_NE(log.find("kept as entry 1: \"KAVO WLAN AP v. 3.3.03 \\x1b[31mred\""), std::string::npos) << log;
    EXPECT_NE(log.find("dropped: already listed: it answered by eth"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << "network text reached the log raw";
    EXPECT_EQ(readFile(b.lab().logPath(run) + ".out"), "");
}

}  // namespace
