// The fleet scheduler: one package to many APs, each through ApUpgrade, at
// most `parallel` at once, the first `canary` APs first (the rest only when
// none of them failed), no new upload once `maxFailures` have failed or the
// run was stopped (the uploads under way finish: an interrupted flash can
// damage an AP). The APs left are not-started with the cause: a failed
// canary (also when its failure reached the limit), the limit, or the stop.
// kavo-upgrade and the fleet window run it; they only show what it reports.
#pragma once

#include "engine/upgrade/ApUpgrade.h"

#include <QObject>

#include <cstddef>
#include <vector>

namespace kavo::upgrade {

struct FleetOptions {
    int parallel = 4;     // uploads at once, at least 1
    int canary = 1;       // APs of the first stage; 0: none
    int maxFailures = 1;  // failures after which no new upload starts, at least 1
};

class Fleet : public QObject {
    Q_OBJECT
public:
    // `targets` in the order they are to be upgraded.
    Fleet(PackageFacts package, std::vector<ApTarget> targets, UpgradeSettings settings, FleetOptions options,
          QObject* parent = nullptr);
    ~Fleet() override;

    // Starts the run; `finished` comes once, later, when no upload runs and
    // none will start.
    void start();
    // No new upload starts; those under way finish. The APs left are
    // not-started, "the run was stopped".
    void stop();
    bool stopAsked() const { return m_stopAsked; }

    const std::vector<ApTarget>& targets() const { return m_targets; }
    // Each target's outcome (NotStarted until it has one).
    const std::vector<ApOutcome>& outcomes() const { return m_outcomes; }
    // The upgrade of target `i` while it runs, else nullptr.
    const ApUpgrade* running(std::size_t i) const { return i < m_running.size() ? m_running[i] : nullptr; }
    bool isFinished() const { return m_finished; }

signals:
    void apStarted(std::size_t index);
    void apPhase(std::size_t index, kavo::upgrade::ApUpgrade::Phase phase);
    void apProgress(std::size_t index, int percent);
    void apEnded(std::size_t index, const kavo::upgrade::ApOutcome& outcome);
    void finished();

private:
    void pump();
    // Whether the canary stage has ended and passed; sets the stop cause
    // when it failed.
    bool canaryPassed();
    void launch(std::size_t i);

    PackageFacts m_package;
    std::vector<ApTarget> m_targets;
    UpgradeSettings m_settings;
    FleetOptions m_options;
    std::vector<ApOutcome> m_outcomes;
    std::vector<ApUpgrade*> m_running;
    std::vector<bool> m_ended;
    std::size_t m_canary = 0;
    std::size_t m_next = 0;
    int m_active = 0;
    int m_failures = 0;
    Cause m_stopCause = Cause::None;
    bool m_stopAsked = false;
    bool m_started = false;
    bool m_finished = false;
};

}  // namespace kavo::upgrade
