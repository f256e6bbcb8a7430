// The Windows programs under wine in the labs' network namespaces: Beaconry
// finds real snmpd and ap-sim agents and leaves the AP table in wine's
// registry; Flashpost uploads a firmware file to ap-sim byte for byte and
// writes LastUpdate after the flash wait; Tidewell, driven by keys as a user
// drives it, goes the whole disk method with both. Each run has its own wine
// prefix, whose wineserver starts inside the namespace (it owns the Windows
// programs' sockets). Skipped with the reason when there is no Windows build
// (scripts/cross-windows makes it and then runs these) or no wine.
#include "common/Crc32.h"
#include "tests/support/Peers.h"
#include "apps/flashpost/FlashpostTexts.h"
#include "apps/tidewell/Main.h"
#include "devtools/netlab/NetLab.h"
#include "tests/support/PackageMaker.h"
#include "tests/support/TestEnv.h"
#include "devtools/netlab/VsftpdConfig.h"
#include "tests/support/XSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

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

// The locale pass (scripts/test) runs the Windows programs in another
// locale (KAVO_WINE_LANG, with its locale folder KAVO_WINE_LOCPATH) as a user
// of another name (KAVO_WINE_USER), whose profile and temporary folder wine
// names after them.
std::string fromEnv(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : "";
}

// The wizard speaks the language of the system's locale (its language
// files), so its buttons' accelerators are letters of that language, pressed
// on that language's keyboard; typed names and Yes take the Latin one.
struct WizardKeys {
    const char* layout;  // setxkbmap's name of the keyboard
    const char* next;
    const char* ok;      // in the AP List
    const char* finish;
};

WizardKeys wizardKeys()
{
    if (fromEnv("KAVO_WINE_LANG").rfind("ru", 0) == 0)  // Tidewell.rus: "&Далее >", "О&К", "&Готово"
        return {"ru", "alt+Cyrillic_de", "alt+Cyrillic_ka", "alt+Cyrillic_ghe"};
    return {"us", "alt+n", "alt+o", "alt+f"};
}

std::string skipReason()
{
    if (auto why = NetLab::skipReason(); !why.empty())
        return why;
    if (wineProgram().empty())
        return "wine64 is not installed (scripts/setup --tests installs it)";
    if (!fs::exists(windowsBin() + "/Beaconry.exe"))
        return "no Windows build in " + windowsBin() + " (scripts/cross-windows makes it, then runs these)";
    return {};
}

// One host of a lab running Windows programs with a wine prefix of its own.
class WineHost {
public:
    // With a display, the prefix's desktop and every program of it show
    // their windows there (wine's desktop process, started with the prefix,
    // keeps the display it was started with).
    WineHost(NetLab& lab, const IsolatedEnv& env, std::string host, std::string display = {})
        : m_lab(lab), m_host(std::move(host)), m_prefix(env.root() + "/wine-" + m_host), m_display(std::move(display))
    {
    }
    ~WineHost() { m_lab.run(m_host, withEnv({wineserver(), "-k"}), 30000); }

