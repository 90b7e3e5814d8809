/*
 * Turns a tag's menu entries into a Qt menu, shows it and reports the chosen command id.
 * ExecTagMenu runs the whole path: it builds the menu, finds the work area around the requested
 * point, shifts the menu sideways if needed and reads the id back from the chosen action.
 * CellMenuAnchor supplies the point for a menu opened on a cell. Nothing is kept between calls.
 */
#include "ui/grid/TagContextMenu.h"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <algorithm>
#include <climits>

#include "ui/grid/TagGrid.h"

namespace kestrova {

namespace {

void AddEntries(QMenu& menu, const std::vector<MenuEntry>& entries) {
    for (const MenuEntry& entry : entries) {
        switch (entry.kind) {
            case MenuEntry::Kind::Separator:
                menu.addSeparator();
                break;
            case MenuEntry::Kind::Submenu: {
                QMenu* sub = menu.addMenu(QString::fromStdString(entry.text));
                sub->setEnabled(entry.enabled);
                // Submenus nest to any depth through this recursion; `menu` owns `sub`, so
                // deleting the top menu frees them all.
                AddEntries(*sub, entry.submenu);
                break;
            }
            case MenuEntry::Kind::Item: {
                QAction* action = menu.addAction(QString::fromStdString(entry.text));
                action->setData(entry.id);
                action->setEnabled(entry.enabled);
                // Only checked entries become checkable, so the others show no empty check mark.
                if (entry.checked) {
                    action->setCheckable(true);
                    action->setChecked(true);
                }
                break;
            }
        }
    }
}

}  // namespace

std::unique_ptr<QMenu> BuildQMenu(const std::vector<MenuEntry>& entries, QWidget* parent) {
    auto menu = std::make_unique<QMenu>(parent);
    AddEntries(*menu, entries);
    return menu;
}

QPoint KeepMenuInside(QPoint pos, QSize menuSize, const QRect& workArea) {
    if (workArea.isEmpty()) return pos;
    // QRect::right() is the last pixel inside, hence the + 1: an area of 0 to 1919 and a 200-pixel
    // menu give 1720. For a menu wider than the area the outer max yields the left edge, which
    // also keeps clamp's lower bound from exceeding its upper one.
    const int maxX = std::max(workArea.left(), workArea.right() + 1 - menuSize.width());
    return {std::clamp(pos.x(), workArea.left(), maxX), pos.y()};
}

QRect WorkAreaNear(QPoint globalPos) {
    QScreen* best = QGuiApplication::screenAt(globalPos);
    if (!best) {
        long long bestDistance = LLONG_MAX;
        for (QScreen* screen : QGuiApplication::screens()) {
            const QRect g = screen->geometry();
            // Zero while the point lies within the screen's horizontal span, otherwise the
            // distance to the nearer edge.
            const long long dx = std::max({g.left() - globalPos.x(), 0, globalPos.x() - g.right()});
            const long long dy = std::max({g.top() - globalPos.y(), 0, globalPos.y() - g.bottom()});
            const long long distance = dx * dx + dy * dy;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = screen;
            }
        }
    }
    return best ? best->availableGeometry() : QRect();
}

int ExecTagMenu(const std::vector<MenuEntry>& entries, QPoint globalPos, QWidget* parent) {
    std::unique_ptr<QMenu> menu = BuildQMenu(entries, parent);
    const QPoint pos = KeepMenuInside(globalPos, menu->sizeHint(), WorkAreaNear(globalPos));
    QAction* chosen = menu->exec(pos);
    return chosen ? chosen->data().toInt() : 0;
}

std::optional<QPoint> CellMenuAnchor(const CTagGrid& grid, int row, int displayColumn) {
    const std::optional<QRect> cell = grid.GetCellRect(row, displayColumn);
    if (!cell) return std::nullopt;
    // bottomLeft() is still inside the cell, so one pixel more puts the menu just below it.
    return grid.mapToGlobal(cell->bottomLeft() + QPoint(0, 1));
}

}  // namespace kestrova
