// The AP search: runs the discovery program, reads the AP table it leaves
// in the shared settings key and lets the user choose an AP in `dialog`.
#pragma once

#include "apps/tidewell/ApTable.h"

#include <optional>
#include <string>

class QWidget;
class TFormAPList;

namespace tidewell {

inline constexpr const char* kCouldNotRunSearch = "Could not run search AP program";
inline constexpr const char* kOverflowWarning =
    "The found APs exceed the maximum number of the AP list table: %1.";
inline constexpr const char* kSearchPathTooLong =
    "The path of the search AP program is longer than 255 characters:\n%1";

// How long the search waits for the discovery program to end.
struct ApSearchTiming {
    int beaconryWaitMs = 4000;
};

// The path the search starts: `appDir` + "/Beaconry" when the program is
// there, else `appDir` + "/Update/Beaconry" (with the platform's separator
// and executable suffix). nullopt when it does not fit 255 characters.
std::optional<std::string> SearchProgramPath(const std::string& appDir);

// `owner` is the main window (owner of the message boxes), `appDir` the
// start-up directory. An error report in place of the AP table is shown,
// and then the dialog with an empty list, in manual mode. Gives true when the dialog ended with OK: IpAddress
// is then written and `curApVersion` holds the chosen AP's version key.
// The caller then starts the update procedure. A registry value of another
// type than a string throws kavo::RegistryError, for the standard report.
bool SearchAccessPoints(QWidget* owner, TFormAPList& dialog, const std::string& appDir,
                        std::string& curApVersion, const ApSearchTiming& timing = {});

}  // namespace tidewell
