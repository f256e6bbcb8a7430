// The firmware upgrade dialog (template 102): reads the AP's address and the
// firmware list, loads the file and uploads it at once, showing every
// outcome in its one-line status field. It also holds the transfer's file
// image, packet buffer and timers; the socket drives the exchange.
#pragma once

#include "TftpParams.h"
#include "TftpSocket.h"

#include <QDialog>
#include <QIcon>
#include <QTimer>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

// m_nStatus: whether an upload can start.
enum class UploadStatus : std::int32_t {
    NoSocket = 0,
    SocketCreated = 1,
    Ready = 2,         // a transfer starts only from here
    Transferring = 3,
};

// m_nFileKind: what the write request names on the AP.
enum class FileKind : std::int32_t {
    Image = 1,     // "atbrfirm.bin"
    Settings = 2,  // "atoemset.cfg"
};

class CFlashpostDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxFileLen = 188416;       // 184 KiB
    static constexpr std::size_t kPacketSize = 516;          // 4-byte header, 512 data bytes
    static constexpr std::int32_t kMaxSettingsLen = 16384;
    static constexpr int kIdAboutBox = 16;                   // the system menu item's command
    static constexpr int kRequestLen = 30;
    // The dialog's timers, by number.
    static constexpr int kRequestTimer = 101;  // resend the write request, or give up
    static constexpr int kBlockTimer = 102;    // resend the current DATA packet, or give up
    static constexpr int kFlashTimer = 103;    // the flash wait is over: completion

    explicit CFlashpostDlg(const TftpParams& params = TftpParams(), QWidget* parent = nullptr);
    ~CFlashpostDlg() override;

    // Initialises (OnInitDialog) and runs the dialog modally. Returns at once
    // when the initialisation ended the program (the firmware file refused).
    int DoModal();

    void OnInitDialog();
    void OnLoadFirmwareFile();
    void OnDownloadImage();
    void OnDownloadSettings();
    void OnSysCommand(int id);

    // Transfer (the socket calls these through m_pDlg).
    void StartTransfer();
    void SendWriteRequest();
    void OnTimer(int id);
    void SetTimer(int id);
    void KillTimer(int id);
    void ShowStatus(const QString& text);
    // The line under the status: kApLineFormat or kCheckApFormat with the
    // address of the transfer (logged as the status is).
    void ShowApLine(const char* format);
    QString apLineText() const;
    void ErrorLook();   // icon shown, "OK" enabled unless a transfer runs
    void BusyLook();    // icon hidden, "OK" disabled
    void FocusOk();

    static std::uint16_t FileChecksum(const std::uint8_t* data, std::int32_t length);
    // The 30-byte write request.
    static void BuildWriteRequest(std::uint8_t* out, FileKind kind, const std::uint8_t* data,
                                  std::int32_t length);
    static const char* RemoteName(FileKind kind);

    // The initialisation ended the program (exit code 0).
    bool programEnded() const { return m_bEndProgram; }
    const TftpParams& params() const { return m_params; }
    QString statusText() const;
    static QIcon ProgramIcon();  // the window's icon
    static QIcon ErrorIcon();    // beside the status when a transfer failed

    CTftpSocket m_socket;
    UploadStatus m_nStatus = UploadStatus::NoSocket;
    FileKind m_nFileKind = FileKind::Image;
    std::array<std::uint8_t, kMaxFileLen> m_fileData{};
    std::array<std::uint8_t, kPacketSize> m_dataPacket{};
    char m_szFilePath[100] = {};
    std::int32_t m_nFileLen = 0;

    // Controls, in the order of the dialog's data exchange.
    QPushButton* m_btnCancel = nullptr;  // IDCANCEL, "OK"
    QLabel* m_icoError = nullptr;        // 1007
    QPushButton* m_btnSettings = nullptr;  // 1004
    QPushButton* m_btnImage = nullptr;     // IDOK
    QLineEdit* m_edtStatus = nullptr;      // 1002
    QLineEdit* m_edtAddress = nullptr;     // 1001
    QLineEdit* m_edtFile = nullptr;        // 1000
    QPushButton* m_btnLoad = nullptr;      // 1003
    QLabel* m_stcAp = nullptr;             // 1008, under the status: the AP written to

    QString m_strFile;
    QString m_strAddress;
    QIcon m_hIcon;

    // Esc, the close box and "OK" end the dialog; while "OK" is disabled
    // (the busy look of a transfer) Esc and the close box only beep.
    void reject() override;

signals:
    // Every status shown, also the same text twice in a row.
    void statusShown(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif

private:
    void buildControls();
    void UpdateData(bool save);
    void refuseFile();  // the message box, then the program ends
    // The whole file into m_fileData; false when it cannot be read or does
    // not fit (then at most one byte more than the array holds was read).
    bool readFirmwareFile(const std::string& path);

    TftpParams m_params;
    QTimer m_timer101, m_timer102, m_timer103;
    std::uint8_t m_request[kRequestLen] = {};
    bool m_bEndProgram = false;
};
