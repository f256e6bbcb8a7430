// Every text the wizard's main window shows: messages, captions, dialog
// titles and the method list; with them the messages the engine's package
// work carries for the wizard (engine/package/PackageTexts.h). The dialogs
// (the AP list, the proxy settings) keep their own texts beside them.
#pragma once

#include "engine/package/PackageTexts.h"

namespace tidewell {

inline constexpr const char* kMainCaption = "KAVO WLAN Tidewell";

inline constexpr const char* kRefuseOsText =
    "Please run it only on Win98/Win ME/Win NT/Win 2000/Win XP, thank you!";
inline constexpr const char* kCloseMarlinText =
    "Please close KAVO Marlin program before running the Tidewell.";
inline constexpr const char* kInvalidUpdateFileText = "The update file is invalid.";
inline constexpr const char* kContinueUpdateText =
    "You already have the most recent files.\n\nContinue update?";
inline constexpr const char* kOpenDialogTitle = "Open Updating File";
inline constexpr const char* kZipFilter = "ZIP Files (*.ZIP)|*.zip;";
inline constexpr const char* kMethodItems[3] = {
    "Update Firmware from the Internet",
    "Update Firmware from the Disk",
    "Download Firmware from the Internet",
};

inline constexpr const char* kSaveDialogTitle = "Save Updating File";
inline constexpr const char* kSaveFailedText = "Save File Failed!";
inline constexpr const char* kDownloadedText = "Download Successfully!\n\nExit Tidewell Program?";
inline constexpr const char* kBytesOfText = " bytes of ";
inline constexpr const char* kReceivedText = " received";

// Package installation.
inline constexpr const char* kSetupFailedText = "Could not run the utility update program";
inline constexpr const char* kUploaderFailedText = "Could not run firmware update program";
// A program that was started but could not be waited for may still run.
inline constexpr const char* kSetupWaitFailedText = "Could not wait for the utility update program";
inline constexpr const char* kUploaderWaitFailedText = "Could not wait for the firmware update program";
// The download needs a temporary folder that only this user may write to
// (on Windows: one the system can give).
#ifdef _WIN32
inline constexpr const char* kNoTempFolderText =
    "There is no temporary folder to download the update file into: Windows could not give one. Check the TMP "
    "and TEMP variables of your environment.";
#else
inline constexpr const char* kNoTempFolderText =
    "There is no safe temporary folder to download the update file into. The temporary folder (TMPDIR, "
    "else /tmp) must be yours, or be shared with the sticky bit set.";
#endif
inline constexpr const char* kConsentText =
    "Now it will perform the firmware upgrade process. It is highly recommended that you close all "
    "applications. If an error occurs during the upgrade process, damage to the AP can occur. Continue update?";

}  // namespace tidewell