    // Makes the prefix: wineboot (and with it the wineserver) inside the namespace.
    RunResult boot() { return m_lab.run(m_host, withEnv({wineProgram(), "wineboot", "-i"}), 180000); }
    // A Windows program of the build, run from the program folder.
    RunResult run(const std::vector<std::string>& command, int timeoutMs)
    {
        return m_lab.run(m_host, inFolder(command), timeoutMs);
    }
    int spawn(const std::vector<std::string>& command) { return m_lab.spawn(m_host, inFolder(command)); }
    // The Unix path of the Windows temporary folder of the prefix's user.
    std::string tempFolder() const { return m_prefix + "/drive_c/users/" + user() + "/Temp/"; }
    std::string query(const std::string& name)
    {
        return run({wineProgram(), "kavo-reg.exe", "query", "HKCU\\Software\\KAVO\\Tidewell", "/v", name, "/raw"},
                   60000)
            .out;
    }
    // The whole key as kavo-reg.exe prints it, with Unix line ends.
    std::string key()
    {
        std::string out = run({wineProgram(), "kavo-reg.exe", "query", "HKCU\\Software\\KAVO\\Tidewell"}, 60000).out;
        out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
        return out;
    }

private:
    static std::string user()
    {
        for (const char* name : {"KAVO_WINE_USER", "USER"})
            if (const std::string u = fromEnv(name); !u.empty())
                return u;
        return "root";
    }
    std::vector<std::string> inFolder(const std::vector<std::string>& command) const
    {
        std::vector<std::string> c = {"env", "-C", windowsBin()};
        auto inner = withEnv(command);
        c.insert(c.end(), inner.begin() + 1, inner.end());  // "env" once
        return c;
    }
    static std::string wineserver()
    {
        return fs::exists("/usr/bin/wineserver") ? "/usr/bin/wineserver" : "/usr/lib/wine/wineserver";
    }
    std::vector<std::string> withEnv(const std::vector<std::string>& command) const
    {
        // The tests' own offscreen platform never leaves its event loop under
        // wine; a crash ends the program rather than waiting on the debugger.
        std::vector<std::string> c = {"env", "WINEPREFIX=" + m_prefix, "WINEDEBUG=-all",
                                      "WINEDLLOVERRIDES=mscoree,mshtml=;winedbg.exe=d", "QT_QPA_PLATFORM=windows"};
        if (!m_display.empty())
            c.push_back("DISPLAY=" + m_display);
        if (const std::string lang = fromEnv("KAVO_WINE_LANG"); !lang.empty())
            c.insert(c.end(), {"LANG=" + lang, "LC_ALL=", "LOCPATH=" + fromEnv("KAVO_WINE_LOCPATH")});
        if (const std::string u = fromEnv("KAVO_WINE_USER"); !u.empty())
            c.push_back("USER=" + u);
        c.insert(c.end(), command.begin(), command.end());
        return c;
    }
    NetLab& m_lab;
    std::string m_host, m_prefix, m_display;
};

}  // namespace

