// TFormMain: creation, showing and destruction of the main window, and the
// start-up checks and preparations.
#include "apps/tidewell/Main.h"

#include "apps/tidewell/Aplist.h"
#include "apps/tidewell/Application.h"
#include "apps/tidewell/MainPictures.h"
#include "platform/ui/MessageBox.h"
#include "common/SettingsKey.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>

#include <utility>

std::string AppDir;
bool Downloaded = false;
bool Busy = false;
std::string LocalFile;
std::string NewVersion;

TFormMain* FormMain = nullptr;

namespace {
// The main window that lives: whether the user is leaving is its state.
const TFormMain* g_window = nullptr;
}  // namespace

bool tidewell::Leaving() { return g_window && g_window->Ending(); }

TFormMain::TFormMain(QWidget* parent) : QWidget(parent)
{
    // Each main window starts a fresh run of the wizard.
    AppDir.clear();
    LocalFile.clear();
    NewVersion.clear();
    g_window = this;
    BuildForm();
    BuildFtpClient();
    FormCreate();
}

TFormMain::~TFormMain()
{
    // A refused start ends at once: nothing of the run is undone. A window
    // that was closed has run its destruction steps already.
    if (m_life == Life::Created || m_life == Life::Shown)
        FormDestroy();
    if (g_window == this)
        g_window = nullptr;
}

void TFormMain::FormCreate()
{
    namespace p = kavo::platform;
    AppDir = p::currentDirectory();

    p::OsVersion version = p::osVersion();
    OsKind = tidewell::ComputeOsKind(version);
    if (tidewell::OsRefused(OsKind, version)) {
        kavo::ui::MessageBox::show(this, tidewell::kRefuseOsText, QString(), kavo::ui::Icon::Warning,
                                   kavo::ui::Buttons::Ok);
        m_life = Life::Refused;
        return;
    }

    // The SNMP component files step is passed over on every platform, Windows
    // too: Beaconry does not use those components, and "regsvr32 /s" with a
    // bare DLL name would register whatever DLL of that name lies in the
    // current folder.

    Downloaded = false;
    Busy = false;
    cbMethod->setCurrentIndex(tidewell::MethodInternet);
    imgDot->setAnimate(true);
    m_life = Life::Created;
}

void TFormMain::FormShow()
{
    SelectLanguage();
}

void TFormMain::FormDestroy()
{
    DisconnectFromServer();
    kavo::settings::deleteRunValues();
}

// Closing the window ends the wizard: a running transfer is stopped first,
// then the destruction steps run while the window is still whole.
void TFormMain::closeEvent(QCloseEvent* event)
{
    if (bbtnStop->isEnabled())
        bbtnStopClick();
    EndRun();
    QWidget::closeEvent(event);
}

void TFormMain::EndRun()
{
    if (m_life == Life::Ending)
        return;
    // Ending first: events of the calls the destruction steps end are stale.
    const Life before = std::exchange(m_life, Life::Ending);
    if (before == Life::Created || before == Life::Shown)
        FormDestroy();
    // A wait for a helper program gives up: no further step follows it.
    kavo::platform::interruptProgramWaits();
}

void TFormMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_life == Life::Created) {
        m_life = Life::Shown;
        FormShow();
    }
}

void TFormMain::RestoreAndRaise()
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const char* cls = w->metaObject()->className();
        if ((qstrcmp(cls, "TFormAPList") == 0 || qstrcmp(cls, "TFormProxy") == 0) && w->isVisible()) {
            w->raise();
            w->activateWindow();
        }
    }
}
