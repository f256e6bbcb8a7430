// Each status kind of the transfer engine in Flashpost's own text.
#include "apps/flashpost/FlashpostWording.h"

#include "apps/flashpost/FlashpostTexts.h"

namespace flashpost {

// Each kind maps to one fixed text from FlashpostTexts.h, with any blanks at its ends kept; `code`
// is read only for Refused.
QString StatusText(StatusKind kind, int code)
{
    switch (kind) {
    case StatusKind::InvalidPacket: return QString::fromLatin1(kInvalidPacketText);
    case StatusKind::ErrorState: return QString::fromLatin1(kErrorStateText);
    case StatusKind::InProgress: return QString::fromLatin1(kInProgressText);
    case StatusKind::Flashing: return QString::fromLatin1(kFlashingText);
    case StatusKind::TimedOut: return QString::fromLatin1(kTimedOutText);
    case StatusKind::BlockFailed: return QString::fromLatin1(kBlockFailedText);
    // The AP's code goes into kErrorFormat, so code 2 gives "Transfer failed: Error - 2".
    case StatusKind::Refused: return QString::asprintf(kErrorFormat, code);
    case StatusKind::Completed: return QString::fromLatin1(kCompletedText);
    }
    // A kind that matches no case gives an empty string.
    return {};
}

QString StatusText(const Status& status) { return StatusText(status.kind, status.code); }

}  // namespace flashpost
