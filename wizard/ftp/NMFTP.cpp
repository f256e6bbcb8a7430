#include "NMFTP.h"

#include "RemoteListing.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <climits>

Q_LOGGING_CATEGORY(lcFtp, "kavo.tidewell.ftp", QtWarningMsg)

// The client reports through its outcome events only, never with status
// events of its own: its report level is 0. (The diagnostics log above is
// not part of its interface.)
static_assert(TNMFTP::ReportLevel == 0, "the client has no status events to report at a higher level");

namespace {

std::string socketMessage(const QTcpSocket& socket, const std::string& host, int port)
{
    switch (socket.error()) {
    case QAbstractSocket::HostNotFoundError:
        return "Host not found: " + host;
    case QAbstractSocket::ConnectionRefusedError:
        return "Connection refused by " + host + ":" + std::to_string(port);
    case QAbstractSocket::RemoteHostClosedError:
        return "The server closed the connection";
    default:
        return socket.errorString().toStdString();
    }
}

QString printable(const std::string& text) { return QString::fromStdString(ftp::Printable(text)); }

// An address as a log line or a message shows it, the port after it.
std::string endpoint(const QHostAddress& address, int port)
{
    QHostAddress plain = address;
    plain.setScopeId(QString());
    const std::string host = plain.toString().toStdString();
    return (plain.protocol() == QAbstractSocket::IPv6Protocol ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

TNMFTP::TNMFTP(QObject* owner) : QObject(owner)
{
    m_timer.setSingleShot(true);
    // Never early: a coarse timer may fire up to 5% before its time.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TNMFTP::onTimeOut);
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, &TNMFTP::onDeadline);
}

TNMFTP::~TNMFTP()
{
    closeData();
    if (m_control) {
        m_control->disconnect(this);
        m_control->abort();
    }
}

// ---- States ----

const char* TNMFTP::stateName(State state)
{
    switch (state) {
    case State::Disconnected: return "Disconnected";
    case State::Resolving: return "Resolving";
    case State::Connecting: return "Connecting";
    case State::Greeting: return "Greeting";
    case State::User: return "User";
    case State::Pass: return "Pass";
    case State::Ready: return "Ready";
    case State::Cwd: return "Cwd";
    case State::Type: return "Type";
    case State::Epsv: return "Epsv";
    case State::Pasv: return "Pasv";
    case State::Port: return "Port";
    case State::DataConnecting: return "DataConnecting";
    case State::Transfer: return "Transfer";
    case State::Draining: return "Draining";
    case State::Abort: return "Abort";
    case State::AbortReply: return "AbortReply";
    case State::Quit: return "Quit";
    }
    return "?";
}

void TNMFTP::enter(State state)
{
    if (state == m_state)
        return;
    qCDebug(lcFtp, "state %s -> %s", stateName(m_state), stateName(state));
    m_state = state;
}

bool TNMFTP::loggingIn() const
{
    return m_state == State::Resolving || m_state == State::Connecting || m_state == State::Greeting ||
           m_state == State::User || m_state == State::Pass;
}

void TNMFTP::checkNotBusy() const
{
    if (busy())
        throw EFtpError(kBusyText);
}

std::string TNMFTP::controlHost() const { return Proxy.empty() ? Host : Proxy; }
int TNMFTP::controlPort() const { return Proxy.empty() ? Port : ProxyPort; }

// The server as the proxy log-in names it: an IPv6 address in brackets, and
// ":port" after it when the port is not FTP's own.
std::string TNMFTP::proxyLoginHost() const
{
    std::string host = Host.find(':') == std::string::npos ? Host : "[" + Host + "]";
    if (Port != 21)
        host += ":" + std::to_string(Port);
    return host;
}

bool TNMFTP::Connected() const
{
    return m_control && m_control->state() == QAbstractSocket::ConnectedState && m_state != State::Disconnected &&
           !loggingIn();
}

// ---- Waiting ----

void TNMFTP::begin(Call& call, State state)
{
    checkNotBusy();
    m_call = &call;
    m_spentMs = 0;
    m_allowanceMs = allowanceMs(0);
    enter(state);
}

// Processes events until the call has ended. A nested Disconnect may end
// it, and later calls may then run to their end inside this loop.
void TNMFTP::await(Call& call)
{
    if (call.end != End::Pending)
        return;
    startClocks();
    QEventLoop loop;
    while (call.end == End::Pending)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}

// Traffic while waiting restarts the inactivity time-out; the short waits
// for the replies to ABOR and QUIT are not drawn out by it.
void TNMFTP::touch()
{
    if (busy() && m_clocksSince.isValid() && !shortWait())
        m_timer.start(TimeOut);
}

bool TNMFTP::shortWait() const
{
    return m_state == State::Abort || m_state == State::AbortReply || m_state == State::Quit;
}

int TNMFTP::inactivityMs() const { return shortWait() ? std::min(TimeOut, Timing.abortReplyMs) : TimeOut; }

// A call's deadline: the inactivity time-out plus the time `bytes` need at
// the slowest rate allowed, and never less than the least deadline.
qint64 TNMFTP::allowanceMs(qint64 bytes) const
{
    const qint64 rate = std::max<qint64>(Timing.deadlineBytesPerSecond, 1);
    return std::max<qint64>(Timing.minDeadlineMs, TimeOut + bytes * 1000 / rate);
}

void TNMFTP::setAllowance(qint64 ms)
{
    m_allowanceMs = ms;
    if (m_clocksSince.isValid())
        m_deadline.start(static_cast<int>(std::clamp<qint64>(ms - m_spentMs - m_clocksSince.elapsed(), 0, INT_MAX)));
}

void TNMFTP::startClocks()
{
    m_timer.start(inactivityMs());
    m_clocksSince.start();
    m_deadline.start(static_cast<int>(std::clamp<qint64>(m_allowanceMs - m_spentMs, 0, INT_MAX)));
}

void TNMFTP::stopClocks()
{
    if (m_clocksSince.isValid()) {
        m_spentMs += m_clocksSince.elapsed();
        m_clocksSince.invalidate();
    }
    m_timer.stop();
    m_deadline.stop();
}

// An event handler of a waiting call may take its time (a handler may ask
// the user): the call's clocks stand still meanwhile, and the inactivity
// time-out starts afresh after it.
void TNMFTP::handle(const std::function<void()>& handler)
{
    const Call* call = m_call;
    const bool running = m_clocksSince.isValid();
    stopClocks();
    handler();
    if (running && call && m_call == call && !m_clocksSince.isValid())
        startClocks();
}

// The waiting call ends with `outcome`. A command's session goes back to
// Ready; the log-in's is settled by Connect.
void TNMFTP::end(End outcome, const std::string& message, int code)
{
    if (!m_call)
        return;
    Call* call = m_call;
    m_call = nullptr;
    stopClocks();
    call->end = outcome;
    call->error = message;
    call->code = code;
    // The waiting loop looks at its call after each round of events. On
    // Windows a round in which only posted events ran (the answer of a host
    // lookup, say) goes on to sleep until a window message comes: wake it.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
    if (outcome != End::Done) {
        qCDebug(lcFtp, "failed: %s", qPrintable(printable(message)));
        closeData();
        m_file.close();
    }
    if (!loggingIn() && m_state != State::Disconnected && m_state != State::Quit) {
        const bool open = m_control && m_control->state() == QAbstractSocket::ConnectedState;
        enter(open ? State::Ready : State::Disconnected);
    }
}

// A failure caused by a reply: the message names the reply (its code first).
void TNMFTP::failOnReply(const ftp::Reply& reply, const std::string& what)
{
    fail(what.empty() ? reply.text : what + ": " + reply.text);
}

// Why a command cannot go out: the connection is closed, and why it closed
// when an error closed it.
std::string TNMFTP::notConnectedText() const
{
    return m_lostBecause.empty() ? std::string("Not connected to the server")
                                 : "Not connected to the server (" + m_lostBecause + ")";
}

void TNMFTP::onTimeOut()
{
    expire("Timed out: the server sent nothing for " + std::to_string(TimeOut) + " ms");
}

void TNMFTP::onDeadline()
{
    expire(QString::fromLatin1(kDeadlineText).arg(m_allowanceMs).toStdString());
}

// The waiting call has run out of time: it ends, and the control
// connection closes (what the server may still send belongs to no
// command: the next Connect starts afresh).
void TNMFTP::expire(const std::string& why)
{
    switch (m_state) {
    case State::Quit:
        // No reply to QUIT: the session is over all the same.
        done();
        break;
    case State::Abort:
    case State::AbortReply:
        // No reply to ABOR: many servers send none while they are sending,
        // and the urgent data may be lost on the way. The transfer ends as
        // it was asked to.
        m_lostBecause = m_abortReason;
        fail(m_abortReason);
        break;
    default:
        m_lostBecause = why;
        fail(why, loggingIn() ? End::SocketError : End::Failed);
        break;
    }
    closeControl();
}

void TNMFTP::send(const std::string& command)
{
    if (!m_control || m_control->state() != QAbstractSocket::ConnectedState) {
        fail(notConnectedText(), End::SocketError);
        return;
    }
    if (lcFtp().isDebugEnabled())
        qCDebug(lcFtp, "> %s", qPrintable(printable(command.rfind("PASS ", 0) == 0 ? "PASS ****" : command)));
    m_control->write(command.data(), static_cast<qint64>(command.size()));
    m_control->write("\r\n", 2);
}

// ---- Control connection ----

void TNMFTP::closeControl(bool graceful)
{
    enter(State::Disconnected);
    if (m_control) {
        m_control->disconnect(this);
        // Gracefully: what was written still goes out before the close,
        // and the socket goes once it is closed.
        if (graceful && m_control->state() == QAbstractSocket::ConnectedState) {
            QTcpSocket* socket = m_control.release();
            socket->flush();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            if (socket->state() == QAbstractSocket::UnconnectedState)
                socket->deleteLater();
            return;
        }
        m_control->abort();
        m_control.release()->deleteLater();
    }
}

void TNMFTP::Connect()
{
    checkNotBusy();
    closeData();
    closeControl();
    m_parser = ftp::ReplyParser();
    m_lostBecause.clear();
    m_control = std::make_unique<QTcpSocket>();
    connect(m_control.get(), &QTcpSocket::hostFound, this, [this] {
        if (m_state != State::Resolving)
            return;
        enter(State::Connecting);
        touch();
        if (OnHostResolved)
            handle(OnHostResolved);
    });
    connect(m_control.get(), &QTcpSocket::connected, this, [this] {
        qCDebug(lcFtp, "control connection to %s",
                endpoint(m_control->peerAddress(), m_control->peerPort()).c_str());
        enter(State::Greeting);
        touch();
    });
    connect(m_control.get(), &QTcpSocket::readyRead, this, &TNMFTP::onControlReadyRead);
    connect(m_control.get(), &QTcpSocket::errorOccurred, this, &TNMFTP::onControlError);

    static_assert(FirewallType == FTUser && !FWAuthenticate,
                  "the proxy log-in below is the user type's, without credentials of the proxy");
    const std::string host = controlHost();
    const int port = controlPort();
    m_loginUser = Proxy.empty() ? UserID : UserID + "@" + proxyLoginHost();

    Call call;
    begin(call, State::Resolving);
    // A port outside 1 to 65535 (a proxy port as the user typed it) is no
    // TCP port: the connection fails, and is never made to the port's low
    // 16 bits instead.
    if (port < 1 || port > 65535) {
        fail("Invalid port " + std::to_string(port) + " for " + host, End::SocketError);
    } else {
        qCDebug(lcFtp, "connecting to %s port %d", qPrintable(printable(host)), port);
        m_control->connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
        await(call);
    }

    switch (call.end) {
    case End::Done:
        enter(State::Ready);
        if (OnConnect)
            OnConnect();
        return;
    case End::Refused:
        closeControl();
        if (OnConnectionFailed)
            OnConnectionFailed();
        throw EProtocolError(call.error);
    default:
        closeControl();
        if (OnError)
            OnError(call.error);
        throw ESockError(call.error);
    }
}

void TNMFTP::onControlError()
{
    if (!m_control)
        return;
    // A look at the control connection that found nothing waiting is no
    // fault of the connection.
    if (m_peekingControl && m_control->error() == QAbstractSocket::SocketTimeoutError)
        return;
    const std::string message = socketMessage(*m_control, controlHost(), controlPort());
    qCDebug(lcFtp, "control connection: %s", qPrintable(printable(message)));
    if (m_state == State::Quit)
        done();
    else
        fail(message, loggingIn() ? End::SocketError : End::Failed);
    // The connection is gone: nothing more is sent or read on it.
    if (m_control->state() != QAbstractSocket::ConnectedState) {
        m_lostBecause = message;
        enter(State::Disconnected);
    }
}

void TNMFTP::onControlReadyRead()
{
    const QByteArray bytes = m_control->readAll();
    touch();
    std::vector<ftp::Reply> replies;
    const ftp::ReplyParser::Status status =
        m_parser.feed(bytes.constData(), static_cast<std::size_t>(bytes.size()), replies);
    for (const ftp::Reply& reply : replies) {
        m_lastReply = reply;
        qCDebug(lcFtp, "< %s", qPrintable(printable(reply.text)));
        onReply(reply);
        if (!m_control)
            return;  // the reply ended the session
    }
    if (status != ftp::ReplyParser::Status::Ok) {
        m_lostBecause = ftp::describe(status);
        fail(m_lostBecause, loggingIn() ? End::Refused : End::Failed);
        // A stream we cannot read any further is closed.
        closeControl();
    }
}

// One complete reply, read in the light of the state the session is in.
void TNMFTP::onReply(const ftp::Reply& reply)
{
    switch (m_state) {
    case State::Greeting:
        if (reply.preliminary())
            return;  // "120 ready in a moment": the greeting follows
        if (reply.code != 220)
            return end(End::Refused, reply.text, reply.code);
        enter(State::User);
        send("USER " + m_loginUser);
        return;
    case State::User:
        if (reply.code == 230)
            return done();
        if (reply.code != 331)
            return end(End::Refused, reply.text, reply.code);
        enter(State::Pass);
        send("PASS " + Password);
        return;
    case State::Pass:
        if (reply.code == 230 || reply.code == 202)
            return done();
        return end(End::Refused, reply.text, reply.code);
    case State::Cwd:
        if (reply.positive())
            return done();
        return failOnReply(reply);
    case State::Type:
        if (!reply.positive())
            return failOnReply(reply);
        return openDataConnection();
    case State::Epsv:
        if (reply.code == 229) {
            if (std::optional<int> port = ftp::ExtendedPassivePort(reply.text))
                return connectData(*port, "passive (EPSV)");
            return failOnReply(reply, "The server's reply to EPSV names no port");
        }
        if (reply.code / 100 != 5)
            return failOnReply(reply);
        enter(State::Pasv);
        return send("PASV");
    case State::Pasv:
        if (reply.code == 227) {
            if (std::optional<int> port = ftp::PassivePort(reply.text))
                return connectData(*port, "passive (PASV)");
            return failOnReply(reply, "The server's reply to PASV names no port");
        }
        if (reply.code / 100 != 5)
            return failOnReply(reply);
        // The server refuses passive mode: it connects to us instead.
        return listenActive();
    case State::Port:
        if (!reply.positive())
            return failOnReply(reply);
        return sendTransferCommand();
    case State::Transfer:
    case State::Draining:
        return onTransferReply(reply);
    case State::Abort:
        // The command being aborted gets its final reply first ("426", or
        // "226" when it had ended), then ABOR its own.
        if (!reply.preliminary())
            enter(State::AbortReply);
        return;
    case State::AbortReply:
        return fail(m_abortReason);
    case State::Quit:
        return done();
    case State::Disconnected:
    case State::Resolving:
    case State::Connecting:
    case State::Ready:
    case State::DataConnecting:
        // A reply no command asked for (a stray line after an abort): passed over.
        return;
    }
}

// ---- Commands ----

void TNMFTP::ChangeDir(const std::string& dir)
{
    Call call;
    begin(call, State::Cwd);
    send("CWD " + dir);
    await(call);
    reportOutcome(cmdChangeDir, call);
}

void TNMFTP::List()
{
    Call call;
    runTransfer(Sink::Listing, call);
    reportOutcome(cmdList, call);
}

void TNMFTP::Download(const std::string& remote, const std::string& local)
{
    checkNotBusy();
    m_remote = remote;
    m_file.close();
    m_file.setFileName(QString::fromUtf8(local));
    Call call;
    runTransfer(Sink::File, call);
    reportOutcome(cmdDownload, call);
}

std::optional<QByteArray> TNMFTP::FetchToMemory(const QString& remoteName, qint64 maxBytes)
{
    checkNotBusy();
    m_remote = remoteName.toStdString();
    m_memory.clear();
    m_maxMemory = maxBytes;
    Call call;
    runTransfer(Sink::Memory, call);
    QByteArray bytes = std::move(m_memory);
    m_memory = QByteArray();
    if (call.end == End::Done)
        return bytes;
    // Any refusal of the RETR itself (450 busy, 550 missing, 553 a name the
    // server will not serve ...): the server has no such file for us.
    if (call.code >= 400 && call.code < 600)
        return std::nullopt;
    throw EFtpError(call.error);
}

// A listing, download or fetch: the data connection, the command, the data
// and the completion reply; the transaction events around the first two.
void TNMFTP::runTransfer(Sink sink, Call& call)
{
    checkNotBusy();
    m_sink = sink;
    m_link = DataLink::None;
    m_completion.clear();
    m_abortReason.clear();
    m_total = m_received = 0;
    m_lines = 0;
    m_splitter = ftp::LineSplitter();
    begin(call, m_state);
    call.transfer = true;
    if (!Connected()) {
        fail(notConnectedText(), End::SocketError);
    } else if (sink == Sink::File && !m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail("Cannot write the file " + m_file.fileName().toStdString() + ": " + m_file.errorString().toStdString());
    } else if (sink == Sink::Listing) {
        openDataConnection();
    } else {
        // Byte for byte: the image type, whatever the server's default.
        enter(State::Type);
        send("TYPE I");
    }
    await(call);
    if (busy())
        return;  // a later call owns the data connection and the file now
    closeData();
    m_file.close();
    if (call.started && sink != Sink::Memory && OnTransactionStop)
        OnTransactionStop();
}

void TNMFTP::reportOutcome(TCmdType kind, const Call& call)
{
    if (call.end == End::Done) {
        if (OnSuccess)
            OnSuccess(kind);
        return;
    }
    bool handled = false;
    if (OnFailure)
        OnFailure(handled, kind);
    if (!handled)
        throw EFtpError(call.error);
}

void TNMFTP::Disconnect()
{
    if (!m_control)
        return;
    if (busy()) {
        // A call is still waiting (the window closes, or the wizard starts
        // afresh, under it): it ends now as a failure, and nothing is waited for.
        fail(kDisconnectedText);
        if (m_control->state() == QAbstractSocket::ConnectedState)
            send("QUIT");
    } else {
        Call call;
        begin(call, State::Quit);
        send("QUIT");
        await(call);
    }
    closeData();
    closeControl(true);
    if (OnDisconnect)
        OnDisconnect();
}

// ---- Data connection ----

void TNMFTP::openDataConnection()
{
    if (Passive) {
        enter(State::Epsv);
        send("EPSV");
    } else {
        listenActive();
    }
}

// Passive: the data connection goes to the control connection's peer, on
// the port the server named.
void TNMFTP::connectData(int port, const char* mode)
{
    const QHostAddress server = m_control->peerAddress();
    qCDebug(lcFtp, "data connection: %s to %s", mode, endpoint(server, port).c_str());
    enter(State::DataConnecting);
    m_data = new QTcpSocket(this);
    connect(m_data, &QTcpSocket::connected, this, [this] {
        m_link = DataLink::Open;
        // A roomy receive buffer (as far as the system allows): the server
        // keeps sending while a block is written and shown, and the blocks
        // come in fewer, larger pieces.
        m_data->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
        touch();
        sendTransferCommand();
    });
    connect(m_data, &QTcpSocket::errorOccurred, this, [this, server, port] {
        if (m_state == State::DataConnecting)
            fail("Cannot open the data connection to " + endpoint(server, port) + ": " +
                 m_data->errorString().toStdString());
        else
            onDataError();
    });
    connect(m_data, &QTcpSocket::readyRead, this, &TNMFTP::onDataReadyRead);
    connect(m_data, &QTcpSocket::disconnected, this, &TNMFTP::onDataClosed);
    m_data->connectToHost(server, static_cast<quint16>(port));
}

// Active: a port on the control connection's own address, announced with
// PORT (IPv4) or EPRT (IPv6).
void TNMFTP::listenActive()
{
    m_listener = std::make_unique<QTcpServer>();
    connect(m_listener.get(), &QTcpServer::newConnection, this, &TNMFTP::onNewDataConnection);
    if (!m_listener->listen(m_control->localAddress(), 0))
        return fail("Cannot open a port for the data connection: " + m_listener->errorString().toStdString());
    enter(State::Port);
    bool isV4 = false;
    const quint32 v4 = m_listener->serverAddress().toIPv4Address(&isV4);
    const quint16 port = m_listener->serverPort();
    qCDebug(lcFtp, "data connection: active on %s", endpoint(m_listener->serverAddress(), port).c_str());
    if (isV4) {
        send("PORT " + std::to_string(v4 >> 24) + "," + std::to_string((v4 >> 16) & 0xFF) + "," +
             std::to_string((v4 >> 8) & 0xFF) + "," + std::to_string(v4 & 0xFF) + "," + std::to_string(port >> 8) +
             "," + std::to_string(port & 0xFF));
    } else {
        QHostAddress address = m_listener->serverAddress();
        address.setScopeId(QString());
        send("EPRT |2|" + address.toString().toStdString() + "|" + std::to_string(port) + "|");
    }
}

void TNMFTP::sendTransferCommand()
{
    if (!m_call)
        return;
    enter(State::Transfer);
    m_call->started = true;
    send(m_sink == Sink::Listing ? std::string("LIST") : "RETR " + m_remote);
    if (busy() && m_sink != Sink::Memory && OnTransactionStart)
        handle(OnTransactionStart);
}

void TNMFTP::Abort()
{
    if (!m_call || !m_call->transfer || m_state == State::Abort || m_state == State::AbortReply)
        return;
    if (m_call->started)
        return abortTransfer(kAbortedText);
    // The transfer command has not gone out: a reply (to TYPE, EPSV, PASV
    // or PORT) or the data connection is still owed. The call ends now, and
    // the session, which that reply would put out of step, is closed.
    qCDebug(lcFtp, "stopped before the transfer command");
    m_lostBecause = kAbortedText;
    fail(kAbortedText);
    closeControl();
}

// Ends the running transfer as a failure with `why`. The data connection
// closes at once. While the server still owes the transfer's reply, it is
// asked to stop and its answer awaited briefly, so the session stays in
// step; without an answer in time the control connection closes.
void TNMFTP::abortTransfer(const std::string& why)
{
    closeData();
    if (m_state != State::Transfer)
        return fail(why);
    m_abortReason = why;
    enter(State::Abort);
    send("ABOR");
    if (busy() && m_clocksSince.isValid())
        m_timer.start(inactivityMs());
}

void TNMFTP::onTransferReply(const ftp::Reply& reply)
{
    if (m_state == State::Draining)
        return;  // nothing more is awaited on the control connection
    if (reply.preliminary()) {
        if (m_sink == Sink::Listing)
            return;
        m_total = ftp::AnnouncedSize(reply.text);
        if (m_total > limit())
            return abortTransfer(tooLargeText() + " (the server announced " + std::to_string(m_total) + ")");
        // The deadline allows for the size now known.
        if (m_total > 0)
            setAllowance(allowanceMs(m_total));
        // The two connections are read apart, so data may have come in
        // before this reply: it is held to the size and shown with it now.
        if (m_received > 0 && m_total > 0) {
            if (m_received > m_total)
                return abortTransfer("The server sent more than the " + std::to_string(m_total) +
                                     " bytes it announced");
            if (m_sink == Sink::File && OnPacketRecvd)
                handle([this] { OnPacketRecvd(m_received, m_total); });
        }
        return;
    }
    // The refusal of the command itself: its code tells a missing file.
    if (!reply.positive())
        return end(End::Failed, reply.text, reply.code);
    m_completion = reply.text;
    enter(State::Draining);
    checkComplete();
}

std::string TNMFTP::tooLargeText() const
{
    return "The file " + m_remote + " is larger than " + std::to_string(limit()) + " bytes";
}

// A transfer succeeds with its positive completion reply, a data
// connection that was made and closed by the server, and every announced
// byte received.
void TNMFTP::checkComplete()
{
    if (m_state != State::Draining || !busy())
        return;
    // The server connected before its reply, but our side may not have
    // taken the connection yet: take it now if it is waiting.
    if (m_link == DataLink::None && m_listener &&
        (m_listener->hasPendingConnections() || m_listener->waitForNewConnection(0)))
        onNewDataConnection();
    if (!busy())
        return;
    if (m_link == DataLink::None)
        return fail("No data connection was made for the transfer (the server's reply: " + m_completion + ")");
    if (m_link == DataLink::Open)
        return;  // the rest of the data is still on its way
    if (m_sink != Sink::Listing && m_total > 0 && m_received != m_total)
        return fail("Download incomplete: " + std::to_string(m_received) + " of " + std::to_string(m_total) +
                    " bytes received");
    if (m_sink == Sink::File && !m_file.flush())
        return fail("Cannot write the file " + m_file.fileName().toStdString() + ": " +
                    m_file.errorString().toStdString());
    done();
}

void TNMFTP::closeData()
{
    if (m_data) {
        m_data->disconnect(this);
        m_data->abort();
        m_data->deleteLater();
        m_data = nullptr;
    }
    if (m_listener) {
        m_listener->disconnect(this);
        m_listener->close();
        m_listener.release()->deleteLater();
    }
}

void TNMFTP::onNewDataConnection()
{
    while (m_listener && m_listener->hasPendingConnections())
        acceptData(m_listener->nextPendingConnection());
}

void TNMFTP::acceptData(QTcpSocket* socket)
{
    // Only the server we talk to may send the data, and only once.
    const bool fromServer =
        m_control && socket->peerAddress().isEqual(m_control->peerAddress(), QHostAddress::TolerantConversion);
    if (m_data || m_link != DataLink::None || !fromServer) {
        qCDebug(lcFtp, "data connection from %s refused",
                endpoint(socket->peerAddress(), socket->peerPort()).c_str());
        socket->abort();
        socket->deleteLater();
        return;
    }
    m_data = socket;
    m_link = DataLink::Open;
    m_data->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
    connect(m_data, &QTcpSocket::readyRead, this, &TNMFTP::onDataReadyRead);
    connect(m_data, &QTcpSocket::disconnected, this, &TNMFTP::onDataClosed);
    connect(m_data, &QTcpSocket::errorOccurred, this, &TNMFTP::onDataError);
    touch();
    // The server may have sent everything and closed before we looked.
    if (m_data->bytesAvailable() > 0)
        onDataReadyRead();
    if (m_data && m_data->state() != QAbstractSocket::ConnectedState)
        onDataClosed();
}

void TNMFTP::onDataReadyRead()
{
    if (!m_data || !busy() || m_link != DataLink::Open)
        return;
    if (m_sink != Sink::Listing)
        return readBlock();
    const QByteArray bytes = m_data->readAll();
    if (bytes.isEmpty())
        return;
    touch();
    std::vector<std::string> lines;
    if (!m_splitter.feed(bytes.constData(), static_cast<std::size_t>(bytes.size()), lines))
        return abortTransfer("A line of the listing is longer than " + std::to_string(ftp::kMaxLineBytes) + " bytes");
    deliverListLines(lines);
}

// The list-item event for each complete line, up to the entry limit.
void TNMFTP::deliverListLines(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        if (++m_lines > kMaxListLines)
            return abortTransfer("The listing has more than " + std::to_string(kMaxListLines) + " entries");
        if (ParseList) {
            std::optional<std::string> name = tidewell::ListingEntryName(line);
            if (name && OnListItem)
                handle([&] { OnListItem(*name); });
        } else if (OnListItem) {
            handle([&] { OnListItem(line); });
        }
        if (!busy())
            return;  // the handler ended the call
    }
}

// One block of a download or fetch: what has arrived, read into one buffer
// that is kept for the whole transfer, written to the file or kept in
// memory, then the packet event.
void TNMFTP::readBlock()
{
    qint64 block = 0;
    m_buffer.resize(kBufferBytes);
    for (;;) {
        const qint64 n = m_data->read(m_buffer.data(), kBufferBytes);
        if (n <= 0)
            break;
        block += n;
        if (m_received + block > limit()) {
            // The two connections are read apart: the reply that announces
            // the size may have come in before these bytes and still wait on
            // the control connection. It is read first, so that the message
            // names the announced size whenever the server gave one, whatever
            // order the system reports the two connections in.
            if (m_total == 0 && m_control) {
                m_peekingControl = true;
                m_control->waitForReadyRead(0);
                m_peekingControl = false;
            }
            if (!m_data || !busy())
                return;  // that reply ended the transfer already
            return abortTransfer(tooLargeText());
        }
        if (m_sink == Sink::Memory) {
            m_memory.append(m_buffer.constData(), n);
        } else if (m_file.write(m_buffer.data(), n) != n) {
            return abortTransfer("Cannot write the file " + m_file.fileName().toStdString() + ": " +
                                 m_file.errorString().toStdString());
        }
    }
    if (block == 0)
        return;
    touch();
    m_received += block;
    if (m_total > 0 && m_received > m_total)
        return abortTransfer("The server sent more than the " + std::to_string(m_total) + " bytes it announced");
    if (m_sink == Sink::File && OnPacketRecvd)
        handle([this] { OnPacketRecvd(m_received, m_total); });
}

// A data connection that breaks (other than by the server's close, which
// ends every transfer) loses data: the transfer fails.
void TNMFTP::onDataError()
{
    if (!m_data || !busy() || m_data->error() == QAbstractSocket::RemoteHostClosedError)
        return;
    abortTransfer("The data connection failed: " + m_data->errorString().toStdString());
}

void TNMFTP::onDataClosed()
{
    if (!m_data)
        return;
    if (m_data->bytesAvailable() > 0)
        onDataReadyRead();
    if (!busy() || !m_data)
        return;
    if (m_sink == Sink::Listing) {
        std::vector<std::string> lines;
        if (!m_splitter.finish(lines))
            return abortTransfer("A line of the listing is longer than " + std::to_string(ftp::kMaxLineBytes) +
                                 " bytes");
        deliverListLines(lines);
        if (!busy())
            return;
    }
    qCDebug(lcFtp, "data connection closed after %lld bytes", static_cast<long long>(m_received));
    m_link = DataLink::Closed;
    m_data->disconnect(this);
    m_data->deleteLater();
    m_data = nullptr;
    checkComplete();
}
