#pragma once

#include <QPixmap>
#include <array>
#include <cstddef>
#include <initializer_list>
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

    // Draws every image of the list at each of `sizes` (in that order), and the sort arrows,
    // ahead of the first list: from any thread once the application object exists. The first
    // list that draws an image takes them all instead of drawing its own.
    static void DrawAhead(std::initializer_list<int> sizes, qreal devicePixelRatio);
    // How many images drawn ahead no list has taken yet.
    static size_t WaitingDrawnAhead();

private:
    QPixmap Render(const char* file, int key, int size, qreal dpr) const;
    void TakeDrawnAhead() const;

    mutable std::map<std::tuple<int, int, int>, QPixmap> cache_;
};

}  // namespace kestrova
