/*
 * Provides FTP servers and files for tests. On Linux, Vsftpd runs a real vsftpd as a child process
 * with a written config on a probed free port. On Windows it asks an outside service over a TCP
 * line protocol to start one. vsftpdSkipReason says when neither can run. ScriptedFtpServer is an
 * in-process Qt server on loopback: it records each command line and answers from the test's
 * replies table or from built-in answers. It runs active or passive transfers whose size, pacing
 * and reply order its public fields can skew. putFile and binaryContent make the files to serve.
 */
#include "tests/support/FtpTestServers.h"

#include "common/PathText.h"
#include "devtools/netlab/VsftpdConfig.h"

#include <QStandardPaths>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#ifndef _WIN32
#include "tests/support/Peers.h"

#include <csignal>
#include <sys/prctl.h>
#endif
#include <unistd.h>

namespace ftptest {

#ifdef _WIN32
namespace {

// Connects to the vsftpd service; empty when it is not set, else what went
// wrong ("" when connected).
std::string connectVsftpdService(QTcpSocket& socket)
{
    const QString service = qEnvironmentVariable(kVsftpdServiceVariable);
    const int colon = service.lastIndexOf(u':');
    const quint16 port = service.mid(colon + 1).toUShort();
    if (colon < 0 || port == 0)
        return std::string(kVsftpdServiceVariable) + " is no address and port: " + service.toStdString();
    socket.connectToHost(service.left(colon), port);
    if (!socket.waitForConnected(5000))
        return "cannot reach the vsftpd service at " + service.toStdString() + " (" + kVsftpdServiceVariable +
               "): " + socket.errorString().toStdString();
    return {};
}

// The service's next line (without its end); empty when none came in time.
std::string vsftpdServiceLine(QTcpSocket& socket, int ms)
{
    // The deadline is fixed once, so several partial reads together wait at most ms. Each
    // waitForReadyRead gets only the time that is left.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!socket.canReadLine()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !socket.waitForReadyRead(static_cast<int>(left.count())))
            return {};
    }
    // trimmed() drops the CR/LF and any surrounding spaces.
    return socket.readLine().trimmed().toStdString();
}

}  // namespace
#endif

std::string vsftpdSkipReason()
{
#ifdef _WIN32
    if (qEnvironmentVariableIsEmpty(kVsftpdServiceVariable))
        return std::string("vsftpd is a Linux server the Windows test binary cannot start, and no vsftpd service "
                           "starts it for it (") +
               kVsftpdServiceVariable + " is not set: scripts/wine-tests sets it)";
    if (!kavo::test::underWine())
        return "the vsftpd service serves the Windows test binary under wine only (it reads the test's files "
               "through wine's drive mapping)";
    // A service that is named but does not answer is a fault, not a reason
    // to skip: the test that asks for a server fails with the cause.
    QTcpSocket service;
    if (!connectVsftpdService(service).empty())
        return {};
    // The service answers "why <reason>", which becomes the skip reason: "why no root" gives "no
    // root". Any other answer, including no answer, gives an empty reason, and the test runs.
    service.write("why\n");
    const std::string answer = vsftpdServiceLine(service, 10000);
    return answer.size() > 4 && answer.rfind("why ", 0) == 0 ? answer.substr(4) : std::string();
#else
    // A vsftpd that is not unpacked is no reason to skip: starting it
    // fails the test, naming the command that unpacks it.
    if (::geteuid() != 0)
        return "vsftpd needs root to shut anonymous users into their folder";
    return {};
#endif
}


namespace {

// Default options with only the login kind set.
VsftpdOptions withLogin(bool anonymous)
{
    VsftpdOptions options;
    options.anonymous = anonymous;
    return options;
}

}  // namespace

Vsftpd::Vsftpd(const std::string& root, bool anonymous) : Vsftpd(root, withLogin(anonymous)) {}

Vsftpd::Vsftpd(const std::string& root, const VsftpdOptions& options) : m_root(root)
{
    namespace fs = std::filesystem;
    // The root is created first, because both ways of starting vsftpd serve from it.
    fs::create_directories(kavo::pathFromUtf8(root));
#ifdef _WIN32
    startThroughService(options);
#else
    start(options);
#endif
}

