// The firmware upgrade dialog (template 102): reads the AP's address and the
// firmware list, loads the file and uploads it at once, showing every
// outcome in its one-line status field. The transfer itself is the engine's
// (m_transfer); the dialog shows what it reports and records a completion.
#pragma once

#include "engine/transfer/Transfer.h"
#include "engine/transfer/TftpParams.h"

#include <QDialog>
#include <QIcon>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class CFlashpostDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxFileLen = flashpost::kMaxFileLen;
    static constexpr std::int32_t kMaxSettingsLen = 16384;
    static constexpr int kIdAboutBox = 16;                   // the system menu item's command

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

    // Hands the file to the engine for the AP at `host`; nothing while an
    // upload runs.
    void StartTransfer(const QString& host);
    // A status the engine reports: shown with its look; a completion is
    // recorded first (LastUpdate).
    void OnTransferStatus(const flashpost::Status& status);
    void ShowStatus(const QString& text);
    // The line under the status: kApLineFormat or kCheckApFormat with the
    // address of the transfer (logged as the status is).
    void ShowApLine(const char* format);
    QString apLineText() const;
    void ErrorLook();   // icon shown, "OK" enabled unless an upload runs
    void BusyLook();    // icon hidden, "OK" disabled
    void FocusOk();

    // The initialisation ended the program (exit code 0).
    bool programEnded() const { return m_bEndProgram; }
    const TftpParams& params() const { return m_transfer.params(); }
    QString statusText() const;
    static QIcon ProgramIcon();  // the window's icon
    static QIcon ErrorIcon();    // beside the status when a transfer failed

    flashpost::Transfer m_transfer;
    FileKind m_nFileKind = FileKind::Image;
    std::array<std::uint8_t, kMaxFileLen> m_fileData{};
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

    bool m_bEndProgram = false;
};
