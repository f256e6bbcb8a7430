// TFormMain: the two Internet methods' transfer from the update server.
// Connect, find the update directory, list it, choose the newest package
// above the AP's version, download it into the temporary folder with
// progress and Stop, disconnect, then install it (update method) or save a
// copy where the user chooses (download method).
#include "Main.h"

#include "Application.h"
#include "BitBtn.h"
#include "Controls.h"
#include "FileDialog.h"
#include "MainPictures.h"
#include "MessageBox.h"
#include "NMFTP.h"
#include "PackageCopy.h"
#include "PackageSignature.h"
#include "PathText.h"
#include "RemoteListing.h"
#include "UpdateServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <utility>

namespace ui = kavo::ui;
namespace signature = tidewell::signature;
using tidewell::Guarded;

namespace {

QString text(const char* s) { return QString::fromLatin1(s); }
// Texts from the server are shown as they came, decoded as UTF-8.
QString fromServer(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The raw name of a listed entry (the caption is only its display form).
constexpr int kRawNameRole = Qt::UserRole;

}  // namespace

void TFormMain::BuildFtpClient()
{
    NMFTP1 = new TNMFTP(this);
    NMFTP1->setObjectName(QStringLiteral("NMFTP1"));
    NMFTP1->Port = tidewell::kUpdatePort;
    NMFTP1->TimeOut = 20000;
    // Raw listing lines; data connections passive first, active when the
    // server refuses passive mode. The proxy log-in (user@host, no proxy
    // credentials) and the report level are the client's fixed settings.
    NMFTP1->ParseList = false;
    NMFTP1->Passive = true;
    // Every event runs through the one wrapper, FtpEvent.
    NMFTP1->OnHostResolved = [this] { FtpEvent([this] { NMFTP1HostResolved(); }); };
    NMFTP1->OnConnect = [this] { FtpEvent([this] { NMFTP1Connect(); }); };
    NMFTP1->OnConnectionFailed = [this] { FtpEvent([this] { NMFTP1ConnectionFailed(); }); };
    NMFTP1->OnError = [this](const std::string& m) { FtpEvent([&] { NMFTP1Error(m); }); };
    NMFTP1->OnListItem = [this](const std::string& line) { FtpEvent([&] { NMFTP1ListItem(line); }); };
    NMFTP1->OnTransactionStart = [this] { FtpEvent([this] { NMFTP1TransactionStart(); }); };
    NMFTP1->OnTransactionStop = [this] { FtpEvent([this] { NMFTP1TransactionStop(); }); };
    NMFTP1->OnPacketRecvd = [this](qint64 r, qint64 t) { FtpEvent([&] { NMFTP1PacketRecvd(r, t); }); };
    NMFTP1->OnSuccess = [this](TCmdType kind) { FtpEvent([&] { NMFTP1Success(kind); }); };
    NMFTP1->OnFailure = [this](bool& handled, TCmdType kind) { FtpEvent([&] { NMFTP1Failure(handled, kind); }); };
    NMFTP1->OnDisconnect = [this] { FtpEvent([this] { NMFTP1Disconnect(); }); };
}

void TFormMain::FtpEvent(const std::function<void()>& handler)
{
    if (!StaleFtpEvent())
        Guarded(handler);
}

void TFormMain::NotBusy()
{
    Busy = false;
    SetPointer(Pointer::Default);
}

void TFormMain::EndInFailure(int row)
{
    if (row > 0)
        CrossAtRow(row);
    else
        CrossAtMarker();
    BitBtn1->setEnabled(true);
    BitBtn2->setEnabled(false);
    NotBusy();
}

void TFormMain::WaitMs(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    // Events are handled as they come; a timer wakes the loop at the end
    // instead of the loop spinning on the clock.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(milliseconds + 1);
    QEventLoop loop;
    while (clock.elapsed() <= milliseconds) {
        if (!wake.isActive())
            wake.start(1);
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
}

bool TFormMain::FtpCall(int run, const std::function<void()>& call)
{
    const int outer = m_ftpCallRun;
    m_ftpCallRun = run;
    try {
        call();
    } catch (...) {
        m_ftpCallRun = outer;
        if (RunOver(run))
            return false;
        throw;
    }
    m_ftpCallRun = outer;
    return !RunOver(run);
}

// ---- Connection start ----

void TFormMain::ConnectToUpdateServer()
{
    const int run = m_run;
    // A call of a given-up run may still wait: it ends here too.
    DisconnectFromServer();
    if (RunOver(run))
        return;
    // An administrator's UpdateServer value overrides the built-in server;
    // one that names no server is reported as the connection's error.
    const tidewell::ServerChoice server = tidewell::ChooseUpdateServer({UpdateHost, UpdatePort});
    NMFTP1->Host = server.server.host;
    NMFTP1->Port = server.server.port;
    NMFTP1->UserID = tidewell::kUpdateUser;
    NMFTP1->Password.clear();
    Busy = true;
    SetPointer(Pointer::HourGlass);
    try {
        if (server.error)
            throw ESockError(*server.error);
        if (!FtpCall(run, [this] { NMFTP1->Connect(); }))
            return;
    } catch (const ESockError& error) {
        if (RunOver(run))
            return;
        ui::MessageBox::show(this, QStringLiteral("Error: ") + fromServer(error.what()) + text(tidewell::kConnectFailedText),
                             QString(), ui::Icon::Error);
        EndInFailure();
        return;
    }
    // A refusal by the server (EProtocolError) goes on to the standard report.
    btnDownloadClick();
}

void TFormMain::DisconnectFromServer()
{
    // A call still waiting (the window closes while connecting) ends too.
    if (NMFTP1 && (NMFTP1->Connected() || NMFTP1->Waiting()))
        FtpCall(m_run, [this] { NMFTP1->Disconnect(); });
}

// ---- Listing, choice and download ----

void TFormMain::btnDownloadClick()
{
    const int run = m_run;
    NewVersion = "0";
    MarkerToRow(2);
    TickRow(1);

    std::string RemoteDir;
    try {
        if (!FtpCall(run, [this] { NMFTP1->ChangeDir(tidewell::kRemoteDir); }))
            return;
        RemoteDir = tidewell::kRemoteDir;
    } catch (const std::exception&) {
        // An error of the second directory is not caught here.
        if (!FtpCall(run, [this] { NMFTP1->ChangeDir(tidewell::kRemoteDirFallback); }))
            return;
        RemoteDir = tidewell::kRemoteDirFallback;
    }

    try {
        if (!FtpCall(run, [this] { NMFTP1->List(); }))
            return;
    } catch (const std::exception&) {
        if (RunOver(run))
            return;
        ui::MessageBox::show(this, text(tidewell::kListFailedText), QString(), ui::Icon::Error);
        EndInFailure();
        return;
    }
    NotBusy();

    std::vector<std::string> names;
    for (int i = 0; i < ListViewRemote->count(); ++i)
        names.push_back(ListViewRemote->item(i)->data(kRawNameRole).toByteArray().toStdString());
    const int choice = tidewell::ChoosePackage(names, CurApVersion, NewVersion);
    TickRow(2);

    if (choice < 0) {
        if (ui::MessageBox::question(this, text(tidewell::kMostRecentText), text(tidewell::kInformationCaption),
                                     ui::Icon::Information, ui::Buttons::YesNo) == ui::Answer::Yes) {
            close();
            return;
        }
        if (RunOver(run))
            return;
        imgDot->hide();
        DisconnectFromServer();
        BitBtn1->setEnabled(true);
        return;
    }

    MarkerToRow(3);
    const std::string& name = names[static_cast<std::size_t>(choice)];
    const std::string downloadFolder = DownloadFolder();
    if (downloadFolder.empty())
        return;

    // The package's detached signature, if the server has one, into memory
    // just before the package: no transfer events; a refusal (4xx or 5xx) means none.
    ServerSignature.reset();
    try {
        const QString signatureName = QString::fromStdString(name + signature::kSuffix);
        if (!FtpCall(run, [&] {
                ServerSignature = NMFTP1->FetchToMemory(signatureName, signature::kMaxSignatureBytes);
            }))
            return;
    } catch (const std::exception&) {
        // As a failed download: the cross at row 3, then the report.
        if (RunOver(run))
            return;
        BitBtn1->setEnabled(true);
        BitBtn2->setEnabled(false);
        CrossAtRow(3);
        throw;
    }

    // The download lands under a private name and takes its own only when
    // its checks have passed (AcceptDownload). Whatever else becomes of it
    // (a failure, Stop, Back, a refusal), nothing of it stays.
    LocalFile = downloadFolder + name;
    PendingDownload = tidewell::MakePrivateFile(downloadFolder);
    if (PendingDownload.empty()) {
        ui::MessageBox::show(this, text(tidewell::kNoTempFolderText), QString(), ui::Icon::Error);
        CrossAtMarker();
        DisconnectFromServer();
        BitBtn1->setEnabled(true);
        return;
    }
    const tidewell::RemoveWhenDone removePending(PendingDownload);
    const std::string pending = PendingDownload;
    FtpCall(run, [&] { NMFTP1->Download(RemoteDir + name, pending); });
}

void TFormMain::bbtnStopClick()
{
    // After an upload Stop ends the wait for the AP's confirmation.
    if (StopConfirmation())
        return;
    bbtnStop->setEnabled(false);
    NMFTP1->Abort();
}

// ---- Events of the client ----

void TFormMain::NMFTP1HostResolved()
{
    BitBtn1->setEnabled(false);
    BitBtn2->setEnabled(false);
}

void TFormMain::NMFTP1Connect()
{
    WaitMs(ConnectPauseMs);
}

void TFormMain::NMFTP1ConnectionFailed()
{
    EndInFailure(1);
}

void TFormMain::NMFTP1Error(const std::string&) { EndInFailure(); }

void TFormMain::NMFTP1ListItem(const std::string& line)
{
    // Each line is read as it comes, and only a name that could become the
    // package's file is kept: a listing of thousands of long names costs
    // nothing beyond the line being read.
    std::optional<std::string> name = tidewell::ListingEntryName(line);
    if (!name || !tidewell::PlainFileName(*name))
        return;
    auto* item = new QListWidgetItem(fromServer(*name), ListViewRemote);
    item->setData(kRawNameRole, QByteArray::fromStdString(*name));
}

void TFormMain::NMFTP1TransactionStart()
{
    bbtnStop->setEnabled(true);
}

void TFormMain::NMFTP1TransactionStop()
{
    bbtnStop->setEnabled(false);
}

void TFormMain::NMFTP1PacketRecvd(qint64 received, qint64 total)
{
    // Without an announced size the bar stays where it is.
    if (total > 0)
        ProgressBar1->setValue(static_cast<int>(received * 100 / total));
    labProgress->setText(QString::number(received) + text(tidewell::kBytesOfText) + QString::number(total) +
                         text(tidewell::kReceivedText));
}

void TFormMain::NMFTP1Success(int kind)
{
    if (kind != cmdDownload)
        return;
    Downloaded = true;
    MarkerToRow(4);
    TickRow(3);
    DisconnectFromServer();
}

void TFormMain::NMFTP1Failure(bool&, int kind)
{
    // The failure stays unhandled: the client raises its error afterwards.
    EndInFailure(kind == cmdDownload ? 3 : 0);
}

void TFormMain::NMFTP1Disconnect()
{
    if (!imgT3->isHidden()) {
        MarkerToRow(5);
        TickRow(4);
    }
    if (!Downloaded || !AcceptDownload())
        return;
    if (m_runMethod == tidewell::MethodInternet) {
        InstallPackage(LocalFile);
        return;
    }
    if (m_runMethod == tidewell::MethodDownload)
        SaveDownloadedPackage();
}

bool TFormMain::AcceptDownload()
{
    // Accepted or refused once: a later disconnection finds nothing waiting.
    const std::string pending = std::exchange(PendingDownload, std::string());
    if (pending.empty())
        return false;
    const tidewell::AcceptedDownload accepted =
        tidewell::AcceptDownload(pending, LocalFile, RunSignature(LocalFile), Translator());
    if (accepted.accepted)
        return true;
    ShowPackageMessages({*accepted.message});
    StopAtRow(5);
    return false;
}

void TFormMain::SaveDownloadedPackage()
{
    const int run = m_run;
    namespace fs = std::filesystem;
    // The program folder, unless it cannot be written (an installed copy
    // under Program Files): then the user's Downloads folder.
    const std::string exeFolder = kavo::platform::saveFolderFor(
        kavo::utf8FromPath(kavo::pathFromUtf8(kavo::platform::ownProgramFile()).parent_path()));
    const std::string proposed = tidewell::FileNamePart(LocalFile);
    SaveDialog1->Title = text(tidewell::kSaveDialogTitle);
    const QString chosen = ui::FileDialog::getSaveFileName(
        this, SaveDialog1->Title,
        QString::fromUtf8(exeFolder + kavo::platform::kSeparator + proposed),
        tidewell::QtFileFilter(text(tidewell::kZipFilter)));
    if (RunOver(run))
        return;
    if (chosen.isEmpty()) {
        imgDot->hide();
        CrossAtRow(5);
        BitBtn1->setEnabled(true);
        return;
    }

    std::optional<std::string> signatureText;
    if (ServerSignature)
        signatureText = ServerSignature->toStdString();
    if (!tidewell::SaveDownloadedCopy(LocalFile, chosen.toUtf8().toStdString(), signatureText)) {
        ui::MessageBox::show(this, text(tidewell::kSaveFailedText), QString(), ui::Icon::Error);
        BitBtn1->setEnabled(true);
        return;
    }
    TickRow(5);
    imgDot->hide();
    kavo::platform::beep(kavo::platform::Beep::Default);
    if (ui::MessageBox::show(this, text(tidewell::kDownloadedText), text(tidewell::kInformationCaption),
                             ui::Icon::Information, ui::Buttons::YesNo) == ui::Answer::Yes) {
        close();
        return;
    }
    if (RunOver(run))
        return;
    DisconnectFromServer();
    ShowFinished();
}