Vsftpd::~Vsftpd()
{
#ifdef _WIN32
    // Stopped before the test goes on, so its files are free again.
    if (m_service.state() == QAbstractSocket::ConnectedState) {
        // Waits up to 10 s for the service's reply to "stop", so the server has ended before the
        // test goes on; the reply's text is ignored.
        m_service.write("stop\n");
        vsftpdServiceLine(m_service, 10000);
        m_service.disconnectFromHost();
    }
#else
    if (m_process.state() != QProcess::NotRunning) {
        // Killed outright. The directory is not removed here.
        m_process.kill();
        m_process.waitForFinished(3000);
    }
#endif
}

#ifdef _WIN32
std::string Vsftpd::output() { return m_output; }

void Vsftpd::startThroughService(const VsftpdOptions& options)
{
    // The service runs on the Unix side, so it needs the Unix path. When there is none, m_running
    // stays false and output() gives the reason.
    const std::string unixRoot = kavo::test::wineUnixPath(m_root);
    if (unixRoot.empty()) {
        m_output = "wine maps " + m_root + " to no Unix path";
        return;
    }
    // An empty result means the connection is up.
    if (m_output = connectVsftpdService(m_service); !m_output.empty())
        return;
    auto yesNo = [](bool b) { return b ? std::string("yes") : std::string("no"); };
    // Each setting goes on its own "key value" line; options with anonymous set and the others
    // clear give "anonymous yes", "passive no", "ipv6 no".
    std::string request = "root " + unixRoot + "\nanonymous " + yesNo(options.anonymous) + "\npassive " +
                          yesNo(options.passive) + "\nipv6 " + yesNo(options.ipv6) + "\n";
    // Each non-empty line of extra becomes its own "extra" line, so "a=1\n\nb=2" sends "extra a=1"
    // and "extra b=2". When no newline is left, npos is clamped to the size, and at goes past the
    // end, which ends the loop.
    for (std::size_t at = 0; at < options.extra.size();) {
        const std::size_t nl = std::min(options.extra.find('\n', at), options.extra.size());
        if (nl > at)
            request += "extra " + options.extra.substr(at, nl - at) + "\n";
        at = nl + 1;
    }
    // "start" ends the request; the service answers only after it.
    m_service.write(QByteArray::fromStdString(request + "start\n"));
    const std::string answer = vsftpdServiceLine(m_service, 30000);
    // "running 2121" gives port 2121; port 0 counts as not running.
    if (answer.rfind("running ", 0) == 0) {
        m_port = static_cast<quint16>(std::stoi(answer.substr(8)));
        m_running = m_port != 0;
    } else {
        m_output = answer.empty() ? "the vsftpd service did not answer" : "the vsftpd service: " + answer;
    }
}
#else
// With merged channels, readAll returns stdout and stderr together.
std::string Vsftpd::output() { return m_process.readAll().toStdString(); }

