// `kavo-upgrade upgrade`: one package to many APs, each upload confirmed by
// the AP's own answer, with limits, a canary, a report and the record.
#pragma once

#include "engine/upgrade/Results.h"

#include <optional>
#include <string>
#include <vector>

namespace kavo::upgrade {

struct UpgradeOptions {
    std::string package;  // --package FILE
    bool server = false;  // --server
    bool all = false;
    std::vector<std::string> aps;  // --ap, four decimal octets each
    int parallel = 4;
    int canary = 1;
    int maxFailures = 1;
    std::optional<int> confirmSeconds;  // not given: the settings value, else 180
    std::string report;
    bool yes = false;
    bool force = false;
    bool help = false;
};

// Reads the options after "upgrade". nullopt, and why in `error`, for a
// usage error.
std::optional<UpgradeOptions> ParseUpgrade(const std::vector<std::string>& args, std::string* error);

// The wait for confirmation when --confirm-seconds is not given: the
// settings value ConfirmSeconds (machine before user; decimal), else 180.
int DefaultConfirmSeconds();

// What became of one AP: the engine's results (engine/upgrade/Results.h).
using ApResult = kavo::upgrade::Result;
const char* apResultName(ApResult result);
// A result that counts against --max-failures.
bool isFailure(ApResult result, kavo::upgrade::Cause cause = kavo::upgrade::Cause::None);

struct ApRun {
    std::string address;
    std::optional<std::string> before;  // the version text before; nullopt when unknown
    bool answeredBefore = false;        // answered SNMP before the upload
    std::optional<std::string> after;
    ApResult result = ApResult::NotStarted;
    kavo::upgrade::Cause cause = kavo::upgrade::Cause::None;
    double seconds = 0;
    std::string detail;
};

struct ReportHead {
    std::string package;  // file name
    std::string version;  // its version text
    std::string sha256;
    std::string signature;  // "counted", "none", "refused"
    std::string started;    // UTC, ISO 8601
};

// The --report JSON.
std::string FormatReport(const ReportHead& head, const std::vector<ApRun>& aps);
// The run's exit code by the results table (engine/upgrade/Results.h): 1
// also when there is no AP at all.
int ExitCodeFor(const std::vector<ApRun>& aps);

// The APs to work on, in address order: those below `packageVersion`;
// the others up to date (with --ap, upgraded anyway when `force`).
struct Target {
    std::string address;
    std::optional<std::string> version;  // nullopt: did not answer
};
std::vector<ApRun> SelectTargets(const std::vector<Target>& found, const std::string& packageVersion, bool force);

// What `upgrade` does, from reading the package to the exit code.
int RunUpgrade(const UpgradeOptions& options);

}  // namespace kavo::upgrade
