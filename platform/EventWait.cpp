#include "platform/EventWait.h"

#include <algorithm>
#include <vector>

namespace kavo::platform {

namespace {
// The waits running on this thread, innermost last.
thread_local std::vector<detail::EventWait*> t_waits;
}  // namespace

void interruptProgramWaits()
{
    // finish() only asks each loop to end: the list is not changed here.
    for (detail::EventWait* wait : t_waits)
        wait->finish(WaitResult::Interrupted);
}

namespace detail {

EventWait::EventWait(int timeoutMs)
{
    if (timeoutMs >= 0)
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Never early: a coarse timer may fire before its time.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_loop, [this] { armTimer(); });
    t_waits.push_back(this);
}

EventWait::~EventWait()
{
    t_waits.erase(std::remove(t_waits.begin(), t_waits.end(), this), t_waits.end());
}

void EventWait::finish(WaitResult result)
{
    if (m_result)
        return;
    m_result = result;
    m_timer.stop();
    m_loop.exit();
}

void EventWait::armTimer()
{
    using namespace std::chrono;
    const auto now = steady_clock::now();
    const auto left = ceil<milliseconds>(*m_deadline - now);
    if (now >= *m_deadline)
        finish(WaitResult::TimedOut);
    else
        m_timer.start(static_cast<int>(std::min<milliseconds::rep>(left.count(), 1 << 30)));
}

WaitResult EventWait::run()
{
    if (!m_result && m_deadline)
        armTimer();
    // A wait finished before the loop runs needs no loop (an exit asked
    // before exec() would be lost).
    if (!m_result)
        m_loop.exec();
    if (!m_result)
        m_result = WaitResult::Interrupted;
    return *m_result;
}

}  // namespace detail
}  // namespace kavo::platform
