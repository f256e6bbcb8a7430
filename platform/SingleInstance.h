// The per-user channel by which a second start of a program asks the
// running one to come forward. On POSIX it is a socket in $XDG_RUNTIME_DIR
// (or the private temporary folder); each side checks that the other runs
// as the same user, and a channel someone still answers is never removed.
#pragma once

#include <QObject>
#include <QString>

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

signals:
    void raiseRequested();

private:
    QString m_name;
    QLocalServer* m_server = nullptr;
};

}  // namespace kavo::platform
