// The wizard's FTP client against the real vsftpd and against a scripted
// server of the tests' own for what vsftpd does not do, all on loopback.
#include "common/PathText.h"
#include "tests/support/FtpTestServers.h"
#include "engine/ftp/NMFTP.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>

using namespace ftptest;
using kavo::test::IsolatedEnv;
using kavo::test::readFile;

namespace {

// A client whose events are written into one log, in order.
struct Recorder {
    TNMFTP ftp;
    std::vector<std::string> events;
    std::vector<std::string> lines;
    qint64 lastReceived = 0, lastTotal = -1;
    int packets = 0;
    std::function<void()> onPacket;      // runs inside the packet event
    std::function<void()> onDisconnect;  // runs inside the disconnect event

    explicit Recorder(quint16 port, int timeOut = 20000)
    {
        ftp.Host = "127.0.0.1";
        ftp.Port = port;
        ftp.UserID = "anonymous";
        ftp.TimeOut = timeOut;
        ftp.OnHostResolved = [this] { events.push_back("HostResolved"); };
        ftp.OnConnect = [this] { events.push_back("Connect"); };
        ftp.OnConnectionFailed = [this] { events.push_back("ConnectionFailed"); };
        ftp.OnError = [this](const std::string&) { events.push_back("Error"); };
        ftp.OnListItem = [this](const std::string& line) { lines.push_back(line); };
        ftp.OnTransactionStart = [this] { events.push_back("TransactionStart"); };
        ftp.OnTransactionStop = [this] { events.push_back("TransactionStop"); };
        ftp.OnPacketRecvd = [this](qint64 r, qint64 t) {
            if (packets++ == 0)
                events.push_back("PacketRecvd");
            lastReceived = r;
            lastTotal = t;
            if (onPacket)
                onPacket();
        };
        ftp.OnSuccess = [this](TCmdType k) { events.push_back("Success " + std::to_string(k)); };
        ftp.OnFailure = [this](bool&, TCmdType k) { events.push_back("Failure " + std::to_string(k)); };
        ftp.OnDisconnect = [this] {
            events.push_back("Disconnect");
            if (onDisconnect)
                onDisconnect();
        };
    }
    // The error message a call raised, "" when it raised none.
    template <typename Call>
    std::string errorOf(Call&& call)
    {
        try {
            call();
        } catch (const EFtpError& e) {
            return e.what();
        }
        return {};
    }
};

using Events = std::vector<std::string>;
const std::string kDownload = std::to_string(cmdDownload), kList = std::to_string(cmdList),
                  kChangeDir = std::to_string(cmdChangeDir);

TEST(NMFTP, DownloadsByteForByteFromVsftpdWithEventsInOrder)
{
    if (auto why = vsftpdSkipReason(); !why.empty())
        GTEST_SKIP() << why;
    IsolatedEnv env;
    const std::string root = env.root() + "/ftp";
    const std::string content = binaryContent(300000);
    putFile(root, "pub/KAVO/Wireless/AP/a1400.zip", content);
    putFile(root, "pub/KAVO/Wireless/AP/notes with spaces.txt", "x");
    Vsftpd server(root);
    ASSERT_TRUE(server.running()) << server.output();

    Recorder r(server.port());
    r.ftp.Connect();
    EXPECT_TRUE(r.ftp.Connected());
    r.ftp.ChangeDir("/pub/KAVO/Wireless/AP/");
    r.ftp.List();
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0].substr(0, 10), "-rw-r--r--");
    EXPECT_NE(r.lines[1].find(" notes with spaces.txt"), std::string::npos) << r.lines[1];
    EXPECT_EQ(r.lines[1].back(), 't') << "line ends are removed";

    const std::string local = env.tempFolder() + "a1400.zip";
    putFile(env.tempFolder(), "a1400.zip", std::string(400000, 'o'));  // replaced, not appended to
    r.ftp.Download("/pub/KAVO/Wireless/AP/a1400.zip", local);
    EXPECT_TRUE(readFile(local) == content) << "the download differs from the server's file";
    EXPECT_EQ(r.lastReceived, 300000);
    EXPECT_EQ(r.lastTotal, 300000);
    r.ftp.Disconnect();
    EXPECT_FALSE(r.ftp.Connected());
    EXPECT_EQ(r.events, (Events{"HostResolved", "Connect", "Success " + kChangeDir, "TransactionStart",
                                "TransactionStop", "Success " + kList, "TransactionStart", "PacketRecvd",
                                "TransactionStop", "Success " + kDownload, "Disconnect"}));
}

