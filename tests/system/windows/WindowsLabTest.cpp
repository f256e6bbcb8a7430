// The Windows programs under wine in the labs' network namespaces: Beaconry
// finds real snmpd and ap-sim agents and leaves the AP table in wine's
// registry. Each run has its own wine prefix, whose wineserver starts inside
// the namespace (it owns the Windows programs' sockets). Skipped with the
// reason when there is no Windows build (scripts/cross-windows makes it and
// then runs these) or no wine.
#include "NetLab.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kavo::test;
namespace fs = std::filesystem;

namespace {

std::string windowsBin()
{
    const char* env = std::getenv("KAVO_WINDOWS_BIN_DIR");
    return env && *env ? env : KAVO_WINDOWS_BIN_DIR;
}

std::string wineProgram()
{
    for (const char* p : {"/usr/bin/wine64", "/usr/lib/wine/wine64"})
        if (fs::exists(p))
            return p;
    return {};
}

std::string skipReason()
{
    if (auto why = NetLab::skipReason(); !why.empty())
        return why;
    if (wineProgram().empty())
        return "wine64 is not installed (scripts/setup installs it)";
    if (!fs::exists(windowsBin() + "/Beaconry.exe"))
        return "no Windows build in " + windowsBin() + " (scripts/cross-windows makes it, then runs these)";
    return {};
}

// One host of a lab running Windows programs with a wine prefix of its own.
class WineHost {
public:
    WineHost(NetLab& lab, const IsolatedEnv& env, std::string host)
        : m_lab(lab), m_host(std::move(host)), m_prefix(env.root() + "/wine-" + m_host)
    {
    }
    ~WineHost() { m_lab.run(m_host, withEnv({wineserver(), "-k"}), 30000); }

    // Makes the prefix: wineboot (and with it the wineserver) inside the namespace.
    RunResult boot() { return m_lab.run(m_host, withEnv({wineProgram(), "wineboot", "-i"}), 180000); }
    // A Windows program of the build, run from the program folder.
    RunResult run(const std::vector<std::string>& command, int timeoutMs)
    {
        std::vector<std::string> c = {"env", "-C", windowsBin()};
        auto inner = withEnv(command);
        c.insert(c.end(), inner.begin() + 1, inner.end());  // "env" once
        return m_lab.run(m_host, c, timeoutMs);
    }

private:
    static std::string wineserver()
    {
        return fs::exists("/usr/bin/wineserver") ? "/usr/bin/wineserver" : "/usr/lib/wine/wineserver";
    }
    std::vector<std::string> withEnv(const std::vector<std::string>& command) const
    {
        std::vector<std::string> c = {"env", "WINEPREFIX=" + m_prefix, "WINEDEBUG=-all",
                                      "WINEDLLOVERRIDES=mscoree,mshtml="};
        c.insert(c.end(), command.begin(), command.end());
        return c;
    }
    NetLab& m_lab;
    std::string m_host, m_prefix;
};

}  // namespace

TEST(WindowsLab, BeaconryFindsSnmpdAndApSimAgentsAndLeavesTheTableInTheRegistry)
{
    if (auto why = skipReason(); !why.empty())
        GTEST_SKIP() << why;
    IsolatedEnv env;
    NetLab lab;
    lab.addHost("pc", "10.79.4.1");
    lab.addHost("ap1", "10.79.4.11");
    lab.addHost("ap2", "10.79.4.12");
    const std::string conf = env.writeFile("snmpd.conf", "rocommunity public default\nsysDescr KAVO WLAN AP v. 1.4.07 (AT76C510)\n");
    fs::create_directories(env.root() + "/snmp");
    lab.spawn("ap1", {"env", "SNMP_PERSISTENT_DIR=" + env.root() + "/snmp", "MIBS=", "snmpd", "-f", "-Lo", "-C", "-c",
                      conf, "udp:161"});
    const int sim = lab.spawn("ap2", {binDir() + "/ap-sim", "snmp", "--description", "KAVO WLAN AP v. 2.1.13 rev B"});
    ASSERT_TRUE(waitForText(lab.logPath(sim) + ".out", "READY", 5000)) << readFile(lab.logPath(sim) + ".err");

    WineHost pc(lab, env, "pc");
    RunResult booted = pc.boot();
    ASSERT_EQ(booted.exitCode, 0) << booted.err;
    RunResult beaconry = pc.run({wineProgram(), "Beaconry.exe"}, 120000);
    EXPECT_EQ(beaconry.exitCode, 0) << beaconry.out << beaconry.err;

    RunResult addresses =
        pc.run({wineProgram(), "kavo-reg.exe", "query", "HKCU\\Software\\KAVO\\Tidewell", "/v", "ApIpAddress"}, 60000);
    RunResult versions =
        pc.run({wineProgram(), "kavo-reg.exe", "query", "HKCU\\Software\\KAVO\\Tidewell", "/v", "ApVersion"}, 60000);
    ASSERT_EQ(addresses.exitCode, 0) << addresses.err;
    // Both agents, in the order their replies came; their versions beside them.
    const bool order1 = addresses.out.find("10.79.4.11,10.79.4.12") != std::string::npos;
    const bool order2 = addresses.out.find("10.79.4.12,10.79.4.11") != std::string::npos;
    EXPECT_TRUE(order1 || order2) << addresses.out;
    EXPECT_NE(versions.out.find(order1 ? "1.4.07,2.1.13" : "2.1.13,1.4.07"), std::string::npos) << versions.out;
}
