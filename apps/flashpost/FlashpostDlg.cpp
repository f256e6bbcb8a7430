// The upgrade dialog as a window: its controls, the initialisation, reading
// the firmware list and loading the file, and the two upload commands.
#include "apps/flashpost/FlashpostDlg.h"

#include "common/Containment.h"
#include "common/PathText.h"

#include "apps/flashpost/AboutDlg.h"
#include "common/Crc32.h"
#include "apps/flashpost/DialogUnits.h"
#include "common/FirmwareList.h"
#include "engine/transfer/TransferLog.h"
#include "apps/flashpost/FlashpostTexts.h"
#include "apps/flashpost/FlashpostWording.h"
#include "platform/ui/MessageBox.h"
#include "platform/Platform.h"
#include "common/Registry.h"
#include "common/SettingsKey.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#ifdef Q_OS_WIN
#include "common/Win32.h"
#endif

using namespace flashpost;

namespace {

// A borderless line edit keeps its text this many pixels from its left edge.
constexpr int kStatusTextMargin = 2;

// IpAddress is read into a buffer of this many bytes, whatever its type.
constexpr std::size_t kAddressBuffer = 520;

QString pathText(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace

CFlashpostDlg::CFlashpostDlg(const TftpParams& params, QWidget* parent)
    : QDialog(parent), m_transfer(params)
{
    m_hIcon = ProgramIcon();
    connect(&m_transfer, &Transfer::started, this, [this] { ShowApLine(kApLineFormat); });
    connect(&m_transfer, &Transfer::statusChanged, this, &CFlashpostDlg::OnTransferStatus);
    buildControls();
}

CFlashpostDlg::~CFlashpostDlg() = default;

void CFlashpostDlg::buildControls()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(9);
    setFont(font);
    DialogUnits du(font);
    setObjectName(QStringLiteral("102"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowFlags(Qt::Window | Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(du.size(236, 63));

    auto button = [&](const char* name, const char* text, QRect r) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(r);
        return b;
    };
    auto edit = [&](const char* name, QRect r) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setGeometry(r);
        return e;
    };
    // In the template's order, which is also the tab order.
    m_btnCancel = button("IDCANCEL", "OK", du.rect(86, 37, 65, 16));
    m_btnImage = button("IDOK", "Download image", du.rect(4, 30, 65, 16));
    m_btnSettings = button("1004", "Download settings", du.rect(4, 43, 65, 16));
    m_edtFile = edit("1000", du.rect(159, 44, 52, 14));
    m_edtAddress = edit("1001", du.rect(158, 37, 52, 14));
    m_btnLoad = button("1003", "...", du.rect(213, 40, 14, 15));
    m_edtStatus = edit("1002", du.rect(33, 16, 193, 12));
    // Under the status, the AP written to: plain text, as it came from the
    // settings key.
    // The window widens as far as the longest of its texts needs (the
    // advice for the longest address); the other controls keep their places.
    m_stcAp = new QLabel(this);
    m_stcAp->setObjectName(QStringLiteral("1008"));
    m_stcAp->setTextFormat(Qt::PlainText);
    m_stcAp->setContentsMargins(kStatusTextMargin, 0, 0, 0);  // its text under the status's
    QString longest = QString::fromLatin1(kCheckApFormat);
    longest.replace(QStringLiteral("%s"), QStringLiteral("255.255.255.255"));
    QRect line = du.rect(33, 28, 193, 9);
    line.setWidth(std::max(line.width(), QFontMetrics(font).horizontalAdvance(longest) + kStatusTextMargin + 2));
    m_stcAp->setGeometry(line);
    setFixedSize(std::max(width(), line.right() + 1 + du.x(10)), height());
    m_icoError = new QLabel(this);
    m_icoError->setObjectName(QStringLiteral("1007"));
    // A static icon control takes the icon's own size.
    m_icoError->setGeometry(du.x(6), du.y(11), 32, 32);
    m_icoError->setPixmap(ErrorIcon().pixmap(32, 32));

    for (QWidget* w : {static_cast<QWidget*>(m_btnImage), static_cast<QWidget*>(m_btnSettings),
                       static_cast<QWidget*>(m_edtFile), static_cast<QWidget*>(m_edtAddress),
                       static_cast<QWidget*>(m_btnLoad), static_cast<QWidget*>(m_icoError)})
        w->hide();
    for (QPushButton* b : {m_btnCancel, m_btnImage, m_btnSettings, m_btnLoad})
        b->setAutoDefault(false);
    m_btnCancel->setAutoDefault(true);

    // The status line: read-only, no border, the dialog's background.
    m_edtStatus->setReadOnly(true);
    m_edtStatus->setFrame(false);
    QPalette pal = m_edtStatus->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    m_edtStatus->setPalette(pal);
    m_edtStatus->setAutoFillBackground(false);

    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_btnImage, &QPushButton::clicked, this, &CFlashpostDlg::OnDownloadImage);
    connect(m_btnSettings, &QPushButton::clicked, this, &CFlashpostDlg::OnDownloadSettings);
    connect(m_btnLoad, &QPushButton::clicked, this, &CFlashpostDlg::OnLoadFirmwareFile);
}

int CFlashpostDlg::DoModal()
{
    OnInitDialog();
    if (m_bEndProgram)
        return Rejected;
    return exec();
}

void CFlashpostDlg::OnInitDialog()
{
    if (!m_transfer.open()) {
        ShowStatus(QString::fromLatin1(kNoSocketText));
        ErrorLook();
    }
    m_nFileLen = 0;

    // The about item: in the system menu where the platform has one, in the
    // dialog's context menu elsewhere.
#ifdef Q_OS_WIN
    if (HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(winId()), FALSE)) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, kIdAboutBox, kavo::wideFromUtf8(kAboutItem).c_str());
    }
