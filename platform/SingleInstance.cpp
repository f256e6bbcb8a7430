#include "platform/SingleInstance.h"

#include "platform/Platform.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

#ifdef _WIN32
#include "common/Win32.h"

#include <algorithm>
#else
#include <cerrno>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace kavo::platform {

namespace {

constexpr char kRaise[] = "raise\n";

#ifndef _WIN32
// A folder that only this user may enter and write: $XDG_RUNTIME_DIR when
// it is one, else the private temporary folder. Empty when there is none.
std::string privateFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        struct stat st;
        if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
            std::string folder = runtime;
            if (folder.back() != '/')
                folder.push_back('/');
            return folder;
        }
    }
    const std::string temp = tempFolder();
    struct stat st;
    if (temp.empty() || ::lstat(temp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    return temp;
}
#endif

#ifdef _WIN32
SingleInstance::ProcessUser& processUserLookup()
{
    static SingleInstance::ProcessUser lookup;
    return lookup;
}

// One read or write on a pipe opened for overlapped use, waiting at most
// timeoutMs. False on a failure or a time-out (the call is then cancelled).
bool pipeIo(HANDLE pipe, bool write, char* data, DWORD size, DWORD* done, int timeoutMs)
{
    *done = 0;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent)
        return false;
    const BOOL started = write ? WriteFile(pipe, data, size, nullptr, &ov) : ReadFile(pipe, data, size, nullptr, &ov);
    bool ok = started || GetLastError() == ERROR_IO_PENDING;
    if (ok && WaitForSingleObject(ov.hEvent, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        ok = false;
    }
    // Waits for a cancelled call to end: `ov` must outlive it.
    if (!GetOverlappedResult(pipe, &ov, done, TRUE) || !ok)
        ok = false;
    CloseHandle(ov.hEvent);
    return ok;
}
#endif

// Whether the process at the other end of a local socket runs as this user.
bool peerIsUs(qintptr descriptor)
{
#ifdef _WIN32
    (void)descriptor;
    return true;  // the pipe's access list admits this user only
#elif defined(SO_PEERCRED)
    struct ucred cred {};
    socklen_t size = sizeof cred;
    return descriptor >= 0 &&
           ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 &&
           cred.uid == ::geteuid();
#else
    uid_t uid;
    gid_t gid;
    return descriptor >= 0 && ::getpeereid(static_cast<int>(descriptor), &uid, &gid) == 0 && uid == ::geteuid();
#endif
}

}  // namespace

SingleInstance::SingleInstance(const QString& caption, QObject* parent) : QObject(parent)
{
    QByteArray hash = QCryptographicHash::hash(caption.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
#ifdef _WIN32
    // The user's SID, not a name any account could also carry. Without it
    // there is no channel.
    const std::string sid = processUserSid();
    if (!sid.empty())
        m_name = QStringLiteral("kavo-%1-%2").arg(QString::fromLatin1(hash), QString::fromStdString(sid));
#else
    // A full path: the socket lies in a folder no one else may write to.
    const std::string folder = privateFolder();
    if (!folder.empty())
        m_name = QString::fromUtf8(folder) + QStringLiteral("kavo-") + QString::fromLatin1(hash);
#endif
}

#ifdef _WIN32
SingleInstance::~SingleInstance()
{
    if (m_mutex)
        CloseHandle(static_cast<HANDLE>(m_mutex));
}

void SingleInstance::setProcessUserLookup(ProcessUser lookup)
{
    processUserLookup() = std::move(lookup);
}

bool SingleInstance::claimFirst()
{
    if (m_claimed)
        return m_first;
    m_claimed = true;
    const std::wstring name = L"Local\\" + m_name.toStdWString();
    SetLastError(ERROR_SUCCESS);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    // No handle: an object of someone else's holds the name (only possible
    // for an account in this very session). Then no running instance of
    // ours can be told apart: this one starts.
    m_mutex = mutex;
    m_first = !mutex || error != ERROR_ALREADY_EXISTS;
    return m_first;
}

bool SingleInstance::signalRunning(int timeoutMs)
{
    if (m_name.isEmpty() || claimFirst())
        return false;
    // An instance of this user runs (or is starting): wait for its pipe.
    const std::wstring pipeName = L"\\\\.\\pipe\\" + m_name.toStdWString();
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(timeoutMs, 0));
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        // Identification only: the server may learn who asks, never act as us.
        pipe = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        const DWORD error = GetLastError();
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline || (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND))
            return false;
        const DWORD left = static_cast<DWORD>(deadline - now);
        if (error == ERROR_PIPE_BUSY)
            WaitNamedPipeW(pipeName.c_str(), left);
        else
            Sleep(std::min<DWORD>(left, 20));
    }
    // Only a wizard of this user is asked: pipe names are everyone's.
    ULONG server = 0;
    const std::string me = processUserSid();
    const ProcessUser& lookup = processUserLookup();
    if (!GetNamedPipeServerProcessId(pipe, &server) || server == 0 || me.empty() ||
        (lookup ? lookup(server) : processUserSid(server)) != me) {
        CloseHandle(pipe);
        return false;
    }
    // Only the process the user has just started may take the foreground:
    // hand that right on to the running instance alone.
    AllowSetForegroundWindow(server);
    DWORD done = 0;
    const bool written = pipeIo(pipe, true, const_cast<char*>(kRaise), sizeof kRaise - 1, &done, timeoutMs) &&
                         done == sizeof kRaise - 1;
    // The running instance answers once it has come forward.
    char answer[16];
    std::string got;
    while (written && got.find('\n') == std::string::npos &&
           pipeIo(pipe, false, answer, sizeof answer, &done, timeoutMs) && done > 0)
        got.append(answer, done);
    CloseHandle(pipe);
    return written;
}
#else
SingleInstance::~SingleInstance() = default;

bool SingleInstance::signalRunning(int timeoutMs)
{
    if (m_name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // Only a wizard of this user is asked.
    if (!peerIsUs(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    socket.write(kRaise);
    socket.waitForBytesWritten(timeoutMs);
    // The running instance answers once it has come forward.
    socket.waitForReadyRead(timeoutMs);
    socket.disconnectFromServer();
    return true;
}
#endif

bool SingleInstance::listen()
{
    if (m_name.isEmpty())
        return false;
    m_server = new QLocalServer(this);
#ifdef _WIN32
    // The mutex, not the pipe, says who came first; it is held from here on.
    claimFirst();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name))
        return false;
#else
    // No socket options: with them the socket is made elsewhere and renamed
    // into place, over whatever had the name, a live owner's channel too.
    // The folder admits this user only.
    if (!m_server->listen(m_name)) {
        if (m_server->serverError() != QAbstractSocket::AddressInUseError)
            return false;
        // Someone answers there: a live owner's channel is never taken away.
        QLocalSocket probe;
        probe.connectToServer(m_name);
        if (probe.waitForConnected(500))
            return false;
        // A channel left behind by an instance that died, and only ours.
        struct stat st;
        const QByteArray path = m_name.toUtf8();
        if (::lstat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
            return false;
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name))
            return false;
    }
#endif
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = m_server->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            if (!peerIsUs(client->socketDescriptor())) {
                client->abort();
                continue;
            }
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (client->readAll().contains("raise")) {
                    emit raiseRequested();
                    client->write("ok\n");
                    client->flush();
                }
            });
        }
    });
    return true;
}

}  // namespace kavo::platform
