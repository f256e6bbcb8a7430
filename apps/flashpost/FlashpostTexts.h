// Every text Flashpost shows: the captions, the status line's texts and the
// message box. The blanks at either end of some status texts are part of
// them.
#pragma once

namespace flashpost {

inline constexpr const char* kCaption = " Upgrade AP firmware message";
inline constexpr const char* kAboutItem = "&About Flashpost...";
inline constexpr const char* kAboutCaption = "About Flashpost";
inline constexpr const char* kVersionText = "Flashpost Version 1.3";

// The status line at start-up and for the two upload commands.
inline constexpr const char* kNoSocketText = "Unable to create a socket ...";
inline constexpr const char* kPleaseWaitText = " Please wait... ";
inline constexpr const char* kNoFilesText = "Error - No specify files to upgrade";
inline constexpr const char* kInvalidIpText = "Error - Invalid IP address";
inline constexpr const char* kSettingsInvalidIpText = "Invalid IP address!";
inline constexpr const char* kSettingsInvalidFileText = "Invalid filename";

// The status line during a transfer.
inline constexpr const char* kInvalidPacketText = "Invalid Packet";
inline constexpr const char* kInProgressText = "Transfer in progress";
inline constexpr const char* kFlashingText = "Flash Programming in progress ...  ";
inline constexpr const char* kErrorStateText = "error state";
inline constexpr const char* kErrorFormat = "Transfer failed: Error - %d";
inline constexpr const char* kTimedOutText = " Timed out... ";
inline constexpr const char* kBlockFailedText = "Transfer failed ... ";
inline constexpr const char* kCompletedText = "Transfer Completed";

// The line under the status: the AP the transfer writes to, and after a
// request that was never answered, what to check ("%s": the address).
inline constexpr const char* kApLineFormat = "Access point: %s";
inline constexpr const char* kCheckApFormat = "Check that the AP at %s is on and on this PC's network.";

// The one message box: the firmware file cannot be used. The program ends
// after it.
inline constexpr const char* kCannotOpenText = "Error: cannot open firmware file";
inline constexpr const char* kCannotOpenCaption = "Error";

}  // namespace flashpost
