// The dialog's transfer members: starting a transfer, the write request and
// its checksum, the three timers and the completion record.
#include "FlashpostDlg.h"

#include "FlashpostTexts.h"
#include "Registry.h"
#include "SettingsKey.h"

#include <QLabel>
#include <QPushButton>

#include <cstring>

using namespace flashpost;

namespace {

// The remote names are 12 characters each: the later fields of the write
// request stand at fixed offsets.
constexpr const char* kImageName = "atbrfirm.bin";
constexpr const char* kSettingsName = "atoemset.cfg";

}  // namespace

const char* CFlashpostDlg::RemoteName(FileKind kind)
{
    return kind == FileKind::Settings ? kSettingsName : kImageName;
}

std::uint16_t CFlashpostDlg::FileChecksum(const std::uint8_t* data, std::int32_t length)
{
    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<std::uint32_t>(data[i]) + 256u * data[i + 1];
        if (sum > 0xFFFF)
            sum -= 0xFFFF;
    }
    return static_cast<std::uint16_t>(~sum);
}

void CFlashpostDlg::BuildWriteRequest(std::uint8_t* out, FileKind kind, const std::uint8_t* data,
                                      std::int32_t length)
{
    const auto len = static_cast<std::uint32_t>(length);
    const std::uint16_t sum = FileChecksum(data, length);
    out[0] = 0x00;
    out[1] = 0x02;
    std::memcpy(out + 2, RemoteName(kind), 12);
    out[14] = 0x00;
    out[15] = 0x01;
    std::memcpy(out + 16, "octet", 5);
    out[21] = 0x00;
    out[22] = static_cast<std::uint8_t>(len);
    out[23] = static_cast<std::uint8_t>(len >> 8);
    out[24] = static_cast<std::uint8_t>(sum);
    out[25] = static_cast<std::uint8_t>(sum >> 8);
    for (int i = 0; i < 4; ++i)
        out[26 + i] = static_cast<std::uint8_t>(len >> (8 * i));
}

void CFlashpostDlg::StartTransfer()
{
    if (m_nStatus != UploadStatus::Ready)
        return;
    m_nStatus = UploadStatus::Transferring;
    // A transfer that went on after its time-out (a late ACK of the request)
    // may still have timers armed: none of them belongs to this transfer.
    KillTimer(kRequestTimer);
    KillTimer(kBlockTimer);
    KillTimer(kFlashTimer);
    m_socket.m_nRetry = 0;
    m_socket.m_nAcked = 0;
    m_socket.m_nBlock = 0;
    m_socket.m_nPhase = TftpPhase::Idle;
    m_socket.ResolveHost();
    ShowApLine(kApLineFormat);
    SendWriteRequest();
}

void CFlashpostDlg::SendWriteRequest()
{
    BuildWriteRequest(m_request, m_nFileKind, m_fileData.data(), m_nFileLen);
    m_socket.SendTo(m_request, kRequestLen);
    SetTimer(kRequestTimer);
    m_socket.m_nPhase = TftpPhase::RequestSent;
    ++m_socket.m_nRetry;
}

void CFlashpostDlg::SetTimer(int id)
{
    switch (id) {
    case kRequestTimer: m_timer101.start(m_params.requestPeriodMs); break;
    case kBlockTimer: m_timer102.start(m_params.blockPeriodMs); break;
    case kFlashTimer: m_timer103.start(m_params.flashWaitMs); break;
    default: break;
    }
}

void CFlashpostDlg::KillTimer(int id)
{
    switch (id) {
    case kRequestTimer: m_timer101.stop(); break;
    case kBlockTimer: m_timer102.stop(); break;
    case kFlashTimer: m_timer103.stop(); break;
    default: break;
    }
}

void CFlashpostDlg::OnTimer(int id)
{
    switch (id) {
    case kRequestTimer:
        KillTimer(kRequestTimer);
        if (m_socket.m_nRetry < m_params.maxSends) {
            SendWriteRequest();
        } else {
            m_socket.LogGiveUp();
            // The status first: the error look enables "OK" only outside a transfer.
            m_nStatus = UploadStatus::Ready;
            ShowStatus(QString::fromLatin1(kTimedOutText));
            ShowApLine(kCheckApFormat);
            ErrorLook();
            FocusOk();
        }
        break;
    case kBlockTimer:
        KillTimer(kBlockTimer);
        ++m_socket.m_nRetry;
        if (m_socket.m_nRetry < m_params.maxSends) {
            m_socket.SendTo(m_dataPacket.data(), m_socket.m_nPacketLen);
            SetTimer(kBlockTimer);
        } else {
            m_socket.LogGiveUp();
            m_nStatus = UploadStatus::Ready;
            ShowStatus(QString::fromLatin1(kBlockFailedText));
            ErrorLook();
            m_socket.m_nPhase = TftpPhase::Idle;
            FocusOk();
        }
        break;
    case kFlashTimer:
        KillTimer(kFlashTimer);
        // Into an existing key only: a missing key means no wizard is waiting.
        if (auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath,
                                               kavo::Access::Write, false))
            key->writeString(kavo::settings::kLastUpdate, "1", 4);
        ShowStatus(QString::fromLatin1(kCompletedText));
        m_icoError->hide();
        m_btnCancel->setEnabled(true);
        m_nStatus = UploadStatus::Ready;
        m_socket.m_nPhase = TftpPhase::Idle;
        FocusOk();
        break;
    default:
        break;
    }
}
