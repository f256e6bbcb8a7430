// Flashpost's diagnostics, off unless QT_LOGGING_RULES turns them on:
//   kavo.flashpost.status  every status text shown
//   kavo.flashpost.net     the target and source addresses, each datagram
//                          sent or dropped, and a summary when it gives up
// The texts the user sees never depend on them.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcFlashpostStatus)
Q_DECLARE_LOGGING_CATEGORY(lcFlashpostNet)