// A download far larger than one step (vsftpd sends it as fast as the
// loopback allows) is taken a step at a time: no packet event brings more
// than kStepBytes, and other events run between them.
TEST(NMFTP, ALargeDownloadIsTakenInBoundedSteps)
{
    if (auto why = vsftpdSkipReason(); !why.empty())
        GTEST_SKIP() << why;
    IsolatedEnv env;
    const std::string root = env.root() + "/ftp";
    const std::string content = binaryContent(std::size_t(12) << 20);
    putFile(root, "a1400.zip", content);
    Vsftpd server(root);
    ASSERT_TRUE(server.running()) << server.output();

    Recorder r(server.port());
    qint64 previous = 0, largest = 0;
    int timersRun = 0, timersMissed = 0;
    bool timerPending = false;
    r.onPacket = [&] {
        largest = std::max(largest, r.lastReceived - previous);
        previous = r.lastReceived;
        timersMissed += timerPending ? 1 : 0;
        timerPending = true;
        QTimer::singleShot(0, [&] {
            timerPending = false;
            ++timersRun;
        });
    };
    r.ftp.Connect();
    const std::string local = env.tempFolder() + "a1400.zip";
    r.ftp.Download("/a1400.zip", local);
    EXPECT_TRUE(readFile(local) == content) << "the download differs from the server's file";
    EXPECT_GE(r.packets, int(content.size() / TNMFTP::kStepBytes));
    EXPECT_LE(largest, TNMFTP::kStepBytes);
#ifndef _WIN32
    EXPECT_EQ(timersMissed, 0) << "a step followed another with no event between (" << timersRun << " ran)";
#else
    // Qt's Windows event dispatcher serves socket notifications before
    // timers (WM_TIMER comes last in a window's queue), so a zero-time timer
    // waits until the data stop; the steps are bounded all the same.
    (void)timersMissed;
    (void)timersRun;
#endif
    r.ftp.Disconnect();
}

// Every way of opening data connections, against vsftpd: passive (EPSV)
// where active is switched off, PASV naming another address than the
// server's (only EPSV denied), active where passive is switched off, and a
// server reachable over IPv6 only, passive and active.
TEST(NMFTP, DataConnectionsInEveryModeVsftpdOffers)
{
    if (auto why = vsftpdSkipReason(); !why.empty())
        GTEST_SKIP() << why;
    struct Case {
        const char* name;
        VsftpdOptions options;
        const char* host;
    } cases[] = {
        {"passive only", {true, true, false, "port_enable=NO\n"}, "127.0.0.1"},
        {"PASV names another address", {true, true, false, "port_enable=NO\ncmds_denied=EPSV\npasv_address=192.0.2.7\n"},
         "127.0.0.1"},
        {"passive refused: active", {true, false, false, ""}, "127.0.0.1"},
        {"IPv6 only, passive", {true, true, true, "port_enable=NO\n"}, "::1"},
        {"IPv6 only, passive refused: EPRT", {true, false, true, ""}, "::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IsolatedEnv env;
        const std::string root = env.root() + "/ftp";
        const std::string content = binaryContent(250000, 5);
        putFile(root, "AP/a1400.zip", content);
        Vsftpd server(root, c.options);
        ASSERT_TRUE(server.running()) << server.output();

        Recorder r(server.port());
        r.ftp.Host = c.host;
        r.ftp.Connect();
        r.ftp.ChangeDir("/AP/");
        r.ftp.List();
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.lines[0].substr(r.lines[0].size() - 10), " a1400.zip");
        const std::string local = env.tempFolder() + "a1400.zip";
        r.ftp.Download("a1400.zip", local);
        EXPECT_TRUE(readFile(local) == content) << "the download differs from the server's file";
        EXPECT_EQ(r.lastTotal, 250000);
        r.ftp.Disconnect();
        EXPECT_EQ(r.events, (Events{"HostResolved", "Connect", "Success " + kChangeDir, "TransactionStart",
                                    "TransactionStop", "Success " + kList, "TransactionStart", "PacketRecvd",
                                    "TransactionStop", "Success " + kDownload, "Disconnect"}));
    }
}

