// A small network of network namespaces for system tests: hosts joined by
// veth pairs to bridges (segments) that live in a namespace of their own, so
// nothing is added to this machine's own network. Everything is taken down
// when the lab goes, on failure too.
//
//   NetLab lab;                           // GTEST_SKIP when lab.skipReason() is set
//   lab.addHost("pc", "10.77.0.1");       // eth0 on the segment "lan", default route
//   lab.addHost("ap1", "10.77.0.11");
//   lab.run("pc", {"ping", "-c1", "10.77.0.11"});
//   auto pid = lab.spawn("ap1", {binDir() + "/ap-sim", ...});
//
// As machines are in the field: a second segment, a PC with two links and
// the default route on one of them (or none), APs that know only their own
// subnet, and a host firewall on the PC:
//
//   lab.addSegment("wifi");
//   lab.addHost("pc", {{"lan", "10.77.0.1"}, {"wifi", "10.88.0.1"}}, 1);  // default on eth1
//   lab.addHost("ap1", {{"lan", "10.77.0.11"}});                          // no default route
//   lab.addHost("ap2", {{"wifi", "10.88.0.12"}});
//   lab.addFirewall("pc", {"udp dport 162 accept"});
#pragma once

#include "devtools/netlab/ProcessRunner.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class QProcess;

namespace kavo::test {

class NetLab {
public:
    NetLab();
    // A lab that outlives this process, as the netlab command makes one for
    // the scripts, one step per run: made afresh under the name prefix
    // `tag` (Create), or found again by it (Find: its segments, hosts and
    // links are read back from the system). It stands when the object
    // goes; remove() takes it down. A tag is "kv", a letter and the
    // process id of what owns the lab ("kvd1234"): when that process no
    // longer runs, sweep() removes what it left.
    enum class Standing { Create, Find };
    NetLab(const std::string& tag, Standing how);
    ~NetLab();
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    // Why system tests cannot run here (not root, no "ip netns"); empty when they can.
    static std::string skipReason();

    // The segment every lab has from the start.
    static constexpr const char* kLan = "lan";
    static constexpr int kNoDefaultRoute = -1;

    // Adds a host namespace with one interface "eth0" on the segment "lan",
    // the address (prefix length 24) and a default route through that
    // interface (so the limited broadcast leaves by it). Gives the
    // namespace's name.
    std::string addHost(const std::string& host, const std::string& address);

    // One link of a host: its segment and address. An address with a ':' is
    // IPv6 (prefix length 64 unless given); IPv4 takes 24 unless given.
    struct Link {
        std::string segment = kLan;
        std::string address;
        int prefixLength = 0;  // 0: 24 for IPv4, 64 for IPv6
    };
    // Adds a host with links eth0, eth1, ... in this order. Each link brings
    // only the route to its own subnet; `defaultRoute` names the link (its
    // index) that also carries the default route, kNoDefaultRoute for none.
    std::string addHost(const std::string& host, const std::vector<Link>& links,
                        int defaultRoute = kNoDefaultRoute);
    // Another segment (a bridge of its own); hosts on it reach only each
    // other, unless a host has links on both.
    void addSegment(const std::string& segment);
    // Adds a link to a host; gives its interface name ("eth1", ...).
    std::string addLink(const std::string& host, const Link& link);
    // The default route leaves by `interface` ("eth0", ...), replacing any
    // other, through `gateway` when one is given (a router as home networks
    // have it; no host of the lab needs to hold its address);
    // removeDefaultRoute leaves a host with its subnets' routes only.
    void setDefaultRoute(const std::string& host, const std::string& interface, const std::string& gateway = {});
    void removeDefaultRoute(const std::string& host);
    // A host firewall as desktops have it (nftables): inbound traffic is
    // dropped unless it belongs to or is related to a connection the host
    // opened, comes over the loopback, or is IPv6 neighbour discovery and
    // the other ICMPv6 the protocol needs; `acceptRules` are more rules of
    // the input chain in nft's syntax ("udp dport 162 accept").
    void addFirewall(const std::string& host, const std::vector<std::string>& acceptRules = {});
    // More addresses on a host's eth0 (or the interface named).
    void addAddress(const std::string& host, const std::string& address, const std::string& interface = "eth0");
    // /etc/netns/<namespace>/hosts for the host. (Every host has a
    // resolv.conf there without a name server: no lab asks this machine's
    // resolver.)
    void writeHosts(const std::string& host, const std::string& content);

    std::string ns(const std::string& host) const;
    // The host's first address (its eth0's).
    std::string address(const std::string& host) const;

    // Runs a command inside a host to its end.
    RunResult run(const std::string& host, const std::vector<std::string>& command,
                  int timeoutMs = 30000);
    // Starts a command inside a host in the background; the lab ends it (and
    // only it) when it goes. Output goes to the files returned by logPath.
    int spawn(const std::string& host, const std::vector<std::string>& command);
    std::string logPath(int index) const;  // index is what spawn returned
    void stop(int index);                   // ends one background command
    bool running(int index);
    // The process id of a background command (the command itself: "ip netns
    // exec" becomes it); 0 when it is not running.
    long pid(int index);
    // Waits for a background command to end; its exit code, -1 on time-out.
    int wait(int index, int timeoutMs);

    // A private folder of the lab (made by mkdtemp, removed with the lab)
    // for the logs and whatever else a test keeps beside them.
    const std::string& folder() const { return m_logDir; }

    // The lab's name prefix (every namespace and link name starts with it).
    const std::string& prefix() const { return m_prefix; }

    // Namespaces and root links that carry this prefix, for leak checks.
    static std::vector<std::string> leftovers(const std::string& prefix);

    // Takes the lab down now: its background commands and every other
    // process inside its namespaces end, the namespaces and their
    // /etc/netns folders go. The object is empty afterwards.
    void remove();
    // Removes every namespace (with what runs in it and its /etc/netns
    // folder) whose name starts with "<tag>-": what a lab left that could
    // not be found whole.
    static void removeTag(const std::string& tag);
    // Removes what labs of processes that no longer run left behind.
    static void sweep();
    // Whether `tag` is a lab tag ("kv", a letter, digits).
    static bool validTag(const std::string& tag);

private:
    void sh(const std::vector<std::string>& command);
    std::string bridge(const std::string& segment) const;
    std::string m_prefix;
    std::string m_switch;
    std::map<std::string, std::string> m_segments;  // segment -> bridge in the switch namespace
    std::map<std::string, int> m_interfaces;        // host -> interfaces it has
    std::string m_logDir;
    std::map<std::string, std::string> m_hosts;  // host -> namespace
    std::map<std::string, std::string> m_addresses;
    std::vector<std::string> m_hostsFiles;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    int m_links = 0;
    bool m_standing = false;  // left standing when the object goes
};

}  // namespace kavo::test
