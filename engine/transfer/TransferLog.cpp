#include "engine/transfer/TransferLog.h"

// Info messages are below the default threshold: off until enabled.
Q_LOGGING_CATEGORY(lcFlashpostStatus, "kavo.flashpost.status", QtWarningMsg)
Q_LOGGING_CATEGORY(lcFlashpostNet, "kavo.flashpost.net", QtWarningMsg)
