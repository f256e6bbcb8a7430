// The wizard's icon for its windows, drawn from the same shapes as the
// desktop icon (kavo-tidewell.svg), so no image plugin is needed.
#pragma once

#include <QIcon>

class QPainter;

namespace tidewell {

// The desktop entry's name without ".desktop": window systems match the
// running wizard to its entry (and its icon) by it.
inline constexpr const char* kDesktopFileName = "kavo-tidewell";

QIcon AppIcon();

// The icon's ground and access point (a box with two antennas), on a
// painter scaled to 64 units: the wizard's icon adds the upgrade arrow,
// Beaconry's the waves of the search.
void DrawAccessPoint(QPainter& p);

}  // namespace tidewell
