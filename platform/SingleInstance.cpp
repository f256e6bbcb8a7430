#include "SingleInstance.h"

#include "Platform.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

#ifdef _WIN32
#include "Win32.h"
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
    QString user = qEnvironmentVariable("USERNAME");
    m_name = QStringLiteral("kavo-%1-%2").arg(QString::fromLatin1(hash), user);
#else
    // A full path: the socket lies in a folder no one else may write to.
    const std::string folder = privateFolder();
    if (!folder.empty())
        m_name = QString::fromLocal8Bit(folder) + QStringLiteral("kavo-") + QString::fromLatin1(hash);
#endif
}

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
#ifdef _WIN32
    // Only the process the user has just started may take the foreground:
    // hand that right on, so that the running instance can come forward.
    AllowSetForegroundWindow(ASFW_ANY);
#endif
    socket.write(kRaise);
    socket.waitForBytesWritten(timeoutMs);
    // The running instance answers once it has come forward.
    socket.waitForReadyRead(timeoutMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen()
{
    if (m_name.isEmpty())
        return false;
    m_server = new QLocalServer(this);
#ifdef _WIN32
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
#else
    // No socket options: with them the socket is made elsewhere and renamed
    // into place, over whatever had the name, a live owner's channel too.
    // The folder admits this user only.
#endif
    if (!m_server->listen(m_name)) {
        if (m_server->serverError() != QAbstractSocket::AddressInUseError)
            return false;
        // Someone answers there: a live owner's channel is never taken away.
        QLocalSocket probe;
        probe.connectToServer(m_name);
        if (probe.waitForConnected(500))
            return false;
#ifndef _WIN32
        // A channel left behind by an instance that died, and only ours.
        struct stat st;
        const QByteArray path = m_name.toLocal8Bit();
        if (::lstat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
            return false;
#endif
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name))
            return false;
    }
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