// The Passive setting takes effect: on, EPSV first and PORT only after the
// server refused both passive commands; off, PORT at once.
TEST(NMFTP, ThePassiveSettingChoosesTheFirstDataCommand)
{
    struct Case {
        bool passive, serverPassive;
        std::vector<std::string> dataCommands;
    } cases[] = {
        {true, true, {"EPSV"}},
        {true, false, {"EPSV", "PASV", "PORT"}},
        {false, true, {"PORT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.dataCommands));
        ScriptedFtpServer server;
        server.passive = c.serverPassive;
        server.listing = {"-rw-r--r-- 1 0 0 1 Jan 1 2002 a1400.zip"};
        Recorder r(server.port());
        r.ftp.Passive = c.passive;
        r.ftp.Connect();
        r.ftp.List();
        EXPECT_EQ(r.lines.size(), 1u);
        std::vector<std::string> seen;
        for (const std::string& command : server.commands)
            for (const char* verb : {"EPSV", "PASV", "PORT", "EPRT"})
                if (command.rfind(verb, 0) == 0)
                    seen.push_back(verb);
        EXPECT_EQ(seen, c.dataCommands);
    }
}

TEST(NMFTP, ParseListDeliversEntryNames)
{
    ScriptedFtpServer server;
    server.listing = {"total 2", "-rw-r--r-- 1 0 0 1 Jan 1 2002 a 1400.zip"};
    Recorder r(server.port());
    r.ftp.ParseList = true;
    r.ftp.Connect();
    r.ftp.List();
    EXPECT_EQ(r.lines, std::vector<std::string>{"a 1400.zip"});
}

// A positive completion reply alone is no success: LIST and RETR need a
// data connection that was made and closed (the server here never
// connects to the port announced).
TEST(NMFTP, NoDataConnectionNoSuccess)
{
    {
        ScriptedFtpServer server;
        server.noData = true;
        server.announce = 0;
        server.files["/a.zip"] = "";
        IsolatedEnv env;
        Recorder r(server.port());
        r.ftp.Connect();
        const std::string expected = "No data connection was made for the transfer (the server's reply: 226 ";
        EXPECT_EQ(r.errorOf([&] { r.ftp.List(); }).substr(0, expected.size()), expected);
        EXPECT_EQ(r.errorOf([&] { r.ftp.Download("/a.zip", env.tempFolder() + "a.zip"); }).substr(0, expected.size()),
                  expected);
        EXPECT_EQ(r.events.back(), "Failure " + kDownload);
    }
}

// Disconnect while a download waits (here from the packet event, as the
// wizard's Back and Cancel may): the download ends as a failure, with its
// event and error, and the client can connect again at once.
TEST(NMFTP, DisconnectDuringADownloadEndsItAsAFailure)
{
    ScriptedFtpServer server;
    server.files["/a.zip"] = std::string(2 << 20, 'd');
    server.paceBytes = 16384;
    server.paceMs = 5;
    IsolatedEnv env;
    Recorder r(server.port());
    r.onPacket = [&] {
        if (r.packets == 2)
            r.ftp.Disconnect();
    };
    r.ftp.Connect();
    EXPECT_EQ(r.errorOf([&] { r.ftp.Download("/a.zip", env.tempFolder() + "a.zip"); }), TNMFTP::kDisconnectedText);
    EXPECT_EQ(r.events, (Events{"HostResolved", "Connect", "TransactionStart", "PacketRecvd", "Disconnect",
                                "TransactionStop", "Failure " + kDownload}));
    EXPECT_FALSE(r.ftp.Connected());
    EXPECT_FALSE(r.ftp.Waiting());
    r.onPacket = nullptr;
    server.paceBytes = 0;
    r.ftp.Connect();
    EXPECT_EQ(r.errorOf([&] { r.ftp.Download("/a.zip", env.tempFolder() + "a.zip"); }), "");
    EXPECT_EQ(std::filesystem::file_size(kavo::pathFromUtf8(env.tempFolder() + "a.zip")), 2u << 20);
}

// A file fetched into memory: its bytes, nothing for a missing one, an
// error for one over the bound; no events at all, and the session stays in
// step for the download that follows.
TEST(NMFTP, FetchToMemoryFromVsftpd)
{
    if (auto why = vsftpdSkipReason(); !why.empty())
        GTEST_SKIP() << why;
    IsolatedEnv env;
    const std::string root = env.root() + "/ftp";
    const std::string signature = binaryContent(300, 9);
    putFile(root, "AP/a1400.zip", "the package");
    putFile(root, "AP/a1400.zip.minisig", signature);
    putFile(root, "AP/big.minisig", std::string(5000, 'b'));
    Vsftpd server(root);
    ASSERT_TRUE(server.running()) << server.output();

    Recorder r(server.port());
    r.ftp.Connect();
    r.ftp.ChangeDir("/AP/");
    r.events.clear();
    const std::optional<QByteArray> fetched = r.ftp.FetchToMemory("a1400.zip.minisig", 4096);
    ASSERT_TRUE(fetched);
    EXPECT_TRUE(fetched->toStdString() == signature);
    EXPECT_FALSE(r.ftp.FetchToMemory("a1305.zip.minisig", 4096));
    EXPECT_EQ(r.errorOf([&] { r.ftp.FetchToMemory("big.minisig", 4096); }),
              "The file big.minisig is larger than 4096 bytes (the server announced 5000)");
    EXPECT_TRUE(r.events.empty()) << ::testing::PrintToString(r.events);
    r.ftp.Download("a1400.zip", env.tempFolder() + "a1400.zip");
    EXPECT_EQ(readFile(env.tempFolder() + "a1400.zip"), "the package");
}

// Any refusal of the RETR itself, 4xx or 5xx, is "no such file for us".
TEST(NMFTP, FetchToMemoryTakesAnyRefusalAsNone)
{
    for (const char* refusal : {"450 Busy.", "451 Local error.", "550 No such file.", "553 Not allowed."}) {
        SCOPED_TRACE(refusal);
        ScriptedFtpServer server;
        server.replies["RETR a.minisig"] = refusal;
        Recorder r(server.port());
        r.ftp.Connect();
        EXPECT_FALSE(r.ftp.FetchToMemory("a.minisig", 4096));
        EXPECT_TRUE(r.ftp.Connected());
    }
}

// A download over the 64 MiB bound fails as soon as that shows: from the
// size the server announces, or from the bytes when it announces none;
// nothing beyond the bound reaches the disk.
TEST(NMFTP, DownloadsOverTheBoundFail)
{
    const qint64 bound = TNMFTP::kMaxDownloadBytes;
    struct Case {
        const char* name;
        qint64 announce;
        std::size_t sent;
        std::string error;
    } cases[] = {
        {"announced", bound + 1, 1000,
         "The file /a.zip is larger than 67108864 bytes (the server announced 67108865)"},
        {"not announced", 0, static_cast<std::size_t>(bound) + 1, "The file /a.zip is larger than 67108864 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        server.files["/a.zip"] = std::string(c.sent, 'm');
        server.announce = c.announce;
        IsolatedEnv env;
        Recorder r(server.port());
        r.ftp.Connect();
        EXPECT_EQ(r.errorOf([&] { r.ftp.Download("/a.zip", env.tempFolder() + "a.zip"); }), c.error);
        EXPECT_EQ(r.events.back(), "Failure " + kDownload);
        EXPECT_LE(std::filesystem::file_size(kavo::pathFromUtf8(env.tempFolder() + "a.zip")), static_cast<std::uintmax_t>(bound));
        r.ftp.ChangeDir("/next/");  // the session stays in step
        EXPECT_EQ(r.ftp.LastReply().code, 250);
    }
}

// The client reads the data and the control connection apart, so the bytes
// that break a bound may be read before the reply that announces the size,
// or after it: the message is the same either way, one rule for each case.
TEST(NMFTP, ExcessIsNamedTheSameWhateverArrivesFirst)
{
    struct Case {
        const char* name;
        qint64 announce;
        const char* error;
    } cases[] = {
        {"a size over the bound", 5000, "The file a.minisig is larger than 4096 bytes (the server announced 5000)"},
        {"more than the size", 3000, "The server sent more than the 3000 bytes it announced"},
        {"no size", 0, "The file a.minisig is larger than 4096 bytes"},
    };
    for (const Case& c : cases) {
        for (const bool dataFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dataFirst ? ", the data before the size" : ""));
            ScriptedFtpServer server;
            server.files["a.minisig"] = std::string(5000, 's');
            server.announce = c.announce;
            server.lateOpening = dataFirst;
            Recorder r(server.port());
            r.ftp.Connect();
            EXPECT_EQ(r.errorOf([&] { r.ftp.FetchToMemory("a.minisig", 4096); }), c.error);
            r.ftp.ChangeDir("/next/");  // the session stays in step
            EXPECT_EQ(r.ftp.LastReply().code, 250);
        }
    }
}

// A server may confirm a transfer and close the control connection before
// the client has read all the data: the data connection decides the
// transfer whichever ends first, and the next command names the cause.
TEST(NMFTP, AConfirmedTransferOutlivesTheControlConnection)
{
    ScriptedFtpServer server;
    const std::string content = binaryContent(200000);
    server.files["/a.zip"] = content;
    server.completionFirst = true;
    server.paceBytes = 16384;
    server.paceMs = 5;
    IsolatedEnv env;
    Recorder r(server.port());
    r.ftp.Connect();
    EXPECT_EQ(r.errorOf([&] { r.ftp.Download("/a.zip", env.tempFolder() + "a.zip"); }), "");
    EXPECT_TRUE(readFile(env.tempFolder() + "a.zip") == content);
    EXPECT_EQ(r.events.back(), "Success " + kDownload);
    EXPECT_FALSE(r.ftp.Connected());
    EXPECT_EQ(r.errorOf([&] { r.ftp.ChangeDir("/next/"); }),
              "Not connected to the server (The server closed the connection)");
}

// The diagnostics category, when switched on, logs commands, replies,
// states and the data connection's mode, with control bytes escaped.
TEST(NMFTP, TheLogShowsTheSessionWithControlBytesEscaped)
{
    static std::vector<std::string> logged;
    logged.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("kavo.tidewell.ftp.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext& context, const QString& message) {
            if (std::string(context.category ? context.category : "") == "kavo.tidewell.ftp")
                logged.push_back(message.toStdString());
        });
    {
        ScriptedFtpServer server;
        server.greeting = "220 hello\x1b[2J there";
        server.listing = {"-rw-r--r-- 1 0 0 1 Jan 1 2002 a1400.zip"};
        Recorder r(server.port());
        r.ftp.Connect();
        r.ftp.List();
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QStringLiteral("kavo.tidewell.ftp.debug=false"));
    auto has = [](const std::string& text) {
        return std::any_of(logged.begin(), logged.end(), [&](const std::string& l) { return l == text; });
    };
    EXPECT_TRUE(has("< 220 hello\\x1B[2J there")) << ::testing::PrintToString(logged);
    EXPECT_TRUE(has("> USER anonymous"));
    EXPECT_TRUE(has("> PASS ****"));
    EXPECT_TRUE(has("state Pass -> Ready"));
    EXPECT_TRUE(has("< 502 Command not implemented."));
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                            [](const std::string& l) { return l.rfind("data connection: active on 127.0.0.1:", 0) == 0; }));
}

