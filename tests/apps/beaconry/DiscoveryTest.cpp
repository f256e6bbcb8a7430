// The whole discovery in this process, on loopback: the application made
// with a short collection window, scripted agents that answer from
// addresses of their own (127.0.0.x), and the AP table it leaves in a
// private settings store.
#include "tests/apps/beaconry/Loopback.h"
#include "tests/support/TestEnv.h"
#include "tests/apps/beaconry/Vectors.h"

#include "tests/support/FakeServices.h"
#include "engine/snmp/AgentSearch.h"
#include "apps/beaconry/Marlin.h"
#include "common/Registry.h"
#include "common/SettingsKey.h"
#include "apps/beaconry/TrapListener.h"
#include "engine/snmp/Ber.h"
#include "engine/snmp/SysDescrGet.h"
#include "engine/snmp/VersionText.h"

#include <QNetworkDatagram>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <map>
#include <memory>
#include <set>

using namespace marlin;
using namespace loopback;
namespace fs = std::filesystem;
namespace ber = snmp::ber;

namespace {

// One scripted reply to the request.
struct Reply {
    std::string from;         // the agent's address
    std::string description;  // sysDescr.0
    int delayMs = 0;
    int errorStatus = 0;
    enum Shape { Good, NoBinding, NullValue, Garbage } shape = Good;
};

// Answers the discovery's request with the scripted replies.
class Agents {
public:
    explicit Agents(std::vector<Reply> replies) : m_replies(std::move(replies))
    {
        m_listener.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&m_listener, &QUdpSocket::readyRead, [this] { answer(); });
        for (const auto& r : m_replies) {
            if (m_sockets.count(r.from))
                continue;
            auto s = std::make_unique<QUdpSocket>();
            EXPECT_TRUE(s->bind(QHostAddress(QString::fromStdString(r.from)), 0)) << r.from;
            m_sockets[r.from] = std::move(s);
        }
    }
    int port() const { return m_listener.localPort(); }
    int requests = 0;
    ber::Message lastRequest;

private:
    void answer()
    {
        while (m_listener.hasPendingDatagrams()) {
            QNetworkDatagram d = m_listener.receiveDatagram();
            auto request = ber::decode(reinterpret_cast<const std::uint8_t*>(d.data().constData()), d.data().size());
            if (!request)
                continue;
            ++requests;
            lastRequest = *request;
            for (const auto& r : m_replies) {
                QByteArray bytes = reply(r, *request);
                QUdpSocket* from = m_sockets[r.from].get();
                QHostAddress to = d.senderAddress();
                quint16 port = d.senderPort();
                QTimer::singleShot(r.delayMs, from, [from, bytes, to, port] { from->writeDatagram(bytes, to, port); });
            }
        }
    }

    static QByteArray reply(const Reply& r, const ber::Message& request)
    {
        if (r.shape == Reply::Garbage)
            return QByteArray("\x30\x05\x02\x01", 4);
        ber::Message m;
        m.community = "public";
        m.pduTag = ber::PduGetResponse;
        m.requestId = request.requestId;
        m.errorStatus = r.errorStatus;
        m.errorIndex = r.errorStatus ? 1 : 0;
        if (r.shape != Reply::NoBinding) {
            ber::Binding b{{1, 3, 6, 1, 2, 1, 1, 1, 0}, ber::TagOctetString, r.description};
            if (r.shape == Reply::NullValue || r.errorStatus)
                b = {{1, 3, 6, 1, 2, 1, 1, 1, 0}, ber::TagNull, ""};
            m.bindings.push_back(b);
        }
        auto bytes = ber::encode(m);
        return QByteArray(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }

    std::vector<Reply> m_replies;
    QUdpSocket m_listener;
    std::map<std::string, std::unique_ptr<QUdpSocket>> m_sockets;
};

class Discovery : public ::testing::Test {
public:
    void SetUp() override
    {
        // The program's own folder, with the separator and suffix of the platform.
        m_programDir = m_env.root() + kavo::platform::kSeparator + "program" + kavo::platform::kSeparator;
        installProgram(m_programDir, std::string("Beaconry") + kavo::platform::kExeSuffix);
        m_fake.program = m_programDir + "Beaconry" + kavo::platform::kExeSuffix;
        m_config.collectionWindowMs = 300;
        m_config.trapPort = 0;  // any free port
        m_config.requestAddress = "127.0.0.1";
    }

