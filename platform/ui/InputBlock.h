// While it lives, a window takes no input: its widgets get no key, mouse,
// wheel or touch events and no shortcuts, which are dropped, not kept for
// later. Everything else goes on: painting, the window's frame and system
// menu (the close box reaches the window as a close event), and the windows
// opened meanwhile (a message box) take input as usual. For a window that
// waits with its event loop running.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace kavo::ui {

class InputBlock : public QObject {
public:
    // `window` is a top-level widget; nullptr blocks nothing.
    explicit InputBlock(QWidget* window);
    ~InputBlock() override;

    // Whether `receiver` lies in the blocked window.
    bool blocks(QObject* receiver) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
};

}  // namespace kavo::ui
