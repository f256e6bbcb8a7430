// TNMFTP: the wizard's FTP client component. Anonymous log-in, change of
// directory, raw listing and download, a file fetched into memory, abort,
// and QUIT.
//
// Data connections: with Passive on, passive first (EPSV, then PASV), the
// client connecting to the address of the control connection's peer and to
// no other address a reply may name; when the server refuses passive mode
// with a 5xx reply, active (the server connects to a port the client
// announces with PORT, or EPRT over IPv6). With Passive off, active only.
//
// The session is a small state machine: each protocol state is one command
// sent and the reply it expects, and every complete reply is read in the
// light of the state. Each call ends in one outcome (`End`), which decides
// its events and its error.
//
// Its calls block the caller but process events while they wait (a local
// event loop), so buttons and the client's own events run in the middle of
// them. The events are std::function members, called in this order:
//
//   Connect:    OnHostResolved, then OnConnect once logged in. A socket
//               error (resolution, refused or timed-out connection) calls
//               OnError and raises ESockError; a server that refuses the
//               greeting or the log-in calls OnConnectionFailed and raises
//               EProtocolError with the server's reply.
//   ChangeDir:  OnSuccess(cmdChangeDir) or OnFailure(cmdChangeDir).
//   List:       OnTransactionStart, OnListItem per line, OnTransactionStop,
//               OnSuccess(cmdList) or OnFailure(cmdList).
//   Download:   OnTransactionStart, OnPacketRecvd per received block,
//               OnTransactionStop, OnSuccess(cmdDownload) or OnFailure.
//   Disconnect: OnDisconnect. A call still waiting ends first, as a
//               failure (its failure event and error follow when it returns).
//   FetchToMemory: no events.
//
// After OnFailure the call raises EFtpError unless the handler set its
// `handled` argument. Two clocks limit each call, and both run only while
// a reply or data is awaited, never while an event handler runs: the
// inactivity time-out (TimeOut), and the call's deadline (Timing below),
// which a server that keeps a call alive with a byte now and then meets.
//
// Stopping (Abort) never waits on the server for long: a transfer whose
// command has gone out closes its data connection at once and waits at
// most Timing.abortReplyMs for the replies to ABOR, then closes the
// control connection; a transfer whose command has not gone out yet ends
// at once, and its control connection is closed. Disconnect waits as
// briefly for the reply to QUIT.
//
// Diagnostics: the logging category "kavo.tidewell.ftp" (off by default)
// logs the commands, the replies, the state changes and the data
// connections' mode; text from the network is logged with control bytes
// escaped.
#pragma once

#include "engine/ftp/FtpReply.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;

// The operation that an outcome event reports.
enum TCmdType { cmdChangeDir, cmdList, cmdDownload };

// Errors of the client, carrying its message.
class EFtpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Resolution, connection or time-out failures of the control connection.
class ESockError : public EFtpError {
public:
    using EFtpError::EFtpError;
};
// The server refused the greeting or the log-in: the message is its reply.
class EProtocolError : public EFtpError {
public:
    using EFtpError::EFtpError;
};

// The time limits of the client besides TimeOut; tests shorten them.
struct TFtpTiming {
    // A call's deadline: TimeOut plus the time the announced size needs at
    // deadlineBytesPerSecond, and at least minDeadlineMs.
    int minDeadlineMs = 120000;
    qint64 deadlineBytesPerSecond = 8192;
    // The longest wait for the replies to ABOR (and to QUIT).
    int abortReplyMs = 2000;
};

class TNMFTP : public QObject {
    Q_OBJECT
public:
    explicit TNMFTP(QObject* owner = nullptr);
    ~TNMFTP() override;

    // The texts of the client's own errors.
    static constexpr const char* kAbortedText = "Socket send aborted";
    static constexpr const char* kBusyText = "The FTP client is busy with another command";
    static constexpr const char* kDisconnectedText = "Disconnected";
    // A call over its deadline; %1 is the deadline in ms.
    static constexpr const char* kDeadlineText = "Timed out: the server did not finish within %1 ms";