    void installProgram(const std::string& dir, const std::string& name)
    {
        fs::create_directories(dir);
        m_env.writeFile(fs::relative(dir + name, m_env.root()).string(), "");
        fs::copy_file(kavo::test::binDir() + "/AT76C510.mib", dir + "AT76C510.mib",
                      fs::copy_options::overwrite_existing);
    }

    int run(Agents* agents = nullptr)
    {
        if (agents)
            m_config.agentPort = agents->port();
        CMarlinApp app(m_config);
        return app.Run();
    }

    std::optional<kavo::RawValue> value(const char* name)
    {
        auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::Read, false);
        return key ? key->readRaw(name) : std::nullopt;
    }
    std::string text(const char* name)
    {
        auto v = value(name);
        return v ? std::string(v->data.begin(), v->data.end()) : "<absent>";
    }

    kavo::test::IsolatedEnv m_env;
    kavo::platform::FakeServices m_fake;
    kavo::platform::ScopedServices m_scoped{m_fake};
    std::string m_programDir;
    DiscoveryConfig m_config;
};

// Connected to a socket after its owner, so it sees each event once the
// owner has handled it: `seen` once a response from `from` came.
class LastReplyWatch : public snmp::ISnmpEvents {
public:
    LastReplyWatch(snmp::SnmpSocket& socket, std::string from) : m_socket(socket), m_from(std::move(from))
    {
        m_cookie = m_socket.Advise(this);
    }
    ~LastReplyWatch() { m_socket.Unadvise(m_cookie); }
    bool seen = false;

    void AddRef() override {}
    void Release() override {}
    void OnResponse() override { seen = seen || m_socket.RemoteAddress() == m_from; }
    void OnTrap() override {}
    void OnError(std::int32_t, std::int32_t) override {}
    void OnEvent4() override {}

private:
    snmp::SnmpSocket& m_socket;
    std::string m_from;
    std::uint32_t m_cookie = 0;
};

// A stored text: its characters and the terminating zero.
std::string z(const std::string& text)
{
    return text + '\0';
}

const std::string kLong = "KAVO WLAN AP v. 1.4.07 (AT76C510)";

TEST_F(Discovery, RecordsTheFirstGoodReplyOfEachAgentInArrivalOrder)
{
    if (kavo::test::underWine())
        GTEST_SKIP() << kavo::test::kWineLoopbackSkip;
    // The replies are a few milliseconds apart, so that they arrive in this order.
    Agents agents({
        {"127.0.0.11", kLong, 0},
        {"127.0.0.12", "Short AP descr", 3},                   // 14 characters: no version
        {"127.0.0.13", "", 6, 5},                              // an error first ...
        {"127.0.0.13", "KAVO WLAN AP v. 2.0.01-late", 60},     // ... then a good reply
        {"127.0.0.14", "KAVO WLAN AP v. 3.1.00 first", 9},
        {"127.0.0.14", "KAVO WLAN AP v. 9.9.99 again", 40},    // a second reply: not kept
        {"127.0.0.15", "", 12, 0, Reply::NoBinding},
        {"127.0.0.16", "", 15, 0, Reply::NullValue},
        {"127.0.0.17", "", 18, 0, Reply::Garbage},
        {"127.0.0.18", "KAVO WLAN AP v. 1,4,07", 21},          // a comma would split the list
        {"127.0.0.19", std::string("KAVO WLAN AP v. 1.5\0zz", 22), 24},
        {"127.0.0.20", "0123456789abcdef", 27},                // exactly 16: no version
        {"127.0.0.21", "0123456789abcdefX", 30},               // 17: one character
        {"127.0.0.22", "KAVO WLAN AP v. 9.9.99 late", 420},    // after the window: not kept
    });
    // A trap to the listener during the run changes nothing.
    QTimer::singleShot(50, [] {
        ASSERT_TRUE(g_pMainFrame && g_pMainFrame->m_pTrapListener);
        sendRaw(vectors::hex(vectors::kTrapV1), g_pMainFrame->m_pTrapListener->socket()->LocalPort(), "127.0.0.30");
    });
    EXPECT_EQ(run(&agents), 0);

    EXPECT_EQ(agents.requests, 1);
    EXPECT_EQ(agents.lastRequest.community, "public");
    EXPECT_EQ(agents.lastRequest.requestId, 0);
    ASSERT_EQ(agents.lastRequest.bindings.size(), 1u);
    EXPECT_EQ(ber::oidText(agents.lastRequest.bindings[0].name), "1.3.6.1.2.1.1.1.0");

    EXPECT_EQ(text(kavo::settings::kApIpAddress),
              z("127.0.0.11,127.0.0.12,127.0.0.14,127.0.0.18,127.0.0.19,127.0.0.20,127.0.0.21,127.0.0.13"));
    EXPECT_EQ(text(kavo::settings::kApVersion), z("1.4.07,,3.1.00,,1.5,,X,2.0.01"));
    EXPECT_EQ(value(kavo::settings::kApVersion)->type, kavo::RegSz);
}