// The PC on two links, as a laptop with a cable and Wi-Fi: snmpd on the
// cable, ap-sim on the Wi-Fi. The search finds both whichever link holds
// the default route, and with none.
TEST(WindowsLab, BeaconryFindsSnmpdAndApSimAgentsOnBothLinksAndLeavesTheTableInTheRegistry)
{
    if (auto why = skipReason(); !why.empty())
        GTEST_SKIP() << why;
    IsolatedEnv env;
    NetLab lab;
    lab.addSegment("wifi");
    lab.addHost("pc", {{NetLab::kLan, "10.79.4.1"}, {"wifi", "10.79.3.1"}}, 0);
    lab.addHost("ap1", {{NetLab::kLan, "10.79.4.11"}});
    lab.addHost("ap2", {{"wifi", "10.79.3.12"}});
    const std::string conf = env.writeFile("snmpd.conf", "rocommunity public default\nsysDescr KAVO WLAN AP v. 1.4.07 (AT76C510)\n");
    fs::create_directories(env.root() + "/snmp");
    lab.spawn("ap1", {"env", "SNMP_PERSISTENT_DIR=" + env.root() + "/snmp", "MIBS=", kavo::test::peerProgram("snmpd"), "-f", "-Lo", "-C", "-c",
                      conf, "udp:161"});
    const int sim = lab.spawn("ap2", {binDir() + "/ap-sim", "snmp", "--description", "KAVO WLAN AP v. 2.1.13 rev B"});
    ASSERT_TRUE(waitForText(lab.logPath(sim) + ".out", "READY", 5000)) << readFile(lab.logPath(sim) + ".err");

    WineHost pc(lab, env, "pc");
    RunResult booted = pc.boot();
    ASSERT_EQ(booted.exitCode, 0) << booted.err;
    // Each default route goes through a router, as home networks have it
    // (wine lists no adapters when the default route has no gateway).
    struct Case {
        const char* routes;
        std::function<void()> setup;
    } cases[] = {
        {"default route on the cable", [&] { lab.setDefaultRoute("pc", "eth0", "10.79.4.254"); }},
        {"default route on the Wi-Fi", [&] { lab.setDefaultRoute("pc", "eth1", "10.79.3.254"); }},
        {"no default route", [&] { lab.removeDefaultRoute("pc"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routes);
        c.setup();
        RunResult beaconry = pc.run({wineProgram(), "Beaconry.exe"}, 120000);
        EXPECT_EQ(beaconry.exitCode, 0) << beaconry.out << beaconry.err;
        const std::string key = pc.key();
        // Both agents, in the order their replies came; their versions beside them.
        const bool order1 = key.find("ApIpAddress    REG_SZ    10.79.4.11,10.79.3.12\n") != std::string::npos;
        const bool order2 = key.find("ApIpAddress    REG_SZ    10.79.3.12,10.79.4.11\n") != std::string::npos;
        EXPECT_TRUE(order1 || order2) << key;
        EXPECT_NE(key.find(std::string("ApVersion    REG_SZ    ") + (order1 ? "1.4.07,2.1.13" : "2.1.13,1.4.07") + "\n"),
                  std::string::npos)
            << key;
    }
}

// kavo-upgrade.exe list finds three APs of one ap-sim, as text and as JSON
// (the console's line ends are Windows').
TEST(WindowsLab, KavoUpgradeListFindsTheAps)
{
    if (auto why = skipReason(); !why.empty())
        GTEST_SKIP() << why;
    IsolatedEnv env;
    NetLab lab;
    lab.addHost("pc", "10.79.6.1");
    lab.addHost("aps", "10.79.6.2");
    for (const char* a : {"10.79.6.11", "10.79.6.12", "10.79.6.13"})
        lab.addAddress("aps", a);
    const int sim = lab.spawn("aps", {binDir() + "/ap-sim", "ap", "--address-first", "10.79.6.11", "--address-count",
                                      "3", "--description", "KAVO WLAN AP v. 1.3.0{n} lab"});
    ASSERT_TRUE(waitForText(lab.logPath(sim) + ".out", "READY", 5000)) << readFile(lab.logPath(sim) + ".err");
    // Wine lists no adapters when the default route has no gateway.
    lab.setDefaultRoute("pc", "eth0", "10.79.6.254");
    WineHost pc(lab, env, "pc");
    RunResult booted = pc.boot();
    ASSERT_EQ(booted.exitCode, 0) << booted.err;
    auto unix = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    };
    RunResult text = pc.run({wineProgram(), "kavo-upgrade.exe", "list"}, 120000);
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(unix(text.out), "10.79.6.11       1.3.01\n10.79.6.12       1.3.02\n10.79.6.13       1.3.03\n");
    RunResult json = pc.run({wineProgram(), "kavo-upgrade.exe", "list", "--json"}, 120000);
    EXPECT_EQ(json.exitCode, 0) << json.err;
    for (const char* item : {"\"address\": \"10.79.6.11\",\n        \"version\": \"1.3.01\"",
                             "\"address\": \"10.79.6.13\",\n        \"version\": \"1.3.03\""})
        EXPECT_NE(unix(json.out).find(item), std::string::npos) << json.out;
}

// kavo-upgrade.exe upgrade --package: one AP that restarts and comes back on
// the package's version is confirmed (exit 0); its usage goes to standard
// output.
TEST(WindowsLab, KavoUpgradeUpgradesOneApAndConfirmsIt)
{
    if (auto why = skipReason(); !why.empty())
        GTEST_SKIP() << why;
    IsolatedEnv env;
    NetLab lab;
    lab.addHost("pc", "10.79.7.1");
    lab.addHost("aps", "10.79.7.2");
    lab.addAddress("aps", "10.79.7.11");
    const int sim = lab.spawn("aps", {binDir() + "/ap-sim", "ap", "--address", "10.79.7.11", "--description",
                                      "KAVO WLAN AP v. 1.3.00 lab", "--reboot", "3000", "--next-version", "1.4.00"});
    ASSERT_TRUE(waitForText(lab.logPath(sim) + ".out", "READY", 5000)) << readFile(lab.logPath(sim) + ".err");
    lab.setDefaultRoute("pc", "eth0", "10.79.7.254");
    WineHost pc(lab, env, "pc");
    RunResult booted = pc.boot();
    ASSERT_EQ(booted.exitCode, 0) << booted.err;

    RunResult help = pc.run({wineProgram(), "kavo-upgrade.exe", "upgrade", "--help"}, 120000);
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_NE(help.out.find("kavo-upgrade upgrade (--package FILE | --server)"), std::string::npos) << help.out;

    const std::string firmware(30000, 'w');
    const std::string package = env.root() + "/a1400.zip";
    pkgtest::writeZip(package, {pkgtest::file("APfirmware.txt", pkgtest::listLine("a1400\\fw.bin", firmware)),
                                pkgtest::file("fw.bin", firmware)});
    RunResult run = pc.run({wineProgram(), "kavo-upgrade.exe", "upgrade", "--package", "Z:" + package, "--ap",
                            "10.79.7.11", "--canary", "0", "--confirm-seconds", "30", "--yes", "--report",
                            "Z:" + env.root() + "/r.json"},
                           180000);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string report = readFile(env.root() + "/r.json");
    EXPECT_NE(report.find("\"result\": \"confirmed\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"after\": \"1.4.00\""), std::string::npos) << report;
}

TEST(WindowsLab, FlashpostUploadsToApSimByteForByteAndWritesLastUpdateAfterTheFlashWait)
{
    if (auto why = skipReason(); !why.empty())
        GTEST_SKIP() << why;
    XSession x;  // Flashpost is a window on the X display (its socket is a file: the namespace reaches it)
    if (!x.ready())
        GTEST_SKIP() << x.whyNot();
    IsolatedEnv env;
    NetLab lab;
    lab.addHost("pc", "10.79.5.1");
    lab.addHost("ap", "10.79.5.11");
    const std::string image = env.root() + "/received.bin";
    const int sim = lab.spawn("ap", {binDir() + "/ap-sim", "tftp", "--out", image});
    ASSERT_TRUE(waitForText(lab.logPath(sim) + ".out", "{\"listening\":69}", 10000)) << readFile(lab.logPath(sim) + ".err");

    WineHost pc(lab, env, "pc", x.display());
    RunResult booted = pc.boot();
    ASSERT_EQ(booted.exitCode, 0) << booted.err;
    // The list and the firmware in the Windows temporary folder, the AP's address in the key.
    std::mt19937 rng(70000);
    std::string bytes(70000, '\0');
    for (auto& c : bytes)
        c = static_cast<char>(rng());
    fs::create_directories(pc.tempFolder() + "pkg");
    { std::ofstream(pc.tempFolder() + "pkg/fw.bin", std::ios::binary) << bytes; }
    // The list line states the file's CRC-32, as Flashpost checks it.
    const auto crc = static_cast<std::int32_t>(kavo::crc32(bytes.data(), bytes.size()));
    { std::ofstream(pc.tempFolder() + "APfirmware.txt", std::ios::binary) << "pkg\\fw.bin $" << crc << "\r\n"; }
    ASSERT_EQ(pc.run({wineProgram(), "kavo-reg.exe", "add", "HKCU\\Software\\KAVO\\Tidewell", "/v", "IpAddress",
                      "/d", "10.79.5.11", "/f"},
                     60000)
                  .exitCode,
              0);

    using Clock = std::chrono::steady_clock;
    pc.spawn({wineProgram(), "Flashpost.exe"});
    ASSERT_TRUE(waitForText(lab.logPath(sim) + ".out", "{\"valid\"", 60000)) << readFile(lab.logPath(sim) + ".out");
    const auto lastAck = Clock::now();
    const std::string report = readFile(lab.logPath(sim) + ".out");
    EXPECT_NE(report.find("\"valid\":true"), std::string::npos) << report;
    EXPECT_NE(report.find("\"blocks\":137"), std::string::npos) << report;
    EXPECT_TRUE(readFile(image) == bytes) << "the AP received other bytes";
    // LastUpdate comes only after the flash wait (about six seconds), as "1".
    EXPECT_EQ(pc.query("LastUpdate").find("LastUpdate"), std::string::npos) << "written before the flash wait";
    std::string last;
    while (Clock::now() - lastAck < std::chrono::seconds(30)) {
        last = pc.query("LastUpdate");
        if (last.find("LastUpdate") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const double waited = std::chrono::duration<double>(Clock::now() - lastAck).count();
    ASSERT_NE(last.find("LastUpdate"), std::string::npos) << "never written";
    EXPECT_NE(last.find("    1    3100"), std::string::npos) << last;
    EXPECT_GT(waited, 5.0);
    EXPECT_LT(waited, 12.0) << "kavo-reg.exe under wine takes a while to answer each time";
}

// Tidewell.exe as a user drives it, by keys, with the Windows Beaconry and
// Flashpost, on a laptop as users have it: the AP on the cable (no default
// route there), the update server behind the Wi-Fi link that holds the
// default route, and a host firewall that lets in only what the PC began
// plus the AP search's answers (the rule README gives). Both methods that
// upgrade: the package from the disk, and from the server (passive FTP
// through the firewall). The AP restarts after the image and comes back on
// the package's version, as a real one does. In the locale pass the wizard
// is driven in the locale's language, on its keyboard.
TEST(WindowsLab, TidewellUpgradesTheApByKeysFromTheDiskAndFromTheServer)
{
    if (auto why = skipReason(); !why.empty())
        GTEST_SKIP() << why;
    XSession x;  // openbox: the wizard really minimises while Flashpost runs
    if (!x.ready())
        GTEST_SKIP() << x.whyNot();
    IsolatedEnv env;
    NetLab lab;
    lab.addSegment("wifi");
    lab.addHost("pc", {{NetLab::kLan, "10.79.6.1"}, {"wifi", "10.79.7.1"}}, 1);
    // Through the Wi-Fi router. (Without a gateway on the default route,
    // wine's adapter listing with prefixes fails, and with it the search on
    // every link: the broadcast then goes by the routing table alone.)
    lab.setDefaultRoute("pc", "eth1", "10.79.7.254");
    lab.addHost("ap", {{NetLab::kLan, "10.79.6.11"}});
    lab.addHost("srv", {{"wifi", "10.79.7.100"}});
    lab.addFirewall("pc", {"ip saddr 10.79.6.0/24 udp sport 161 accept"});
    lab.writeHosts("pc", std::string("127.0.0.1 localhost\n10.79.7.100 ") + tidewell::kUpdateHost + "\n");
    const std::string received = env.root() + "/ap";
    const std::string image = received + "/10.79.6.11.bin";
    fs::create_directories(received);
    fs::create_directories(env.root() + "/snmp");

    // The same package on the user's disk and on the server, beside an older one.
    const std::string bytes = randomBytes(3000, 16);
    const std::string ftpRoot = env.root() + "/ftp";
    const std::string served = ftpRoot + "/pub/KAVO/Wireless/AP/a1400.zip";
    const std::string package = env.root() + "/packages/a1400.zip";
    fs::create_directories(fs::path(served).parent_path());
    fs::create_directories(fs::path(package).parent_path());
    pkgtest::writeZip(package, {pkgtest::file("APfirmware.txt", pkgtest::listLine("a1400\\fw.bin", bytes)),
                                pkgtest::file("fw.bin", bytes)});
    fs::copy_file(package, served);
    { std::ofstream(ftpRoot + "/pub/KAVO/Wireless/AP/a1305.zip") << "older"; }
    for (const char* folder : {"", "/pub", "/pub/KAVO", "/pub/KAVO/Wireless", "/pub/KAVO/Wireless/AP"})
        fs::permissions(ftpRoot + folder, fs::perms(0755));
    const std::string conf = writeVsftpdConfig(env.root() + "/vsftpd", ftpRoot, "10.79.7.100", 21,
                                               {"idle_session_timeout=15", "data_connection_timeout=15"});
    struct EndSessions {
        std::string conf;
        ~EndSessions() { endVsftpdSessions(conf); }
    } endSessions{conf};
    lab.spawn("srv", {kavo::test::peerProgram("vsftpd"), conf});

    WineHost pc(lab, env, "pc", x.display());
    RunResult booted = pc.boot();
    ASSERT_EQ(booted.exitCode, 0) << booted.err;

    struct Case {
        const char* method;
        const char* keys;   // on the method list, which has the focus
        bool fromDisk;
    } cases[] = {{"from the disk", "Down", true}, {"from the Internet", "Home", false}};
    const WizardKeys keys = wizardKeys();
    std::string layout = "us";  // the display's keyboard as it starts
    const auto pressOn = [&](unsigned long window, const char* onLayout, const std::string& pressed) {
        if (layout != onLayout) {
            EXPECT_TRUE(x.keyboard(onLayout)) << "setxkbmap " << onLayout;
            layout = onLayout;
        }
        return x.press(window, pressed);
    };
    int sim = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        fs::remove(image);
        // The AP on its old firmware for each method: it takes the image,
        // restarts three seconds after the last ACK, is silent for four, and
        // comes back on the package's version.
        if (sim >= 0)
            lab.stop(sim);
        sim = lab.spawn("ap", {binDir() + "/ap-sim", "ap", "--address", "10.79.6.11", "--description",
                               "KAVO-AP-510 Ver:1.3.0c", "--reboot", "4000", "--next-version", "1.4.00", "--out-dir",
                               received});
        ASSERT_TRUE(waitForText(lab.logPath(sim) + ".out", "READY", 10000)) << readFile(lab.logPath(sim) + ".err");
        // The AP answers the PC before the search (the bridge's ports forward).
        ASSERT_TRUE(waitUntil(
            [&] {
                return lab.run("pc", {"env", "SNMP_PERSISTENT_DIR=" + env.root() + "/snmp", "MIBS=", "snmpget", "-v1",
                                      "-c", "public", "-r", "0", "-t", "0.2", "10.79.6.11", "1.3.6.1.2.1.1.1.0"})
                           .exitCode == 0;
            },
            10000));
        pc.run({wineProgram(), "kavo-reg.exe", "delete", "HKCU\\Software\\KAVO\\Tidewell", "/v", "LastUpdateVersion",
                "/f"},
               60000);
        const int wizard = pc.spawn({wineProgram(), "Tidewell.exe"});
        const auto err = [&] { return readFile(lab.logPath(wizard) + ".err"); };

        const unsigned long main = x.waitForWindow(tidewell::kMainCaption, 60000);
        ASSERT_NE(main, 0u) << err();
        ASSERT_TRUE(x.press(main, c.keys));
        ASSERT_TRUE(pressOn(main, keys.layout, keys.next));
        const unsigned long list = x.waitForWindow("AP List", 60000);  // after Beaconry.exe's search
        ASSERT_NE(list, 0u) << err();
        ASSERT_TRUE(pressOn(list, keys.layout, keys.ok));  // the one AP found
        if (c.fromDisk) {
            const unsigned long open = x.waitForWindow(tidewell::kOpenDialogTitle, 30000);
            ASSERT_NE(open, 0u) << err();
                std::string typedName = "Z:" + package;  // the Unix root is drive Z: under wine
            std::replace(typedName.begin(), typedName.end(), '/', '\\');
            ASSERT_TRUE(pressOn(open, "us", "End"));  // the file name box has the focus
            ASSERT_TRUE(x.type(typedName));
            ASSERT_TRUE(x.key("Return"));
        }
        const unsigned long consent = x.waitForWindow(tidewell::kInformationCaption, 60000);
        ASSERT_NE(consent, 0u) << "no consent question: " << err();
        ASSERT_TRUE(pressOn(consent, "us", "alt+y"));

        const unsigned long flashpost = x.waitForWindow(flashpost::kCaption, 60000);
        ASSERT_NE(flashpost, 0u) << err();
        ASSERT_TRUE(waitUntil([&] { return fs::exists(image) && fs::file_size(image) == bytes.size(); }, 60000))
            << readFile(lab.logPath(sim) + ".out");
        EXPECT_EQ(x.wmState(main), 3) << "the wizard stays in sight beside Flashpost";
        // The package was unpacked into the system's temporary folder for the user.
        EXPECT_TRUE(fs::exists(pc.tempFolder() + "APfirmware.txt"));
        EXPECT_TRUE(fs::exists(pc.tempFolder() + "a1400/fw.bin"));
        // Flashpost's OK once the flash wait is over and LastUpdate written.
        ASSERT_TRUE(waitUntil([&] { return pc.query("LastUpdate").find("LastUpdate") != std::string::npos; }, 30000));
        EXPECT_TRUE(readFile(image) == bytes) << "the AP received other bytes";
        ASSERT_TRUE(x.press(flashpost, "Return"));

        // The wizard comes back and finishes once the AP is back on the
        // package's version (it writes LastUpdateVersion then); Finish ends it.
        ASSERT_TRUE(waitUntil(
            [&] { return pc.query("LastUpdateVersion").find("LastUpdateVersion") != std::string::npos; }, 90000))
            << readFile(lab.logPath(sim) + ".out");
        ASSERT_TRUE(waitUntil([&] { return x.wmState(main) == 1 && !x.findWindow(flashpost::kCaption); }, 30000));
        ASSERT_TRUE(pressOn(main, keys.layout, keys.finish));
        const int exitCode = lab.wait(wizard, 30000);
        EXPECT_EQ(exitCode, 0) << err();
        if (exitCode == -1)
            lab.stop(wizard);

        // Only the version installed stays in the key; the package is cleared
        // away from the temporary folder, the user's own file stays.
        const std::string key = pc.key();
        EXPECT_NE(key.find("LastUpdateVersion    REG_SZ    1400"), std::string::npos) << key;
        for (const char* name : {"ApIpAddress", "ApVersion", "IpAddress", "LastUpdate "})
            EXPECT_EQ(key.find(std::string("    ") + name), std::string::npos) << name << " is left: " << key;
        EXPECT_FALSE(fs::exists(pc.tempFolder() + "a1400"));
        EXPECT_FALSE(fs::exists(pc.tempFolder() + "APfirmware.txt"));
        EXPECT_TRUE(fs::exists(package));
        if (!c.fromDisk) {  // the download stays where it was saved
            EXPECT_TRUE(readFile(pc.tempFolder() + "a1400.zip") == readFile(served));
        }
    }
}
