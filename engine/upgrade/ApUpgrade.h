// One AP's upgrade: the firmware of a checked package uploaded to it (here,
// in-process, or by the uploader program, whose end the caller hands over),
// then the AP asked until it is back on the package's version, then one
// line in the record of upgrades. The wizard, kavo-upgrade and the fleet
// scheduler all upgrade an AP through this class; they only word what it
// reports.
#pragma once

#include "engine/transfer/TftpParams.h"
#include "engine/transfer/Transfer.h"
#include "engine/upgrade/Confirmation.h"
#include "engine/upgrade/Results.h"
#include "engine/upgrade/UpgradeRecord.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <optional>
#include <string>

namespace kavo::upgrade {

// What the engine knows of the package being installed: taken from its
// private copy, never from the original file again.
struct PackageFacts {
    std::string name;     // the package's file name
    std::string version;  // its version text
    std::string sha256;   // of the bytes checked (and uploaded)
    record::Signature signature = record::Signature::None;
    QByteArray image;     // the firmware image, for an upload in-process
};

// The AP to upgrade and what it answered before the upload.
struct ApTarget {
    std::string address;                // four decimal octets
    std::optional<std::string> before;  // its version text; nullopt when not known
    bool answeredBefore = false;        // it answered SNMP before the upload
};

struct UpgradeSettings {
    int confirmSeconds = tidewell::kDefaultConfirmSeconds;  // 0: no confirmation
    TftpParams tftp;                                        // the in-process upload's port and times
    int pollMs = tidewell::kConfirmPollMs;
    snmp::SysDescrGetOptions get;  // each confirmation get's port and time-out
    std::string recordFile;        // empty: the user's record
};

// How an upload that ran in another program (Flashpost) ended.
enum class UploadEnd {
    Completed,         // it reported a completed upload
    NotCompleted,      // it ended without one
    UploaderNotRun,    // it could not be started: nothing was sent
    UploaderWaitFailed,  // the wait for it failed: its outcome is unknown
};

// What became of the AP, with its data. `detail` is plain English for the
// record and the report; front ends word `result` and `cause` themselves.
struct ApOutcome {
    Result result = Result::NotStarted;
    Cause cause = Cause::None;
    std::optional<std::string> before;
    std::optional<std::string> after;  // the last version text it answered with since the upload
    double seconds = 0;                // from the upload's start to the result
    std::string detail;
    std::optional<flashpost::Outcome> transfer;  // an in-process upload's own outcome
    bool recorded = false;     // a record line was written
    std::string recordError;   // why a line that was due could not be written
};

// The record's line of an AP's outcome (also of a refused package: result
// Refused, nothing uploaded).
record::UpgradeEntry recordEntry(const PackageFacts& package, const std::string& address, const ApOutcome& outcome);

// The plain English detail of a result and its cause ("%s" parts filled from
// the outcome's data).
std::string describe(const ApOutcome& outcome);

class ApUpgrade : public QObject {
    Q_OBJECT
public:
    enum class Phase { Waiting, Uploading, Flashing, Confirming, Ended };

    ApUpgrade(PackageFacts package, ApTarget target, UpgradeSettings settings, QObject* parent = nullptr);
    ~ApUpgrade() override;

    // Uploads the package's image in-process, then confirms and records.
    // `finished` comes once, later (never from inside start).
    void start();
    // The upload runs in another program, started now: the attempt's
    // seconds count from here.
    void uploadStarted();
    // It ended as `end` at `ended` (a timer started then; the confirmation's
    // limit counts from it). Then confirms and records; `finished` comes
    // once, later.
    void uploadEnded(UploadEnd end, const QElapsedTimer& ended);
    // Ends the wait for the AP: unconfirmed, "wait stopped".
    void stopWaiting();

    Phase phase() const { return m_phase; }
    int percent() const { return m_percent; }
    // Whole seconds the confirmation has waited since the upload ended.
    int secondsWaited() const;
    // The limit of that wait.
    int confirmSeconds() const { return m_settings.confirmSeconds; }
    const ApTarget& target() const { return m_target; }
    const ApOutcome& outcome() const { return m_outcome; }

signals:
    void phaseChanged(kavo::upgrade::ApUpgrade::Phase phase);
    void progress(int percent);
    void finished(const kavo::upgrade::ApOutcome& outcome);

private:
    void setPhase(Phase phase);
    void confirm(const QElapsedTimer& ended);
    void end(Result result, Cause cause);

    PackageFacts m_package;
    ApTarget m_target;
    UpgradeSettings m_settings;
    Phase m_phase = Phase::Waiting;
    int m_percent = 0;
    QElapsedTimer m_since;  // the upload's start
    ApOutcome m_outcome;
    flashpost::Transfer* m_transfer = nullptr;
    std::unique_ptr<tidewell::Confirmation> m_confirmation;
    bool m_ended = false;
};

}  // namespace kavo::upgrade