#else
    auto* about = new QAction(QString::fromLatin1(kAboutItem), this);
    about->setObjectName(QStringLiteral("aboutAction"));
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(kIdAboutBox); });
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
#endif
    setWindowIcon(m_hIcon);

    if (auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath,
                                           kavo::Access::Read, false)) {
        QString address;
        if (auto raw = key->readRaw(kavo::settings::kIpAddress); raw && raw->data.size() <= kAddressBuffer) {
            std::size_t n = 0;
            while (n < raw->data.size() && raw->data[n] != 0)
                ++n;
            address = QString::fromLatin1(reinterpret_cast<const char*>(raw->data.data()), qsizetype(n));
        }
        m_edtAddress->setText(address);
    }

    OnLoadFirmwareFile();
    if (m_bEndProgram)
        return;
    ShowStatus(QString::fromLatin1(kPleaseWaitText));
    m_btnCancel->setEnabled(false);
    OnDownloadImage();
}

void CFlashpostDlg::refuseFile()
{
    kavo::ui::MessageBox::show(this, QString::fromLatin1(kCannotOpenText),
                               QString::fromLatin1(kCannotOpenCaption), kavo::ui::Icon::Error);
    m_bEndProgram = true;
}

bool CFlashpostDlg::readFirmwareFile(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(kavo::pathFromUtf8(path), ec))
        return false;
    std::FILE* f = kavo::openFile(path, "rb");
    if (!f)
        return false;
    const std::size_t n = std::fread(m_fileData.data(), 1, m_fileData.size(), f);
    unsigned char beyond = 0;
    const bool tooLarge = n == m_fileData.size() && std::fread(&beyond, 1, 1, f) == 1;
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || tooLarge)
        return false;
    m_nFileLen = static_cast<std::int32_t>(n);
    return true;
}

void CFlashpostDlg::OnLoadFirmwareFile()
{
    if (m_transfer.state() == State::NoSocket)
        return;
    const std::string temp = kavo::platform::tempFolder();  // ends with a separator
    // No safe temporary folder: no list.
    std::FILE* list = temp.empty() ? nullptr : kavo::openFile(temp + kavo::fwlist::kListFileName, "r");
    if (!list)
        return;
    // Every line gives a path; the last line decides. No line: no path.
    kavo::fwlist::FirmwarePath chosen{kavo::fwlist::PathStatus::NoName, {}};
    std::string lastLine;
    for (std::string line; kavo::fwlist::readLine(list, line);) {
        chosen = kavo::fwlist::uploaderFirmwarePath(temp, line);
        lastLine = line;
    }
    // A list that opens but cannot be read (a folder of that name, a read
    // error) is treated like a missing one: no file.
    const bool unreadable = std::ferror(list) != 0;
    std::fclose(list);
    if (unreadable)
        return;
    std::string path = chosen.status == kavo::fwlist::PathStatus::Ok ? chosen.path : std::string();
    // The list was written where names are found without regard to case
    // ("A1400\FW.BIN" for fw.bin): the file is looked up the same way, as
    // the wizard did when it checked it. Missing, or ambiguous (two names
    // that differ only in case, of which the wizard checked neither): the
    // file cannot be used, whatever the literal name would open.
    bool located = false;
    if (!path.empty()) {
        const kavo::contain::Located found = kavo::contain::findNameWithoutCase(temp, path.substr(temp.size()));
        located = found.status == kavo::contain::Lookup::Found;
        if (located)
            path = found.path;
    }

    // The hidden commands follow the file's kind.
    const std::string tail = path.size() >= 3 ? path.substr(path.size() - 3) : path;
    bool image = true, settings = true;
    if (tail == "cfg" || tail == "CFG")
        image = false;
    else if (tail == "rom" || tail == "ROM" || tail == "all" || tail == "ALL")
        settings = false;
    m_btnImage->setEnabled(image);
    m_btnSettings->setEnabled(settings);

    m_edtFile->setText(pathText(path));
    std::snprintf(m_szFilePath, sizeof m_szFilePath, "%s", path.c_str());

    // A path that was refused (too long, no name, outside the temporary
    // folder) or not found as above is treated like a file that cannot be
    // opened, and so are a file larger than the array and one whose bytes
    // are not those the list states: the wizard checked the file before,
    // but it is read again here.
    if (!located || !readFirmwareFile(path)) {
        m_nFileLen = 0;
        refuseFile();
        return;
    }
    const auto crc = static_cast<std::int32_t>(kavo::crc32(m_fileData.data(), std::size_t(m_nFileLen)));
    if (crc != kavo::fwlist::statedValue(lastLine)) {
        m_nFileLen = 0;
        refuseFile();
    }
}

