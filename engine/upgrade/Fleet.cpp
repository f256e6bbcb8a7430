/*
 * Schedules one package over many APs. pump() launches ApUpgrades in target order up to the
 * parallel limit, and holds the targets after the canary stage until canaryPassed() sees every
 * canary ended without failure. Each finished upgrade stores its outcome, counts its failure and
 * calls pump() again. Once a stop, a failed canary or the failure limit sets m_stopCause, no new
 * upload starts. When nothing runs and nothing will start, pump() marks the rest NotStarted with
 * that cause and emits finished once.
 */
#include "engine/upgrade/Fleet.h"

#include <QTimer>

#include <algorithm>

namespace kavo::upgrade {

Fleet::Fleet(PackageFacts package, std::vector<ApTarget> targets, UpgradeSettings settings, FleetOptions options,
             QObject* parent)
    : QObject(parent), m_package(std::move(package)), m_targets(std::move(targets)), m_settings(std::move(settings)),
      m_options(options)
{
    // Values below 1 are raised to 1, and the canary count is clamped to the number of targets:
    // canary 3 with 2 targets gives 2.
    m_options.parallel = std::max(1, m_options.parallel);
    m_options.maxFailures = std::max(1, m_options.maxFailures);
    m_outcomes.resize(m_targets.size());
    for (std::size_t i = 0; i < m_targets.size(); ++i)
        m_outcomes[i].before = m_targets[i].before;
    m_running.assign(m_targets.size(), nullptr);
    m_ended.assign(m_targets.size(), false);
    m_canary = std::min<std::size_t>(std::size_t(std::max(0, m_options.canary)), m_targets.size());
}

Fleet::~Fleet() = default;

void Fleet::start()
{
    // Only the first call counts; pump is posted so finished never comes from inside start().
    if (m_started)
        return;
    m_started = true;
    QTimer::singleShot(0, this, [this] { pump(); });
}

void Fleet::stop()
{
    if (m_stopAsked)
        return;
    m_stopAsked = true;
    // An earlier cause, such as a failed canary or the limit, is kept.
    if (m_stopCause == Cause::None)
        m_stopCause = Cause::Stopped;
    // Before start(), nothing is pumped here; start() then finds the stop cause and marks every
    // target not started.
    if (m_started)
        QTimer::singleShot(0, this, [this] { pump(); });
}

bool Fleet::canaryPassed()
{
    for (std::size_t k = 0; k < m_canary; ++k)
        if (!m_ended[k])
            return false;
    for (std::size_t k = 0; k < m_canary; ++k)
        if (judge(m_outcomes[k].result, m_outcomes[k].cause).failure) {
            if (m_stopCause == Cause::None)
                m_stopCause = Cause::CanaryFailed;
            return false;
        }
    return true;
}

void Fleet::pump()
{
    if (m_finished)
        return;
    while (m_stopCause == Cause::None && m_active < m_options.parallel && m_next < m_targets.size()) {
        // Example: with canary 1 and parallel 4, the first pump launches target 0 and stops here;
        // when it ends well, the next pump launches targets 1 to 4.
        if (m_next >= m_canary && !canaryPassed())
            break;
        launch(m_next++);
    }
    // Uploads still running, or targets still to start with no stop cause, mean a later pump
    // decides.
    if (m_active > 0 || (m_next < m_targets.size() && m_stopCause == Cause::None))
        return;
    // Nothing runs and nothing will start: the rest were not started.
    for (std::size_t k = m_next; k < m_targets.size(); ++k) {
        ApOutcome& o = m_outcomes[k];
        o.result = Result::NotStarted;
        o.cause = m_stopCause;
        o.detail = describe(o);
        emit apEnded(k, o);
    }
    m_next = m_targets.size();
    m_finished = true;
    emit finished();
}

void Fleet::launch(std::size_t i)
{
    ++m_active;
    auto* upgrade = new ApUpgrade(m_package, m_targets[i], m_settings, this);
    m_running[i] = upgrade;
    connect(upgrade, &ApUpgrade::phaseChanged, this, [this, i](ApUpgrade::Phase phase) { emit apPhase(i, phase); });
    connect(upgrade, &ApUpgrade::progress, this, [this, i](int percent) { emit apProgress(i, percent); });
    connect(upgrade, &ApUpgrade::finished, this, [this, i, upgrade](const ApOutcome& outcome) {
        m_outcomes[i] = outcome;
        m_ended[i] = true;
        m_running[i] = nullptr;
        // deleteLater, because this runs inside the upgrade's own signal.
        upgrade->deleteLater();
        --m_active;
        // A failed canary holds the rest back whatever the limit: that is
        // their cause, also when this failure reached the limit too.
        if (judge(outcome.result, outcome.cause).failure && ++m_failures >= m_options.maxFailures &&
            m_stopCause == Cause::None)
            m_stopCause = i < m_canary ? Cause::CanaryFailed : Cause::FailureLimit;
        // apEnded comes before the next pump, so receivers see this end before any new start.
        emit apEnded(i, outcome);
        pump();
    });
    emit apStarted(i);
    upgrade->start();
}

}  // namespace kavo::upgrade
