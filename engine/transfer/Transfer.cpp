// The transfer: starting it, the write request and its checksum, the
// actions the AP's replies take, the three timers, the outcomes and their
// plain-English descriptions.
#include "engine/transfer/Transfer.h"

#include <algorithm>
#include <cstring>

namespace flashpost {

namespace {

// The remote names are 12 characters each: the later fields of the write
// request stand at fixed offsets.
constexpr const char* kImageName = "atbrfirm.bin";
// Both names are exactly 12 bytes; BuildWriteRequest copies 12 bytes with no terminator and writes
// the zero itself.
constexpr const char* kSettingsName = "atoemset.cfg";

// An AP's ERROR text is shown at most this long in a description.
constexpr std::size_t kMaxMessageShown = 120;

// `text` cut to at most `max` bytes, never inside a UTF-8 sequence, with
// "..." when cut.
std::string shortened(const std::string& text, std::size_t max)
{
    if (text.size() <= max)
        return text;
    std::size_t n = max;
    // Backs up over UTF-8 continuation bytes (10xxxxxx) so the cut lands on a character's first
    // byte; with max 120 inside a 3-byte character at bytes 119 to 121, the text is cut at 119.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n) + "...";
}

}  // namespace

StatusKind KindOf(Result result)
{
    switch (result) {
    case Result::Completed: return StatusKind::Completed;
    case Result::Refused: return StatusKind::Refused;
    case Result::TimedOut: return StatusKind::TimedOut;
    case Result::BlockFailed: return StatusKind::BlockFailed;
    }
    // Reached only for a value outside the enum.
    return StatusKind::Refused;
}

std::string Describe(StatusKind kind, int code, const std::string& message)
{
    switch (kind) {
    case StatusKind::InvalidPacket:
        return "a reply came from an unexpected address or port and was not used";
    case StatusKind::ErrorState:
        return "the access point acknowledged the last data block again after the upload had ended";
    case StatusKind::InProgress:
        return "the access point accepted the write request; the data blocks are being sent";
    case StatusKind::Flashing:
        return "the access point acknowledged the last data block and is programming its flash";
    case StatusKind::TimedOut:
        return "the access point did not answer the write request";
    case StatusKind::BlockFailed:
        return "the access point stopped acknowledging: a data block was never acknowledged";
    case StatusKind::Refused: {
        // Code 3 with the message disk full gives: the access point refused the upload (TFTP error
        // 3: "disk full").
        std::string text = "the access point refused the upload (TFTP error " + std::to_string(code);
        if (!message.empty())
            text += ": \"" + shortened(message, kMaxMessageShown) + "\"";
        return text + ")";
    }
    case StatusKind::Completed:
        return "completed: every data block was acknowledged and the flash wait is over";
    }
    return "an unknown transfer status";
}

std::string Describe(const Outcome& outcome) { return Describe(outcome.kind(), outcome.code, outcome.message); }

const char* RemoteName(FileKind kind)
{
    return kind == FileKind::Settings ? kSettingsName : kImageName;
}

std::uint16_t FileChecksum(const std::uint8_t* data, std::int32_t length)
{
    std::uint32_t sum = 0;
    // Sums little-endian 16-bit words; the condition i + 1 < length leaves out the last byte of an
    // odd length, so {1, 2, 3} sums only 0x0201.
    for (std::int32_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<std::uint32_t>(data[i]) + 256u * data[i + 1];
        // End-around carry: subtracting 0xFFFF folds bit 16 back into the low word, so 0xFFFF +
        // 0x0002 = 0x10001 becomes 0x0002.
        if (sum > 0xFFFF)
            sum -= 0xFFFF;
    }
    // The sum's complement: {0x01, 0x02} gives ~0x0201, which is 0xFDFE.
    return static_cast<std::uint16_t>(~sum);
}

void BuildWriteRequest(std::uint8_t* out, FileKind kind, const std::uint8_t* data, std::int32_t length)
{
    const auto len = static_cast<std::uint32_t>(length);
    const std::uint16_t sum = FileChecksum(data, length);
    // Layout: opcode 2 in bytes 0 and 1, the 12-byte name at 2 to 13, a zero, a 1 at 15, "octet"
    // at 16 to 20 and a zero. Then come the length's low 16 bits at 22 and 23, the checksum at 24
    // and 25 and the full 32-bit length at 26 to 29, all three little-endian.
    out[0] = 0x00;
    out[1] = 0x02;
    std::memcpy(out + 2, RemoteName(kind), 12);
    out[14] = 0x00;
    out[15] = 0x01;
    std::memcpy(out + 16, "octet", 5);
    out[21] = 0x00;
    // A 70000-byte file (0x11170) puts 0x70 0x11 at bytes 22 and 23 and 0x70 0x11 0x01 0x00 at
    // bytes 26 to 29.
    out[22] = static_cast<std::uint8_t>(len);
    out[23] = static_cast<std::uint8_t>(len >> 8);
    out[24] = static_cast<std::uint8_t>(sum);
    out[25] = static_cast<std::uint8_t>(sum >> 8);
    for (int i = 0; i < 4; ++i)
        out[26 + i] = static_cast<std::uint8_t>(len >> (8 * i));
}

Transfer::Transfer(const TftpParams& params, QObject* parent) : QObject(parent), m_params(params)
{
    // Registered so Status and Outcome can be passed through queued signal connections.
    qRegisterMetaType<flashpost::Status>();
    qRegisterMetaType<flashpost::Outcome>();
    m_socket.m_pTransfer = this;
    for (QTimer* t : {&m_timer101, &m_timer102, &m_timer103})
        t->setTimerType(Qt::PreciseTimer);
    connect(&m_timer101, &QTimer::timeout, this, [this] { OnTimer(kRequestTimer); });
    connect(&m_timer102, &QTimer::timeout, this, [this] { OnTimer(kBlockTimer); });
    connect(&m_timer103, &QTimer::timeout, this, [this] { OnTimer(kFlashTimer); });
}

Transfer::~Transfer() = default;

bool Transfer::open()
{
    const bool bound = m_socket.Create(m_params.localAddress, m_params.port);
    // A failed bind leaves NoSocket, which canStart() refuses until a later open() succeeds.
    m_state = bound ? State::Idle : State::NoSocket;
    return bound;
}

bool Transfer::busy() const
{
    return m_state == State::Requesting || m_state == State::Sending || m_state == State::Flashing;
}

bool Transfer::canStart() const { return m_state != State::NoSocket && !busy(); }

TftpAwaited Transfer::awaited() const
{
    TftpAwaited a;
    switch (m_state) {
    case State::NoSocket:
    case State::Idle: a.phase = TftpPhase::Idle; break;
    case State::Requesting:
    case State::RequestGivenUp: a.phase = TftpPhase::Request; break;
    case State::Sending:
    case State::Flashing:
    case State::LateSending:
    case State::LateFlashing: a.phase = TftpPhase::Data; break;
    }
    // This is the number sent last: 0 before any DATA, so the write request's ACK matches. After
    // an exchange ends it keeps the last block's number, so a repeated final ACK while Idle maps
    // to ErrorState.
    a.block = m_socket.m_nBlock;
    // m_nLastLen is 0 until the first block goes, so lastBlock is then true; only the Data phase
    // reads it.
    a.lastBlock = m_socket.m_nLastLen < CTftpSocket::kBlockSize;
    return a;
}

bool Transfer::start(FileKind kind, const QString& host, const QByteArray& file)
{
    // A new upload is allowed after a given-up request or during LateSending and LateFlashing,
    // since busy() covers only the three in-time states.
    if (!canStart() || std::size_t(file.size()) > kMaxFileLen)
        return false;
    m_state = State::Requesting;
    // A transfer that went on after its time-out (a late ACK of the request)
    // may still have timers armed: none of them belongs to this transfer.
    KillTimer(kRequestTimer);
    KillTimer(kBlockTimer);
    KillTimer(kFlashTimer);
    m_nFileKind = kind;
    m_file = file;
    m_socket.m_strHost = host;
    // With m_nBlock at zero, the write request's ACK (block 0) is the one awaited.
    m_socket.m_nRetry = 0;
    m_socket.m_nAcked = 0;
    m_socket.m_nBlock = 0;
    m_socket.m_nLastLen = 0;
    // May block on a name lookup; if no address is found, the sends are skipped and the request
    // timer runs out to TimedOut.
    m_socket.ResolveHost();
    emit started(host);
    SendWriteRequest();
    return true;
}

void Transfer::SendWriteRequest()
{
    // Rebuilt from the same file on every resend, so each retry carries identical bytes.
    BuildWriteRequest(m_request, m_nFileKind, fileData(), static_cast<std::int32_t>(m_file.size()));
    m_socket.SendTo(m_request, kRequestLen);
    SetTimer(kRequestTimer);
    // Counted after the send: after the first request m_nRetry is 1, and the request timer resends
    // until it reaches maxSends, giving 3 sends for maxSends 3.
    ++m_socket.m_nRetry;
}

void Transfer::SendNextBlock()
{
    // Bytes left after the acknowledged ones, at most 512. A 1000-byte file gives 512 and then
    // 488; a 1024-byte file ends with a third, empty block, because the last block must be shorter
    // than 512.
    const std::int32_t n =
        std::clamp(static_cast<std::int32_t>(m_file.size()) - m_socket.m_nAcked, 0, CTftpSocket::kBlockSize);
    m_socket.m_nLastLen = n;
    m_socket.m_nPacketLen = n + 4;
    ++m_socket.m_nBlock;
    std::uint8_t* packet = m_dataPacket.data();
    packet[0] = 0x00;
    packet[1] = 0x03;
    packet[2] = static_cast<std::uint8_t>(m_socket.m_nBlock >> 8);
    packet[3] = static_cast<std::uint8_t>(m_socket.m_nBlock);
    if (n > 0)
        std::memcpy(packet + 4, fileData() + m_socket.m_nAcked, static_cast<std::size_t>(n));
    m_socket.SendTo(packet, m_socket.m_nPacketLen);
    SetTimer(kBlockTimer);
    // Reset for each block; the block timer increments before it compares, so a block is also sent
    // maxSends times in all.
    m_socket.m_nRetry = 0;
}

void Transfer::show(StatusKind kind, Look look, bool focusOk, std::optional<Result> result, int code,
                    const std::string& message)
{
    emit statusChanged(Status{kind, code, look, focusOk, result});
    // finished follows the status only when that status ends an exchange.
    if (result)
        emit finished(Outcome{*result, code, message});
}

void Transfer::ReportInvalidPacket() { show(StatusKind::InvalidPacket, Look::Error); }

void Transfer::OnReply(TftpAction action, const TftpReply& reply)
{
    switch (action) {
    case TftpAction::Ignore:
        break;
    case TftpAction::ErrorState:
        show(StatusKind::ErrorState, Look::Error, true);
        break;
    case TftpAction::Fail: {
        // A failure during the flash wait must not end as completed.
        KillTimer(kRequestTimer);
        KillTimer(kBlockTimer);
        KillTimer(kFlashTimer);
        // An ERROR while idle ends no exchange: only its status.
        const bool exchange = m_state != State::Idle;
        m_state = State::Idle;
        show(StatusKind::Refused, Look::Error, true, exchange ? std::optional<Result>(Result::Refused) : std::nullopt,
             reply.code, reply.message);
        break;
    }
    case TftpAction::FirstBlock:
        KillTimer(kRequestTimer);
        // An ACK of a request already given up continues as LateSending, which busy() does not
        // count, so a new upload may start meanwhile.
        m_state = m_state == State::RequestGivenUp ? State::LateSending : State::Sending;
        show(StatusKind::InProgress, Look::Busy);
        SendNextBlock();
        break;
    case TftpAction::NextBlock:
        // The previous block counts as acknowledged only now, so SendNextBlock reads the next
        // bytes from m_nAcked.
        m_socket.m_nAcked += m_socket.m_nLastLen;
        KillTimer(kBlockTimer);
        emit progress(m_socket.m_nAcked, m_file.size());
        SendNextBlock();
        break;
    case TftpAction::FlashWait:
        // The last block (or a repeated ACK of it): the AP programs its
        // flash; the wait starts (over).
        m_socket.m_nAcked += m_socket.m_nLastLen;
        m_state = m_state == State::LateSending || m_state == State::LateFlashing ? State::LateFlashing
                                                                                  : State::Flashing;
        emit progress(std::min<qint64>(m_socket.m_nAcked, m_file.size()), m_file.size());
        show(StatusKind::Flashing, Look::Busy);
        // Restarting the flash timer lets a repeated last ACK extend the wait; the block timer
        // stops because no block remains to resend.
        SetTimer(kFlashTimer);
        KillTimer(kBlockTimer);
        break;
    }
}

void Transfer::SetTimer(int id)
{
    switch (id) {
    case kRequestTimer: m_timer101.start(m_params.requestPeriodMs); break;
    case kBlockTimer: m_timer102.start(m_params.blockPeriodMs); break;
    case kFlashTimer: m_timer103.start(m_params.flashWaitMs); break;
    default: break;
    }
}

void Transfer::KillTimer(int id)
{
    switch (id) {
    case kRequestTimer: m_timer101.stop(); break;
    case kBlockTimer: m_timer102.stop(); break;
    case kFlashTimer: m_timer103.stop(); break;
    default: break;
    }
}

void Transfer::OnTimer(int id)
{
    switch (id) {
    case kRequestTimer:
        // QTimers repeat by default, so each one is stopped when it fires and re-armed only where
        // a send needs it.
        KillTimer(kRequestTimer);
        if (m_socket.m_nRetry < m_params.maxSends) {
            SendWriteRequest();
        } else {
            m_socket.LogGiveUp(false);
            // The state first: the error look enables "OK" only outside a transfer.
            m_state = State::RequestGivenUp;
            show(StatusKind::TimedOut, Look::Error, true, Result::TimedOut);
        }
        break;
    case kBlockTimer:
        KillTimer(kBlockTimer);
        // With maxSends 3, the first two time-outs resend (m_nRetry 1, then 2) and the third gives
        // up with m_nRetry 3.
        ++m_socket.m_nRetry;
        if (m_socket.m_nRetry < m_params.maxSends) {
            m_socket.SendTo(m_dataPacket.data(), m_socket.m_nPacketLen);
            SetTimer(kBlockTimer);
        } else {
            m_socket.LogGiveUp(true);
            // Idle, unlike a given-up request, so a later ACK of this block that matches m_nBlock
            // maps to ErrorState.
            m_state = State::Idle;
            show(StatusKind::BlockFailed, Look::Error, true, Result::BlockFailed);
        }
        break;
    case kFlashTimer:
        KillTimer(kFlashTimer);
        // Completion is inferred from elapsed time alone; no message from the AP ends the flash
        // wait.
        m_state = State::Idle;
        show(StatusKind::Completed, Look::Completed, true, Result::Completed);
        break;
    default:
        break;
    }
}

}  // namespace flashpost
