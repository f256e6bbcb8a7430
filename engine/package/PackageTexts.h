// The wizard's messages that the package work (download, unpacking, list
// check, signature) hands to the wizard with its refusals, byte for byte as
// the wizard shows them. Other front ends word a refusal from its Problem
// (PackageWork.h) instead. The wizard's other texts are its own
// (apps/tidewell/TidewellTexts.h).
#pragma once

namespace tidewell {

inline constexpr const char* kConnectFailedText =
    "\n\nAn error occurred while trying to connect to a Tidewell server. Please check your Internet connection.";
inline constexpr const char* kListFailedText =
    "An error occurred while trying to get a list of files and directories from the remote host.";
inline constexpr const char* kMostRecentText = "You already have the most recent files.\n\nExit Tidewell Program?";

// The caption of an information message dialog.
inline constexpr const char* kInformationCaption = "Information";

// Package installation.
inline constexpr const char* kExtractErrorText = "Error in Extract; Fatal DLL Exception in Main";

// The firmware list check and the refusals of a package.
inline constexpr const char* kCannotOpenListText = "Error: cannot open firmware file firmware.txt";
inline constexpr const char* kCannotOpenListCaption = "Error";
inline constexpr const char* kErrorInFileFormat = "Error in file %s";
inline constexpr const char* kCannotContinueCaption = "Cannot Continue";
// The line under "Error in file %s" when a package's signature refused it:
// the key of its translation in a language file's messages, and its English
// text.
struct MessageText {
    const char* key;
    const char* english;
};
inline constexpr MessageText kSignatureBadText = {"SignatureBad", "The package's signature does not match it."};
inline constexpr MessageText kSignatureMissingText = {
    "SignatureMissing", "This PC accepts only packages signed with a trusted key; this one is not."};

}  // namespace tidewell
