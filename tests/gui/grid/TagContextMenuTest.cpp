// The Qt form of a tag's context menu: items, order, separators, greyed and checked items, the
// chosen id and where the menu goes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <memory>

#include "tags/TagMenu.h"
#include "tests/gui/grid/GridTestSupport.h"
#include "ui/grid/TagContextMenu.h"
#include "ui/grid/TagGrid.h"

namespace kestrova {
namespace {

using test::CClockScope;
using test::MakeTag;

// One line per entry: "-" separator, "~" greyed, "*" checked, submenu entries indented.
std::vector<std::string> Describe(const QMenu& menu, const std::string& indent = "") {
    // The recursion puts a submenu's entries right after its own line, two spaces deeper, so one
    // flat list checks both nesting and order. Texts keep their "&" mnemonics.
    std::vector<std::string> lines;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            lines.push_back(indent + "-");
            continue;
        }
        std::string line = indent;
        if (!action->isEnabled()) line += "~";
        if (action->isChecked()) line += "*";
        line += action->text().toStdString();
        // An entry that opens a submenu gets no id. On other entries a missing id would show as "
        // =0", because an empty QVariant converts to 0.
        if (!action->menu()) line += " =" + std::to_string(action->data().toInt());
        lines.push_back(line);
        if (action->menu()) {
            for (auto& sub : Describe(*action->menu(), indent + "  ")) lines.push_back(sub);
        }
    }
    return lines;
}

// The leading two spaces are the indent Describe gives a submenu. The "*" sits on 115 because the
// tests that use this list pass 115 to BuildTagMenu.
const std::vector<std::string> kBeepItems = {
    "  For &5 seconds =105",  "  For 1&0 seconds =110", "  *For &15 seconds =115",
    "  For &20 seconds =120", "  For &30 seconds =130", "  Until &Stop Command =12",
};

// The head of the menu and the three lines after the beep choices are common to the menus compared
// here. The beep lines must come already indented, and `mid` holds what depends on the clicked
// column.
std::vector<std::string> Expected(std::vector<std::string> beep, std::vector<std::string> mid,
                                  std::vector<std::string> tail) {
    std::vector<std::string> lines = {"&Beep ..."};
    lines.insert(lines.end(), beep.begin(), beep.end());
    lines.insert(lines.end(), {"&Stop Beep =13", "Stop All Beeps =16", "-"});
    lines.insert(lines.end(), mid.begin(), mid.end());
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
}

// On this column `mid` is empty: renaming and editing the comment are not offered. A plain beeper
// also gets no "Until Moved" and no "Reset".
TEST(TagContextMenuTest, PlainTagOnTheSignalColumn) {
    CTagInfo tag = MakeTag(3, "Keys", 0);
    auto menu = BuildQMenu(BuildTagMenu(tag, kColSignal, 115), nullptr);
    EXPECT_EQ(Describe(*menu),
              Expected(kBeepItems, {},
                       {"&Arm Motion Sensor =4", "A&rm All Motion Sensors =14", "-",
                        "&Disarm Motion Sensor =5", "D&isarm All Motion Sensors =15", "-",
                        "&Motion Sensor Tag Options ... =6", "-", "Basic Tag &Options ... =8", "-",
                        "Use Old &Wireless Configuration =201", "&Unassociate =1"}));
}

