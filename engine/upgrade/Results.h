// What became of one AP in an upgrade, in one table for every front end
// (the wizard, kavo-upgrade, the fleet window), the record of upgrades and
// the report: the result's name, why it came (the cause, which each front
// end words in its own language), the exit code it leads to and whether it
// counts towards the limit of failures.
//
//   result                                         exit  counts as a failure
//   confirmed, up-to-date, planned                   0    no
//   unconfirmed, the confirmation turned off          0    no
//   not-an-ap found by a search                      0    no
//   not-an-ap named by address                       1    no
//   not-found, not-started                           1    no
//   still-old, not-back, upload-failed               1    yes
//   unconfirmed, a confirmation wanted but not made  1    yes
//   refused (the package)                            3    -
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavo::upgrade {

enum class Result {
    Confirmed,     // back on the package's version
    UpToDate,      // already on (or above) the package's version: nothing sent
    Planned,       // a dry run would upgrade it
    Unconfirmed,   // uploaded, not confirmed (see the cause)
    NotAnAp,       // an agent that is no AP: nothing sent
    NotFound,      // did not answer: nothing sent
    NotStarted,    // the run stopped before its turn
    StillOld,      // back on another version
    NotBack,       // silent at the limit
    UploadFailed,  // the upload did not complete
    Refused,       // the package was refused: nothing sent
};

// Why an AP has its result.
enum class Cause {
    None,
    ConfirmationOff,   // Unconfirmed: the user chose not to wait (ConfirmSeconds "0")
    NotAsked,          // Unconfirmed: the AP did not answer SNMP before the upload
    WaitStopped,       // Unconfirmed: the wait for the AP was stopped
    UploaderWaitFailed,  // Unconfirmed: the wait for the uploader failed; its outcome is unknown
    UploaderNotRun,    // UploadFailed: the uploader program could not be started (nothing sent)
    UploadIncomplete,  // UploadFailed: the uploader ended without a completed upload
    UploadNotStarted,  // UploadFailed: the in-process upload could not start (nothing sent)
    Transfer,          // UploadFailed: the transfer's own outcome (see ApOutcome::transferDetail)
    Named,             // NotAnAp, NotFound: named by address, not found by a search
    CanaryFailed,      // NotStarted: a canary failed
    FailureLimit,      // NotStarted: the limit of failures was reached
    Stopped,           // NotStarted: the run was stopped
};

// The name the record, the report and the terminal use ("still-old").
const char* resultName(Result result);

struct Judgement {
    int exitCode = 0;
    bool failure = false;  // counts towards --max-failures; a stage with one fails
};
Judgement judge(Result result, Cause cause);

// A run's exit code from its APs: 3 when the package was refused; 1 when no
// AP was found at all or any AP's judgement says 1; else 0.
int runExitCode(const std::vector<std::pair<Result, Cause>>& results);

// Whether the package counts as installed on the AP (the wizard's tick and
// LastUpdateVersion): back on its version, or uploaded to an AP that was not
// to be asked (the confirmation off, or an AP that never answered SNMP).
bool installed(Result result, Cause cause);

}  // namespace kavo::upgrade