TEST_F(Discovery, NoAgentLeavesBothValuesPresentAndEmpty)
{
    Agents none({});
    EXPECT_EQ(run(&none), 0);
    EXPECT_EQ(none.requests, 1);
    for (const char* name : {kavo::settings::kApIpAddress, kavo::settings::kApVersion}) {
        auto v = value(name);
        ASSERT_TRUE(v) << name;
        EXPECT_EQ(v->type, kavo::RegSz);
        EXPECT_EQ(v->data, std::vector<std::uint8_t>{0}) << name;
    }
}

TEST_F(Discovery, A257thAgentSetsTheOverflowMarker)
{
    if (kavo::test::underWine())
        GTEST_SKIP() << kavo::test::kWineLoopbackSkip;
    std::vector<Reply> replies;
    for (int i = 0; i < 257; ++i)
        replies.push_back({"127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200),
                           "KAVO WLAN AP v. " + std::to_string(100000 + i)});
    Agents agents(replies);
    m_config.collectionWindowMs = 600;
    EXPECT_EQ(run(&agents), 0);
    std::string addresses = text(kavo::settings::kApIpAddress);
    std::string versions = text(kavo::settings::kApVersion);
    ASSERT_FALSE(addresses.empty());
    addresses.pop_back();
    versions.pop_back();
    EXPECT_TRUE(addresses.ends_with(",>256"));
    // The replies come at once, so in any order: each address with its own version.
    auto items = [](const std::string& text) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
            out.push_back(text.substr(start, comma - start));
        out.push_back(text.substr(start));
        return out;
    };
    auto a = items(addresses.substr(0, addresses.size() - 5));
    auto v = items(versions);
    ASSERT_EQ(a.size(), 256u);
    ASSERT_EQ(v.size(), 256u);
    std::set<std::string> distinct(a.begin(), a.end());
    EXPECT_EQ(distinct.size(), 256u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        int n = std::stoi(v[i]) - 100000;
        EXPECT_EQ(a[i], replies.at(n).from) << i;
    }
}

