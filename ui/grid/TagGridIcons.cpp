#include "ui/grid/TagGridIcons.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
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

QSvgRenderer& CTagGridIcons::Loaded(std::unique_ptr<QSvgRenderer>& renderer, const char* file) {
    if (!renderer) renderer = std::make_unique<QSvgRenderer>(IconPath(file));
    return *renderer;
}

QPixmap CTagGridIcons::Render(QSvgRenderer& renderer, int key, int size, qreal dpr) const {
    const int dprKey = qRound(dpr * 100);
    auto cacheKey = std::make_tuple(key, size, dprKey);
    auto it = cache_.find(cacheKey);
    if (it != cache_.end()) return it->second;

    const int pixels = qMax(1, qRound(size * dpr));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (renderer.isValid()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(dpr);
    cache_.emplace(cacheKey, pixmap);
    return pixmap;
}

QPixmap CTagGridIcons::Image(int index, int size, qreal dpr) const {
    if (index < 0 || index >= static_cast<int>(images_.size()) || size <= 0) return {};
    const auto at = static_cast<size_t>(index);
    return Render(Loaded(images_[at], kImageFiles[at]), index, size, dpr);
}

QPixmap CTagGridIcons::SortArrow(int index, qreal dpr) const {
    if (index < 0 || index >= static_cast<int>(arrows_.size())) return {};
    const auto at = static_cast<size_t>(index);
    return Render(Loaded(arrows_[at], kArrowFiles[at]), kArrowKeyBase + index, kSortArrowSize, dpr);
}

}  // namespace kestrova