    // Settings.
    std::string Host;
    int Port = 21;
    std::string UserID;
    std::string Password;
    int TimeOut = 20000;      // ms without traffic while a reply or data is awaited
    TFtpTiming Timing;
    // Off: the list-item event gets each raw line of a listing. On: it gets
    // the entry name of each line (RemoteListing.h), and lines without one
    // (the summary line) are passed over.
    bool ParseList = false;
    // On: passive data connections first, active when the server refuses
    // passive mode. Off: active data connections only.
    bool Passive = true;
    std::string Proxy;        // empty: no proxy
    int ProxyPort = 0;
    // Fixed settings of this client: through a proxy it logs in at the
    // proxy as UserID@Host, or UserID@Host:Port when Port is not 21 (the
    // "user" firewall type) with the password of
    // the server, and has no credentials of the proxy's own; it raises no
    // status events of its own.
    enum TFirewallType { FTUser };
    static constexpr TFirewallType FirewallType = FTUser;
    static constexpr bool FWAuthenticate = false;
    static constexpr int ReportLevel = 0;
    // The most listing lines one listing may have, and the largest file a
    // download may bring.
    static constexpr int kMaxListLines = 10000;
    static constexpr qint64 kMaxDownloadBytes = qint64(64) << 20;
    // One step of the event loop takes at most kStepBytes of a transfer
    // from the data connection (the socket holds no more than that; the rest
    // waits in the system's receive buffer), so that a download whose bytes
    // are also hashed leaves timers, input and painting their turn. Each
    // step is one packet event.
    static constexpr qint64 kStepBytes = qint64(1) << 20;

    // Events.
    std::function<void()> OnHostResolved;
    std::function<void()> OnConnect;
    std::function<void()> OnConnectionFailed;
    std::function<void(const std::string& message)> OnError;
    std::function<void(const std::string& line)> OnListItem;
    std::function<void()> OnTransactionStart;
    std::function<void()> OnTransactionStop;
    std::function<void(qint64 received, qint64 total)> OnPacketRecvd;
    std::function<void(TCmdType kind)> OnSuccess;
    std::function<void(bool& handled, TCmdType kind)> OnFailure;
    std::function<void()> OnDisconnect;

    void Connect();
    void ChangeDir(const std::string& dir);
    void List();
    // Called with each piece of a download once it is written to the file,
    // in order: the pieces together are the file's bytes (a caller hashes
    // them as they arrive instead of reading the file again).
    using BytesWritten = std::function<void(const char* data, qint64 size)>;
    // Downloads `remote` into the file `local`, replacing it. A file larger
    // than kMaxDownloadBytes fails as soon as that shows.
    void Download(const std::string& remote, const std::string& local, BytesWritten written = {});
    // Fetches the file `remoteName` of the current directory into memory,
    // with no events. Nothing when the server refuses the RETR with a 4xx
    // or 5xx reply (no such file, or none it will give); EFtpError on any
    // other failure and for a file over `maxBytes`.
    std::optional<QByteArray> FetchToMemory(const QString& remoteName, qint64 maxBytes);
    // Stops the running data transfer (List, Download, FetchToMemory): it
    // fails with kAbortedText, without waiting long on the server (above).
    // Other calls go on.
    void Abort();
    bool Connected() const;
    // Whether a call is waiting for the server.
    bool Waiting() const { return busy(); }
    // Sends QUIT and closes, waiting at most Timing.abortReplyMs for the
    // reply. A call that is still waiting ends at once as a failure; then
    // nothing is waited for.
    void Disconnect();

    // The last reply the server sent (tests, error texts).
    const ftp::Reply& LastReply() const { return m_lastReply; }

private:
    // The protocol states: each is one command sent and the reply it awaits
    // (or, for the data connection, the connection awaited).
    enum class State {
        Disconnected,
        Resolving,       // the host name is looked up
        Connecting,      // the control connection is being opened
        Greeting,        // the server's 220 awaited
        User,            // USER sent
        Pass,            // PASS sent
        Ready,           // logged in, no command outstanding
        Cwd,             // CWD sent
        Type,            // TYPE I sent
        Epsv,            // EPSV sent
        Pasv,            // PASV sent
        Port,            // PORT or EPRT sent
        DataConnecting,  // passive: the data connection is being opened
        Transfer,        // LIST or RETR sent: data and the completion reply awaited
        Draining,        // the positive completion came: the rest of the data awaited
        Abort,           // ABOR sent: the transfer's own final reply awaited
        AbortReply,      // then the reply to ABOR
        Quit,            // QUIT sent
    };
    // How a call ends: its outcome.
    enum class End {
        Pending,
        Done,
        Failed,       // a command failed: EFtpError
        SocketError,  // the connection could not be made or was lost while logging in: ESockError
        Refused,      // the server refused the greeting or the log-in: EProtocolError
    };
    // One waiting call: the outcome its await ends on, filled in by end().
    struct Call {
        End end = End::Pending;
        std::string error;
        int code = 0;          // the code of a reply refusing LIST or RETR itself, else 0
        bool transfer = false; // a listing, download or fetch (abortable)
        bool started = false;  // a transfer whose command went out
    };
    // What a data transfer delivers into.
    enum class Sink { Listing, File, Memory };
    // The data connection of the running transfer.
    enum class DataLink { None, Open, Closed };