TEST_F(Discovery, WithTheTableFullEveryNewAgentWithAGoodStatusIsTheOverflow)
{
    if (kavo::test::underWine())
        GTEST_SKIP() << kavo::test::kWineLoopbackSkip;
    // The reply of an agent beyond the table's 256 is not read: only its
    // status and its address count.
    struct Case {
        const char* what;
        Reply reply;
        bool overflow;
    } cases[] = {
        {"good reply", {"127.0.0.11", kLong}, true},
        {"no binding", {"127.0.0.11", "", 0, 0, Reply::NoBinding}, true},
        {"null value", {"127.0.0.11", "", 0, 0, Reply::NullValue}, true},
        {"error status", {"127.0.0.11", kLong, 0, 5}, false},
        {"an agent in the table", {"127.0.0.99", kLong}, false},
        {"not a message", {"127.0.0.11", "", 0, 0, Reply::Garbage}, false},
    };
    m_config.collectionWindowMs = 10000;  // the window stays open while we look
    for (const auto& c : cases) {
        // A last reply from an agent in the table changes nothing; once the
        // frame has handled it, it has handled the case's reply before it.
        Agents agents({c.reply, {"127.0.0.99", kLong, 20}});
        m_config.agentPort = agents.port();
        CMainFrame frame(m_config);
        ASSERT_TRUE(frame.LoadFrame()) << c.what;
        frame.ActivateFrame();
        for (std::size_t i = 0; i < frame.m_apTable.size(); ++i)
            frame.m_apTable[i] = {"full", "127.0." + std::to_string(100 + i / 200) + "." + std::to_string(i % 200)};
        frame.m_apTable[99].m_strAddress = "127.0.0.99";
        frame.m_nApCount = 256;
        LastReplyWatch watch(*frame.socket(), "127.0.0.99");
        ASSERT_TRUE(waitUntil([&] { return agents.requests == 1; }, 3000)) << c.what;
        ASSERT_TRUE(waitUntil([&] { return watch.seen; }, 3000)) << c.what;
        EXPECT_EQ(frame.m_bApOverflow, c.overflow ? 1 : 0) << c.what;
        EXPECT_EQ(frame.m_nApCount, 256) << c.what;
    }
}

TEST_F(Discovery, TheFrameStartsOnceAndStaysHidden)
{
    {
        // The start-up shows and activates the frame, which starts the
        // discovery, and then hides it: hidden while the run goes on.
        CMarlinApp app(m_config);
        bool looked = false, visible = true;
        int requests = 0;
        QTimer::singleShot(0, [&] {
            looked = app.m_pMainWnd != nullptr;
            visible = looked && app.m_pMainWnd->IsWindowVisible();
            requests = looked && app.m_pMainWnd->m_bDiscovering ? app.m_pMainWnd->m_nRequestId : 0;
        });
        EXPECT_EQ(app.Run(), 0);
        ASSERT_TRUE(looked);
        EXPECT_FALSE(visible);
        EXPECT_EQ(requests, 1);
    }
    CMainFrame frame(m_config);
    EXPECT_EQ(frame.m_strProgramDir, m_programDir);
    EXPECT_EQ(frame.m_strMibPath, m_programDir + "AT76C510.mib");
    ASSERT_TRUE(frame.LoadFrame());
    EXPECT_EQ(frame.style(), 0xEFFFFFFFu);
    EXPECT_EQ(frame.statusBar().paneTexts(), (std::vector<std::string>{"", "CAP", "NUM", "SCRL"}));
    EXPECT_EQ(frame.statusBar().id(), AFX_IDW_STATUS_BAR);
    EXPECT_TRUE(frame.m_bTrapListenerMade);
    EXPECT_EQ(frame.m_bFirstActivation, 1);
    EXPECT_EQ(frame.m_nRequestId, 0);

    frame.ActivateFrame();
    EXPECT_EQ(frame.m_bFirstActivation, 0);
    EXPECT_EQ(frame.m_bDiscovering, 1);
    EXPECT_EQ(frame.m_nDiscoveryTimer, kDiscoveryTimerId);
    EXPECT_EQ(frame.m_nRequestId, 1);
    frame.ActivateFrame();  // later activations start nothing
    EXPECT_EQ(frame.m_nRequestId, 1);

    frame.EndDiscovery();
    EXPECT_EQ(frame.m_bDiscovering, 0);
    EXPECT_EQ(frame.m_nDiscoveryTimer, 0u);
    EXPECT_EQ(text(kavo::settings::kApIpAddress), z(""));

    frame.DestroyWindow();
    EXPECT_EQ(frame.m_pTrapListener, nullptr);
    EXPECT_EQ(frame.m_nDiscoveryTimer, 0u);
}

