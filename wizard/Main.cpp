// TFormMain: creation, showing and destruction of the main window, and the
// start-up checks and preparations.
#include "Main.h"

#include "Aplist.h"
#include "Application.h"
#include "MainPictures.h"
#include "MessageBox.h"
#include "SettingsKey.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>

#include <algorithm>

std::string AppDir;
bool Downloaded = false;
bool Busy = false;
std::string LocalFile;
std::string NewVersion;

TFormMain* FormMain = nullptr;

TFormMain::TFormMain(QWidget* parent) : QWidget(parent)
{
    // Each main window starts a fresh run of the wizard.
    AppDir.clear();
    LocalFile.clear();
    NewVersion.clear();
    tidewell::SetLeaving(false);
    BuildForm();
    BuildFtpClient();
    FormCreate();
}

TFormMain::~TFormMain()
{
    // A refused start ends at once: nothing of the run is undone. A window
    // that was closed has run its destruction steps already.
    if (m_created && !m_destroyed) {
        m_destroyed = true;
        FormDestroy();
    }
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
        m_refused = true;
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
    m_created = true;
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
    m_ending = true;
    tidewell::SetLeaving(true);
    if (m_created && !m_destroyed) {
        m_destroyed = true;
        FormDestroy();
    }
}

void TFormMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce && m_created) {
        m_shownOnce = true;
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
