#pragma once

#include <QPixmap>

namespace kestrova {

// The add-tag wizard's artwork, rendered from SVG at the asked size (device pixels follow dpr).
QPixmap WizardWatermark(qreal devicePixelRatio = 1.0);    // 164 x 314, exterior pages
QPixmap WizardHeaderImage(qreal devicePixelRatio = 1.0);  // 49 x 49, interior pages' header

inline constexpr int kFindingFrameCount = 5;  // 0-3 searching, 4 the stick is missing
inline constexpr int kFindingFrameSize = 48;
// Null for a frame outside 0-4.
QPixmap FindingFrame(int frame, qreal devicePixelRatio = 1.0);

}  // namespace kestrova
