// What the uploader's tests share: a private environment with the list
// file, the firmware file and the shared key; a dialog under test that
// records every status it shows; ap-sim as a child process on loopback; and
// a scripted AP (a socket the test answers from by hand).
#pragma once

#include "apps/flashpost/FlashpostDlg.h"
#include "common/Registry.h"
#include "tests/support/ApSimTftp.h"
#include "tests/support/TestEnv.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QStringList>
#include <QUdpSocket>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace uptest {

// The status texts the tests wait for, as the dialog shows them.
inline const QString kWait = " Please wait... ";
inline const QString kInProgress = "Transfer in progress";
inline const QString kFlashing = "Flash Programming in progress ...  ";
inline const QString kCompleted = "Transfer Completed";

using kavo::test::randomBytes;
using kavo::test::spin;
using kavo::test::waitUntil;

// Short timings for loopback; the real counts.
TftpParams fastParams(quint16 port);

// A line of the firmware list: the name as packages write it (backslashes),
// a blank, "$" and the CRC-32 of `bytes` as a signed number.
std::string listLine(const std::string& name, const std::string& bytes);

class Scene {
public:
    kavo::test::IsolatedEnv env;
    // A firmware file below the temporary folder, and the list naming it.
    std::string writeFirmware(const std::string& relative, const std::string& bytes) const;
    void writeList(const std::string& content) const;
    // The firmware file and a one-line list that names it with its CRC-32.
    void install(const std::string& relative, const std::string& bytes) const;
    void setAddress(const std::string& address) const;  // creates the key
    void createKey() const;
    std::optional<kavo::RawValue> lastUpdate() const;
    bool keyExists() const;
};

struct Shown {
    QString text;
    bool icon;       // the error icon is visible
    bool okEnabled;  // the "OK" button
};

// The dialog under test with the trail of statuses it showed, each with its look.
class Dialog {
public:
    explicit Dialog(const TftpParams& params);
    ~Dialog();
    CFlashpostDlg& dlg() { return *m_dlg; }
    CFlashpostDlg* operator->() { return m_dlg.get(); }
    void init();  // OnInitDialog, then shown
    const std::vector<Shown>& trail() const;
    QStringList texts() const;
    bool waitForStatus(const QString& text, int ms);
    bool iconShown() const;
    bool okEnabled() const;
    bool okHasFocus() const;

private:
    void settleLook() const;
    std::unique_ptr<CFlashpostDlg> m_dlg;
    mutable std::vector<Shown> m_trail;
};

// ap-sim tftp on 127.0.0.1, any free port (tests/support/ApSimTftp.h).
using ApSim = kavo::test::ApSimTftp;

// An AP the test scripts: records what arrives, answers when told (or
// acknowledges everything on its own with autoAck).
class ScriptedAp : public QObject {
public:
    ScriptedAp();
    quint16 port() const { return m_sock.localPort(); }
    bool autoAck = true;
    std::function<void(const QByteArray&)> onDatagram;
    std::vector<QByteArray> received;
    int dataCount() const;
    void ack(int block, QUdpSocket* via = nullptr);
    void error(int code, QUdpSocket* via = nullptr);
    void sendRaw(const QByteArray& d, QUdpSocket* via = nullptr);
    bool waitForCount(std::size_t n, int ms);

private:
    QUdpSocket m_sock;
    QHostAddress m_peer;
    quint16 m_peerPort = 0;
};

}  // namespace uptest
