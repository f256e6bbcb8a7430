#include "apps/tidewell/FlashInProgress.h"

#include "apps/tidewell/Application.h"
#include "platform/ui/MessageBox.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QSessionManager>
#include <QWidget>

#ifdef _WIN32
#include "common/Win32.h"
#endif

namespace tidewell {

FlashInProgress::FlashInProgress(QWidget* window) : m_window(window)
{
    if (!m_window)
        return;
    // The close box, Alt+F4, the task bar's Close and the application's quit
    // all come as a close event.
    m_window->installEventFilter(this);
#if QT_CONFIG(sessionmanager)
    // Log-off and shut-down: the session manager asks before the session ends.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, &FlashInProgress::commitDataRequested,
                Qt::DirectConnection);
#endif
#ifdef _WIN32
    // The reason Windows shows beside the wizard when a shut-down waits for it.
    const std::wstring reason = QString::fromLatin1(kFlashInProgressText).toStdWString();
    m_blockedShutdown = ShutdownBlockReasonCreate(reinterpret_cast<HWND>(m_window->winId()), reason.c_str()) != 0;
#endif
}

FlashInProgress::~FlashInProgress()
{
#ifdef _WIN32
    if (m_blockedShutdown && m_window)
        ShutdownBlockReasonDestroy(reinterpret_cast<HWND>(m_window->winId()));
#endif
    if (m_window)
        m_window->removeEventFilter(this);
}

bool FlashInProgress::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Close) {
        event->ignore();
        sayWhy();
        return true;
    }
    return false;
}

void FlashInProgress::commitDataRequested(QSessionManager& manager)
{
#if QT_CONFIG(sessionmanager) && defined(_WIN32)
    // No window while Windows asks: it shows the reason given above.
    manager.cancel();
#elif QT_CONFIG(sessionmanager)
    // A session manager that lets us speak hears why.
    const bool speak = manager.allowsInteraction();
    if (speak)
        sayWhy();
    manager.cancel();
    if (speak)
        manager.release();
#else
    (void)manager;
#endif
}

void FlashInProgress::sayWhy()
{
    // One box at a time: a second request while it shows only beeps.
    if (m_saying) {
        kavo::platform::beep(kavo::platform::Beep::Warning);
        return;
    }
    m_saying = true;
    // Not owned by the wizard's window, which is minimised meanwhile.
    kavo::ui::MessageBox::show(nullptr, QString::fromLatin1(kFlashInProgressText), ApplicationTitle(),
                               kavo::ui::Icon::Warning);
    m_saying = false;
}

}  // namespace tidewell
