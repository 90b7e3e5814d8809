/*
 * Turns SVG files into pixmaps and caches them by image, size and pixel ratio. A request checks
 * its index, looks in the object's own cache, then moves in whatever was drawn ahead, and renders
 * the file itself as the last resort. The drawn-ahead pool is one per process and guarded by a
 * mutex; the cache has no lock, so an object belongs on the GUI thread, where QPixmap is used.
 */
#include "ui/grid/TagGridIcons.h"

#include <QFile>
#include <QImage>
#include <mutex>
#include <tuple>

#include "res/icons/Icons.h"

namespace kestrova {

namespace {

// By image index. The pending animation alternates a silent tag (4) and a sending one (5).
constexpr std::array<const char*, 14> kImageFiles = {
    "speaker.svg",   "speaker-stop.svg", "tag-waves.svg",  "warning.svg",   "tag.svg",
    "tag-waves.svg", "signal-1.svg",     "signal-2.svg",   "signal-3.svg",  "signal-4.svg",
    "signal-5.svg",  "signal-none.svg",  "tag-motion.svg", "tag-armed.svg",
};
constexpr std::array<const char*, 2> kArrowFiles = {"sort-up.svg", "sort-down.svg"};

// Arrows share the cache with the list images, whose keys are 0 to 13; arrow 1 gets key 101.
constexpr int kArrowKeyBase = 100;

using CImageKey = std::tuple<int, int, int>;  // image or arrow key, size, device pixel ratio × 100

CImageKey KeyOf(int key, int size, qreal dpr) {
    // An integer key avoids comparing floating-point ratios: 1.25 becomes 125.
    return {key, size, qRound(dpr * 100)};
}

// Drawn ahead on another thread, until the first list takes them.
struct CDrawnAhead {
    std::mutex mutex;
    // QImage, unlike QPixmap, may be made off the GUI thread.
    std::map<CImageKey, QImage> images;
};

CDrawnAhead& DrawnAhead() {
    static CDrawnAhead drawn;
    return drawn;
}

}  // namespace

CTagGridIcons::CTagGridIcons() = default;
CTagGridIcons::~CTagGridIcons() = default;

bool CTagGridIcons::IsValid() const {
    // Read when first drawn: a start-up shows only a few of them.
    for (const char* file : kImageFiles) {
        if (!QFile::exists(IconPath(file))) return false;
    }
    for (const char* file : kArrowFiles) {
        if (!QFile::exists(IconPath(file))) return false;
    }
    return true;
}

void CTagGridIcons::DrawAhead(std::initializer_list<int> sizes, qreal dpr) {
    auto keep = [dpr](int key, const char* file, int size) {
        // Rendering happens before the lock is taken, so a list fetching the pool does not wait
        // for it.
        QImage image = RenderSvgImage(IconPath(file), size, size, dpr);
        image.setDevicePixelRatio(dpr);
        CDrawnAhead& drawn = DrawnAhead();
        std::lock_guard lock(drawn.mutex);
        drawn.images.insert_or_assign(KeyOf(key, size, dpr), std::move(image));
    };
    for (int size : sizes) {
        for (size_t i = 0; i < kImageFiles.size(); ++i)
            keep(static_cast<int>(i), kImageFiles[i], size);
        // SortArrow asks for this size alone. Sizes 16 and 32 thus leave 14 + 2 + 14 = 30 images.
        if (size == kSortArrowSize) {
            for (size_t i = 0; i < kArrowFiles.size(); ++i)
                keep(kArrowKeyBase + static_cast<int>(i), kArrowFiles[i], kSortArrowSize);
        }
    }
}

size_t CTagGridIcons::WaitingDrawnAhead() {
    CDrawnAhead& drawn = DrawnAhead();
    std::lock_guard lock(drawn.mutex);
    return drawn.images.size();
}

void CTagGridIcons::TakeDrawnAhead() const {
    std::map<CImageKey, QImage> images;
    {
        CDrawnAhead& drawn = DrawnAhead();
        std::lock_guard lock(drawn.mutex);
        // The swap empties the pool under the lock; the pixmap conversion then runs outside it.
        images.swap(drawn.images);
    }
    // emplace keeps a pixmap already cached under the same key.
    for (auto& [key, image] : images) cache_.emplace(key, QPixmap::fromImage(std::move(image)));
}

QPixmap CTagGridIcons::Render(const char* file, int key, int size, qreal dpr) const {
    const CImageKey cacheKey = KeyOf(key, size, dpr);
    auto it = cache_.find(cacheKey);
    if (it == cache_.end()) {
        // The pool may hold this very image, hence the second lookup.
        TakeDrawnAhead();
        it = cache_.find(cacheKey);
    }
    if (it != cache_.end()) return it->second;
    QPixmap pixmap = RenderSvg(IconPath(file), size, size, dpr);
    cache_.emplace(cacheKey, pixmap);
    return pixmap;
}

QPixmap CTagGridIcons::Image(int index, int size, qreal dpr) const {
    if (index < 0 || index >= static_cast<int>(kImageFiles.size()) || size <= 0) return {};
    return Render(kImageFiles[static_cast<size_t>(index)], index, size, dpr);
}

QPixmap CTagGridIcons::SortArrow(int index, qreal dpr) const {
    if (index < 0 || index >= static_cast<int>(kArrowFiles.size())) return {};
    return Render(kArrowFiles[static_cast<size_t>(index)], kArrowKeyBase + index, kSortArrowSize,
                  dpr);
}

}  // namespace kestrova
