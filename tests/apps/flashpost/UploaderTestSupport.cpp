/*
 * Implements the helpers the uploader tests share: short loopback timings, files and registry
 * values in the isolated environment, a dialog wrapper that records each status with its look, and
 * a scripted UDP peer. Scene writes the firmware and the list below tmp/ and opens the current
 * user's settings key, creating it only where asked. Dialog hooks statusShown and fills in the
 * look of the previous entry just before adding the next one, so each entry keeps the look it had
 * until it was replaced. ScriptedAp binds a free loopback port, records each datagram and answers
 * the peer that sent the latest one.
 */
#include "tests/apps/flashpost/UploaderTestSupport.h"

#include "common/Crc32.h"
#include "common/Registry.h"
#include "common/SettingsKey.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <random>
#include <stdexcept>

namespace uptest {

// Only the port and the three waits are set; every other field keeps the TftpParams default.
TftpParams fastParams(quint16 port)
{
    TftpParams p;
    p.port = port;
    p.requestPeriodMs = 150;
    p.blockPeriodMs = 150;
    p.flashWaitMs = 400;
    return p;
}

std::string Scene::writeFirmware(const std::string& relative, const std::string& bytes) const
{
    return env.writeFile("tmp/" + relative, bytes);
}

void Scene::writeList(const std::string& content) const { env.writeFile("tmp/APfirmware.txt", content); }

// Slashes become backslashes, and the CRC-32 is cast to a signed 32-bit value, so a CRC of
// 0xFFFFFFFF is written as "$-1".
std::string listLine(const std::string& name, const std::string& bytes)
{
    std::string line = name;
    for (auto& c : line)
        c = c == '/' ? '\\' : c;
    const auto crc = static_cast<std::int32_t>(kavo::crc32(bytes.data(), bytes.size()));
    return line + " $" + std::to_string(crc) + "\r\n";
}

void Scene::install(const std::string& relative, const std::string& bytes) const
{
    writeFirmware(relative, bytes);
    writeList(listLine(relative, bytes));
}

void Scene::createKey() const
{
    // The last argument asks for the key to be created, so this throws only when opening or
    // creating fails.
    auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All, true);
    if (!key)
        throw std::runtime_error("cannot create the settings key");
}

void Scene::setAddress(const std::string& address) const
{
    auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All, true);
    if (!key || !key->writeString(kavo::settings::kIpAddress, address))
        throw std::runtime_error("cannot write IpAddress");
}

std::optional<kavo::RawValue> Scene::lastUpdate() const
{
    // Opened read-only without creating, so a test that never made the key gets nullopt and leaves
    // no key behind.
    auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::Read, false);
    if (!key)
        return std::nullopt;
    return key->readRaw(kavo::settings::kLastUpdate);
}

bool Scene::keyExists() const
{
    return kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::Read, false) !=
           nullptr;
}

// settleLook runs before the push, so the entry being replaced gets the icon and OK state shown at
// the moment the next status arrived; the new entry holds false placeholders until it is settled.
Dialog::Dialog(const TftpParams& params) : m_dlg(std::make_unique<CFlashpostDlg>(params))
{
    // Each status keeps the look it had when the next one came (or has now):
    // a handler shows its status, then sets the look.
    QObject::connect(m_dlg.get(), &CFlashpostDlg::statusShown, m_dlg.get(), [this](const QString& text) {
        settleLook();
        m_trail.push_back({text, false, false});
    });
}

// A const method that still writes, because m_trail is mutable; trail() calls it so the newest
// entry reflects the current look.
void Dialog::settleLook() const
{
    if (!m_trail.empty()) {
        m_trail.back().icon = iconShown();
        m_trail.back().okEnabled = okEnabled();
    }
}

const std::vector<Shown>& Dialog::trail() const
{
    settleLook();
    return m_trail;
}

Dialog::~Dialog() = default;

// The dialog is shown only if OnInitDialog did not end the program, and pending events are then
// processed so the first statuses take effect.
void Dialog::init()
{
    m_dlg->OnInitDialog();
    if (!m_dlg->programEnded())
        m_dlg->show();
    QCoreApplication::processEvents();
}

QStringList Dialog::texts() const
{
    QStringList out;
    for (const auto& s : m_trail)
        out << s.text;
    return out;
}

bool Dialog::waitForStatus(const QString& text, int ms)
{
    return waitUntil([&] { return m_dlg->statusText() == text; }, ms);
}

bool Dialog::iconShown() const { return !m_dlg->m_icoError->isHidden(); }
// The "OK" state is read from m_btnCancel.
bool Dialog::okEnabled() const { return m_dlg->m_btnCancel->isEnabled(); }
bool Dialog::okHasFocus() const { return m_dlg->focusWidget() == m_dlg->m_btnCancel; }

ScriptedAp::ScriptedAp()
{
    if (!m_sock.bind(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot bind the scripted AP");
    // Byte 1 is the opcode: 2 (a write request) is answered with ACK 0, and 3 (DATA) with an ACK
    // of the big-endian block in bytes 2 and 3. A set onDatagram replaces autoAck entirely. m_peer
    // is updated on every datagram.
    connect(&m_sock, &QUdpSocket::readyRead, this, [this] {
        while (m_sock.hasPendingDatagrams()) {
            QByteArray d(int(m_sock.pendingDatagramSize()), '\0');
            m_sock.readDatagram(d.data(), d.size(), &m_peer, &m_peerPort);
            received.push_back(d);
            if (onDatagram)
                onDatagram(d);
            else if (autoAck && d.size() >= 2 && d[1] == 2)
                ack(0);
            else if (autoAck && d.size() >= 4 && d[1] == 3)
                ack(quint8(d[2]) * 256 + quint8(d[3]));
        }
    });
}

// Counts datagrams whose byte 1 is 3; byte 0 is not checked.
int ScriptedAp::dataCount() const
{
    int n = 0;
    for (const auto& d : received)
        n += d.size() >= 2 && d[1] == 3;
    return n;
}

// Passing another socket sends from a different source port to the same peer.
void ScriptedAp::sendRaw(const QByteArray& d, QUdpSocket* via)
{
    (via ? via : &m_sock)->writeDatagram(d, m_peer, m_peerPort);
}

// The block is written big-endian, so 258 gives 0x00 0x04 0x01 0x02; bits above 16 are dropped by
// the char casts.
void ScriptedAp::ack(int block, QUdpSocket* via)
{
    QByteArray d(4, '\0');
    d[1] = 4;
    d[2] = char(block >> 8);
    d[3] = char(block);
    sendRaw(d, via);
}

// An ERROR: opcode 5, the code big-endian, then the text "failed" with its NUL terminator.
void ScriptedAp::error(int code, QUdpSocket* via)
{
    QByteArray d(4, '\0');
    d[1] = 5;
    d[2] = char(code >> 8);
    d[3] = char(code);
    d += "failed";
    d += '\0';
    sendRaw(d, via);
}

bool ScriptedAp::waitForCount(std::size_t n, int ms)
{
    return waitUntil([&] { return received.size() >= n; }, ms);
}

}  // namespace uptest
