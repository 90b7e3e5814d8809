#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <memory>
#include <optional>
#include <vector>

#include "tags/TagMenu.h"

class QMenu;
class QWidget;

namespace kestrova {

class CTagGrid;

// The Qt menu for a tag's entries; each command action carries its id as data().
std::unique_ptr<QMenu> BuildQMenu(const std::vector<MenuEntry>& entries, QWidget* parent);

// The position with its x limited to the work area, so the whole menu stays inside it.
QPoint KeepMenuInside(QPoint pos, QSize menuSize, const QRect& workArea);

// Work area of the screen nearest to a global position.
QRect WorkAreaNear(QPoint globalPos);

// Shows the menu with its top-left corner at `globalPos` and returns the chosen command id,
// or 0 when the menu was dismissed.
int ExecTagMenu(const std::vector<MenuEntry>& entries, QPoint globalPos, QWidget* parent);

// Bottom-left corner of a cell in global coordinates, where a menu opened from the keyboard
// goes. None when the row is not on screen.
std::optional<QPoint> CellMenuAnchor(const CTagGrid& grid, int row, int displayColumn);

}  // namespace kestrova
