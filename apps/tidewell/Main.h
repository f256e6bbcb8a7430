// Unit Main: Tidewell's main window TFormMain, a two-page wizard, and the
// wizard state that the main window's parts share.
#pragma once

#include "apps/tidewell/ApSearch.h"
#include "engine/upgrade/ApUpgrade.h"
#include "engine/upgrade/Confirmation.h"
#include "engine/upgrade/PackageWorkLock.h"
#include "engine/package/PackageSignature.h"
#include "engine/package/PackageWork.h"
#include "platform/Platform.h"
#include "engine/package/Rules.h"
#include "apps/tidewell/TidewellTexts.h"
#include "engine/package/UpdateServer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class TAnimatedImage;
class TBitBtn;
class TFormAPList;
class TLngINISupp;
class TMsgINISupp;
class TOpenDialog;
class TSaveDialog;
class TNMFTP;
namespace tidewell {
class PackageDownload;
enum class DownloadStep;
}  // namespace tidewell

// ---------------------------------------------------------------------------
// Wizard state (module-level, as the parts of the wizard share it).

// The start-up directory: the current directory when the main window was
// created. Beaconry and Flashpost are looked up in it and in its "Update"
// subfolder.
extern std::string AppDir;
// A package download finished in the current run of the procedure.
extern bool Downloaded;
// The wizard is contacting the update server (hourglass over page 2).
extern bool Busy;
// Full local path of the downloaded package.
extern std::string LocalFile;
// Four-character version text of the package being fetched or installed.
extern std::string NewVersion;


// ---------------------------------------------------------------------------

class TFormMain : public QWidget {
    Q_OBJECT
public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    // The controls, named as on the form.
    QStackedWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QPushButton* BitBtn1 = nullptr;  // Back
    TBitBtn* BitBtn2 = nullptr;      // Next
    QPushButton* BitBtn3 = nullptr;  // Cancel
    TBitBtn* BitBtn4 = nullptr;      // Finish
    QWidget* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    QWidget* Panel2 = nullptr;
    // Page 1
    QLabel* Label1 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QComboBox* cbMethod = nullptr;
    QPushButton* btnProxy = nullptr;
    QPushButton* btnDownload = nullptr;
    QLabel* Image3 = nullptr;
    // Page 2
    QLabel* Label2 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* imgT1 = nullptr;
    QLabel* imgT2 = nullptr;
    QLabel* imgT3 = nullptr;
    QLabel* imgT4 = nullptr;
    QLabel* imgT5 = nullptr;
    QLabel* imgErr = nullptr;
    TAnimatedImage* imgDot = nullptr;
    QLabel* labT1_1 = nullptr;
    QLabel* labT1_2 = nullptr;
    QLabel* labT2_1 = nullptr;
    QLabel* labT2_2 = nullptr;
    QLabel* labT3 = nullptr;
    QLabel* labT4 = nullptr;
    QLabel* labT5_1 = nullptr;
    QLabel* labT5_2 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* labProgress = nullptr;
    QPushButton* bbtnStop = nullptr;
    QListWidget* ListViewRemote = nullptr;
    // The file dialogs (their titles) and the caption file components.
    TOpenDialog* OpenDialog1 = nullptr;
    TSaveDialog* SaveDialog1 = nullptr;
    TLngINISupp* LngINISupp1 = nullptr;
    TMsgINISupp* MsgINISupp1 = nullptr;

    // The selected AP version: the version key of the chosen AP ("0" when
    // its version is not available).
    std::string CurApVersion;
    // The chosen AP's version text as the search cut it (empty when its row
    // had none); nullopt for a typed address, which did not answer the search.
    std::optional<std::string> ApVersionText;
    // The Windows classification of FormCreate.
    int OsKind = 5;
    // The window's life, in this order; a refused start goes from Starting
    // to Refused, and any state to Ending when the user asks to leave.
    enum class Life {
        Starting,  // being made: FormCreate has not finished
        Refused,   // FormCreate refused the system: the process is to end with exit code 1
        Created,   // FormCreate has run; not shown yet
        Shown,     // shown once: FormShow (the language selection) has run
        Ending,    // the user has asked to leave (the destruction steps run once, on entry)
    };
    Life State() const { return m_life; }
    bool Refused() const { return m_life == Life::Refused; }

