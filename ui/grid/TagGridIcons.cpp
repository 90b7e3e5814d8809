#include "ui/grid/TagGridIcons.h"

#include <QFile>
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

constexpr int kArrowKeyBase = 100;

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

QPixmap CTagGridIcons::Render(const char* file, int key, int size, qreal dpr) const {
    auto cacheKey = std::make_tuple(key, size, qRound(dpr * 100));
    auto it = cache_.find(cacheKey);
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
