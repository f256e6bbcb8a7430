/*
 * Blocks input to one window by installing an application-wide event filter for as long as the
 * object lives. Every event to any object passes through eventFilter. It drops input and shortcut
 * events whose receiver blocks() places inside the window.
 */
#include "platform/ui/InputBlock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace kavo::ui {

InputBlock::InputBlock(QWidget* window) : m_window(window)
{
    // A null window installs nothing, and without an application object there is nothing to
    // install on.
    if (m_window && QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

InputBlock::~InputBlock()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool InputBlock::blocks(QObject* receiver) const
{
    if (!m_window || !receiver)
        return false;
    // A child widget belongs to the window when its top-level window is the blocked one.
    if (receiver->isWidgetType())
        return static_cast<QWidget*>(receiver)->window() == m_window;
    // The window system's side of the widget window.
    return receiver->isWindowType() && static_cast<QWindow*>(receiver) == m_window->windowHandle();
}

bool InputBlock::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Taken as the widget's own key: no shortcut is looked for.
        if (blocks(watched)) {
            event->accept();
            return true;
        }
        return false;
    case QEvent::Shortcut:
        return blocks(watched);
    default:
        // Events that are not input events, such as paint or close, pass even to the blocked
        // window.
        return event->isInputEvent() && blocks(watched);
    }
}

}  // namespace kavo::ui