// Each state set here changes one part of the menu. The armed type adds "Until Moved", `fired`
// adds "Reset", a tag that is not alive has its own arm and disarm entries greyed while the "All"
// ones stay enabled, and `Migrating` turns "Use Old" into "Use New". The name column fills `mid`.
TEST(TagContextMenuTest, FiredMotionTagOnTheNameColumnThatIsNotAlive) {
    CTagInfo tag = MakeTag(3, "Door", 0);
    tag.tagType = kTagTypeMotionArmed;
    tag.fired = true;
    tag.Alive = false;
    tag.Migrating = true;
    // 17 is the id of "Until Moved", so the check mark belongs there even though 115 is passed in
    // below.
    tag.BDD = 17;
    std::vector<std::string> beep = {"  *Until &Moved =17", "  -"};
    for (std::string line : kBeepItems) {
        // Index 2 is the first character after the indent. Erasing the "*" turns "  *For &15
        // seconds" into "  For &15 seconds", leaving "Until Moved" as the single checked entry.
        if (line[2] == '*') line.erase(2, 1);
        beep.push_back(line);
    }
    auto menu = BuildQMenu(BuildTagMenu(tag, kColName, 115), nullptr);
    EXPECT_EQ(Describe(*menu),
              Expected(beep, {"Change &Name =2", "Edit &Comment =3", "-"},
                       {"~&Arm Motion Sensor =4", "A&rm All Motion Sensors =14", "-",
                        "~&Disarm Motion Sensor =5", "D&isarm All Motion Sensors =15", "-",
                        "&Motion Sensor Tag Options ... =6", "-", "&Reset =7",
                        "Basic Tag &Options ... =8", "-", "Use New &Wireless Configuration =201",
                        "&Unassociate =1"}));
}

TEST(TagContextMenuTest, ExecReturnsTheChosenIdOrZero) {
    CTagInfo tag = MakeTag(3, "Keys", 0);
    // Built for the comment column because "Edit Comment", chosen below, is missing from the
    // signal column's menu.
    const auto entries = BuildTagMenu(tag, kColComment, 110);
    auto choose = [&](const QString& text) {
        // Picks the item once the menu is up; the menu runs its own event loop meanwhile.
        QTimer::singleShot(0, [text] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* action : menu->actions()) {
                if (action->text() == text) {
                    // Return triggers the active item, so the action has to be made active before
                    // the key is sent.
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            }
            // Without a match the menu must still be closed, or ExecTagMenu would keep waiting in
            // its event loop and the test would hang.
            menu->close();
        });
        return ExecTagMenu(entries, QPoint(10, 10), nullptr);
    };
    EXPECT_EQ(choose(QStringLiteral("Edit &Comment")), 3);
    EXPECT_EQ(choose(QStringLiteral("&Unassociate")), 1);
    EXPECT_EQ(choose(QStringLiteral("nothing of that name")), 0);
}

// A menu that fits stays where it was asked for. At x 950 a width of 200 would end at 1150, so it
// moves to 1000 - 200 = 800. One wider than the area starts at the left edge, 0, and an empty area
// changes nothing.
TEST(TagContextMenuTest, MenuStaysInsideTheWorkArea) {
    const QRect work(0, 0, 1000, 800);
    const QSize menu(200, 300);
    EXPECT_EQ(KeepMenuInside({100, 50}, menu, work), QPoint(100, 50));
    EXPECT_EQ(KeepMenuInside({950, 50}, menu, work), QPoint(800, 50));
    EXPECT_EQ(KeepMenuInside({-40, 50}, menu, work), QPoint(0, 50));
    EXPECT_EQ(KeepMenuInside({500, 50}, QSize(2000, 10), work), QPoint(0, 50));
    EXPECT_EQ(KeepMenuInside({-40, 50}, menu, QRect()), QPoint(-40, 50));
    // A point far off every screen must still yield an area to place the menu in.
    EXPECT_FALSE(WorkAreaNear({-5000, -5000}).isEmpty());
}

TEST(TagContextMenuTest, KeyboardMenuGoesBelowTheCell) {
    CClockScope clock;
    CTagGrid grid;
    grid.Table().Append(MakeTag(0, "a", clock.clock.fileTime));
    grid.Table().Append(MakeTag(1, "b", clock.clock.fileTime));
    grid.resize(800, 300);
    ASSERT_TRUE(grid.Initialise());
    const auto anchor = CellMenuAnchor(grid, 1, kColSignal);
    ASSERT_TRUE(anchor.has_value());
    const QRect cell = *grid.GetCellRect(1, kColSignal);
    // Top plus height is the first pixel row under the cell; QRect::bottom() would be one less and
    // overlap it.
    EXPECT_EQ(*anchor, grid.mapToGlobal(QPoint(cell.left(), cell.top() + cell.height())));
    // The table has rows 0 and 1, so row 7 has no cell and therefore no anchor.
    EXPECT_FALSE(CellMenuAnchor(grid, 7, kColSignal).has_value());
}

}  // namespace
}  // namespace kestrova