    // Event handlers.
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void BitBtn1Click();  // Back
    void BitBtn2Click();  // Next
    void BitBtn3Click();  // Cancel and Finish
    void btnProxyClick();
    void btnDownloadClick();
    void bbtnStopClick();
    void BitBtn3MouseMove();
    void TabSheet2MouseMove();

    // The update server's FTP client (the download's own) and the
    // download's events.
    TNMFTP* NMFTP1 = nullptr;
    void NMFTP1HostResolved();
    void NMFTP1Connect();
    void NMFTP1ConnectionFailed();
    void NMFTP1Error(const std::string& message);
    void NMFTP1ListItem(const std::string& name);  // a name that could be the package's file
    void NMFTP1TransactionStart();
    void NMFTP1TransactionStop();
    void NMFTP1PacketRecvd(qint64 received, qint64 total);
    void NMFTP1Success(tidewell::DownloadStep step);
    void NMFTP1Failure(tidewell::DownloadStep step);
    void NMFTP1Disconnect();
    // Processes events until more than `milliseconds` have passed.
    static void WaitMs(int milliseconds);

    // The package's signature file as the transfer fetched it from the
    // update server (nullopt: the server has none). The Internet methods
    // check the package against it; the disk method reads the one beside
    // the package.
    std::optional<QByteArray> ServerSignature;
    // Where the download lands, under a private name of the wizard's own,
    // until its checks have passed and it takes LocalFile's name. Empty when
    // no download waits for its checks.
    std::string PendingDownload;
    // The signature that belongs to the run's package (nullopt: none).
    std::optional<std::string> RunSignature(const std::string& packagePath) const;
    // Message texts in the language of the window's captions.
    tidewell::Translate Translator() const;
    // Shows the package work's messages, in order, each as an error.
    void ShowPackageMessages(const std::vector<tidewell::PackageMessage>& messages);
    // A message text in the language the window's captions were given.
    QString Msg(const tidewell::MessageText& text) const;
    // The temporary folder for a download, or empty after telling the user
    // that there is no safe one (cross at the marker, Back enabled).
    std::string DownloadFolder();

    // The built-in update server (the machine's UpdateServer value overrides
    // it); tests point it at a server of their own. The pause after logging
    // in is the connect event's WaitMs.
    std::string UpdateHost = tidewell::kUpdateHost;
    int UpdatePort = tidewell::kUpdatePort;
    int ConnectPauseMs = 1000;
    // The AP's SNMP port and the pace of the gets that confirm an upgrade;
    // tests point them at an agent of their own.
    int SnmpPort = 161;
    int ConfirmPollMs = tidewell::kConfirmPollMs;

    // The user has asked to leave (Cancel, Finish, Esc, the close box, a Yes
    // to leave): the window's destruction steps have run and a call still
    // pending goes on into no further step, question or installation.
    bool Ending() const { return m_life == Life::Ending; }
    // The runs of the procedure: each StartProcedure begins one, and Back
    // while a call of the FTP client is waiting gives it up. A given-up run
    // goes on into no further step, and the events of its calls change nothing.
    int Run() const { return m_run; }
    bool RunOver(int run) const { return Ending() || run != m_run; }

    // Operations.
    void ShowMethodPage();
    void StartProcedure();
    void SearchAccessPoints();
    // Brings the window back from a minimised state to the front, with the
    // AP list and proxy dialogs when they are open (a second start asks).
    void RestoreAndRaise();

    // The step indicators of page 2 (rows 1 to 5).
    void MarkerToRow(int row);
    // The marker at the first row's tick, where a run starts.
    void MarkerToStart();
    void TickRow(int row);
    void CrossAtRow(int row);
    void CrossAtMarker();
    QLabel* TickImage(int row) const;
    static int RowLabelTop(int row);
    static int RowTickTop(int row);

    // The application-wide pointer, which overrides every control's own.
    enum class Pointer { Default, Arrow, HourGlass };
    static void SetPointer(Pointer pointer);

    // The AP search that Next runs: the discovery program and the AP list.
    // True when the user chose an AP (IpAddress and CurApVersion are set).
    virtual bool RunApSearch();

