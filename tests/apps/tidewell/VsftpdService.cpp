// vsftpd-service: starts and stops vsftpd on loopback for the Windows test
// binary under wine, which cannot start a Linux server itself (its side is
// the Vsftpd class of FtpTestServers.h, which also has the protocol). Wine
// programs share the host's network stack, so they reach the servers on
// 127.0.0.1 and ::1.
//
//   vsftpd-service --roots-under FOLDER
//
// Listens on a free port of 127.0.0.1 and says so on its first line:
// "vsftpd-service listening on 127.0.0.1:PORT". Serves only folders below
// FOLDER (the Windows build folder, where the wine prefix lies), and passes
// on only the configuration lines the tests use. Each vsftpd ends with the
// connection that asked for it, and all of them (with their sessions) when
// the service ends: on SIGTERM, SIGINT or SIGHUP, or when the process that
// started it ends.
#include "tests/support/FtpTestServers.h"
#include "tests/support/Peers.h"
#include "devtools/netlab/VsftpdConfig.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using ftptest::Vsftpd;
using ftptest::VsftpdOptions;

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

// The configuration names a request may add (what the tests vary).
const std::set<std::string> kPassedOn = {"port_enable", "pasv_enable", "cmds_denied", "pasv_address",
                                         "anon_max_rate"};

struct Session {
    std::string input;
    std::string root;
    VsftpdOptions options;
    std::unique_ptr<Vsftpd> server;
};

class Service {
public:
    explicit Service(fs::path rootsUnder) : m_rootsUnder(std::move(rootsUnder)) {}
    ~Service()
    {
        for (auto& [socket, session] : m_sessions)
            stop(session);
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    void serve()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                m_sessions[socket];
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onRead(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    auto it = m_sessions.find(socket);
                    if (it != m_sessions.end()) {
                        stop(it->second);
                        m_sessions.erase(it);
                    }
                    socket->deleteLater();
                });
            }
        });
    }

private:
    static void stop(Session& session)
    {
        if (!session.server)
            return;
        const std::string conf = session.server->config();
        session.server.reset();
        // The sessions outlive their listener.
        kavo::test::endVsftpdSessions(conf);
    }

    void onRead(QTcpSocket* socket)
    {
        Session& session = m_sessions[socket];
        session.input += socket->readAll().toStdString();
        for (std::size_t nl; (nl = session.input.find('\n')) != std::string::npos;) {
            std::string line = session.input.substr(0, nl);
            session.input.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const std::string answer = handle(session, line);
            if (!answer.empty()) {
                socket->write(QByteArray::fromStdString(answer + "\n"));
                socket->flush();
            }
        }
    }

    // The answer to one line of a request; empty for none.
    std::string handle(Session& session, const std::string& line)
    {
        const std::string verb = line.substr(0, line.find(' '));
        const std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
        if (verb == "why") {
            const std::string why = ftptest::vsftpdSkipReason();
            return why.empty() ? "why" : "why " + why;
        }
        if (verb == "root")
            session.root = arg;
        else if (verb == "anonymous")
            session.options.anonymous = arg == "yes";
        else if (verb == "passive")
            session.options.passive = arg == "yes";
        else if (verb == "ipv6")
            session.options.ipv6 = arg == "yes";
        else if (verb == "extra")
            session.options.extra += arg + "\n";
        else if (verb == "start")
            return start(session);
        else if (verb == "stop") {
            stop(session);
            return "stopped";
        } else
            return "failed unknown request: " + line;
        return {};
    }

    std::string start(Session& session)
    {
        if (session.server)
            return "failed this connection has its vsftpd already";
        std::error_code ec;
        const fs::path root = fs::weakly_canonical(session.root, ec);
        const auto rel = root.lexically_relative(m_rootsUnder);
        if (session.root.empty() || ec || rel.empty() || *rel.begin() == ".." || *rel.begin() == ".")
            return "failed the root " + session.root + " is not below " + m_rootsUnder.string();
        for (std::size_t at = 0; at < session.options.extra.size();) {
            const std::size_t nl = session.options.extra.find('\n', at);
            const std::string line = session.options.extra.substr(at, nl - at);
            if (!kPassedOn.count(line.substr(0, line.find('='))))
                return "failed the service passes on no line " + line + " (only those the tests use)";
            at = nl + 1;
        }
        try {
            session.server = std::make_unique<Vsftpd>(root.string(), session.options);
        } catch (const std::exception& e) {
            return std::string("failed ") + e.what();
        }
        if (!session.server->running()) {
            std::string output = session.server->output();
            std::replace(output.begin(), output.end(), '\n', ' ');
            stop(session);
            return "failed vsftpd did not start on loopback: " + output;
        }
        return "running " + std::to_string(session.server->port());
    }

    fs::path m_rootsUnder;
    // The connections go before their sessions.
    std::map<QTcpSocket*, Session> m_sessions;
    QTcpServer m_server;
};

}  // namespace

int main(int argc, char** argv)
{
    // Ends (and ends its servers) when the script that started it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 || args[1] != "--roots-under") {
        std::cerr << "usage: vsftpd-service --roots-under FOLDER\n";
        return 2;
    }
    std::error_code ec;
    const fs::path rootsUnder = fs::canonical(args[2].toStdString(), ec);
    if (ec) {
        std::cerr << "vsftpd-service: no folder " << args[2].toStdString() << "\n";
        return 2;
    }
    // The vsftpd it starts is the one scripts/peers unpacked: without it the
    // service does not start, and says what to run.
    try {
        kavo::test::peerProgram("vsftpd");
    } catch (const std::exception& e) {
        std::cerr << "vsftpd-service: " << e.what() << "\n";
        return 1;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        std::signal(sig, onSignal);

    int rc = 0;
    {
        Service service(rootsUnder);
        if (!service.listen()) {
            std::cerr << "vsftpd-service: cannot listen on 127.0.0.1\n";
            return 1;
        }
        service.serve();
        std::cout << "vsftpd-service listening on 127.0.0.1:" << service.port() << std::endl;
        rc = app.exec();
    }
    std::cout << "vsftpd-service: every vsftpd it started has ended" << std::endl;
    return rc;
}