// A flood of traps on the trap port neither keeps the collection window
// from ending the run nor keeps the replies on the main socket from being
// read: each socket reads a bounded number of datagrams per turn.
TEST_F(Discovery, AFloodOnTheTrapPortDoesNotHoldTheRunOpen)
{
    constexpr int kFloodMs = 15000;
    std::atomic<bool> stop{false};
    std::vector<std::thread> flooders;
    QTimer::singleShot(10, [&] {
        ASSERT_TRUE(g_pMainFrame && g_pMainFrame->m_pTrapListener);
        const quint16 port = static_cast<quint16>(g_pMainFrame->m_pTrapListener->socket()->LocalPort());
        for (int i = 0; i < 3; ++i)
            flooders.emplace_back([&stop, port] {
                const auto bytes = vectors::hex(vectors::kTrapV1);
                const QByteArray trap(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
                QUdpSocket s;
                QElapsedTimer t;
                t.start();
                while (!stop && t.elapsed() < kFloodMs)
                    s.writeDatagram(trap, QHostAddress::LocalHost, port);
            });
    });
    // An agent on 127.0.0.1: under wine a socket bound to another loopback
    // address sends from 127.0.0.1 all the same.
    Agents agents({{"127.0.0.1", kLong, 100}});
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(run(&agents), 0);
    const qint64 ms = took.elapsed();
    stop = true;
    for (auto& f : flooders)
        f.join();
    EXPECT_EQ(flooders.size(), 3u);
    // The window is 300 ms; a run held open lasts as long as the flood.
    EXPECT_LT(ms, kFloodMs / 2);
    EXPECT_EQ(text(kavo::settings::kApIpAddress), z("127.0.0.1"));
}

// The search cannot run: exit code 1 before any request, and the reason,
// with what to do, as the AP table's error report and in the log.
TEST_F(Discovery, ATrapPortInUseEndsWithExitCodeOneAndSaysWhy)
{
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    m_config.trapPort = holder.localPort();
    Agents agents({{"127.0.0.11", kLong}});
    static QStringList logged;
    logged.clear();
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& c, const QString& m) {
        if (c.category && std::string(c.category) == "kavo.beaconry.net")
            logged << m;
    });
    const int code = run(&agents);
    qInstallMessageHandler(previous);
    EXPECT_EQ(code, 1);
    spin(50);
    EXPECT_EQ(agents.requests, 0);

    const std::string port = std::to_string(m_config.trapPort);
    const std::string report = text(kavo::settings::kApIpAddress);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), '\0');
    const std::string shown = report.substr(0, report.size() - 1);
#ifdef _WIN32
    // Windows reports a port held exclusively as in use or as access denied:
    // either way the advice is the trap service's.
    EXPECT_TRUE(shown.rfind("Error: cannot listen on UDP port " + port + " (", 0) == 0) << shown;
    EXPECT_NE(shown.find(std::string("\n") + kPortHeldAdvice), std::string::npos) << shown;
#else
    EXPECT_EQ(shown, "Error: cannot listen on UDP port " + port + " (address in use)\n" +
                         QString::fromLatin1(kPortHeldAdvice).arg(m_config.trapPort).toStdString());
#endif
    EXPECT_EQ(text(kavo::settings::kApVersion), "<absent>");
    EXPECT_TRUE(logged.contains(QString::fromStdString(shown))) << logged.join("|").toStdString();
}