    static const char* stateName(State state);
    void enter(State state);
    bool busy() const { return m_call != nullptr; }
    void checkNotBusy() const;
    bool loggingIn() const;
    // The host and port the control connection goes to: the proxy's when
    // there is one, else the server's.
    std::string controlHost() const;
    int controlPort() const;
    std::string proxyLoginHost() const;

    void await(Call& call);
    void begin(Call& call, State state);
    void end(End outcome, const std::string& message = {}, int code = 0);
    void done() { end(End::Done); }
    void fail(const std::string& message, End outcome = End::Failed) { end(outcome, message); }
    void failOnReply(const ftp::Reply& reply, const std::string& what = {});
    std::string notConnectedText() const;
    void send(const std::string& command);
    void touch();
    // The call's clocks: the inactivity time-out and the deadline.
    void startClocks();
    void stopClocks();
    int inactivityMs() const;
    // Whether the call waits only for the replies to ABOR or QUIT.
    bool shortWait() const;
    qint64 allowanceMs(qint64 bytes) const;
    void setAllowance(qint64 ms);
    // Runs an event handler of a waiting call with its clocks stopped.
    void handle(const std::function<void()>& handler);
    void closeControl(bool graceful = false);
    void closeData();

    void runTransfer(Sink sink, Call& call);
    void openDataConnection();
    void connectData(int port, const char* mode);
    void listenActive();
    void sendTransferCommand();
    void abortTransfer(const std::string& why);
    void checkComplete();
    void reportOutcome(TCmdType kind, const Call& call);
    void deliverListLines(const std::vector<std::string>& lines);
    qint64 limit() const { return m_sink == Sink::Memory ? m_maxMemory : kMaxDownloadBytes; }
    std::string excessText() const;
    void lateOpening(const ftp::Reply& reply);

    void onReply(const ftp::Reply& reply);
    void onTransferReply(const ftp::Reply& reply);
    void onControlReadyRead();
    void onControlError();
    void onNewDataConnection();
    void acceptData(QTcpSocket* socket);
    void onDataReadyRead();
    void readBlock();
    void onDataError();
    void onDataClosed();
    void onTimeOut();
    void onDeadline();
    void expire(const std::string& why);

    std::unique_ptr<QTcpSocket> m_control;
    std::unique_ptr<QTcpServer> m_listener;
    QTcpSocket* m_data = nullptr;
    QTimer m_timer;
    QTimer m_deadline;
    qint64 m_allowanceMs = 0;     // the waiting call's deadline
    qint64 m_spentMs = 0;         // the time it has waited with its clocks running
    QElapsedTimer m_clocksSince;  // valid while its clocks run
    ftp::ReplyParser m_parser;
    ftp::Reply m_lastReply;
    State m_state = State::Disconnected;
    Call* m_call = nullptr;     // the call waiting for the server, if any
    std::string m_lostBecause;  // the last error, named when a later command finds no connection
    std::string m_loginUser;

    // The running transfer.
    Sink m_sink = Sink::Listing;
    std::string m_remote;
    QFile m_file;
    BytesWritten m_written;  // the running download's, if any
    QByteArray m_memory;
    qint64 m_maxMemory = 0;
    DataLink m_link = DataLink::None;
    std::string m_completion;   // the positive completion reply
    std::string m_abortReason;  // the failure an ABOR in flight ends the call with
    qint64 m_total = 0;
    qint64 m_received = 0;
    bool m_excess = false;  // the transfer ended for bringing too much
    int m_lines = 0;
    ftp::LineSplitter m_splitter;
    static constexpr int kReceiveBufferBytes = 4 << 20;
    void setUpData();
    QByteArray m_buffer;
};
