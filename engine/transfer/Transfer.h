// Flashpost's transfer without a window: the write request, the DATA blocks,
// the retransmission timers, the flash wait, and the statuses and outcomes
// as kinds with their data. The engine words nothing for a window: each front
// end words the kinds (Flashpost's dialog with its own texts); Describe gives
// the plain English a terminal and the record use. The upgrade dialog drives
// one engine; a console program may run many at once in one process, each to
// its own AP: every engine has its own socket, timers and file image, and its
// timings come in with it.
#pragma once

#include "engine/transfer/TftpParams.h"
#include "engine/transfer/TftpSocket.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// m_nFileKind: what the write request names on the AP.
enum class FileKind : std::int32_t {
    Image = 1,     // "atbrfirm.bin"
    Settings = 2,  // "atoemset.cfg"
};

namespace flashpost {

inline constexpr std::size_t kMaxFileLen = 188416;  // 184 KiB
inline constexpr std::size_t kPacketSize = 516;     // 4-byte header, 512 data bytes
inline constexpr int kRequestLen = 30;

// Where the transfer stands. A request that was given up (TimedOut)
// is still answered if its ACK comes late: the data then go as usual, but an
// upload may start anew meanwhile, and the error look leaves "OK" enabled.
enum class State {
    NoSocket,        // the socket could not be created: nothing is ever sent
    Idle,            // no exchange under way; an upload may start
    Requesting,      // the write request awaits its ACK (block 0)
    Sending,         // DATA blocks, each awaiting its ACK
    Flashing,        // the last block was acknowledged: the AP programs its flash
    RequestGivenUp,  // the request was given up; a late ACK of it still starts the data
    LateSending,     // the data after such a late ACK
    LateFlashing,    // and their flash wait
};

// Every status the engine reports.
enum class StatusKind {
    InvalidPacket,  // a datagram from another address or port; the transfer goes on
    ErrorState,     // the last block's ACK again while idle
    InProgress,     // the write request was acknowledged: the data begin
    Flashing,       // the last block was acknowledged (or again): the flash wait starts (over)
    TimedOut,       // the write request was never answered
    BlockFailed,    // a DATA block was never acknowledged
    Refused,        // the AP sent an ERROR (its code)
    Completed,      // the flash wait after the last ACK is over
};

// Each kind once, for tables.
inline constexpr StatusKind kStatusKinds[] = {
    StatusKind::InvalidPacket, StatusKind::ErrorState,  StatusKind::InProgress, StatusKind::Flashing,
    StatusKind::TimedOut,      StatusKind::BlockFailed, StatusKind::Refused,    StatusKind::Completed,
};

// How a status looks beside its text.
enum class Look {
    Error,      // the error icon; "OK" enabled unless an upload runs (busy())
    Busy,       // no icon, "OK" disabled
    Completed,  // no icon, "OK" enabled
};

// How an exchange ended.
enum class Result {
    Completed,    // the flash wait after the last ACK is over
    Refused,      // the AP sent an ERROR (`code`)
    TimedOut,     // the write request was never answered
    BlockFailed,  // a DATA block was never acknowledged
};

// The status that ends an exchange with `result`.
StatusKind KindOf(Result result);

struct Outcome {
    Result result = Result::Completed;
    int code = 0;         // Refused: the ERROR's code (its low byte)
    std::string message;  // Refused: the ERROR's text, control bytes escaped (may be empty)
    StatusKind kind() const { return KindOf(result); }
};

// A status for the line Flashpost shows.
struct Status {
    StatusKind kind = StatusKind::InProgress;
    int code = 0;  // Refused: the ERROR's code (its low byte)
    Look look = Look::Busy;
    bool focusOk = false;          // the exchange (or a stray reply to none) ended: "OK" takes the focus
    std::optional<Result> result;  // set when this status ends an exchange
};

// In plain English, for a terminal and the record: what happened, without
// capitals or a full stop at either end (a sentence may be built around it),
// e.g. "the access point refused the upload (TFTP error 3)". Never empty.
std::string Describe(StatusKind kind, int code = 0, const std::string& message = {});
std::string Describe(const Outcome& outcome);

std::uint16_t FileChecksum(const std::uint8_t* data, std::int32_t length);
// The 30-byte write request.
void BuildWriteRequest(std::uint8_t* out, FileKind kind, const std::uint8_t* data, std::int32_t length);
const char* RemoteName(FileKind kind);

class Transfer : public QObject {
    Q_OBJECT
public:
    // The engine's timers, by number.
    static constexpr int kRequestTimer = 101;  // resend the write request, or give up
    static constexpr int kBlockTimer = 102;    // resend the current DATA packet, or give up
    static constexpr int kFlashTimer = 103;    // the flash wait is over: completion

    explicit Transfer(const TftpParams& params = TftpParams(), QObject* parent = nullptr);
    ~Transfer() override;

    // Binds the socket; false (and NoSocket) when it cannot be bound.
    bool open();
    // Uploads `file` to the AP at `host` (typed text: four decimal octets or
    // a name). False, and nothing sent, while an upload runs, without a
    // socket, or for a file larger than kMaxFileLen.
    bool start(FileKind kind, const QString& host, const QByteArray& file);

    State state() const { return m_state; }
    bool busy() const;      // an upload runs: request, data or flash wait in time
    bool canStart() const;  // start() would begin an upload
    const TftpParams& params() const { return m_params; }
    const QString& host() const { return m_socket.m_strHost; }
    qint64 fileLength() const { return m_file.size(); }
    // Datagrams from the AP are waiting to be read.
    bool repliesPending() const { return m_socket.hasPendingDatagrams(); }
    // What a reply is measured against now.
    TftpAwaited awaited() const;

    // From the socket: a reply from the AP's address, and the action the
    // protocol takes for it (never Ignore); a datagram from elsewhere.
    void OnReply(TftpAction action, const TftpReply& reply);
    void ReportInvalidPacket();
    void SendNextBlock();

    const std::uint8_t* fileData() const { return reinterpret_cast<const std::uint8_t*>(m_file.constData()); }

signals:
    // An upload begins (before its first datagram): `host` as given.
    void started(const QString& host);
    // Every status, also the same kind twice in a row.
    void statusChanged(const flashpost::Status& status);
    // Bytes of the file the AP has acknowledged.
    void progress(qint64 acknowledged, qint64 total);
    // An exchange ended (after its status). A request given up may still be
    // answered: that exchange then goes on and ends a second time. A caller
    // done with the AP ends that with the engine (deleteLater()).
    void finished(const flashpost::Outcome& outcome);

private:
    void SendWriteRequest();
    void OnTimer(int id);
    void SetTimer(int id);
    void KillTimer(int id);
    void show(StatusKind kind, Look look, bool focusOk = false, std::optional<Result> result = std::nullopt,
              int code = 0, const std::string& message = {});

    TftpParams m_params;
    CTftpSocket m_socket;
    State m_state = State::Idle;
    FileKind m_nFileKind = FileKind::Image;
    QByteArray m_file;
    std::array<std::uint8_t, kPacketSize> m_dataPacket{};
    std::uint8_t m_request[kRequestLen] = {};
    QTimer m_timer101, m_timer102, m_timer103;
};

}  // namespace flashpost

Q_DECLARE_METATYPE(flashpost::Status)
Q_DECLARE_METATYPE(flashpost::Outcome)
