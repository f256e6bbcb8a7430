/*
 * Sets up the application's icon and desktop name, and catches exceptions at the single point
 * where every event is dispatched. A caught error goes through ShowReport, unless the user is
 * leaving, and the event counts as unhandled.
 */
#include "apps/tidewell/Application.h"

#include "apps/tidewell/AppIcon.h"
#include "platform/ui/MessageBox.h"

#include <QFileInfo>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // Every window of the wizard shows its icon; the desktop matches the
    // running wizard to its entry.
    setWindowIcon(tidewell::AppIcon());
    setDesktopFileName(QString::fromLatin1(tidewell::kDesktopFileName));
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        if (!tidewell::Leaving())
            tidewell::ShowException(error);
    } catch (...) {
        if (!tidewell::Leaving())
            tidewell::ShowUnknownException();
    }
    // Only reached after a caught error, so the event is reported to Qt as not handled.
    return false;
}

namespace tidewell {

namespace {
constexpr const char* kUnknownError = "An unknown error occurred";
}  // namespace

QString ApplicationTitle()
{
    // With no application object, the title is empty.
    QString file = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    return QFileInfo(file).completeBaseName();
}

QString ExceptionReportText(const QString& message)
{
    // "Disk full" becomes "Disk full.", while "Failed!" and "Done." stay as they are, because '!'
    // sorts below '.'.
    if (!message.isEmpty() && message.back() > QChar(u'.'))
        return message + u'.';
    return message;
}

void ShowReport(const QString& message, QWidget* owner)
{
    kavo::ui::MessageBox::show(owner ? owner : QApplication::activeWindow(), ExceptionReportText(message),
                               ApplicationTitle(), kavo::ui::Icon::Error, kavo::ui::Buttons::Ok);
}

void ShowException(const std::exception& error) { ShowReport(QString::fromLocal8Bit(error.what())); }

void ShowUnknownException() { ShowReport(QString::fromLatin1(kUnknownError)); }

}  // namespace tidewell