void CFlashpostDlg::UpdateData(bool save)
{
    if (save) {
        m_strFile = m_edtFile->text();
        m_strAddress = m_edtAddress->text();
    } else {
        m_edtFile->setText(m_strFile);
        m_edtAddress->setText(m_strAddress);
    }
}

void CFlashpostDlg::OnDownloadImage()
{
    UpdateData(true);
    if (m_nFileLen == 0) {
        ShowStatus(QString::fromLatin1(kNoFilesText));
        ErrorLook();
        return;
    }
    if (m_strAddress.isEmpty()) {
        ShowStatus(QString::fromLatin1(kInvalidIpText));
        ErrorLook();
        return;
    }
    const QString host = m_edtAddress->text();
    m_nFileKind = FileKind::Image;
    UpdateData(false);
    StartTransfer(host);
}

void CFlashpostDlg::OnDownloadSettings()
{
    UpdateData(true);
    if (m_strAddress.isEmpty()) {
        ShowStatus(QString::fromLatin1(kSettingsInvalidIpText));
        ErrorLook();
        return;
    }
    if (m_nFileLen > kMaxSettingsLen || m_nFileLen == 0) {
        ShowStatus(QString::fromLatin1(kSettingsInvalidFileText));
        ErrorLook();
        return;
    }
    const QString host = m_strAddress;
    m_nFileKind = FileKind::Settings;
    UpdateData(false);
    StartTransfer(host);
}

void CFlashpostDlg::StartTransfer(const QString& host)
{
    m_transfer.start(m_nFileKind, host,
                     QByteArray(reinterpret_cast<const char*>(m_fileData.data()), qsizetype(m_nFileLen)));
}

void CFlashpostDlg::OnTransferStatus(const Status& status)
{
    if (status.result == Result::Completed) {
        // Into an existing key only: a missing key means no wizard is waiting.
        if (auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath,
                                               kavo::Access::Write, false))
            key->writeString(kavo::settings::kLastUpdate, "1", 4);
    }
    ShowStatus(StatusText(status));
    if (status.result == Result::TimedOut)
        ShowApLine(kCheckApFormat);
    switch (status.look) {
    case Look::Error: ErrorLook(); break;
    case Look::Busy: BusyLook(); break;
    case Look::Completed:
        m_icoError->hide();
        m_btnCancel->setEnabled(true);
        break;
    }
    if (status.focusOk)
        FocusOk();
}

void CFlashpostDlg::OnSysCommand(int id)
{
    if ((id & 0xFFF0) == kIdAboutBox) {
        CAboutDlg about(this);
        about.exec();
    }
}

void CFlashpostDlg::ShowStatus(const QString& text)
{
    m_edtStatus->setText(text);
    m_edtStatus->setCursorPosition(0);
    qCInfo(lcFlashpostStatus).noquote() << "status [" + text + "]";
    emit statusShown(text);
}

QString CFlashpostDlg::statusText() const { return m_edtStatus->text(); }

void CFlashpostDlg::ShowApLine(const char* format)
{
    QString text = QString::fromLatin1(format);
    text.replace(QStringLiteral("%s"), m_transfer.host());
    m_stcAp->setText(text);
    qCInfo(lcFlashpostStatus).noquote() << "line [" + text + "]";
}

QString CFlashpostDlg::apLineText() const { return m_stcAp->text(); }

void CFlashpostDlg::ErrorLook()
{
    m_icoError->show();
    // "OK" ends the program: never in the middle of a transfer, also not
    // for a report that lets the transfer go on ("Invalid Packet").
    if (!m_transfer.busy())
        m_btnCancel->setEnabled(true);
}

void CFlashpostDlg::BusyLook()
{
    m_icoError->hide();
    m_btnCancel->setEnabled(false);
}

void CFlashpostDlg::FocusOk() { m_btnCancel->setFocus(); }

void CFlashpostDlg::reject()
{
    // The dialog's cancel command is the "OK" button's: not while it is
    // disabled, so that a transfer and its completion record are never cut off.
    if (!m_btnCancel->isEnabled()) {
        kavo::platform::beep();
        return;
    }
    QDialog::reject();
}

// IDOK is the dialog's default command: Enter starts an image upload unless
// a push button has the focus (which then takes Enter itself).
void CFlashpostDlg::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier &&
        !qobject_cast<QPushButton*>(focusWidget())) {
        if (m_btnImage->isEnabled())
            OnDownloadImage();
        return;
    }
    QDialog::keyPressEvent(event);
}

#ifdef Q_OS_WIN
bool CFlashpostDlg::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    auto* msg = static_cast<MSG*>(message);
    if (msg->message == WM_SYSCOMMAND && (msg->wParam & 0xFFF0) == kIdAboutBox) {
        OnSysCommand(static_cast<int>(msg->wParam));
        *result = 0;
        return true;
    }
    return QDialog::nativeEvent(eventType, message, result);
}
#endif