TEST(NMFTP, ConnectionErrorsAreSocketErrorsAndRefusalsCarryTheServersReply)
{
    if (auto why = vsftpdSkipReason(); !why.empty())
        GTEST_SKIP() << why;
    IsolatedEnv env;
    std::filesystem::create_directories(kavo::pathFromUtf8(env.root() + "/ftp"));
    Vsftpd closed(env.root() + "/ftp", /*anonymous=*/false);
    ASSERT_TRUE(closed.running()) << closed.output();

    {
        Recorder r(closed.port());
        std::string error;
        try {
            r.ftp.Connect();
        } catch (const EProtocolError& e) {
            error = e.what();
        }
        EXPECT_EQ(error.substr(0, 4), "530 ") << error;
        EXPECT_EQ(r.events, (Events{"HostResolved", "ConnectionFailed"}));
        EXPECT_FALSE(r.ftp.Connected());
    }
    struct Case {
        std::string host;
        quint16 port;
        std::string message;
    } cases[] = {
        {"127.0.0.1", freePort(), "Connection refused by 127.0.0.1:"},
        {kavo::test::kUnresolvableHost, 21, "Host not found: " + kavo::test::kUnresolvableHost},
    };
    for (const Case& c : cases) {
        Recorder r(c.port);
        r.ftp.Host = c.host;
        std::string error;
        try {
            r.ftp.Connect();
        } catch (const ESockError& e) {
            error = e.what();
        }
        EXPECT_EQ(error.substr(0, c.message.size()), c.message) << c.host;
        ASSERT_FALSE(r.events.empty());
        EXPECT_EQ(r.events.back(), "Error") << c.host;
    }
}

