/*
 * Supplies paths to the built-in icons and draws SVG files at device pixel size, with IconPath
 * registering the resources on its first call.
 */
#include "res/icons/Icons.h"

#include <QImage>
#include <QImageReader>
#include <mutex>

// Q_INIT_RESOURCE declares a function, so it must be used outside any namespace to link.
static void InitKestrovaIconResources() {
    Q_INIT_RESOURCE(kestrova_icons);
}

namespace kestrova {

QString IconPath(const char* fileName) {
    static std::once_flag once;
    std::call_once(once, InitKestrovaIconResources);
    return QStringLiteral(":/icons/") + QString::fromLatin1(fileName);
}

QIcon ProgramIcon() {
    return QIcon(IconPath("kestrova.svg"));
}

QImage RenderSvgImage(const QString& path, int width, int height, qreal dpr) {
    // 16 at a ratio of 1.25 becomes 20 pixels; at least 1 keeps the size valid.
    const QSize pixels(qMax(1, qRound(width * dpr)), qMax(1, qRound(height * dpr)));
    QImageReader reader(path, "svg");
    reader.setScaledSize(pixels);
    QImage image = reader.read();
    if (image.isNull()) {
        image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    return image;
}

QPixmap RenderSvg(const QString& path, int width, int height, qreal dpr) {
    QPixmap pixmap = QPixmap::fromImage(RenderSvgImage(path, width, height, dpr));
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

}  // namespace kestrova
