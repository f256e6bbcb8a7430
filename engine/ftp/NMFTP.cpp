#include "engine/ftp/NMFTP.h"

#include "engine/ftp/FtpLog.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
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
        qCDebug(lcFtp, "failed: %s", qPrintable(ftp::LogText(message)));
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
        qCDebug(lcFtp, "> %s", qPrintable(ftp::LogText(command.rfind("PASS ", 0) == 0 ? "PASS ****" : command)));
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
                ftp::Endpoint(m_control->peerAddress(), m_control->peerPort()).c_str());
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
        qCDebug(lcFtp, "connecting to %s port %d", qPrintable(ftp::LogText(host)), port);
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
    const std::string message = socketMessage(*m_control, controlHost(), controlPort());
    qCDebug(lcFtp, "control connection: %s", qPrintable(ftp::LogText(message)));
    if (m_state == State::Quit)
        done();
    else if (m_state != State::Draining)
        fail(message, loggingIn() ? End::SocketError : End::Failed);
    // The connection is gone: nothing more is sent or read on it. A
    // transfer whose positive completion came awaits nothing more on it:
    // its data connection decides it, whichever of the two ends first.
    if (m_control->state() != QAbstractSocket::ConnectedState ||
        m_control->error() == QAbstractSocket::RemoteHostClosedError) {
        m_lostBecause = message;
        if (m_state != State::Draining)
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
        qCDebug(lcFtp, "< %s", qPrintable(ftp::LogText(reply.text)));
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
        if (reply.preliminary())
            return lateOpening(reply);
        enter(State::AbortReply);
        return;
    case State::AbortReply:
        if (reply.preliminary())
            return lateOpening(reply);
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

void TNMFTP::Download(const std::string& remote, const std::string& local, BytesWritten written)
{
    checkNotBusy();
    m_remote = remote;
    m_file.close();
    m_file.setFileName(QString::fromUtf8(local));
    m_written = std::move(written);
    Call call;
    runTransfer(Sink::File, call);
    if (!busy())
        m_written = nullptr;  // else a later download's, set by its own call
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