// The report for each reason; the command that grants the right to bind
// names the program as one shell word.
TEST(TrapPortReport, ReasonAndWhatToDo)
{
    using snmp::BindFailure;
    struct Case {
        BindFailure failure;
        const char* program;
        std::string expected;
    } cases[] = {
        {BindFailure::Other, "/opt/k/Beaconry", "Error: cannot listen on UDP port 162 (Network unreachable)"},
#ifdef _WIN32
        {BindFailure::AddressInUse, "C:\\K\\Beaconry.exe",
         std::string("Error: cannot listen on UDP port 162 (address in use)\n") + kPortHeldAdvice},
        {BindFailure::PermissionDenied, "C:\\K\\Beaconry.exe",
         std::string("Error: cannot listen on UDP port 162 (permission denied)\n") + kPortHeldAdvice},
#else
        {BindFailure::AddressInUse, "/opt/k/Beaconry",
         "Error: cannot listen on UDP port 162 (address in use)\nAnother program on this PC holds the port, such as "
         "the trap receiver snmptrapd (sudo ss -ulpn 'sport = :162' shows which). Stop it and search again, or type "
         "the AP's address."},
        {BindFailure::PermissionDenied, "/usr/lib/kavo-tidewell/Beaconry",
         "Error: cannot listen on UDP port 162 (permission denied)\nBeaconry may not bind ports below 1024. Grant it "
         "that right once with\nsudo setcap cap_net_bind_service=+ep /usr/lib/kavo-tidewell/Beaconry\nand search "
         "again, or type the AP's address."},
        {BindFailure::PermissionDenied, "/home/o'neil/my apps/Beaconry",
         "Error: cannot listen on UDP port 162 (permission denied)\nBeaconry may not bind ports below 1024. Grant it "
         "that right once with\nsudo setcap cap_net_bind_service=+ep '/home/o'\\''neil/my apps/Beaconry'\nand "
         "search again, or type the AP's address."},
#endif
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrapPortReport(162, c.failure, "Network unreachable", c.program), c.expected) << c.program;
}

TEST_F(Discovery, AFrameThatCannotBeMadeEndsWithExitCodeTwo)
{
    struct Case {
        const char* what;
        std::function<void(Discovery&)> setup;
    } cases[] = {
        {"program under another name",
         [](Discovery& t) {
             t.installProgram(t.m_env.root() + "/renamed/", "Other");
             t.m_fake.program = t.m_env.root() + "/renamed/Other";
         }},
        {"MIB file missing", [](Discovery& t) { fs::remove(t.m_programDir + "AT76C510.mib"); }},
        {"MIB file unparsable",
         [](Discovery& t) { t.m_env.writeFile("program/AT76C510.mib", "NOT A MODULE"); }},
    };
    for (const auto& c : cases) {
        SetUp();
        c.setup(*this);
        Agents agents({{"127.0.0.11", kLong}});
        testing::internal::CaptureStderr();
        int code = run(&agents);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 2) << c.what;
        EXPECT_EQ(err, std::string(kFailedToCreateDoc) + "\n") << c.what;
        spin(20);
        EXPECT_EQ(agents.requests, 0) << c.what;
        EXPECT_EQ(text(kavo::settings::kApIpAddress), "<absent>") << c.what;
    }
}

TEST_F(Discovery, ATimerThatCannotStartEndsTheRunAtOnceWithEmptyResults)
{
    m_config.collectionWindowMs = -1;
    Agents agents({{"127.0.0.11", kLong}});
    EXPECT_EQ(run(&agents), 0);
    EXPECT_EQ(agents.requests, 0);
    EXPECT_EQ(text(kavo::settings::kApIpAddress), z(""));
    EXPECT_EQ(text(kavo::settings::kApVersion), z(""));
}

