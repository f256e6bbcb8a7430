// TFormMain: the navigation between the two pages, the procedure's start,
// the keys and the pointer. The window is built in MainForm.cpp.
#include "apps/tidewell/Main.h"

#include "apps/tidewell/Aplist.h"
#include "apps/tidewell/Application.h"
#include "apps/tidewell/BitBtn.h"
#include "apps/tidewell/Controls.h"
#include "platform/ui/FileDialog.h"
#include "apps/tidewell/LangIni.h"
#include "apps/tidewell/MainPictures.h"
#include "platform/ui/MessageBox.h"
#include "engine/ftp/NMFTP.h"
#include "common/SettingsKey.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

namespace {

using namespace tidewell;
namespace ui = kavo::ui;

}  // namespace


int TFormMain::Method() const { return cbMethod->currentIndex(); }

// ---- Navigation ----

// Qt hands the focus of a control that is hidden or disabled on to the
// next one in the tab order, which on these pages ends on Cancel: Enter
// would then cancel the wizard. As the window itself keeps the focus when
// its focused control goes away, the form takes it before a page switch
// (Cancel keeps it when the user put it there).
void TFormMain::KeepFocusOffChangingControls()
{
    QWidget* focused = focusWidget();
    if (focused && focused != this && focused != BitBtn3)
        setFocus(Qt::OtherFocusReason);
}

void TFormMain::ShowMethodPage()
{
    KeepFocusOffChangingControls();
    PageControl1->setCurrentWidget(TabSheet1);
    BitBtn1->setEnabled(false);
    BitBtn2->setEnabled(true);
    BitBtn2->show();
    BitBtn4->hide();
    Downloaded = false;
}

void TFormMain::BitBtn1Click()
{
    if (PageControl1->currentWidget() != TabSheet2)
        return;
    if (NMFTP1->Waiting()) {
        // A call of the run still waits for the server (Back stays enabled
        // after the first update directory was refused): it is stopped as
        // Stop does, and the run is given up.
        bbtnStopClick();
        ++m_run;
        NotBusy();
    }
    ShowMethodPage();
}

void TFormMain::BitBtn2Click()
{
    CurApVersion.assign(1, '0');  // "0" (this form keeps GCC 12 from a false -Wrestrict)
    ApVersionText.reset();
    if (PageControl1->currentWidget() != TabSheet1)
        return;
    // The package work is the wizard's from here to its end: while another
    // upgrade works on a package, the wizard stays on page 1.
    if (!HoldPackageWork(m_packageWork))
        return;
    if (Method() == MethodDownload) {
        StartProcedure();
        return;
    }
    if (kavo::platform::topLevelWindowExists(kMarlinTitle)) {
        ui::MessageBox::show(this, QString::fromLatin1(kCloseMarlinText), QString(), ui::Icon::Error);
        return;
    }
    kavo::settings::deleteRunValues();
    SearchAccessPoints();
}

void TFormMain::SearchAccessPoints()
{
    if (RunApSearch())
        StartProcedure();
}

bool TFormMain::RunApSearch()
{
    Q_ASSERT(FormAPList);
    if (!FormAPList || !tidewell::SearchAccessPoints(this, *FormAPList, AppDir, CurApVersion))
        return false;
    ApVersionText = FormAPList->ChosenVersionText();
    return true;
}

