#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

namespace kestrova {

// Resource path of one of the program's SVG files, e.g. IconPath("speaker.svg").
QString IconPath(const char* fileName);

// The program's own icon (window and desktop entry).
QIcon ProgramIcon();

// An SVG file drawn at width x height for the device pixel ratio `dpr`, transparent where it
// draws nothing; wholly transparent when it cannot be read. Read through Qt's image plugin, so
// the SVG library is loaded with the first drawing, not with the program.
QPixmap RenderSvg(const QString& path, int width, int height, qreal dpr);
// The same drawing as an image, which any thread may make once the application object exists.
QImage RenderSvgImage(const QString& path, int width, int height, qreal dpr);

}  // namespace kestrova