TEST(NMFTP, AsksForTheImageTypeBeforeEveryDownload)
{
    ScriptedFtpServer server;  // converts LF to CR LF unless asked for TYPE I
    const std::string content = binaryContent(5000);
    server.files["/a1400.zip"] = content;
    IsolatedEnv env;
    Recorder r(server.port());
    r.ftp.Connect();
    for (int i = 0; i < 2; ++i) {
        r.ftp.Download("/a1400.zip", env.tempFolder() + "a.zip");
        EXPECT_TRUE(readFile(env.tempFolder() + "a.zip") == content);
    }
    std::vector<std::string> transfer;
    for (const auto& c : server.commands)
        if (c.rfind("TYPE", 0) == 0 || c.rfind("RETR", 0) == 0)
            transfer.push_back(c);
    EXPECT_EQ(transfer, (std::vector<std::string>{"TYPE I", "RETR /a1400.zip", "TYPE I", "RETR /a1400.zip"}));
    EXPECT_EQ(server.commands[0], "USER anonymous");
    EXPECT_EQ(server.commands[1], "PASS ");
}

// Downloads that must fail, never pass as a success: the file is kept as
// received, the failure event comes after the transaction's stop.
TEST(NMFTP, IncompleteOrUnconfirmedDownloadsFail)
{
    struct Case {
        const char* name;
        qint64 announce, sendLimit;
        const char* completion;
        const char* error;
    } cases[] = {
        {"data closed early", -1, 600, "226 Transfer complete.", "Download incomplete: 600 of 1000 bytes received"},
        {"more than announced", 800, -1, "226 Transfer complete.", "The server sent more than the 800 bytes"},
        {"negative completion", -1, -1, "426 Connection closed; transfer aborted.", "426 Connection closed"},
        {"no size, no completion", 0, 600, "451 Local error.", "451 Local error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        server.files["/a.zip"] = std::string(1000, 'z');
        server.announce = c.announce;
        server.sendLimit = c.sendLimit;
        server.completion = c.completion;
        IsolatedEnv env;
        Recorder r(server.port());
        r.ftp.Connect();
        std::string error = r.errorOf([&] { r.ftp.Download("/a.zip", env.tempFolder() + "a.zip"); });
        EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error);
        EXPECT_EQ(r.events.back(), "Failure " + kDownload);
        EXPECT_EQ(r.events[r.events.size() - 2], "TransactionStop");
        EXPECT_TRUE(r.ftp.Connected());
    }

    // Without an announced size a complete, confirmed transfer succeeds.
    ScriptedFtpServer server;
    server.files["/a.zip"] = std::string(1000, 'z');
    server.announce = 0;
    IsolatedEnv env;
    Recorder r(server.port());
    r.ftp.Connect();
    EXPECT_EQ(r.errorOf([&] { r.ftp.Download("/a.zip", env.tempFolder() + "a.zip"); }), "");
    EXPECT_EQ(r.lastTotal, 0);
    EXPECT_EQ(r.lastReceived, 1000);
}

