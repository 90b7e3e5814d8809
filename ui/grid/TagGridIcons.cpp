#include "ui/grid/TagGridIcons.h"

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

CTagGridIcons::CTagGridIcons() {
    for (size_t i = 0; i < kImageFiles.size(); ++i) {
        images_[i] = std::make_unique<QSvgRenderer>(IconPath(kImageFiles[i]));
    }
    for (size_t i = 0; i < kArrowFiles.size(); ++i) {
        arrows_[i] = std::make_unique<QSvgRenderer>(IconPath(kArrowFiles[i]));
    }
}

CTagGridIcons::~CTagGridIcons() = default;

bool CTagGridIcons::IsValid() const {
    for (const auto& r : images_) {
        if (!r->isValid()) return false;
    }
    for (const auto& r : arrows_) {
        if (!r->isValid()) return false;
    }
    return true;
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
    return Render(*images_[static_cast<size_t>(index)], index, size, dpr);
}

QPixmap CTagGridIcons::SortArrow(int index, qreal dpr) const {
    if (index < 0 || index >= static_cast<int>(arrows_.size())) return {};
    return Render(*arrows_[static_cast<size_t>(index)], kArrowKeyBase + index, kSortArrowSize, dpr);
}

}  // namespace kestrova
