#pragma once

#include <QIcon>
#include <QString>

namespace kestrova {

// Resource path of one of the program's SVG files, e.g. IconPath("speaker.svg").
QString IconPath(const char* fileName);

// The program's own icon (window and desktop entry).
QIcon ProgramIcon();

}  // namespace kestrova
