// TNMFTP's data transfers: the data connection (passive, or active when the
// server refuses passive mode), the transfer command and the replies that
// belong to it, the data read into a listing, a file or memory, the limits
// that hold it, and stopping a transfer.
#include "engine/ftp/NMFTP.h"

#include "engine/ftp/FtpLog.h"
#include "engine/ftp/RemoteListing.h"

#include <QTcpServer>
#include <QTcpSocket>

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
    m_excess = false;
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
    qCDebug(lcFtp, "data connection: %s to %s", mode, ftp::Endpoint(server, port).c_str());
    enter(State::DataConnecting);
    m_data = new QTcpSocket(this);
    connect(m_data, &QTcpSocket::connected, this, [this] {
        m_link = DataLink::Open;
        setUpData();
        touch();
        sendTransferCommand();
    });
    connect(m_data, &QTcpSocket::errorOccurred, this, [this, server, port] {
        if (m_state == State::DataConnecting)
            fail("Cannot open the data connection to " + ftp::Endpoint(server, port) + ": " +
                 m_data->errorString().toStdString());
        else
            onDataError();
    });
    connect(m_data, &QTcpSocket::readyRead, this, &TNMFTP::onDataReadyRead);
    connect(m_data, &QTcpSocket::disconnected, this, &TNMFTP::onDataClosed);
    m_data->connectToHost(server, static_cast<quint16>(port));
}

// A roomy receive buffer in the system (as far as it allows): the server
// keeps sending while a step is written and shown, and the steps come in
// fewer, larger pieces. The socket itself holds at most one step: it reads
// on from the system only after that step was taken, in a later turn of the
// event loop.
void TNMFTP::setUpData()
{
    m_data->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
    m_data->setReadBufferSize(kStepBytes);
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
    qCDebug(lcFtp, "data connection: active on %s", ftp::Endpoint(m_listener->serverAddress(), port).c_str());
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
        // The two connections are read apart, so data may have come in
        // before this reply: it is held to the size as well.
        if (m_total > limit() || (m_total > 0 && m_received > m_total))
            return abortTransfer(excessText());
        // The deadline allows for the size now known.
        if (m_total > 0)
            setAllowance(allowanceMs(m_total));
        // Data that came before this reply is shown with the size now.
        if (m_received > 0 && m_total > 0 && m_sink == Sink::File && OnPacketRecvd)
            handle([this] { OnPacketRecvd(m_received, m_total); });
        return;
    }
    // The refusal of the command itself: its code tells a missing file.
    if (!reply.positive())
        return end(End::Failed, reply.text, reply.code);
    m_completion = reply.text;
    enter(State::Draining);
    checkComplete();
}

// Why a transfer that brings too much fails, by one rule whatever order
// the two connections are read in: a size announced over the limit is
// named; bytes beyond an announced size are more than announced; without a
// size, bytes beyond the limit make the file too large.
std::string TNMFTP::excessText() const
{
    const std::string tooLarge = "The file " + m_remote + " is larger than " + std::to_string(limit()) + " bytes";
    if (m_total > limit())
        return tooLarge + " (the server announced " + std::to_string(m_total) + ")";
    if (m_total > 0 && m_received > m_total)
        return "The server sent more than the " + std::to_string(m_total) + " bytes it announced";
    return tooLarge;
}

// The reply that opens a transfer came only after the data that ended it
// for its excess (the two connections are read apart): the size it
// announces decides the message all the same.
void TNMFTP::lateOpening(const ftp::Reply& reply)
{
    if (!m_excess || m_total > 0 || m_sink == Sink::Listing)
        return;
    m_total = ftp::AnnouncedSize(reply.text);
    m_abortReason = excessText();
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
                ftp::Endpoint(socket->peerAddress(), socket->peerPort()).c_str());
        socket->abort();
        socket->deleteLater();
        return;
    }
    m_data = socket;
    m_link = DataLink::Open;
    setUpData();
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
    m_buffer.resize(kStepBytes);
    for (;;) {
        const qint64 n = m_data->read(m_buffer.data(), kStepBytes);
        if (n <= 0)
            break;
        block += n;
        // Nothing beyond the announced size, or beyond the limit while no
        // size is known, is kept.
        if (m_received + block > (m_total > 0 ? m_total : limit())) {
            m_received += block;
            m_excess = true;
            return abortTransfer(excessText());
        }
        if (m_sink == Sink::Memory) {
            m_memory.append(m_buffer.constData(), n);
        } else if (m_file.write(m_buffer.data(), n) != n) {
            return abortTransfer("Cannot write the file " + m_file.fileName().toStdString() + ": " +
                                 m_file.errorString().toStdString());
        } else if (m_written) {
            m_written(m_buffer.constData(), n);
        }
    }
    if (block == 0)
        return;
    touch();
    m_received += block;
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
