// Pictures of the transfer for a person to look at: the download, Stop
// and its report, the most-recent question and the save dialog. Runs only
// when KAVO_SCREENSHOT_DIR names a folder, on a real display:
//   QT_QPA_PLATFORM=xcb DISPLAY=:75 KAVO_SCREENSHOT_DIR=out KAVO_BIN_DIR=$PWD/bin
//     bin/wizard-screenshots --gtest_filter='TransferScreens*'
#include "tests/apps/tidewell/TransferFixture.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>

using namespace ftptest;
namespace tw = tidewell;
using kavo::ui::MessageBox;

namespace {

class TransferScreens : public TransferTest {
protected:
    void SetUp() override
    {
        dir = qEnvironmentVariable("KAVO_SCREENSHOT_DIR");
        if (dir.isEmpty() || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "KAVO_SCREENSHOT_DIR is not set or there is no display";
        TransferTest::SetUp();
    }
    void shoot(const QString& name)
    {
        QTest::qWait(300);
        QPixmap pm = QGuiApplication::primaryScreen()->grabWindow(0);
        EXPECT_TRUE(pm.save(dir + "/" + name + ".png")) << name.toStdString();
    }
    // The next modal dialog is really shown, pictured, then closed with
    // `button` (a message box's button) or rejected.
    void whenModal(const QString& name, QMessageBox::StandardButton button)
    {
        auto* poll = new QTimer(t.get());
        QObject::connect(poll, &QTimer::timeout, [this, poll, name, button] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            poll->stop();
            poll->deleteLater();
            shoot(name);
            if (auto* box = qobject_cast<QMessageBox*>(modal); box && button != QMessageBox::NoButton)
                box->button(button)->click();
            else if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        });
        poll->start(100);
    }
    QString dir;
};

TEST_F(TransferScreens, DownloadStopQuestionAndSaveDialog)
{
    ScriptedFtpServer server;
    server.listing = {"-rw-r--r-- 1 0 0 9 Jan 1 2002 a1400.zip"};
    server.files["/pub/KAVO/Wireless/AP/a1400.zip"] = std::string(8 << 20, 'd');
    server.paceBytes = 65536;
    server.paceMs = 20;
    MessageBox::setTestMode(false);

    // Page 2 during the download, then after Stop (with its report).
    TransferForm& f = make(server.port(), tw::MethodDownload);
    auto original = f.NMFTP1->OnPacketRecvd;
    f.NMFTP1->OnPacketRecvd = [&, original, n = 0](qint64 r, qint64 total) mutable {
        original(r, total);
        if (++n == 40)
            QTimer::singleShot(0, &f, [&] {
                shoot("transfer-downloading");
                whenModal("transfer-stopped-report", QMessageBox::Ok);
                QTest::mouseClick(f.bbtnStop, Qt::LeftButton);
            });
    };
    next();
    shoot("transfer-stopped");
    t.reset();

    // The most-recent question.
    server.paceBytes = 0;
    server.files["/pub/KAVO/Wireless/AP/a1400.zip"] = "package";
    make(server.port(), tw::MethodInternet, "1400");
    whenModal("transfer-most-recent", QMessageBox::No);
    next();
    t.reset();

    // The save dialog, then (with a name given) the last question.
    make(server.port(), tw::MethodDownload);
    whenModal("transfer-save-dialog", QMessageBox::NoButton);
    next();
    shoot("transfer-save-cancelled");
    MessageBox::setTestMode(true);
}

}  // namespace
