// The user's record of upgrades: one JSON object a line, appended by every
// upgrade (from the wizard or from kavo-upgrade) and never rewritten. On
// POSIX $XDG_DATA_HOME/KAVO/upgrades.jsonl (~/.local/share when unset), on
// Windows %LOCALAPPDATA%\KAVO\upgrades.jsonl.
//
// A line holds, in this order: "time" (UTC, ISO 8601), "address", "before"
// (the version text before, or null), "package" (its file name), "sha256",
// "signature" ("counted", "none", "refused"), "after" (or null), "result"
// (the names of engine/upgrade/Results.h: "confirmed", "still-old",
// "not-back", "unconfirmed", "upload-failed", "refused"), "seconds" (one
// decimal) and "detail". A try that sent nothing to the AP writes no line,
// but a refused package does (result "refused").
//
// Writers at once lose no line: each line is written by one write to a
// file opened for appending only, under an exclusive lock of the file.
#pragma once

#include "engine/upgrade/Results.h"

#include <optional>
#include <string>

namespace kavo::record {

// The results are the engine's one table.
using Result = upgrade::Result;
enum class Signature { Counted, None, Refused };

using upgrade::resultName;
const char* signatureName(Signature signature);

struct UpgradeEntry {
    std::string time;  // empty: the time of writing
    std::string address;
    std::optional<std::string> before;
    std::string package;
    std::string sha256;
    Signature signature = Signature::None;
    std::optional<std::string> after;
    Result result = Result::Unconfirmed;
    double seconds = 0;
    std::string detail;
};

// The user's record file; empty when there is no folder for it (no home).
std::string recordFile();

// The user's KAVO data folder (the record's), with its trailing separator,
// made (0700) when missing; empty when there is none or it cannot be made.
std::string dataFolder();

// Now, in UTC: "2026-12-13T16:31:11Z".
std::string utcNow();

// The entry's line, with its line end. Texts that are not UTF-8 have each
// faulty byte replaced (U+FFFD), so that every line is JSON.
std::string formatLine(const UpgradeEntry& entry);

// Appends the entry's line to `file` (the user's record when empty), making
// the folder (0700) and the file (0600) when missing. A line that the file
// before it left unended starts on a line of its own. False, and why in
// `error`, when the line could not be written whole.
bool append(const UpgradeEntry& entry, std::string* error = nullptr, const std::string& file = {});

}  // namespace kavo::record
