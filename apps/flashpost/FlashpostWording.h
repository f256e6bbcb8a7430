// Flashpost's words for the transfer engine's statuses: each kind as the
// status line shows it, from FlashpostTexts.h.
#pragma once

#include "engine/transfer/Transfer.h"

#include <QString>

namespace flashpost {

// `code`: the AP's ERROR code for Refused ("Transfer failed: Error - %d").
QString StatusText(StatusKind kind, int code = 0);
QString StatusText(const Status& status);

}  // namespace flashpost
