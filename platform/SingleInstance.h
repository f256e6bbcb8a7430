// The per-user channel by which a second start of a program asks the
// running one to come forward. On POSIX it is a socket in $XDG_RUNTIME_DIR
// (or the private temporary folder); each side checks that the other runs
// as the same user, and a channel someone still answers is never removed.
// On Windows a named mutex of the user's in the session's own namespace
// says whether an instance runs; pipe names are everyone's, so the second
// start asks only a pipe whose server runs as this user, and lets only
// that process take the foreground.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

class QLocalServer;

namespace kavo::platform {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& caption, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Asks a running instance to come forward. True when one answered.
    bool signalRunning(int timeoutMs = 1000);

    // Becomes the running instance: later starts reach raiseRequested().
    // False when the channel cannot be had (another instance holds it, or
    // there is no private folder for it).
    bool listen();

    // The channel's name: the caption and the user, so users never meet.
    // On POSIX the socket's full path; empty when there is no private
    // folder for it.
    QString channelName() const { return m_name; }

#ifdef _WIN32
    // Who the process at the other end of the pipe runs as (a SID, as
    // processUserSid gives it). Tests may answer instead of Windows (under
    // wine every process is the same user); an empty function: Windows.
    using ProcessUser = std::function<std::string(std::uint32_t pid)>;
    static void setProcessUserLookup(ProcessUser lookup);
#endif

signals:
    void raiseRequested();

private:
    QString m_name;
    QLocalServer* m_server = nullptr;
#ifdef _WIN32
    // Whether no instance of this user runs in this session: the mutex is
    // made (and then held while this one lives) or found.
    bool claimFirst();
    void* m_mutex = nullptr;  // HANDLE
    bool m_claimed = false;
    bool m_first = false;
#endif
};

}  // namespace kavo::platform
