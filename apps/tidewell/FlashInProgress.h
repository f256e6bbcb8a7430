// While Flashpost writes the firmware and the wizard waits for it, the
// wizard's window refuses to close and the session to end, and says why: an
// upgrade cut off halfway can damage the AP.
#pragma once

#include <QObject>
#include <QPointer>

class QSessionManager;
class QWidget;

namespace tidewell {

inline constexpr const char* kFlashInProgressText =
    "The firmware upgrade is in progress. Tidewell cannot close until the firmware update program has ended: an "
    "interrupted upgrade can damage the AP.";

class FlashInProgress : public QObject {
public:
    // `window` is the wizard's main window.
    explicit FlashInProgress(QWidget* window);
    ~FlashInProgress() override;
    FlashInProgress(const FlashInProgress&) = delete;
    FlashInProgress& operator=(const FlashInProgress&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void commitDataRequested(QSessionManager& manager);
    void sayWhy();

    QPointer<QWidget> m_window;
    bool m_saying = false;
    bool m_blockedShutdown = false;
};

}  // namespace tidewell