TEST_F(Discovery, ASettingsStoreThatCannotBeOpenedIsPassedOverSilently)
{
    // The store's folder is a file: the key cannot be made.
    std::string config = m_env.writeFile("config-file", "");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    Agents agents({{"127.0.0.11", kLong}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(&agents), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(agents.requests, 1);
}

TEST(ApTable, VersionItemsAreSixCharactersFromIndexSixteen)
{
    struct Case {
        std::string description, version;
    } cases[] = {
        {"", ""},
        {"0123456789abcdef", ""},
        {"0123456789abcdefX", "X"},
        {"0123456789abcdefVVVVVV", "VVVVVV"},
        {"0123456789abcdefVVVVVVtail", "VVVVVV"},
        {"0123456789abcdefV,VVVV", ""},
        {"0123456789abcdefVVVVVV,tail", "VVVVVV"},
    };
    std::vector<ApEntry> entries;
    std::string addresses, versions;
    for (const auto& c : cases) {
        std::string address = "10.0.0." + std::to_string(entries.size() + 1);
        entries.push_back({c.description, address});
        ApTableTexts one = FormatApTable(&entries.back(), 1, false);
        EXPECT_EQ(one.versions, c.version) << c.description;
        EXPECT_EQ(one.addresses, address);
        addresses += (addresses.empty() ? "" : ",") + address;
        versions += (entries.size() == 1 ? "" : ",") + c.version;
    }
    ApTableTexts all = FormatApTable(entries.data(), entries.size(), false);
    EXPECT_EQ(all.addresses, addresses);
    EXPECT_EQ(all.versions, versions);
    EXPECT_EQ(FormatApTable(entries.data(), entries.size(), true).addresses, addresses + ",>256");
    EXPECT_EQ(FormatApTable(nullptr, 0, true).addresses, ",>256");
    EXPECT_EQ(FormatApTable(nullptr, 0, false).addresses, "");
}

// The get of one AP's description: only the answer of the address asked
// counts, its version text is cut as the search cuts it, and a silent or
// unreadable agent is no answer.
TEST(SysDescrGet, TakesTheAnswerOfTheAddressAskedAndCutsItsVersion)
{
    using R = snmp::SysDescrResult;
    const bool wine = kavo::test::underWine();
    struct Case {
        const char* what;
        std::vector<Reply> replies;
        R::Outcome outcome;
        std::string description, version;
        std::int32_t errorStatus = 0;
        bool otherAddresses = false;  // needs loopback addresses besides 127.0.0.1
    } cases[] = {
        {"an answer", {{"127.0.0.1", "KAVO WLAN AP v. 1.4.00 (AT76C510)"}}, R::Answered,
         "KAVO WLAN AP v. 1.4.00 (AT76C510)", "1.4.00"},
        {"a value with a zero byte", {{"127.0.0.1", std::string("KAVO WLAN AP v. 1.5\0zz", 22)}}, R::Answered,
         "KAVO WLAN AP v. 1.5", "1.5"},
        {"a comma in the version", {{"127.0.0.1", "KAVO WLAN AP v. 1,4,07"}}, R::Answered, "KAVO WLAN AP v. 1,4,07", ""},
        {"a short description", {{"127.0.0.1", "Short AP descr"}}, R::Answered, "Short AP descr", ""},
        {"an error status", {{"127.0.0.1", "", 0, 5}, {"127.0.0.1", kLong, 30}}, R::Answered, "", "", 5},
        {"no binding", {{"127.0.0.1", "", 0, 0, Reply::NoBinding}}, R::Answered, "", ""},
        {"silence", {}, R::NoAnswer, "", ""},
        {"not a message", {{"127.0.0.1", "", 0, 0, Reply::Garbage}}, R::NoAnswer, "", ""},
        {"another address answers first",
         {{"127.0.0.12", "KAVO WLAN AP v. 9.9.99 other"}, {"127.0.0.1", kLong, 30}}, R::Answered, kLong, "1.4.07", 0,
         true},
        {"only another address answers", {{"127.0.0.12", kLong}}, R::NoAnswer, "", "", 0, true},
    };
    for (const Case& c : cases) {
        if (wine && c.otherAddresses)
            continue;  // under wine every loopback socket sends from 127.0.0.1
        Agents agents(c.replies);
        snmp::SysDescrGetOptions options;
        options.port = agents.port();
        options.timeoutMs = 400;
        R r = snmp::GetSysDescr("127.0.0.1", options);
        EXPECT_EQ(r.outcome, c.outcome) << c.what;
        EXPECT_EQ(r.address, "127.0.0.1") << c.what;
        EXPECT_EQ(r.description, c.description) << c.what;
        EXPECT_EQ(r.version, c.version) << c.what;
        EXPECT_EQ(r.errorStatus, c.errorStatus) << c.what;
        EXPECT_EQ(agents.requests, 1) << c.what;
        EXPECT_EQ(agents.lastRequest.community, "public") << c.what;
        EXPECT_EQ(agents.lastRequest.pduTag, ber::PduGetRequest) << c.what;
        ASSERT_EQ(agents.lastRequest.bindings.size(), 1u) << c.what;
        EXPECT_EQ(ber::oidText(agents.lastRequest.bindings[0].name), "1.3.6.1.2.1.1.1.0") << c.what;
    }
}

// Several gets at once, each on its own socket, each with its own answer;
// an address that is no address fails at once and says why.
TEST(SysDescrGet, ManyAtOnceAndAnAddressThatIsNone)
{
    std::vector<std::unique_ptr<Agents>> agents;
    std::vector<std::unique_ptr<snmp::SysDescrGet>> gets;
    std::map<int, snmp::SysDescrResult> results;
    for (int i = 0; i < 8; ++i) {
        agents.push_back(std::make_unique<Agents>(
            std::vector<Reply>{{"127.0.0.1", "KAVO WLAN AP v. 1.4.0" + std::to_string(i) + " x", 40 - 5 * i}}));
        gets.push_back(std::make_unique<snmp::SysDescrGet>());
        QObject::connect(gets.back().get(), &snmp::SysDescrGet::finished,
                         [&results, i](const snmp::SysDescrResult& r) { results[i] = r; });
        gets.back()->start("127.0.0.1", {agents.back()->port(), 2000});
    }
    ASSERT_TRUE(waitUntil([&] { return results.size() == 8; }, 5000));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(results[i].outcome, snmp::SysDescrResult::Answered) << i;
        EXPECT_EQ(results[i].version, "1.4.0" + std::to_string(i));
        EXPECT_FALSE(gets[i]->running());
    }

    for (const char* none : {"10.0.0", "10.0.0.256", "ap.example"}) {
        snmp::SysDescrResult r = snmp::GetSysDescr(none);
        EXPECT_EQ(r.outcome, snmp::SysDescrResult::Failed) << none;
        EXPECT_NE(r.error.find(none), std::string::npos) << r.error;
    }
}

// The search without a window keeps the replies as the frame does: the
// first good reply of each agent, in arrival order, none after the window.
TEST(ApSearch, KeepsTheFirstGoodReplyOfEachAgentWithinTheWindow)
{
    if (kavo::test::underWine())
        GTEST_SKIP() << kavo::test::kWineLoopbackSkip;
    Agents agents({
        {"127.0.0.11", kLong, 0},
        {"127.0.0.13", "", 6, 5},                              // an error first ...
        {"127.0.0.13", "KAVO WLAN AP v. 2.0.01-late", 60},     // ... then a good reply
        {"127.0.0.14", "KAVO WLAN AP v. 3.1.00 first", 20},
        {"127.0.0.14", "KAVO WLAN AP v. 9.9.99 again", 40},    // a second reply: not kept
        {"127.0.0.15", "", 12, 0, Reply::NoBinding},
        {"127.0.0.22", "KAVO WLAN AP v. 9.9.99 late", 420},    // after the window: not kept
    });
    DiscoveryConfig config;
    config.collectionWindowMs = 300;
    config.requestAddress = "127.0.0.1";
    config.agentPort = agents.port();
    std::vector<ApEntry> entries;
    bool overflow = true;
    std::string why;
    ASSERT_TRUE(RunApSearch(config, &entries, &overflow, &why)) << why;
    EXPECT_FALSE(overflow);
    EXPECT_EQ(agents.requests, 1);
    std::vector<std::pair<std::string, std::string>> found;
    for (const ApEntry& e : entries)
        found.emplace_back(e.m_strAddress, snmp::VersionText(e.m_strDescription));
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                         {"127.0.0.11", "1.4.07"}, {"127.0.0.14", "3.1.00"}, {"127.0.0.13", "2.0.01"}}));
}

}  // namespace