// The client reads the data and the control connection apart, so the data
// may all be in before the reply that announces its size: the size still
// bounds it and the progress shows it.
TEST(NMFTP, ASizeAnnouncedAfterTheDataStillCounts)
{
    struct Case {
        const char* name;
        qint64 announce;
        const char* error;
    } cases[] = {
        {"the size of the data", -1, ""},
        {"less than the data", 800, "The server sent more than the 800 bytes it announced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        server.files["/a.zip"] = std::string(1000, 'z');
        server.announce = c.announce;
        server.lateOpening = true;
        IsolatedEnv env;
        Recorder r(server.port());
        r.ftp.Connect();
        EXPECT_EQ(r.errorOf([&] { r.ftp.Download("/a.zip", env.tempFolder() + "a.zip"); }), c.error);
        if (!*c.error) {
            EXPECT_EQ(r.lastReceived, 1000);
            EXPECT_EQ(r.lastTotal, 1000);
        }
        r.ftp.ChangeDir("/next/");  // the session stays in step
        EXPECT_EQ(r.ftp.LastReply().code, 250);
    }
}

TEST(NMFTP, OversizedRepliesAndListingsEndTheOperation)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedFtpServer&)> setUp;
        bool connectFails;
        const char* error;
    } cases[] = {
        {"greeting over 8 KiB", [](ScriptedFtpServer& s) { s.greeting = "220 " + std::string(9000, 'g'); }, true,
         "The server's reply is longer than 8192 bytes"},
        {"endless multi-line greeting",
         [](ScriptedFtpServer& s) {
             s.greeting = "220-hello";
             for (int i = 0; i < 2000; ++i)
                 s.greeting += "\r\n220-more";
             s.greeting += "\r\n220 done";
         },
         true, "The server's reply is longer than 8192 bytes"},
        {"listing line over 8 KiB",
         [](ScriptedFtpServer& s) { s.listing = {"-rw-r--r-- 1 0 0 1 Jan 1 2002 " + std::string(8200, 'a')}; }, false,
         "A line of the listing is longer than 8192 bytes"},
        {"listing line over 8 KiB without a line end",
         [](ScriptedFtpServer& s) { s.rawListing = std::string(9000, 'a'); }, false,
         "A line of the listing is longer than 8192 bytes"},
        {"10001 entries",
         [](ScriptedFtpServer& s) { s.listing.assign(10001, "-rw-r--r-- 1 0 0 1 Jan 1 2002 a1400.zip"); }, false,
         "The listing has more than 10000 entries"},
        {"a reply that is no reply", [](ScriptedFtpServer& s) { s.greeting = "HTTP/1.0 200 OK"; }, true,
         "The server sent a reply that is not an FTP reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        c.setUp(server);
        Recorder r(server.port());
        std::string error = r.errorOf([&] { r.ftp.Connect(); });
        if (c.connectFails) {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(r.events.back(), "ConnectionFailed");
            continue;
        }
        ASSERT_EQ(error, "");
        EXPECT_EQ(r.errorOf([&] { r.ftp.List(); }), c.error);
        EXPECT_EQ(r.events.back(), "Failure " + kList);
        EXPECT_LE(r.lines.size(), 10000u);
    }

    // Exactly 10000 entries and a line of exactly 8192 bytes are fine.
    ScriptedFtpServer server;
    server.listing.assign(9999, "-rw-r--r-- 1 0 0 1 Jan 1 2002 a1400.zip");
    server.listing.push_back("-rw-r--r-- 1 0 0 1 Jan 1 2002 " + std::string(8192 - 30, 'n'));
    Recorder r(server.port());
    r.ftp.Connect();
    EXPECT_EQ(r.errorOf([&] { r.ftp.List(); }), "");
    EXPECT_EQ(r.lines.size(), 10000u);
    EXPECT_EQ(r.lines.back().size(), 8192u);
}

TEST(NMFTP, TheTimeOutRunsOnlyWhileTheServerIsAwaited)
{
    // A server that never answers CWD: the call fails after the time-out.
    ScriptedFtpServer silent;
    silent.replies["CWD"] = "";
    Recorder r(silent.port(), 300);
    r.ftp.Connect();
    EXPECT_EQ(r.errorOf([&] { r.ftp.ChangeDir("/x/"); }), "Timed out: the server sent nothing for 300 ms");
    EXPECT_EQ(r.events.back(), "Failure " + kChangeDir);

    // No greeting: a socket error of the connection.
    ScriptedFtpServer mute;
    mute.greeting.clear();
    Recorder m(mute.port(), 300);
    std::string error;
    try {
        m.ftp.Connect();
    } catch (const ESockError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Timed out: the server sent nothing for 300 ms");

    // A handler that takes longer than the time-out (the installation asking
    // the user) inside the download's disconnect: no time-out anywhere.
    ScriptedFtpServer server;
    server.files["/a.zip"] = "data";
    IsolatedEnv env;
    Recorder slow(server.port(), 300);
    slow.ftp.OnSuccess = [&](TCmdType) { slow.ftp.Disconnect(); };
    slow.onDisconnect = [] { QTest::qWait(900); };
    slow.ftp.Connect();
    QTest::qWait(700);  // idle between calls
    EXPECT_EQ(slow.errorOf([&] { slow.ftp.Download("/a.zip", env.tempFolder() + "a.zip"); }), "");
    EXPECT_EQ(readFile(env.tempFolder() + "a.zip"), "data");
}

TEST(NMFTP, AbortStopsTheDownloadKeepsThePartAndTheSessionInStep)
{
    ScriptedFtpServer server;
    server.files["/a.zip"] = std::string(2 << 20, 'p');
    server.paceBytes = 16384;
    server.paceMs = 5;
    IsolatedEnv env;
    Recorder r(server.port());
    r.onPacket = [&] {
        if (r.packets == 3)
            r.ftp.Abort();
    };
    r.ftp.Connect();
    EXPECT_EQ(r.errorOf([&] { r.ftp.Download("/a.zip", env.tempFolder() + "a.zip"); }), TNMFTP::kAbortedText);
    EXPECT_EQ(r.events.back(), "Failure " + kDownload);
    const auto kept = std::filesystem::file_size(kavo::pathFromUtf8(env.tempFolder() + "a.zip"));
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 2u << 20);
    EXPECT_TRUE(server.saw("ABOR"));
    // The session still answers in step.
    EXPECT_TRUE(r.ftp.Connected());
    r.ftp.ChangeDir("/next/");
    EXPECT_EQ(r.ftp.LastReply().code, 250);
    r.ftp.Disconnect();
    EXPECT_EQ(r.ftp.LastReply().code, 221);
}