void Vsftpd::start(const VsftpdOptions& options)
{
    namespace fs = std::filesystem;
    // The probe uses the loopback of the chosen family, because with ipv6 the config has vsftpd
    // listen on ::1.
    const QHostAddress address = options.ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost;
    const bool anonymous = options.anonymous;
    m_dir = m_root + ".vsftpd";
    // vsftpd serves anonymous users as the unprivileged ftp user, shut
    // into the root (it needs root to start): files must be open to all.
    fs::permissions(m_root, fs::perms(0755));
    // Up to five attempts, each on a freshly chosen port, because a port found free can be taken
    // before vsftpd binds it.
    for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
        m_port = freePort();
        // Anonymous and local logins are always opposite: one is enabled, the other disabled.
        std::vector<std::string> lines = {std::string("anonymous_enable=") + (anonymous ? "YES" : "NO"),
                                          std::string("local_enable=") + (anonymous ? "NO" : "YES"),
                                          std::string("pasv_enable=") + (options.passive ? "YES" : "NO")};
        if (options.ipv6)
            lines.insert(lines.end(), {"listen=NO", "listen_ipv6=YES", "listen_address6=::1"});
        if (!options.extra.empty())
            lines.push_back(options.extra.substr(0, options.extra.find_last_not_of('\n') + 1));
        kavo::test::writeVsftpdConfig(m_dir, m_root, "127.0.0.1", m_port, lines);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // The listener ends with the process that started it, however that ends.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(QString::fromStdString(kavo::test::peerProgram("vsftpd")), {QString::fromStdString(config())});
        // A program that does not start ends all attempts, with m_running false.
        if (!m_process.waitForStarted(5000))
            return;
        // Up to 100 probes. The server counts as running only once a connection opens and bytes
        // arrive within 1 s, since an FTP server greets at once. A process that has already exited
        // ends this attempt early.
        for (int i = 0; i < 100 && !m_running; ++i) {
            QTcpSocket probe;
            probe.connectToHost(address, m_port);
            m_running = probe.waitForConnected(100) && probe.waitForReadyRead(1000);
            if (!m_running && m_process.state() == QProcess::NotRunning)
                break;
            if (!m_running)  // a refused connection returns at once: give vsftpd time to listen
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A failed attempt's process is killed before the next port is tried, so no stray vsftpd
        // is left running.
        if (!m_running) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}
#endif

std::string putFile(const std::string& root, const std::string& relative, const std::string& content)
{
    // relative is joined under root and its parent folders are created. Writing in binary mode
    // keeps the content byte for byte, and the full UTF-8 path is returned.
    const std::filesystem::path p = kavo::pathFromUtf8(root) / kavo::pathFromUtf8(relative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return kavo::utf8FromPath(p);
}

// Deterministic: the same size and seed always give the same bytes.
std::string binaryContent(std::size_t size, unsigned seed)
{
    std::string s(size, '\0');
    unsigned x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        // A linear congruential step; bits 16 to 23 of the state become the byte.
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>((x >> 16) & 0xFF);
        // Line ends are forced in so that ASCII-mode transfers have something to convert. Index 0
        // is a multiple of both 97 and 89, and the later '\r' wins, so i=0 gives '\r', i=89 gives
        // '\r' and i=97 gives '\n'.
        if (i % 97 == 0)
            s[i] = '\n';
        if (i % 89 == 0)
            s[i] = '\r';
    }
    return s;
}

ScriptedFtpServer::ScriptedFtpServer()
{
    // Port 0 lets the system pick a free port.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // Each new connection becomes the control connection and starts in ASCII mode (m_binary
        // false). The greeting is sent only when one is set.
        while (QTcpSocket* s = m_server.nextPendingConnection()) {
            ++connections;
            m_control = s;
            m_binary = false;
            connect(s, &QTcpSocket::readyRead, this, [this, s] { onRead(s); });
            if (!greeting.empty())
                say(greeting);
        }
    });
}

bool ScriptedFtpServer::saw(const std::string& line) const
{
    // Whole-line, exact match only.
    for (const auto& c : commands)
        if (c == line)
            return true;
    return false;
}

void ScriptedFtpServer::say(const std::string& line)
{
    // Lines are dropped when no control connection is connected.
    if (m_control && m_control->state() == QAbstractSocket::ConnectedState) {
        m_control->write(QByteArray::fromStdString(line + "\r\n"));
        m_control->flush();
    }
}

void ScriptedFtpServer::onRead(QTcpSocket* s)
{
    m_control = s;  // replies go to the connection whose command this is
    m_in += s->readAll().toStdString();
    // Only CRLF ends a command; a partial line waits in m_in for more bytes. Every line is
    // recorded before it is handled, including lines the replies table answers.
    for (std::size_t nl; (nl = m_in.find("\r\n")) != std::string::npos;) {
        std::string line = m_in.substr(0, nl);
        m_in.erase(0, nl + 2);
        commands.push_back(line);
        handle(line);
    }
}

void ScriptedFtpServer::handle(const std::string& line)
{
    const std::string verb = line.substr(0, line.find(' '));
    const std::string arg = line.size() > verb.size() + 1 ? line.substr(verb.size() + 1) : "";
    // The exact line is looked up before the verb, so "RETR a.zip" can be scripted apart from
    // other RETR commands. A scripted reply skips the built-in handling, so a scripted TYPE leaves
    // m_binary as it was; an empty reply means nothing is said at all.
    for (const std::string& key : {line, verb}) {
        auto it = replies.find(key);
        if (it != replies.end()) {
            if (!it->second.empty())
                say(it->second);
            return;
        }
    }
    if (delayMs) {
        // A positive delay answers from a timer, so the answer comes only while the event loop
        // runs.
        if (const int ms = delayMs(line); ms > 0) {
            QTimer::singleShot(ms, this, [this, line] { answer(line); });
            return;
        }
    }
    answer(line);
}