    // ---- The steps the procedure calls (tests stand in for them) ----
    // Package installation and hand-off to Flashpost.
    virtual void InstallPackage(const std::string& packagePath);
    // Internet methods: the connection start to the update server and the
    // transfer that follows it.
    virtual void ConnectToUpdateServer();
    // Closes the connection to the update server when it is open.
    virtual void DisconnectFromServer();
    // The language selection, run when the main window is first shown.
    virtual void SelectLanguage();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Package installation: the step row it drives, the failure ending
    // (cross at that row, Back), and the minimised wait for a child program
    // (for Flashpost, `flash`: the window refuses to close meanwhile).
    int ResultRow() const;
    void StopAtResultRow();
    void StopAtRow(int row);
    kavo::platform::WaitResult WaitMinimisedFor(kavo::platform::ChildProcess& child, bool flash);
    // After Flashpost has ended: the engine's upgrade of the AP takes its
    // end, asks the AP until it is back on the package's version or the
    // limit passes (the wait shown on page 2, Stop ends it) and records the
    // attempt. Its outcome.
    kavo::upgrade::ApOutcome FinishUpgrade(kavo::upgrade::ApUpgrade& upgrade, kavo::upgrade::UploadEnd end,
                                           const QElapsedTimer& uploadEnded);
    // LastUpdate as Flashpost left it (the key made when missing).
    std::string ReadLastUpdate();
    // The installation's end after Flashpost (or No): the tick or the
    // cross, LastUpdateVersion, the clean-up, the wizard's message for a
    // result that is no success, the finished state.
    void FinishInstallation(const kavo::upgrade::ApOutcome& outcome, const std::string& listCopy,
                            const std::string& folder);
    // Ends a confirmation's wait (Stop); false when none runs.
    bool StopConfirmation();

    void BuildForm();
    void BuildPage1();
    void BuildPage2();
    void BuildFtpClient();
    // Makes one call of the FTP client for `run`: the client's events
    // during it belong to that run. False when the run is over once it
    // returns (an error of it is then dropped); otherwise its error goes on.
    bool FtpCall(int run, const std::function<void()>& call);
    // Whether an event of the FTP client belongs to a run that is over.
    bool StaleFtpEvent() const { return Ending() || m_ftpCallRun != m_run; }
    // The one way every event of the FTP client reaches its handler: an
    // event of a run that is over changes nothing, and an error of the
    // handler is reported here and never reaches the client's own code.
    void FtpEvent(const std::function<void()>& handler);
    // The wizard no longer contacts the update server: no hourglass.
    void NotBusy();
    // A run of the procedure that fails: the cross at `row` (0: where the
    // marker is), Back enabled, Next not, not busy.
    void EndInFailure(int row = 0);
    // The finished download's signature check: passed, it takes its own
    // name (LocalFile); refused, it is removed, with the refusal's message
    // and the cross at row 5.
    bool AcceptDownload();
    // The Internet method's record line for a download whose signature
    // policy refused it: no upload was tried on the chosen AP.
    void RecordRefusedDownload(const std::string& packageName, const std::string& sha256,
                               const std::string& detail) const;
    void SaveDownloadedPackage();
    // Enters Ending: FormDestroy runs once, while the window is still whole.
    void EndRun();
    void ShowFinished();
    void KeepFocusOffChangingControls();
    int Method() const;

    Life m_life = Life::Starting;
    int m_run = 0;
    int m_ftpCallRun = 0;    // the run of the FTP call in progress
    tidewell::PackageDownload* m_download = nullptr;  // the download from the update server
    int m_runMethod = 0;     // the method the current run started with (page 1 may show another)
    std::function<void()> m_stopConfirmation;  // set while a confirmation waits
    // Held from Next on page 1 to the wizard's end.
    kavo::platform::PackageWorkLock m_packageWork;
};

extern TFormMain* FormMain;

// Takes the package-work lock for the wizard (when it does not hold it
// already), so that it, kavo-upgrade and the fleet window never work on a
// package at once. False, after saying so, when another holds it or it
// cannot be made.
bool HoldPackageWork(kavo::platform::PackageWorkLock& lock);
