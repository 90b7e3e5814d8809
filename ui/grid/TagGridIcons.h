#pragma once

#include <QPixmap>
#include <array>
#include <map>
#include <tuple>

namespace kestrova {

// The 14 list images and the two header sort arrows, rendered from SVG at each size on first
// use so they stay sharp at 16, 24 and 32 pixels and at any device pixel ratio.
class CTagGridIcons final {
public:
    CTagGridIcons();
    ~CTagGridIcons();
    CTagGridIcons(const CTagGridIcons&) = delete;
    CTagGridIcons& operator=(const CTagGridIcons&) = delete;

    // False when any artwork is missing.
    bool IsValid() const;

    // Null pixmap for an index outside the strip.
    QPixmap Image(int index, int size, qreal devicePixelRatio = 1.0) const;
    // Header strip: image 0 is the up arrow, image 1 the down arrow; 16 pixels.
    QPixmap SortArrow(int index, qreal devicePixelRatio = 1.0) const;

    static constexpr int kSortArrowSize = 16;

private:
    QPixmap Render(const char* file, int key, int size, qreal dpr) const;

    mutable std::map<std::tuple<int, int, int>, QPixmap> cache_;
};

}  // namespace kestrova
