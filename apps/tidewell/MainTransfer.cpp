// TFormMain: the two Internet methods' transfer from the update server.
// The engine's download (PackageDownload) runs the steps: connect, find the
// update directory, list it, choose the newest package above the AP's
// version, download it into the temporary folder; the form shows each step,
// its progress and Stop, disconnects, then installs the package (update
// method) or saves a copy where the user chooses (download method).
#include "apps/tidewell/Main.h"

#include "apps/tidewell/Application.h"
#include "apps/tidewell/BitBtn.h"
#include "apps/tidewell/Controls.h"
#include "platform/ui/FileDialog.h"
#include "apps/tidewell/MainPictures.h"
#include "platform/ui/MessageBox.h"
#include "engine/ftp/NMFTP.h"
#include "engine/package/PackageCopy.h"
#include "engine/package/PackageDownload.h"
#include "engine/package/PackageSignature.h"
#include "common/PathText.h"
#include "engine/package/UpdateServer.h"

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

}  // namespace

void TFormMain::BuildFtpClient()
{
    // The download's own FTP client, named as the form's: time-outs and
    // the proxy are its settings, the client's fixed ones the rest.
    m_download = new tidewell::PackageDownload(this);
    NMFTP1 = &m_download->Client();
    NMFTP1->setObjectName(QStringLiteral("NMFTP1"));
    // A call of a run that is over sends no further command.
    m_download->GivenUp = [this] { return StaleFtpEvent(); };
    // Every event runs through the one wrapper, FtpEvent.
    using tidewell::DownloadStep;
    m_download->OnResolved = [this] { FtpEvent([this] { NMFTP1HostResolved(); }); };
    m_download->OnConnected = [this] { FtpEvent([this] { NMFTP1Connect(); }); };
    m_download->OnConnectionFailed = [this] { FtpEvent([this] { NMFTP1ConnectionFailed(); }); };
    m_download->OnError = [this](const std::string& m) { FtpEvent([&] { NMFTP1Error(m); }); };
    m_download->OnListName = [this](const std::string& name) { FtpEvent([&] { NMFTP1ListItem(name); }); };
    m_download->OnTransferStart = [this] { FtpEvent([this] { NMFTP1TransactionStart(); }); };
    m_download->OnTransferStop = [this] { FtpEvent([this] { NMFTP1TransactionStop(); }); };
    m_download->OnProgress = [this](qint64 r, qint64 t) { FtpEvent([&] { NMFTP1PacketRecvd(r, t); }); };
    m_download->OnStepDone = [this](DownloadStep step) { FtpEvent([&] { NMFTP1Success(step); }); };
    m_download->OnStepFailed = [this](DownloadStep step) { FtpEvent([&] { NMFTP1Failure(step); }); };
    m_download->OnDisconnected = [this] { FtpEvent([this] { NMFTP1Disconnect(); }); };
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
    m_download->BuiltIn = {UpdateHost, UpdatePort};
    Busy = true;
    SetPointer(Pointer::HourGlass);
    std::optional<tidewell::DownloadFailure> failed;
    if (!FtpCall(run, [&] { failed = m_download->Connect(); }))
        return;
    if (failed) {
        ui::MessageBox::show(this, failed->message, QString(), ui::Icon::Error);
        EndInFailure();
        return;
    }
    // A refusal by the server (EProtocolError) goes on to the standard report.
    btnDownloadClick();
}

void TFormMain::DisconnectFromServer()
{
    // A call still waiting (the window closes while connecting) ends too.
    if (m_download && (m_download->Connected() || m_download->Waiting()))
        FtpCall(m_run, [this] { m_download->Disconnect(); });
}

// ---- Listing, choice and download ----

void TFormMain::btnDownloadClick()
{
    const int run = m_run;
    NewVersion.assign(1, '0');  // "0" (this form keeps GCC 12 from a false -Wrestrict)
    MarkerToRow(2);
    TickRow(1);

    // An error of the second directory is not caught here.
    std::string RemoteDir;
    if (!FtpCall(run, [&] { RemoteDir = m_download->OpenDirectory(); }))
        return;

    std::optional<tidewell::DownloadFailure> notListed;
    if (!FtpCall(run, [&] { notListed = m_download->List(); }))
        return;
    if (notListed) {
        ui::MessageBox::show(this, notListed->message, QString(), ui::Icon::Error);
        EndInFailure();
        return;
    }
    NotBusy();

    const tidewell::PackageChoice choice = m_download->Choose(CurApVersion);
    NewVersion = choice.version;
    TickRow(2);

    if (choice.index < 0) {
        if (ui::MessageBox::question(this, choice.question, choice.caption, ui::Icon::Information,
                                     ui::Buttons::YesNo) == ui::Answer::Yes) {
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
    const std::string& name = choice.name;
    const std::string downloadFolder = DownloadFolder();
    if (downloadFolder.empty())
        return;

    // The package's detached signature, if the server has one, into memory
    // just before the package: no transfer events; a refusal (4xx or 5xx) means none.
    ServerSignature.reset();
    try {
        if (!FtpCall(run, [&] { ServerSignature = m_download->FetchSignature(name); }))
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
    FtpCall(run, [&] { m_download->FetchPackage(RemoteDir + name, pending); });
}

void TFormMain::bbtnStopClick()
{
    // After an upload Stop ends the wait for the AP's confirmation.
    if (StopConfirmation())
        return;
    bbtnStop->setEnabled(false);
    m_download->Stop();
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

void TFormMain::NMFTP1ListItem(const std::string& name)
{
    new QListWidgetItem(fromServer(name), ListViewRemote);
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

void TFormMain::NMFTP1Success(tidewell::DownloadStep step)
{
    if (step != tidewell::DownloadStep::Package)
        return;
    Downloaded = true;
    MarkerToRow(4);
    TickRow(3);
    DisconnectFromServer();
}

void TFormMain::NMFTP1Failure(tidewell::DownloadStep step)
{
    // The step's error follows the event.
    EndInFailure(step == tidewell::DownloadStep::Package ? 3 : 0);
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
    // The BLAKE2b-512 taken while its bytes arrived decides a pre-hashed
    // signature: an accepted download is not read again. Only a refused one
    // is read once more, for the SHA-256 its record names.
    const std::optional<tidewell::ContentDigests>& digests = m_download->Digests();
    const std::optional<std::string> signatureText = RunSignature(LocalFile);
    const tidewell::AcceptedDownload accepted =
        tidewell::AcceptDownload(pending, LocalFile, signatureText, digests ? &*digests : nullptr, Translator());
    if (accepted.accepted)
        return true;
    if (m_runMethod == tidewell::MethodInternet && accepted.signatureRefused)
        RecordRefusedDownload(tidewell::FileNamePart(LocalFile), accepted.sha256,
                              accepted.message ? accepted.message->text.toStdString() : std::string());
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
