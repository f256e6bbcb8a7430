// One wait for a program with this thread's event loop running: the
// system's side (a notifier on the program's end) calls finish(); the time
// limit, interruptProgramWaits() and the application's end finish it too.
// Internal to the platform services.
#pragma once

#include "platform/Platform.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <optional>

namespace kavo::platform::detail {

class EventWait {
public:
    // timeoutMs negative: no limit.
    explicit EventWait(int timeoutMs);
    ~EventWait();
    EventWait(const EventWait&) = delete;
    EventWait& operator=(const EventWait&) = delete;

    // Ends the wait with `result`; the first call counts.
    void finish(WaitResult result);
    // Runs the loop until the wait is finished. A loop that ends for any
    // other reason (the application quitting) gives Interrupted.
    WaitResult run();

private:
    void armTimer();

    QEventLoop m_loop;
    QTimer m_timer;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    std::optional<WaitResult> m_result;
};

}  // namespace kavo::platform::detail