void TFormMain::StartProcedure()
{
    ++m_run;
    m_runMethod = Method();
    ServerSignature.reset();
    KeepFocusOffChangingControls();
    PageControl1->setCurrentWidget(TabSheet2);
    BitBtn1->setEnabled(false);
    BitBtn2->setEnabled(false);
    BitBtn2->show();
    BitBtn4->hide();

    for (int row = 1; row <= 5; ++row)
        TickImage(row)->hide();
    MarkerToStart();
    imgDot->show();
    imgErr->hide();
    labProgress->clear();
    ProgressBar1->setValue(0);
    ListViewRemote->clear();

    const int method = m_runMethod;
    if (method != MethodDisk) {
        labT1_1->show();
        labT2_1->show();
        labT3->show();
        labT4->show();
        labT1_2->hide();
        labT2_2->hide();
        labT5_1->setVisible(method == MethodInternet);
        labT5_2->setVisible(method != MethodInternet);
        MarkerToRow(1);
        GroupBox1->show();
        ConnectToUpdateServer();
        return;
    }

    // Update from the disk.
    for (QLabel* l : {labT1_1, labT2_1, labT3, labT4, labT5_1, labT5_2})
        l->hide();
    labT1_2->show();
    labT2_2->show();
    GroupBox1->hide();

    OpenDialog1->Title = QString::fromLatin1(kOpenDialogTitle);
    QString chosen = ui::FileDialog::getOpenFileName(this, OpenDialog1->Title, QString(),
                                                     QtFileFilter(QString::fromLatin1(kZipFilter)));
    if (chosen.isEmpty()) {
        ShowMethodPage();
        return;
    }
    // The path as the rest of the wizard takes paths: native separators,
    // UTF-8.
    const std::string path = QDir::toNativeSeparators(chosen).toUtf8().toStdString();
    const std::string name = FileNamePart(path);
    if (name.find('a') == std::string::npos) {
        CrossAtRow(1);
        BitBtn1->setEnabled(true);
        ui::MessageBox::show(this, QString::fromLatin1(kInvalidUpdateFileText), QString(), ui::Icon::Error);
        return;
    }
    TickRow(1);
    MarkerToRow(2);
    NewVersion = VersionText(name);
    if (CompareVersionText(NewVersion, CurApVersion) > 0) {
        InstallPackage(path);
        return;
    }
    if (ui::MessageBox::question(this, QString::fromLatin1(kContinueUpdateText),
                                 QString::fromLatin1(kInformationCaption), ui::Icon::Information,
                                 ui::Buttons::YesNo) == ui::Answer::Yes) {
        InstallPackage(path);
        return;
    }
    imgDot->hide();
    TickRow(2);
    DisconnectFromServer();
    ShowFinished();
}

void TFormMain::ShowFinished()
{
    BitBtn1->setEnabled(true);
    BitBtn2->hide();
    BitBtn4->show();
    BitBtn4->setFocus();
}

void TFormMain::BitBtn3Click()
{
    if (bbtnStop->isEnabled()) {
        // A transfer is running: stop it, then close. The call that was
        // transferring returns into an ended run and goes no further.
        bbtnStopClick();
        close();
        return;
    }
    ShowMethodPage();
    close();
    QCoreApplication::quit();
}

// ---- Keys and pointer ----

void TFormMain::keyPressEvent(QKeyEvent* event)
{
    auto usable = [](QPushButton* b) { return b && b->isVisible() && b->isEnabled(); };
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A focused button takes Enter; otherwise the default button, Finish.
        if (auto* focused = qobject_cast<QPushButton*>(focusWidget()); usable(focused)) {
            focused->click();
            return;
        }
        if (usable(BitBtn4)) {
            BitBtn4->click();
            return;
        }
        break;
    case Qt::Key_Escape:
        if (usable(BitBtn3)) {
            BitBtn3->click();
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseMove) {
        if (watched == BitBtn3)
            BitBtn3MouseMove();
        else if (watched == TabSheet2)
            TabSheet2MouseMove();
    }
    return QWidget::eventFilter(watched, event);
}

void TFormMain::SetPointer(Pointer pointer)
{
    if (pointer == Pointer::Default) {
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
        return;
    }
    Qt::CursorShape shape = pointer == Pointer::Arrow ? Qt::ArrowCursor : Qt::WaitCursor;
    if (QGuiApplication::overrideCursor())
        QGuiApplication::changeOverrideCursor(shape);
    else
        QGuiApplication::setOverrideCursor(shape);
}

void TFormMain::BitBtn3MouseMove() { SetPointer(Pointer::Arrow); }

void TFormMain::TabSheet2MouseMove()
{
    if (Busy)
        SetPointer(Pointer::HourGlass);
}