void ScriptedFtpServer::answer(const std::string& line)
{
    const std::string verb = line.substr(0, line.find(' '));
    const std::string arg = line.size() > verb.size() + 1 ? line.substr(verb.size() + 1) : "";
    if (verb == "USER")
        say("331 Please specify the password.");
    else if (verb == "PASS")
        say("230 Login successful.");
    else if (verb == "CWD")
        say("250 Directory successfully changed.");
    else if (verb == "TYPE") {
        // Only "I" selects binary; "A" or any other argument means ASCII.
        m_binary = arg == "I";
        say("200 Type set.");
    } else if (verb == "PORT") {
        int h[6] = {};
        if (std::sscanf(arg.c_str(), "%d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) != 6) {
            say("501 Illegal PORT command.");
            return;
        }
        m_dataAddress = QHostAddress(quint32((h[0] << 24) | (h[1] << 16) | (h[2] << 8) | h[3]));
        m_dataPort = static_cast<quint16>(h[4] * 256 + h[5]);
        say("200 PORT command successful.");
    } else if ((verb == "EPSV" || verb == "PASV") && passive) {
        // Each PASV or EPSV replaces the previous listener. Clearing m_dataPort drops any address
        // set by PORT. Listener port 2101 is sent as ",8,53" in a 227 reply.
        m_passive = std::make_unique<QTcpServer>();
        m_passive->listen(QHostAddress::LocalHost, 0);
        const quint16 p = m_passive->serverPort();
        m_dataPort = 0;
        if (verb == "EPSV")
            say("229 Entering Extended Passive Mode (|||" + std::to_string(p) + "|)");
        else
            say("227 Entering Passive Mode (" + pasvAddress + "," + std::to_string(p >> 8) + "," +
                std::to_string(p & 0xFF) + ").");
    } else if (verb == "LIST" && listingLine) {
        // A generated listing; the body is written in pieces by the pacer below.
        sendData({}, "150 Here comes the directory listing.", "226 Directory send OK.", true);
    } else if (verb == "LIST") {
        // rawListing, when set, is sent unchanged; otherwise each listing line ends with CRLF.
        std::string body = rawListing;
        if (body.empty())
            for (const auto& l : listing)
                body += l + "\r\n";
        sendData(body, "150 Here comes the directory listing.", "226 Directory send OK.");
    } else if (verb == "RETR") {
        auto it = files.find(arg);
        if (it == files.end()) {
            say("550 Failed to open file.");
            return;
        }
        std::string body = it->second;
        // Every '\n' gets a '\r' before it, even one that already follows '\r': "a\r\nb" becomes
        // "a\r\r\nb".
        if (!m_binary && asciiDefault) {
            std::string converted;
            for (char c : body) {
                if (c == '\n')
                    converted += '\r';
                converted += c;
            }
            body = converted;
        }
        // A non-negative announce is sent as the size even if it differs from the body; a size of
        // 0 leaves the byte count out of the 150 reply.
        qint64 size = announce < 0 ? static_cast<qint64>(body.size()) : announce;
        // The cut comes after the size was taken: a 1000-byte body with sendLimit 400 announces
        // 1000 bytes and sends 400.
        if (sendLimit >= 0 && sendLimit < static_cast<qint64>(body.size()))
            body.resize(static_cast<std::size_t>(sendLimit));
        std::string opening = "150 Opening BINARY mode data connection for " + arg;
        if (size > 0)
            opening += " (" + std::to_string(size) + " bytes).";
        sendData(body, opening, completion);
    } else if (verb == "ABOR") {
        // A transfer still running is cut short and answered with 426
        // (and no completion of its own); ABOR itself with 226.
        m_pacer.reset();
        // disconnect(this) removes closeAndReply's handler, so the cut transfer never sends its
        // own completion.
        if (m_data && m_transferOpen) {
            m_data->disconnect(this);
            m_data->abort();
            m_transferOpen = false;
            say("426 Failure writing network stream.");
        }
        say("226 ABOR successful.");
    } else if (verb == "QUIT") {
        say("221 Goodbye.");
        m_control->disconnectFromHost();
    } else {
        say("502 Command not implemented.");
    }
}

void ScriptedFtpServer::sendData(const std::string& body, const std::string& opening, const std::string& done,
                                  bool generated)
{
    // noData sends both replies without any data connection.
    if (noData) {
        say(opening);
        say(done);
        return;
    }
    // Passive: the client may have connected already, else up to 3 s is allowed. The listener
    // serves one transfer only, so the next transfer needs a new PASV or EPSV.
    if (m_passive) {
        // The client connected before its command.
        m_data = m_passive->hasPendingConnections() || m_passive->waitForNewConnection(3000)
                     ? m_passive->nextPendingConnection()
                     : nullptr;
        if (m_data)
            m_data->setParent(this);  // the server's own go with it
        m_passive.reset();
        if (!m_data) {
            say("425 Failed to establish connection.");
            return;
        }
    } else {
        // Active: connects to the address from PORT, from the local address dataFrom when one is
        // set.
        m_data = new QTcpSocket(this);
        if (!dataFrom.isNull())
            m_data->bind(dataFrom);
        m_data->connectToHost(m_dataAddress, m_dataPort);
        if (!m_data->waitForConnected(3000)) {
            say("425 Failed to establish connection.");
            return;
        }
    }
    // With lateOpening, the opening reply is held until after the data connection closes.
    if (!lateOpening)
        say(opening);
    // The completion, and the closing of the control connection, come before any data is sent.
    if (completionFirst) {
        say(done);
        m_control->disconnectFromHost();
    }
    m_transferOpen = true;
    QTcpSocket* data = m_data;
    // Closes the data connection once everything is written. Only its disconnected signal clears
    // m_transferOpen and sends the replies, and an empty done sends nothing.
    auto closeAndReply = [this, data, opening, done] {
        connect(data, &QTcpSocket::disconnected, this, [this, opening, done] {
            m_transferOpen = false;
            auto replies = [this, opening, done] {
                if (lateOpening)
                    say(opening);
                if (!done.empty())
                    say(done);
            };
            // Late: once the client has surely read the data and its end.
            if (lateOpening)
                QTimer::singleShot(100, this, replies);
            else
                replies();
        });
        data->disconnectFromHost();
    };
    // listingLine(0) to listingLine(listingLines-1) are written every 1 ms while less than 1 MiB
    // (1 << 20) is pending. The transfer closes once all lines are written and nothing is left to
    // send.
    if (generated) {
        // A few lines at a time, whenever the socket has sent what it had.
        auto next = std::make_shared<int>(0);
        m_pacer = std::make_unique<QTimer>();
        connect(m_pacer.get(), &QTimer::timeout, this, [this, data, next, closeAndReply] {
            while (data->bytesToWrite() < (1 << 20) && *next < listingLines)
                data->write(QByteArray::fromStdString(listingLine((*next)++) + "\r\n"));
            if (*next >= listingLines && data->bytesToWrite() == 0) {
                // The timer is released and deleted later, because its own timeout handler is
                // still running.
                m_pacer.release()->deleteLater();
                closeAndReply();
            }
        });
        m_pacer->start(1);
        return;
    }
    // No pacing: the whole body is written at once.
    if (paceBytes <= 0) {
        data->write(QByteArray::fromStdString(body));
        closeAndReply();
        return;
    }
    // paceBytes bytes are written every paceMs; a 10-byte body with paceBytes 4 goes out as 4, 4
    // and 2 bytes, and the fourth tick closes the transfer.
    auto offset = std::make_shared<std::size_t>(0);
    m_pacer = std::make_unique<QTimer>();
    connect(m_pacer.get(), &QTimer::timeout, this, [this, data, body, offset, closeAndReply] {
        if (*offset >= body.size()) {
            m_pacer.release()->deleteLater();
            closeAndReply();
            return;
        }
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(paceBytes), body.size() - *offset);
        data->write(body.data() + *offset, static_cast<qint64>(n));
        *offset += n;
    });
    m_pacer->start(paceMs);
}

}  // namespace ftptest