// Stopping never waits on the server for long. A server that ignores ABOR
// (and keeps sending): the call ends after the short wait for its reply, and
// the session, out of step, is closed. Before the transfer command has gone
// out (the server slow to answer TYPE or PORT): the call ends at once.
TEST(NMFTP, AbortWaitsBrieflyForAServerThatIgnoresIt)
{
    ScriptedFtpServer server;
    server.files["/a.zip"] = std::string(2 << 20, 'p');
    server.paceBytes = 16384;
    server.paceMs = 5;
    server.replies["ABOR"] = "";
    IsolatedEnv env;
    Recorder r(server.port());
    r.ftp.Timing.abortReplyMs = 300;
    r.onPacket = [&] {
        if (r.packets == 3)
            r.ftp.Abort();
    };
    r.ftp.Connect();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(r.errorOf([&] { r.ftp.Download("/a.zip", env.tempFolder() + "a.zip"); }), TNMFTP::kAbortedText);
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(r.events.back(), "Failure " + kDownload);
    EXPECT_TRUE(server.saw("ABOR"));
    EXPECT_FALSE(r.ftp.Connected());
    EXPECT_EQ(r.errorOf([&] { r.ftp.ChangeDir("/next/"); }), "Not connected to the server (Socket send aborted)");

    for (const char* slow : {"TYPE I", "PORT"}) {
        SCOPED_TRACE(slow);
        ScriptedFtpServer late;
        late.files["/a.zip"] = "data";
        late.delayMs = [&](const std::string& line) { return line.rfind(slow, 0) == 0 ? 5000 : 0; };
        Recorder l(late.port());
        l.ftp.Connect();
        QTimer::singleShot(100, &l.ftp, [&] { l.ftp.Abort(); });
        clock.restart();
        EXPECT_EQ(l.errorOf([&] { l.ftp.Download("/a.zip", env.tempFolder() + "b.zip"); }), TNMFTP::kAbortedText);
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_FALSE(l.ftp.Waiting());
        EXPECT_FALSE(l.ftp.Connected());
        QTest::qWait(200);
        EXPECT_FALSE(late.saw("RETR /a.zip"));
    }
}

