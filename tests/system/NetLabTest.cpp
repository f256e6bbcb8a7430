#include "devtools/netlab/NetLab.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace kavo::test;

namespace {

TEST(NetLab, ABroadcastFromThePcReachesEveryApAndNothingIsLeftBehind)
{
    if (auto why = NetLab::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    std::string prefix;
    {
        NetLab lab;
        prefix = lab.prefix();
        lab.addHost("pc", "10.77.0.1");
        lab.addHost("ap1", "10.77.0.11");
        lab.addHost("ap2", "10.77.0.12");
        lab.writeHosts("pc", "10.77.0.11 ap1\n10.77.0.12 ap2\n");
        std::string probe = binDir() + "/udp-probe";
        int l1 = lab.spawn("ap1", {probe, "listen", "9161", "5000"});
        int l2 = lab.spawn("ap2", {probe, "listen", "9161", "5000"});
        ASSERT_TRUE(waitForText(lab.logPath(l1) + ".out", "READY", 5000));
        ASSERT_TRUE(waitForText(lab.logPath(l2) + ".out", "READY", 5000));

        auto sent = lab.run("pc", {probe, "send", "255.255.255.255", "9161", "hello-aps"});
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
        EXPECT_TRUE(waitForText(lab.logPath(l1) + ".out", "FROM 10.77.0.1 hello-aps", 3000));
        EXPECT_TRUE(waitForText(lab.logPath(l2) + ".out", "FROM 10.77.0.1 hello-aps", 3000));

        // The hosts file is the namespace's own, and there is no name server.
        auto hosts = lab.run("pc", {"getent", "hosts", "ap2"});
        EXPECT_NE(hosts.out.find("10.77.0.12"), std::string::npos) << hosts.out << hosts.err;
        auto resolver = lab.run("ap1", {"cat", "/etc/resolv.conf"});
        EXPECT_EQ(resolver.exitCode, 0);
        EXPECT_EQ(resolver.out.find("nameserver"), std::string::npos) << resolver.out;
        EXPECT_FALSE(NetLab::leftovers(prefix).empty());
    }
    EXPECT_EQ(NetLab::leftovers(prefix), std::vector<std::string>{});
    auto links = runProgram("ip", {"-o", "link", "show"});
    EXPECT_EQ(links.out.find(prefix), std::string::npos);
}

// The lab as PCs and APs are in the field: two segments, the PC on both
// with the default route on one (then none), APs that know only their own
// subnet, and the PC's host firewall.
TEST(NetLab, TwoSegmentsPerHostRoutesAndAHostFirewall)
{
    if (auto why = NetLab::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    NetLab lab;
    lab.addSegment("wifi");
    lab.addHost("pc", {{NetLab::kLan, "10.77.0.1"}, {"wifi", "10.88.0.1"}}, 1);
    lab.addHost("ap1", {{NetLab::kLan, "10.77.0.11"}});
    lab.addHost("ap2", {{"wifi", "10.88.0.12"}});
    const std::string probe = binDir() + "/udp-probe";

    auto routes = [&](const std::string& host) { return lab.run(host, {"ip", "-4", "route", "show"}).out; };
    EXPECT_EQ(routes("ap1"), "10.77.0.0/24 dev eth0 proto kernel scope link src 10.77.0.11 \n");
    EXPECT_NE(routes("pc").find("default dev eth1"), std::string::npos) << routes("pc");
    // An AP has no route beyond its subnet: sending elsewhere fails at once.
    auto far = lab.run("ap1", {probe, "send", "10.88.0.1", "9161", "x"});
    EXPECT_NE(far.exitCode, 0);
    EXPECT_NE(far.err.find("unreachable"), std::string::npos) << far.err;

    // Each segment carries only its own hosts: the limited broadcast leaves
    // by the default route's link (wifi) and reaches ap2 only.
    int l1 = lab.spawn("ap1", {probe, "listen", "9161", "4000"});
    int l2 = lab.spawn("ap2", {probe, "listen", "9161", "4000"});
    for (int l : {l1, l2})
        ASSERT_TRUE(waitForText(lab.logPath(l) + ".out", "READY", 5000));
    ASSERT_EQ(lab.run("pc", {probe, "send", "255.255.255.255", "9161", "bcast"}).exitCode, 0);
    ASSERT_EQ(lab.run("pc", {probe, "send", "10.77.0.11", "9161", "lan"}).exitCode, 0);
    ASSERT_EQ(lab.run("pc", {probe, "send", "10.88.0.12", "9161", "wifi"}).exitCode, 0);
    EXPECT_TRUE(waitForText(lab.logPath(l2) + ".out", "FROM 10.88.0.1 bcast", 3000));
    EXPECT_TRUE(waitForText(lab.logPath(l1) + ".out", "FROM 10.77.0.1 lan", 3000));
    EXPECT_TRUE(waitForText(lab.logPath(l2) + ".out", "FROM 10.88.0.1 wifi", 3000));
    lab.wait(l1, 6000);
    EXPECT_EQ(readFile(lab.logPath(l1) + ".out").find("bcast"), std::string::npos);

    // Without a default route the limited broadcast has no way out.
    lab.removeDefaultRoute("pc");
    EXPECT_EQ(routes("pc").find("default"), std::string::npos) << routes("pc");
    auto none = lab.run("pc", {probe, "send", "255.255.255.255", "9161", "x"});
    EXPECT_NE(none.exitCode, 0);
    EXPECT_NE(none.err.find("unreachable"), std::string::npos) << none.err;
    lab.setDefaultRoute("pc", "eth0");
    EXPECT_NE(routes("pc").find("default dev eth0"), std::string::npos) << routes("pc");

    // The firewall drops what nobody asked for and passes the answer to a request.
    lab.addFirewall("pc", {"udp dport 9170 accept"});
    int inbound = lab.spawn("pc", {probe, "listen", "9169", "3000"});
    int opened = lab.spawn("pc", {probe, "listen", "9170", "3000"});
    int echo = lab.spawn("ap1", {probe, "echo", "9161", "5000"});
    for (int l : {inbound, opened, echo})
        ASSERT_TRUE(waitForText(lab.logPath(l) + ".out", "READY", 5000));
    ASSERT_EQ(lab.run("ap1", {probe, "send", "10.77.0.1", "9169", "unasked"}).exitCode, 0);
    ASSERT_EQ(lab.run("ap1", {probe, "send", "10.77.0.1", "9170", "allowed"}).exitCode, 0);
    auto asked = lab.run("pc", {probe, "ask", "10.77.0.11", "9161", "request", "1500"});
    EXPECT_EQ(asked.out, "FROM 10.77.0.11 ECHO request\n") << asked.err;
    EXPECT_TRUE(waitForText(lab.logPath(opened) + ".out", "FROM 10.77.0.11 allowed", 3000));
    lab.wait(inbound, 5000);
    EXPECT_EQ(readFile(lab.logPath(inbound) + ".out"), "READY\n");
    auto ruleset = lab.run("pc", {"nft", "list", "ruleset"}).out;
    EXPECT_NE(ruleset.find("policy drop"), std::string::npos) << ruleset;

    // IPv6 on the same links: a connection from the PC to a server that has
    // only an IPv6 address, through the firewall (neighbour discovery passes).
    lab.addAddress("pc", "fd00:77::1");
    lab.addHost("srv6", {{NetLab::kLan, "fd00:77::100"}});
    int server = lab.spawn("srv6", {"python3", "-c",
                                    "import socket\n"
                                    "s = socket.socket(socket.AF_INET6)\n"
                                    "s.bind(('fd00:77::100', 9180)); s.listen()\n"
                                    "print('READY', flush=True)\n"
                                    "c, a = s.accept(); c.sendall(b'hello ' + a[0].encode())\n"});
    ASSERT_TRUE(waitForText(lab.logPath(server) + ".out", "READY", 5000)) << readFile(lab.logPath(server) + ".err");
    auto v6 = lab.run("pc", {"bash", "-c", "exec 3<>/dev/tcp/fd00:77::100/9180 && cat <&3"}, 10000);
    EXPECT_EQ(v6.out, "hello fd00:77::1") << v6.err;
}

}  // namespace

namespace {

// What `ip` says of a namespace, as one text.
std::string ipOut(const std::vector<std::string>& args)
{
    return runProgram("ip", args).out;
}

// The scripts build their labs with the harness, through netlab and
// scripts/lib.sh, one step per run: the same lab as the C++ tests' (every
// bridge without multicast snooping, the links, routes and hosts file), and
// removing it ends what runs inside and leaves nothing. A lab whose script
// no longer runs is swept.
TEST(NetLab, TheScriptsBuildTheHarnesssLabThroughNetlab)
{
    if (auto why = NetLab::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    const std::string tag = "kvt" + std::to_string(::getpid());
    auto shell = [&](const std::string& script) {
        return runProgram("bash", {"-c", ". \"$0/scripts/lib.sh\" && KAVO_NETLAB=\"$1/netlab\" && " + script,
                                   KAVO_SOURCE_DIR, binDir()});
    };
    RunResult built = shell("kavo_lab_init " + tag +
                            " && kavo_lab_host pc 10.76.0.1 && kavo_lab_host ap 10.76.0.11 --no-default-route"
                            " && kavo_lab_segment wifi && kavo_lab_link pc wifi 10.76.1.1"
                            " && kavo_lab_host ap2 10.76.1.12 --segment wifi"
                            " && kavo_lab_hosts_file pc '127.0.0.1 localhost' '10.76.0.11 ap.lan'");
    ASSERT_EQ(built.exitCode, 0) << built.err;

    const std::string bridges = ipOut({"-d", "-n", tag + "-sw", "link", "show", "type", "bridge"});
    EXPECT_EQ(bridges.find("mcast_snooping 1"), std::string::npos) << bridges;
    for (const char* segment : {"alias lan", "alias wifi"})
        EXPECT_NE(bridges.find(segment), std::string::npos) << bridges;
    const std::string pc = ipOut({"-n", tag + "-pc", "-o", "addr", "show"});
    EXPECT_NE(pc.find("eth0    inet 10.76.0.1/24"), std::string::npos) << pc;
    EXPECT_NE(pc.find("eth1    inet 10.76.1.1/24"), std::string::npos) << pc;
    EXPECT_NE(ipOut({"-n", tag + "-pc", "route"}).find("default dev eth0"), std::string::npos);
    EXPECT_EQ(ipOut({"-n", tag + "-ap", "route"}).find("default"), std::string::npos);
    EXPECT_NE(ipOut({"-n", tag + "-ap2", "-o", "addr", "show"}).find("eth0    inet 10.76.1.12/24"), std::string::npos);
    EXPECT_EQ(readFile("/etc/netns/" + tag + "-pc/hosts"), "127.0.0.1 localhost\n10.76.0.11 ap.lan\n");
    RunResult reached = runProgram("ip", {"netns", "exec", tag + "-ap2", "bash", "-c", "exec 3<>/dev/tcp/10.76.1.1/9"});
    EXPECT_NE(reached.err.find("refused"), std::string::npos) << "no answer from the PC's second link: " << reached.err;

    // A process inside the lab ends with it.
    NetLab::Standing find = NetLab::Standing::Find;
    RunResult inside = runProgram("bash", {"-c", "ip netns exec \"$0\" sleep 600 >/dev/null 2>&1 & echo $!", tag + "-ap"});
    const int sleeper = std::atoi(inside.out.c_str());
    ASSERT_GT(sleeper, 0);
    EXPECT_EQ(NetLab(tag, find).ns("ap"), tag + "-ap");
    RunResult removed = shell("kavo_lab_remove " + tag);
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(NetLab::leftovers(tag + "-"), std::vector<std::string>{});
    EXPECT_TRUE(waitUntil([&] { return ::kill(sleeper, 0) != 0; }, 5000)) << "the process inside the lab runs on";

    // The lab of a script that no longer runs.
    RunResult gone = runProgram("bash", {"-c", "true & p=$!; wait $p; echo $p"});
    const std::string dead = "kvt" + gone.out.substr(0, gone.out.find('\n'));
    ASSERT_EQ(runProgram(binDir() + "/netlab", {"create", dead}).exitCode, 0);
    EXPECT_EQ(shell("kavo_lab_sweep").exitCode, 0);
    EXPECT_EQ(NetLab::leftovers(dead + "-"), std::vector<std::string>{});
}

}  // namespace
