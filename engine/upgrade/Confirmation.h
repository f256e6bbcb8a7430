// Whether an upgraded AP came back on the new firmware: after the transfer
// has ended, the AP is asked for its sysDescr.0 every 2 s until its version
// key no longer sorts below the package's version text (the package would
// not be chosen for it again), up to a limit counted from the transfer's
// end. Without widgets: the wizard and kavo-upgrade drive it alike.
//
// An AP still answers for a while after the last acknowledgement, then
// restarts (silent), then answers again.
#pragma once

#include "engine/package/PackageTexts.h"
#include "engine/snmp/SysDescrGet.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>
#include <string>

namespace tidewell {

// The settings value (a string, HKLM before HKCU, decimal) that limits the
// wait in seconds; "0" turns the confirmation off.
inline constexpr const char* kConfirmSecondsValue = "ConfirmSeconds";
inline constexpr int kDefaultConfirmSeconds = 180;
inline constexpr int kConfirmPollMs = 2000;

// The wizard's texts for the results that are no confirmation; %s is the
// version text as the search cuts it.
inline constexpr const char* kStillOldText = "The access point still runs firmware version %s.";
inline constexpr const char* kNotBackText = "The access point has not answered since the upgrade. Check it before you use it.";
inline constexpr const char* kWaitingRestartText = "Waiting for the access point to restart... %d s";
// The same texts as the language files' messages name them.
inline constexpr MessageText kStillOldMessage = {"StillOld", kStillOldText};
inline constexpr MessageText kNotBackMessage = {"NotBack", kNotBackText};
inline constexpr MessageText kWaitingRestartMessage = {"WaitingRestart", kWaitingRestartText};
// The record's detail of an upgrade the AP was not asked about.
inline constexpr const char* kNotAskedDetail = "The access point did not answer SNMP before the upgrade.";

// The limit of the wait in seconds as the machine and the user set it: the
// first of HKLM and HKCU whose value is a decimal text of at most six
// digits; otherwise kDefaultConfirmSeconds.
int ConfiguredConfirmSeconds();

enum class Confirmed {
    Confirmed,    // back with a version the package would not be chosen for again
    StillOld,     // back (or still answering at the limit) with an older version
    NotBack,      // silent at the limit
    Unconfirmed,  // never answered SNMP before the upload: not asked
};

// The version key of a version text as the AP list makes it: dots removed.
std::string VersionKey(const std::string& versionText);
// Whether an AP on `versionText` is on (or above) `packageVersion`, by the
// comparison that chooses packages.
bool IsOnVersion(const std::string& versionText, const std::string& packageVersion);

// The rule over the answers, without sockets or clocks: each get's fate in
// turn, then the limit. Its result is set once it is decided.
class ConfirmationRule {
public:
    explicit ConfirmationRule(std::string packageVersion) : m_packageVersion(std::move(packageVersion)) {}

    // A get answered with the AP's version text (empty when not available).
    void answered(const std::string& versionText);
    // A get went unanswered.
    void silent();
    // The limit has passed.
    void timeUp();

    const std::optional<Confirmed>& result() const { return m_result; }
    // The version text of the last answer (nullopt: none since the upload).
    const std::optional<std::string>& lastVersion() const { return m_lastVersion; }

private:
    std::string m_packageVersion;
    std::optional<Confirmed> m_result;
    std::optional<std::string> m_lastVersion;
    bool m_wasSilent = false;
    bool m_silentNow = false;
};

struct ConfirmationOptions {
    int limitSeconds = kDefaultConfirmSeconds;  // from the transfer's end
    int pollMs = kConfirmPollMs;
    snmp::SysDescrGetOptions get;  // each get's port and time-out
};

// Asks one AP until the rule decides. `finished` comes once, later (never
// from inside start).
class Confirmation : public QObject {
    Q_OBJECT
public:
    explicit Confirmation(QObject* parent = nullptr);

    // `address` four decimal octets; `answeredBefore` whether the AP
    // answered SNMP before the upload; `transferEnded` started when the
    // transfer ended.
    void start(const std::string& address, const std::string& packageVersion, bool answeredBefore,
               const QElapsedTimer& transferEnded, const ConfirmationOptions& options = {});
    void abort();

    // Whole seconds since the transfer ended.
    int secondsWaited() const;
    std::optional<Confirmed> result() const { return m_rule ? m_rule->result() : std::nullopt; }
    // The last version text the AP answered with since the upload.
    std::optional<std::string> lastVersion() const { return m_rule ? m_rule->lastVersion() : std::nullopt; }

signals:
    // Each answer or silence, with the seconds waited.
    void waiting(int seconds);
    void finished(tidewell::Confirmed result);

private:
    void ask();
    void onGet(const snmp::SysDescrResult& result);
    void finish();

    std::string m_address;
    std::optional<ConfirmationRule> m_rule;
    ConfirmationOptions m_options;
    QElapsedTimer m_since;
    qint64 m_askedAt = 0;
    snmp::SysDescrGet m_get;
    QTimer m_next;
    bool m_done = false;
};

}  // namespace tidewell
