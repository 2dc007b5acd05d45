#pragma once
// The overlay's lines for one window's figures, in the interface language, and the
// corner it goes in.
#include <QRect>
#include <QStringList>

#include "stats/windowstats.h"

namespace stats {

QStringList overlayLines(const WindowStats& s);

// The rectangle of `size` in a corner of `area`, `margin` in from its edges: the
// lower left, else the first of lower right, upper left, upper right that stays clear
// of `avoid`. Empty when every corner touches it or the area is too small.
QRect overlayCorner(QRect area, QSize size, QRect avoid, int margin);

}  // namespace stats