// Each call has a deadline besides the inactivity time-out: the time-out
// plus the announced size at the slowest rate allowed, at least the least
// deadline. It stands still while an event handler runs.
TEST(NMFTP, ACallHasADeadline)
{
    IsolatedEnv env;
    struct Case {
        const char* name;
        qint64 size;            // of the file; 1 byte every 100 ms
        qint64 announce;        // -1: the real size
        int handlerWaitMs;      // in the first packet event
        const char* error;
    } cases[] = {
        // 30 bytes take 3 s: over the deadline of 1500 ms.
        {"a dripping server", 30, -1, 0, "Timed out: the server did not finish within 1500 ms"},
        // 30 bytes at 5 bytes/s: TimeOut 500 + 6000 ms allowed.
        {"the announced size extends it", 30, -1, 0, ""},
        // Announcing nothing leaves the least deadline.
        {"no size announced", 30, 0, 0, "Timed out: the server did not finish within 1500 ms"},
        // A handler that waits longer than the deadline does not count.
        {"a slow handler", 8, -1, 2000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        server.files["/a.zip"] = std::string(static_cast<std::size_t>(c.size), 'd');
        server.announce = c.announce;
        server.paceBytes = 1;
        server.paceMs = 100;
        Recorder r(server.port(), 500);
        r.ftp.Timing.minDeadlineMs = 1500;
        r.ftp.Timing.deadlineBytesPerSecond = std::string(c.name) == "the announced size extends it" ? 5 : 1 << 20;
        r.onPacket = [&] {
            // Blocking: the call's clocks would be long overdue when it returns.
            if (r.packets == 1 && c.handlerWaitMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(c.handlerWaitMs));
        };
        r.ftp.Connect();
        EXPECT_EQ(r.errorOf([&] { r.ftp.Download("/a.zip", env.tempFolder() + "a.zip"); }), c.error);
        if (*c.error) {
            EXPECT_EQ(r.events.back(), "Failure " + kDownload);
            EXPECT_FALSE(r.ftp.Connected());
        } else {
            EXPECT_EQ(readFile(env.tempFolder() + "a.zip"), server.files["/a.zip"]);
        }
    }
}

TEST(NMFTP, DataFromAnotherAddressIsRefused)
{
    ScriptedFtpServer server;
    server.files["/a.zip"] = "forged";
    server.dataFrom = QHostAddress("127.0.0.2");
    IsolatedEnv env;
    Recorder r(server.port(), 500);
    r.ftp.Connect();
    // The server's positive completion does not make the transfer a success.
    const std::string expected = "No data connection was made for the transfer (the server's reply: 226 ";
    EXPECT_EQ(r.errorOf([&] { r.ftp.Download("/a.zip", env.tempFolder() + "a.zip"); }).substr(0, expected.size()),
              expected);
    EXPECT_EQ(readFile(env.tempFolder() + "a.zip"), "");
}

// The "user" firewall type: the log-in at the proxy names the server, with
// its port when that is not 21 (a mirror an administrator chose).
TEST(NMFTP, ThroughAProxyTheUserNamesTheServer)
{
    struct Case {
        const char* host;
        int port;
        const char* user;
    } cases[] = {
        {"ftp.kavo.example", 21, "USER anonymous@ftp.kavo.example"},
        {"mirror.lan", 2121, "USER anonymous@mirror.lan:2121"},
        {"10.0.0.5", 65535, "USER anonymous@10.0.0.5:65535"},
        {"fd00::1", 2121, "USER anonymous@[fd00::1]:2121"},
        {"fd00::1", 21, "USER anonymous@[fd00::1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        ScriptedFtpServer proxy;
        Recorder r(0);
        r.ftp.Host = c.host;  // never looked up: the proxy is
        r.ftp.Port = c.port;
        r.ftp.Proxy = "127.0.0.1";
        r.ftp.ProxyPort = proxy.port();
        r.ftp.Connect();
        ASSERT_FALSE(proxy.commands.empty());
        EXPECT_EQ(proxy.commands[0], c.user);
        EXPECT_TRUE(r.ftp.Connected());
    }
}

TEST(NMFTP, AnnouncedSize)
{
    EXPECT_EQ(ftp::AnnouncedSize("150 Opening BINARY mode data connection for a.zip (1234 bytes)."), 1234);
    EXPECT_EQ(ftp::AnnouncedSize("150 Opening for (x) a(1).zip (77 bytes)"), 77);
    EXPECT_EQ(ftp::AnnouncedSize("150 Opening data connection."), 0);
    EXPECT_EQ(ftp::AnnouncedSize("150 (bytes)"), 0);
    EXPECT_EQ(ftp::AnnouncedSize("150 ok\n(55 bytes)"), 0);  // only the first line
}

// The ports of the passive replies; the address a 227 reply names is
// never used, so only its port is read.
TEST(NMFTP, PassiveReplyPorts)
{
    struct Case {
        const char* reply;
        std::optional<int> extended, plain;
    } cases[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", 6446, std::nullopt},
        {"229 Entering Extended Passive Mode (!!!1!)", 1, std::nullopt},
        {"229 (|||0|)", std::nullopt, std::nullopt},
        {"229 (|||65536|)", std::nullopt, std::nullopt},
        {"229 (||6446|)", std::nullopt, std::nullopt},
        {"229 (|||6446)", std::nullopt, std::nullopt},
        {"227 Entering Passive Mode (192,0,2,7,25,26).", std::nullopt, 25 * 256 + 26},
        {"227 =127,0,0,1,4,1", std::nullopt, 1025},
        {"227 Entering Passive Mode (256,0,0,1,4,1)", std::nullopt, std::nullopt},
        {"227 Entering Passive Mode (1,2,3,4,5)", std::nullopt, std::nullopt},
        {"227 Entering Passive Mode (1,2,3,4,0,0)", std::nullopt, std::nullopt},
        {"227 Entering Passive Mode\n(1,2,3,4,5,6)", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ftp::ExtendedPassivePort(c.reply), c.extended) << c.reply;
        EXPECT_EQ(ftp::PassivePort(c.reply), c.plain) << c.reply;
    }
}

TEST(FtpReplyParser, SplitsRepliesAcrossReads)
{
    ftp::ReplyParser p;
    std::vector<ftp::Reply> out;
    const std::string stream = "220-Welcome\r\n 220 inside\r\n220 end\r\n331 Pass\r\n230";
    for (char c : stream)
        p.feed(&c, 1, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].code, 220);
    EXPECT_EQ(out[0].text, "220-Welcome\n 220 inside\n220 end");
    EXPECT_EQ(out[1].code, 331);
    EXPECT_TRUE(p.pending());
    p.feed("\n", 1, out);
    EXPECT_EQ(out.back().code, 230);
    EXPECT_EQ(p.status(), ftp::ReplyParser::Status::Ok);
}

}  // namespace

namespace {

// After the connection went, a command says why it cannot be sent.
TEST(NMFTP, ACommandAfterALostConnectionNamesTheCause)
{
    ScriptedFtpServer silent;
    silent.replies["CWD"] = "";
    Recorder r(silent.port(), 200);
    r.ftp.Connect();
    EXPECT_EQ(r.errorOf([&] { r.ftp.ChangeDir("/a/"); }), "Timed out: the server sent nothing for 200 ms");
    EXPECT_FALSE(r.ftp.Connected());
    EXPECT_EQ(r.errorOf([&] { r.ftp.ChangeDir("/b/"); }),
              "Not connected to the server (Timed out: the server sent nothing for 200 ms)");
}

}  // namespace
