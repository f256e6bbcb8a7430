// The wizard's icon for its windows, drawn from the same shapes as the
// desktop icon (kavo-tidewell.svg), so no image plugin is needed.
#pragma once

#include <QIcon>

namespace tidewell {

// The desktop entry's name without ".desktop": window systems match the
// running wizard to its entry (and its icon) by it.
inline constexpr const char* kDesktopFileName = "kavo-tidewell";

QIcon AppIcon();

}  // namespace tidewell
