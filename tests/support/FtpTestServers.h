// FTP servers for the wizard's tests, both on the loopback interface:
//
// - Vsftpd: the real vsftpd, anonymous, serving a folder the test fills,
//   with passive mode or without, on 127.0.0.1 or on ::1 only. The peer the
//   client must work with.
// - ScriptedFtpServer: a small server of the tests' own, in this thread,
//   for what vsftpd never does: short data, no completion reply, huge
//   lines, names that are not file names, silence, ASCII conversion, a
//   data connection from another address or none at all. It refuses
//   passive mode unless asked.
#pragma once

#include "tests/support/TestEnv.h"

#include <QHostAddress>
#include <QObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ftptest {

using kavo::test::freePort;

// The Windows test binary runs under wine and cannot start vsftpd, a Linux
// server: a helper of the Linux build (vsftpd-service, which
// scripts/wine-tests starts beside wine) starts and stops it on request, on
// loopback, which wine programs share with the host. Its address comes in
// KAVO_VSFTPD_SERVICE ("127.0.0.1:port"). One request per connection, in
// lines: "why" is answered with "why" and the reason vsftpd cannot run
// there, if any; "root PATH", "anonymous yes|no", "passive yes|no",
// "ipv6 yes|no", "extra LINE" (any number) and "start" are answered with
// "running PORT" or "failed TEXT"; the vsftpd runs until "stop" (answered
// with "stopped") or until the connection ends.
inline constexpr const char* kVsftpdServiceVariable = "KAVO_VSFTPD_SERVICE";

// Why the real vsftpd cannot run here; empty when it can.
std::string vsftpdSkipReason();

// How a Vsftpd serves.
struct VsftpdOptions {
    bool anonymous = true;
    bool passive = true;      // pasv_enable
    bool ipv6 = false;        // listen on ::1 only
    std::string extra;        // further configuration lines, each ending in a line end
};

// The real vsftpd on 127.0.0.1 (or ::1) with `root` as the anonymous root;
// in the Windows test binary, through the vsftpd service.
class Vsftpd {
public:
    explicit Vsftpd(const std::string& root, bool anonymous = true);
    Vsftpd(const std::string& root, const VsftpdOptions& options);
    ~Vsftpd();
    Vsftpd(const Vsftpd&) = delete;
    Vsftpd& operator=(const Vsftpd&) = delete;

    bool running() const { return m_running; }
    quint16 port() const { return m_port; }
    std::string output();
#ifndef _WIN32
    // The configuration file it was started with.
    std::string config() const { return m_dir + "/vsftpd.conf"; }
#endif

private:
#ifdef _WIN32
    void startThroughService(const VsftpdOptions& options);

    QTcpSocket m_service;
    std::string m_output;
#else
    void start(const VsftpdOptions& options);

    std::string m_dir;
    QProcess m_process;
#endif
    std::string m_root;
    quint16 m_port = 0;
    bool m_running = false;
};

// Writes a file below `root`, folders made.
std::string putFile(const std::string& root, const std::string& relative, const std::string& content);

// Bytes that an ASCII transfer would change (LF, CR LF, lone CR, NUL, high bytes).
std::string binaryContent(std::size_t size, unsigned seed = 7);

// A scripted FTP server in the test's own thread.
class ScriptedFtpServer : public QObject {
public:
    // What the server serves and how it misbehaves.
    std::string greeting = "220 Scripted server ready";
    std::map<std::string, std::string> files;  // RETR argument -> content
    std::vector<std::string> listing;          // LIST lines, each sent with CR LF
    std::string rawListing;                    // when set, sent as it is instead
    // When set, the LIST lines listingLine(0) to listingLine(listingLines - 1)
    // instead, made as the data connection takes them: a listing larger
    // than the server should hold.
    std::function<std::string(int)> listingLine;
    int listingLines = 0;
    // A reply for a command line (the whole line, e.g. "CWD /pub/KAVO/Wireless/AP/"
    // or just the verb, e.g. "LIST"), in place of the normal answer. "" means
    // the server stays silent.
    std::map<std::string, std::string> replies;
    // When set and above 0 for a command line, its normal answer comes
    // after that many ms (`replies` are answered at once).
    std::function<int(const std::string& line)> delayMs;
    qint64 announce = -1;           // size in the 150 reply: -1 the real one, 0 none
    qint64 sendLimit = -1;          // send at most this many bytes of a file
    std::string completion = "226 Transfer complete.";  // "" for none (the control stays open)
    bool asciiDefault = true;       // without TYPE I, LF goes out as CR LF
    int paceBytes = 0;              // when set, data goes out in chunks of this size ...
    int paceMs = 10;                // ... every paceMs
    QHostAddress dataFrom;          // bind the data connection to this address when set
    bool noData = false;            // answer LIST and RETR without any data connection
    bool passive = false;           // answer EPSV and PASV (else 502, and the client goes active)
    bool lateOpening = false;       // the 150 reply of a transfer comes after all its data
    // The completion reply of a transfer comes before its data, and the
    // control connection closes right after it (the data goes on).
    bool completionFirst = false;
    std::string pasvAddress = "127,0,0,1";  // the address a 227 reply names

    std::vector<std::string> commands;  // every command line received
    int connections = 0;

    ScriptedFtpServer();
    quint16 port() const { return m_server.serverPort(); }
    bool saw(const std::string& line) const;

private:
    void say(const std::string& line);
    void onRead(QTcpSocket* s);
    void handle(const std::string& line);
    void answer(const std::string& line);
    void sendData(const std::string& body, const std::string& opening, const std::string& done,
                  bool generated = false);

    QTcpServer m_server;
    QTcpSocket* m_control = nullptr;
    QTcpSocket* m_data = nullptr;
    std::unique_ptr<QTimer> m_pacer;
    std::unique_ptr<QTcpServer> m_passive;
    std::string m_in;
    bool m_binary = false;
    bool m_transferOpen = false;  // data sent, its completion not yet
    QHostAddress m_dataAddress;
    quint16 m_dataPort = 0;
};

}  // namespace ftptest
