// The list widget: sizes, sorting, selection, keys, type-ahead, editing, notifications, drawing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>
#include <memory>
#include <thread>

#include "res/icons/Icons.h"
#include "tests/gui/grid/GridTestSupport.h"
#include "ui/grid/TagGrid.h"
#include "ui/grid/TagGridDelegate.h"
#include "ui/grid/TagGridHeader.h"
#include "ui/grid/TagGridIcons.h"

namespace kestrova {
namespace {

using test::CClockScope;
using test::MakeTag;

// Returns the ids in table order, so a sort can be checked by comparing the whole sequence with
// the expected one.
std::vector<int> Ids(const CTagTable& table) {
    std::vector<int> ids;
    for (const auto& r : table.records()) ids.push_back(r.ID);
    return ids;
}

// Names in table order. Unlike a row number, a name still identifies its record after a sort or a
// removal, which is why the tests that move rows compare names.
std::vector<std::string> Names(const CTagTable& table) {
    std::vector<std::string> names;
    for (const auto& r : table.records()) names.push_back(r.Name);
    return names;
}

// A window holding the list and a second control that can take the focus.
class TagGridTest : public ::testing::Test {
protected:
    // The window is the Qt parent of both controls and deletes them with itself. Nothing is shown
    // or initialised here, so a test can fill the table first and let Initialise choose its sizes
    // from the finished contents.
    TagGridTest() {
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        grid_ = new CTagGrid(window_.get());
        other_ = new QLineEdit(window_.get());
        layout->addWidget(grid_);
        layout->addWidget(other_);
    }

    // Ids go on from the current table size, so in a table filled only through here each id starts
    // out equal to its row. After a removal they can repeat: with ids 0 to 3 and one record
    // removed, the next tag gets id 3 again. The list is not told about the new rows; once it has
    // been initialised, the caller follows up with TableChanged.
    void AddTags(std::initializer_list<const char*> names) {
        int id = static_cast<int>(grid_->Table().size());
        for (const char* name : names) {
            grid_->Table().Append(MakeTag(id++, name, clock_.clock.fileTime));
        }
    }

    // The size is set before Initialise because icons, fonts and columns are chosen from the space
    // available. The list must end up with the focus: EditCell opens nothing without it, and a
    // focused selection is drawn in other colours. The assertions leave only this function, so a
    // failed one does not stop the calling test.
    void Show(int width = 900, int height = 400) {
        window_->resize(width, height);
        ASSERT_TRUE(grid_->Initialise());
        window_->show();
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        grid_->setFocus();
        QApplication::processEvents();
        ASSERT_TRUE(grid_->hasFocus());
    }

    QWidget* Viewport() { return grid_->viewport(); }

    // Centre of a cell in viewport coordinates.
    QPoint CellCentre(int row, int subItem) {
        // GetCellRect counts columns as displayed, while the tests name them by their fixed sub
        // item, hence the visualIndex step. The rectangle is relative to the whole list, frame and
        // header included, so the viewport's origin is subtracted before the point can be used in
        // a mouse event.
        const auto rect = grid_->GetCellRect(row, grid_->Header().visualIndex(subItem));
        EXPECT_TRUE(rect.has_value());
        return rect ? rect->center() - Viewport()->geometry().topLeft() : QPoint();
    }

    QPoint BelowRows() {
        // Five pixels under the last row. This holds only while the list is scrolled to the top
        // and the rows leave free space below them: three rows of 20 pixels would give y = 65.
        return {20, grid_->RowHeight() * static_cast<int>(grid_->Table().size()) + 5};
    }

    void Mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // Qt leaves the button being released out of the set of buttons still held, so a release
        // carries none. A press and a move both carry the button given.
        Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
        if (type == QEvent::MouseMove) buttons = button;
        // A move is caused by no button, so its button argument is NoButton while the held set
        // still names the dragging one. Passing Qt::NoButton as the button of a move therefore
        // makes it a plain hover.
        QMouseEvent event(type, QPointF(pos), QPointF(Viewport()->mapToGlobal(pos)),
                          type == QEvent::MouseMove ? Qt::NoButton : button, buttons, mods);
        // sendEvent delivers at once and leaves the event owned by the caller, so it can live on
        // the stack and its effects can be checked as soon as this returns.
        QApplication::sendEvent(Viewport(), &event);
    }

    void Click(QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier,
               Qt::MouseButton button = Qt::LeftButton) {
        Mouse(QEvent::MouseButtonPress, pos, button, mods);
        Mouse(QEvent::MouseButtonRelease, pos, button, mods);
    }

    void DoubleClick(QPoint pos) {
        // Qt reports a double click as press, release, double-click, release, the third event
        // standing in for a second press. The full sequence is sent, so the first click selects
        // the row just as a user's would.
        Click(pos);
        Mouse(QEvent::MouseButtonDblClick, pos, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, pos, Qt::LeftButton);
    }

    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // Keys go straight to the list, not to its viewport and not to whichever widget has the
        // focus. While a cell is being edited, the tests send their keys to Editor() instead.
        QTest::keyClick(grid_, static_cast<Qt::Key>(key), mods);
    }

    // Declared first, so it is constructed before the window and destroyed after it: the list
    // lives entirely inside the clock's scope. Tests move time by changing clock.fileTime for the
    // ages and clock.tickMs for type-ahead.
    CClockScope clock_;
    std::unique_ptr<QWidget> window_;
    // Owned by window_ through the Qt parent, as is other_. Neither may be deleted here or used
    // once the window is gone.
    CTagGrid* grid_ = nullptr;
    QLineEdit* other_ = nullptr;
};

// ---- sizes ------------------------------------------------------------------------------

struct AdaptCase {
    // Height inside the frame. The widget itself is made two pixels taller.
    int clientHeight;
    int tags;
    int iconSize;
    // Upper limit for the line height of the item font, not an exact value. The test accepts up to
    // three pixels less, because the fonts of a desktop rarely hit a given height exactly.
    int fontHeight;
};

// The artwork is read when first drawn: every image and arrow must draw at every size.
TEST(TagGridIconsTest, EveryImageDrawsAtEverySize) {
    CTagGridIcons icons;
    ASSERT_TRUE(icons.IsValid());
    // One pixel that is not fully transparent is enough. Artwork that failed to load would still
    // have the right size, so checking the size alone would not notice it.
    auto drawsSomething = [](const QPixmap& pixmap) {
        const QImage image = pixmap.toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0) return true;
        return false;
    };
    for (const qreal dpr : {1.0, 2.0}) {
        for (int index = 0; index < kTagGridImageCount; ++index) {
            for (const int size : {16, 24, 32}) {
                SCOPED_TRACE(testing::Message() << index << " at " << size << " x" << dpr);
                const QPixmap pixmap = icons.Image(index, size, dpr);
                // The pixmap is measured in device pixels: size 24 at ratio 2 must be 48 by 48.
                EXPECT_EQ(pixmap.size(), QSize(size, size) * dpr);
                EXPECT_TRUE(drawsSomething(pixmap));
            }
        }
        for (int arrow = 0; arrow < 2; ++arrow)
            EXPECT_TRUE(drawsSomething(icons.SortArrow(arrow, dpr)));
    }
    // The count itself is the first index past the end, and it must give a null pixmap.
    EXPECT_TRUE(icons.Image(kTagGridImageCount, 16).isNull());
}

// Artwork drawn ahead on another thread is what a list would draw itself, at its pixel ratio,
// and the first list takes all of it: a second one draws its own.
TEST(TagGridIconsTest, ArtworkDrawnAheadIsTheSameAndTakenByTheFirstList) {
    for (const qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        // The thread is joined before anything is counted, so the drawing is finished and the main
        // thread reads the result without a race.
        std::thread([dpr] { CTagGridIcons::DrawAhead({16, 24}, dpr); }).join();
        // Two sizes of every image plus the two sort arrows.
        EXPECT_EQ(CTagGridIcons::WaitingDrawnAhead(), 2u * kTagGridImageCount + 2);
        CTagGridIcons first;
        // A single request for one image at one size is enough to hand over the whole waiting set,
        // which the count of zero on the next line shows.
        const QPixmap taken = first.Image(0, 24, dpr);
        EXPECT_EQ(CTagGridIcons::WaitingDrawnAhead(), 0u);
        EXPECT_EQ(taken.devicePixelRatio(), dpr);
        // Created when nothing is waiting any more, so everything it returns it has drawn itself.
        // Comparing it with the first list therefore compares artwork drawn ahead with artwork
        // drawn on demand.
        CTagGridIcons second;
        for (const int size : {16, 24}) {
            for (int index = 0; index < kTagGridImageCount; ++index) {
                SCOPED_TRACE(testing::Message() << index << " at " << size);
                EXPECT_EQ(first.Image(index, size, dpr).toImage(),
                          second.Image(index, size, dpr).toImage());
            }
        }
        for (int arrow = 0; arrow < 2; ++arrow)
            EXPECT_EQ(first.SortArrow(arrow, dpr).toImage(),
                      second.SortArrow(arrow, dpr).toImage());
    }
}

// Artwork that cannot be read (gone, or not SVG at all) still takes its place: a transparent
// picture of the asked size, so nothing around it moves.
TEST(SvgArtworkTest, AnUnreadableFileDrawsNothingAtTheAskedSize) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notSvg = dir.filePath("not.svg");
    {
        // The inner block destroys the QFile, which flushes and closes it, before RenderSvg opens
        // the same path.
        QFile file(notSvg);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html>not a drawing</html>");
    }
    // filePath only builds a name and creates nothing, so the first path really is missing while
    // the second exists but holds no SVG.
    for (const QString& path : {dir.filePath("missing.svg"), notSvg}) {
        for (const qreal dpr : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << path.toStdString() << " x" << dpr);
            const QPixmap pixmap = RenderSvg(path, 24, 16, dpr);
            // Width and height differ on purpose: a swap of the two would go unnoticed with a
            // square.
            EXPECT_EQ(pixmap.size(), QSize(24, 16) * dpr);
            EXPECT_EQ(pixmap.devicePixelRatio(), dpr);
            const QImage image = pixmap.toImage();
            // Stays true only if every pixel is fully transparent. A single visible one turns it
            // false for good.
            bool blank = true;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    blank = blank && qAlpha(image.pixel(x, y)) == 0;
            EXPECT_TRUE(blank);
        }
    }
}

TEST(TagGridSizeTest, AdaptToSizeChoosesIconsBySpacePerRow) {
    CClockScope clock;
    // The space per row is the client height divided by the number of tags plus one, in whole
    // pixels. The cases sit on both sides of each limit: 190 / 5 = 38 gives 32 pixel icons and 189
    // / 5 = 37 gives 24, then 140 / 5 = 28 still gives 24 and 139 / 5 = 27 drops to 16. A height
    // of zero takes the smallest size.
    const AdaptCase cases[] = {
        {300, 9, 24, 20},   // 300 / 10 = 30
        {300, 10, 16, 14},  // 300 / 11 = 27
        {300, 0, 32, 30},   // an empty table divides by 1
        {38 * 5, 4, 32, 30},     {38 * 5 - 1, 4, 24, 20}, {28 * 5, 4, 24, 20},
        {28 * 5 - 1, 4, 16, 14}, {0, 3, 16, 14},
    };
    for (const AdaptCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clientHeight << " px, " << c.tags << " tags");
        CTagGrid grid;
        for (int i = 0; i < c.tags; ++i) grid.Table().Append(MakeTag(i, "t", clock.clock.fileTime));
        grid.resize(600, c.clientHeight + 2);  // the border is one pixel on each side
        // The list is never shown here: Initialise must reach the right sizes from the widget's
        // geometry alone.
        ASSERT_TRUE(grid.Initialise());
        EXPECT_EQ(grid.ClientHeight(), c.clientHeight);
        EXPECT_EQ(grid.IconSize(), c.iconSize);
        const QFontMetrics fm(grid.ItemFont());
        EXPECT_LE(fm.height(), c.fontHeight);
        EXPECT_GE(fm.height(), c.fontHeight - 3);
        // Rows and header take their height from the line their font really produces, not from the
        // height aimed at, so they follow whatever font the desktop supplies: a line of 19 pixels
        // gives a row of 25.
        EXPECT_EQ(grid.RowHeight(), fm.height() + 6);
        EXPECT_EQ(grid.HeaderHeight(), QFontMetrics(grid.HeaderFont()).height() + 10);
        // Each font is the largest whose line fits its height (16 for the titles).
        for (const auto& [font, height] :
             {std::pair{grid.ItemFont(), c.fontHeight}, std::pair{grid.HeaderFont(), 16}}) {
            // Tries the next pixel size. The font passes if that one would be too tall, or if its
            // pixel size already equals the target height, beyond which the choice does not go.
            QFont larger = font;
            larger.setPixelSize(font.pixelSize() + 1);
            EXPECT_TRUE(font.pixelSize() == height || QFontMetrics(larger).height() > height);
        }
    }
}

TEST(TagGridSizeTest, AddedTagShrinksTheIconsOnTheNextResize) {
    CClockScope clock;
    CTagGrid grid;
    for (int i = 0; i < 9; ++i) grid.Table().Append(MakeTag(i, "t", clock.clock.fileTime));
    // 302 less the frame leaves 300, and nine tags give 300 / 10 = 30 pixels per row, which means
    // 24 pixel icons.
    grid.resize(600, 302);
    ASSERT_TRUE(grid.Initialise());
    grid.show();  // a hidden widget gets its resize events only when shown
    ASSERT_EQ(grid.IconSize(), 24);
    grid.Table().Append(MakeTag(9, "t", clock.clock.fileTime));
    // Telling the list about the new row does not choose sizes again, so the icons do not change
    // under the user just because a tag was added.
    grid.TableChanged();
    EXPECT_EQ(grid.IconSize(), 24);
    // Only the width changes, by one pixel, to cause a resize event. The smaller icons come from
    // the tenth tag alone: 300 / 11 = 27 is under the limit of 28.
    grid.resize(601, 302);
    EXPECT_EQ(grid.IconSize(), 16);
    // Very small sizes are accepted.
    grid.resize(0, 0);
    grid.resize(-5, -5);
    EXPECT_EQ(grid.IconSize(), 16);
}

TEST(TagGridSizeTest, InitialiseSizesEveryColumnForTheChosenIcons) {
    CClockScope clock;
    const struct {
        int tags;
        int iconSize;
    } cases[] = {{20, 16}, {1, 32}};
    // Longer than the column's own title, so the Name column has to be sized by its cells and not
    // by its heading.
    const QString name = QStringLiteral("A rather long name for a tag");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tags);
        CTagGrid grid;
        for (int i = 0; i < c.tags; ++i)
            grid.Table().Append(MakeTag(i, name.toLatin1().constData(), clock.clock.fileTime));
        // Leaves 298 inside the frame. Twenty tags get 298 / 21 = 14 pixels each and so 16 pixel
        // icons; a single tag gets 298 / 2 = 149 and 32 pixel icons.
        grid.resize(600, 300);
        ASSERT_TRUE(grid.Initialise());
        ASSERT_EQ(grid.IconSize(), c.iconSize);
        const QFontMetrics header(grid.HeaderFont());
        const QFontMetrics item(grid.ItemFont());
        // Room for the sort arrow is part of every title's width even while no column is sorted,
        // so a later sort does not have to widen the column or cut its title.
        const int titleRoom = 20 + CTagGridHeader::kSortArrowSpace;
        // A column takes the wider of its title and its longest cell. A Name cell needs its text,
        // the icon and 20 pixels of margins.
        EXPECT_EQ(grid.Header().sectionSize(kColName),
                  std::max(header.horizontalAdvance("Name") + titleRoom,
                           item.horizontalAdvance(name) + c.iconSize + 20));
        // The comments are empty: the title, blanks included, sets the width.
        EXPECT_EQ(
            grid.Header().sectionSize(kColComment),
            header.horizontalAdvance(QString::fromLatin1(kTagGridColumns[5].title)) + titleRoom);
        // Sized for the longest text the cell can come to show, although none of these tags shows
        // it now. The column would otherwise be too narrow as soon as a tag changed state.
        EXPECT_EQ(grid.Header().sectionSize(kColBeep),
                  item.horizontalAdvance("Migrate Wireless Config") + c.iconSize + 20);
        auto& gridHeader = static_cast<CTagGridHeader&>(grid.Header());
        // At the automatic widths no title and no cell may be shortened, whichever icon size was
        // chosen.
        for (int sub = 0; sub < kTagGridColumnCount; ++sub) {
            EXPECT_EQ(gridHeader.ShownTitle(sub),
                      QString::fromLatin1(kTagGridColumns[static_cast<size_t>(sub)].title))
                << sub;
            for (int row = 0; row < c.tags; ++row) EXPECT_FALSE(grid.IsCellTextCut(row, sub));
        }
    }
}

// Whatever the Beep cell comes to say after the columns were sized, and whatever age the
// Last Communication text reaches, nothing is cut.
TEST(TagGridSizeTest, BeepAndAgeTextsThatComeLaterFit) {
    CClockScope clock;
    CTagGrid grid;
    grid.Table().Append(MakeTag(0, "Keys", clock.clock.fileTime, 0));
    grid.resize(900, 300);
    ASSERT_TRUE(grid.Initialise());
    // A reference into the table. It stays good because nothing is added or removed while the
    // steps run.
    CTagInfo& tag = grid.Table()[0];
    // The steps build on each other and must run in this order. The ages add up: 59 s, then one
    // more for 60 s, 3540 more for 3600 s, which reads as 60 minutes, and 82800 more for 86400 s,
    // which reads as 24 hours. Each text is thus the widest its unit reaches.
    const struct {
        const char* what;
        std::function<void()> change;
        const char* text;
    } steps[] = {
        {"pending", [&] { grid.Table().MarkPending(0); }, "Finding..."},
        {"beeping",
         [&] {
             // Pending is ended first, because a pending tag shows the searching text whatever its
             // other flags say.
             grid.Table().ClearPending(0, false);
             tag.Beeping = true;
         },
         "Stop Beep"},
        {"fired",
         [&] {
             // Beeping is cleared before the tag is marked as fired, so the cell can move on from
             // its stop text. The fired flag then stays set, and the next step shows that
             // migrating takes precedence over it.
             tag.Beeping = false;
             tag.fired = true;
         },
         "Reset"},
        {"migrating", [&] { tag.Migrating = true; }, "Migrate Wireless Config"},
        {"59 s", [&] { tag.lastComm -= 59 * kFileTimeTicksPerSecond; }, "59 second ago"},
        {"60 s", [&] { tag.lastComm -= kFileTimeTicksPerSecond; }, "60 second ago"},
        {"60 min", [&] { tag.lastComm -= 3540 * kFileTimeTicksPerSecond; }, "60 minute ago"},
        {"24 h", [&] { tag.lastComm -= 82800 * kFileTimeTicksPerSecond; }, "24 hour ago"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Only the age texts begin with a digit, which tells the two columns apart without another
        // field in the table.
        const int sub = step.text[0] >= '0' && step.text[0] <= '9' ? kColLastComm : kColBeep;
        EXPECT_EQ(grid.Model().GetCellText(0, sub), step.text);
        EXPECT_FALSE(grid.IsCellTextCut(0, sub));
    }
}

TEST(TagGridSizeTest, SortedColumnKeepsItsWholeTitle) {
    CClockScope clock;
    CTagGrid grid;
    grid.Table().Append(MakeTag(0, "Keys", clock.clock.fileTime));
    grid.resize(1400, 300);
    ASSERT_TRUE(grid.Initialise());
    auto& header = static_cast<CTagGridHeader&>(grid.Header());
    for (int sub = 0; sub < kTagGridColumnCount; ++sub) {
        SCOPED_TRACE(sub);
        // Each pass sorts a different column, so the arrow moves into the title being checked.
        // SortByColumn wants the displayed position, hence visualIndex.
        grid.SortByColumn(grid.Header().visualIndex(sub));
        const QString title = QString::fromLatin1(kTagGridColumns[static_cast<size_t>(sub)].title);
        // The arrow may take the Comment title's trailing blanks, never a letter.
        EXPECT_EQ(header.ShownTitle(sub).trimmed(), title.trimmed());
    }
    // A column made narrow by hand still cuts its title with an ellipsis.
    grid.Header().resizeSection(kColSignal, 60);
    EXPECT_TRUE(header.ShownTitle(kColSignal).endsWith(QChar(0x2026)));
}

TEST_F(TagGridTest, DoubleClickOnHeaderDividerAutoSizesTheColumnLeftOfIt) {
    AddTags({"Keys"});
    Show();
    // Far wider than the content, so a successful automatic sizing has to shrink it.
    grid_->Header().resizeSection(kColName, 300);
    QWidget* header = grid_->Header().viewport();
    // The last pixel that belongs to the Name column: start plus 300 minus 1. A double click there
    // counts as one on the divider and sizes the column to its left.
    const int divider = grid_->Header().sectionViewportPosition(kColName) + 300 - 1;
    const QPoint pos(divider, header->height() / 2);
    QMouseEvent press(QEvent::MouseButtonDblClick, QPointF(pos), QPointF(header->mapToGlobal(pos)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(header, &press);
    const int autoWidth = grid_->Header().sectionSize(kColName);
    EXPECT_LT(autoWidth, 300);
    // Sizing the column directly must leave the width as it is, which proves that the double click
    // used the same calculation and did not merely make the column smaller.
    grid_->AutoSizeColumn(kColName);
    EXPECT_EQ(grid_->Header().sectionSize(kColName), autoWidth);
}

TEST_F(TagGridTest, CellRectangles) {
    AddTags({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"});
    // 200 pixels are too few for twelve rows, which the checks below need: some rows must be out
    // of view.
    Show(900, 200);
    // Column -1 asks for the whole row, as wide as all the columns together even where they reach
    // past the viewport.
    const auto row = grid_->GetCellRect(1, -1);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->width(), grid_->Header().length());
    EXPECT_EQ(row->height(), grid_->RowHeight());
    const auto cell = grid_->GetCellRect(1, 2);
    ASSERT_TRUE(cell.has_value());
    EXPECT_EQ(cell->top(), row->top());
    // The rectangles are relative to the list and not to its viewport, so the viewport's position
    // is added to the header's offset.
    EXPECT_EQ(cell->left(),
              grid_->viewport()->geometry().left() + grid_->Header().sectionViewportPosition(2));
    EXPECT_EQ(cell->top(), grid_->viewport()->geometry().top() + grid_->RowHeight());
    EXPECT_FALSE(grid_->GetCellRect(11, 0).has_value());  // below the visible rows
    // With row 3 at the top, row 1 lies above the view. A row that is out of sight gives no
    // rectangle, the same answer as a row that does not exist, such as 40 here.
    grid_->SetTopRow(3);
    EXPECT_FALSE(grid_->GetCellRect(1, 0).has_value());  // scrolled away
    EXPECT_TRUE(grid_->GetCellRect(3, 0).has_value());
    EXPECT_FALSE(grid_->GetCellRect(40, 0).has_value());
    EXPECT_FALSE(grid_->GetCellRect(3, 9).has_value());
}

// ---- sorting ----------------------------------------------------------------------------

TEST_F(TagGridTest, SortOrdersPerColumnAndSecondClickReverses) {
    const uint64_t now = clock_.clock.fileTime;
    auto tag = [&](int id, bool beeping, int signal, int battery, uint32_t age,
                   const char* comment) {
        CTagInfo t = MakeTag(id, "t", now, age);
        t.Beeping = beeping;
        t.arssiADCout = signal;
        t.batADCout = battery;
        t.Comment = comment;
        return t;
    };
    // Ids, signals, batteries, ages and comments each follow a different order, so sorting by the
    // wrong field gives a sequence that does not match.
    const std::vector<CTagInfo> tags = {
        tag(5, false, 100, 200, 10, "b"),
        tag(2, true, 220, 150, 5000, "B"),
        tag(9, false, 160, 175, 60, "\xC3\x84rger"),  // multibyte sorts after ASCII
        tag(1, true, 40, 180, 3, "a"),
    };
    // The expected orders are those after the first sort. Comments compare by character code,
    // which puts "B" before "a".
    const struct {
        int column;
        std::vector<int> ids;
    } cases[] = {
        {kColName, {1, 2, 5, 9}},      // by slave id, not by name
        {kColSignal, {2, 9, 5, 1}},    // strongest first
        {kColBattery, {2, 9, 1, 5}},   // raw 150, 175, 180, 200: fullest first
        {kColLastComm, {2, 9, 5, 1}},  // heard from longest ago first
        {kColComment, {2, 1, 5, 9}},   // "B" < "a" < "b" < "Ä"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        // A new list for each column, so the direction starts afresh and the order left by the
        // previous case cannot influence the result.
        CTagGrid grid;
        for (const auto& t : tags) grid.Table().Append(t);
        grid.SortByColumn(c.column);
        EXPECT_EQ(Ids(grid.Table()), c.ids);
        EXPECT_EQ(grid.SortColumn(), c.column);
        // Ascending means the direction of the first click, not rising numbers: for the signal it
        // puts 220 first and 40 last.
        EXPECT_TRUE(grid.SortAscending());
        grid.SortByColumn(c.column);
        std::vector<int> reversed(c.ids.rbegin(), c.ids.rend());
        EXPECT_EQ(Ids(grid.Table()), reversed);
        EXPECT_FALSE(grid.SortAscending());
        grid.SortByColumn(c.column);
        EXPECT_EQ(Ids(grid.Table()), c.ids);
    }
    CTagGrid grid;
    for (const auto& t : tags) grid.Table().Append(t);
    // Only the grouping is checked. Two tags beep and two do not, and the order within each pair
    // is left open.
    grid.SortByColumn(kColBeep);
    EXPECT_TRUE(grid.Table()[0].Beeping);
    EXPECT_TRUE(grid.Table()[1].Beeping);
    EXPECT_FALSE(grid.Table()[2].Beeping);
    EXPECT_FALSE(grid.Table()[3].Beeping);
}

TEST_F(TagGridTest, HeaderClickSortsClearsSelectionAndReportsNoRow) {
    for (int id : {7, 3, 5}) grid_->Table().Append(MakeTag(id, "t", clock_.clock.fileTime));
    Show();
    // Gives the sort something to clear. Row numbers mean other records afterwards, so selection
    // and focus row are dropped.
    grid_->SelectOnly(1);
    QSignalSpy clicked(grid_, &CTagGrid::ItemClicked);
    QWidget* header = grid_->Header().viewport();
    // Thirty pixels into the section keep the click away from the divider, where it would resize
    // instead of sort.
    const QPoint title(grid_->Header().sectionViewportPosition(kColName) + 30,
                       header->height() / 2);
    QTest::mouseClick(header, Qt::LeftButton, Qt::NoModifier, title);
    EXPECT_EQ(Ids(grid_->Table()), (std::vector<int>{3, 5, 7}));
    EXPECT_TRUE(grid_->SelectedRows().empty());
    EXPECT_EQ(grid_->FocusRow(), -1);
    ASSERT_EQ(clicked.count(), 1);
    // A click on a title goes out through the same signal as a click on a row, with -1 for the
    // row. Receivers must check the row before they use it as an index.
    EXPECT_EQ(clicked[0][0].toInt(), -1);
    EXPECT_EQ(clicked[0][1].toInt(), kColName);
    QTest::mouseClick(header, Qt::LeftButton, Qt::NoModifier, title);
    EXPECT_EQ(Ids(grid_->Table()), (std::vector<int>{7, 5, 3}));
    EXPECT_FALSE(grid_->SortAscending());
}

// Which way the drawn sort arrow points: +1 down (widest at the top), -1 up, 0 none.
int ArrowDirection(const QImage& header, const QRect& area) {
    // Remembers how many dark pixels the first and the last line with any ink have. A triangle is
    // widest at its base, so comparing the two tells which way it points: lines of 7, 5, 3 and 1
    // pixels point down.
    int top = -1, bottom = -1, topWidth = 0, bottomWidth = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int width = 0;
        for (int x = area.left(); x <= area.right(); ++x) {
            // The grey limit of 140 tells the dark arrow from the lighter header behind it.
            if (qGray(header.pixel(x, y)) < 140) ++width;
        }
        if (width == 0) continue;
        if (top < 0) {
            top = y;
            topWidth = width;
        }
        bottom = y;
        bottomWidth = width;
    }
    // No ink at all, or ink on one line only, shows no direction and counts as no arrow.
    if (top < 0 || top == bottom) return 0;
    return topWidth > bottomWidth ? 1 : -1;
}

TEST_F(TagGridTest, HeaderShowsThePressedColumnAndTheSortArrow) {
    AddTags({"a", "b"});
    Show();
    QHeaderView& header = grid_->Header();
    // Makes the section wider than its title needs, so there is an empty strip beside the words in
    // which only the arrow can leave ink.
    header.resizeSection(kColSignal, 250);
    const int left = header.sectionViewportPosition(kColSignal);
    const QPoint title(left + 10, header.height() / 2);
    // Right of the title's words, left of the separator.
    const int textEnd =
        left + kCellIndent +
        QFontMetrics(grid_->HeaderFont()).horizontalAdvance(QStringLiteral("Signal Strength")) + 1;
    // The last pixel looked at is left + 246. The separator at left + 248 would otherwise count as
    // ink on every line and hide the arrow's shape.
    const QRect arrowArea(textEnd, 0, left + 250 - 3 - textEnd, header.height());
    EXPECT_EQ(ArrowDirection(header.grab().toImage(), arrowArea), 0);

    // Pressed but not released, so the picture shows the held state. The sample point near the
    // section's corner is clear of the title text.
    QTest::mousePress(header.viewport(), Qt::LeftButton, Qt::NoModifier, title);
    EXPECT_EQ(header.grab().toImage().pixelColor(left + 3, 3), QColor(130, 140, 180));
    QTest::mouseRelease(header.viewport(), Qt::LeftButton, Qt::NoModifier, title);
    // Grabbed again after the release, because the earlier image still shows the pressed section.
    QImage image = header.grab().toImage();
    EXPECT_EQ(image.pixelColor(left + 3, 3), grid_->palette().color(QPalette::Button));
    EXPECT_TRUE(grid_->SortAscending());
    EXPECT_EQ(ArrowDirection(image, arrowArea), 1);  // ascending shows the down arrow

    QTest::mouseClick(header.viewport(), Qt::LeftButton, Qt::NoModifier, title);
    EXPECT_FALSE(grid_->SortAscending());
    EXPECT_EQ(ArrowDirection(header.grab().toImage(), arrowArea), -1);
}

TEST_F(TagGridTest, SortTakesTheDisplayColumnAfterAMove) {
    for (int id : {7, 3, 5}) grid_->Table().Append(MakeTag(id, "t", clock_.clock.fileTime));
    Show();
    // moveSection takes displayed positions for both arguments. From here on, the Name column's
    // position and its fixed number differ.
    grid_->Header().moveSection(grid_->Header().visualIndex(kColName), 3);
    ASSERT_EQ(grid_->Header().logicalIndex(3), kColName);
    // Takes position 3 as displayed, while SortColumn answers with the fixed column number. The
    // list remembers the column itself, not where it stood.
    grid_->SortByColumn(3);
    EXPECT_EQ(grid_->SortColumn(), kColName);
    EXPECT_EQ(Ids(grid_->Table()), (std::vector<int>{3, 5, 7}));
}

// ---- selection and notifications --------------------------------------------------------

TEST_F(TagGridTest, ClickOnTheBeepLinkSelectsPressesAndClicks) {
    AddTags({"a", "b", "c"});
    Show();
    QSignalSpy selection(grid_, &CTagGrid::SelectionChanged);
    QSignalSpy link(grid_, &CTagGrid::LinkPressed);
    QSignalSpy clicked(grid_, &CTagGrid::ItemClicked);
    Click(CellCentre(1, kColBeep));
    EXPECT_EQ(grid_->SelectedRows(), std::vector<int>{1});
    EXPECT_EQ(grid_->FocusRow(), 1);
    ASSERT_EQ(selection.count(), 1);
    EXPECT_EQ(selection[0][0].toInt(), 1);
    // The link signal comes in addition to the selection and the click, not instead of them, so a
    // receiver of both sees one press on the link twice.
    ASSERT_EQ(link.count(), 1);
    EXPECT_EQ(link[0][1].toInt(), kColBeep);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked[0][0].toInt(), 1);
    EXPECT_EQ(clicked[0][1].toInt(), kColBeep);

    // A pending tag's cell is plain text: a click still selects and is reported.
    grid_->Table().MarkPending(2);
    Click(CellCentre(2, kColBeep));
    EXPECT_EQ(link.count(), 1);
    ASSERT_EQ(clicked.count(), 2);
    EXPECT_EQ(clicked[1][0].toInt(), 2);
    EXPECT_EQ(grid_->SelectedRows(), std::vector<int>{2});

    // An ordinary cell counts as a click but not as a link, so the link count stays at one. This
    // is the third click and the one below the rows the fourth, which explains index 3 further
    // down.
    Click(CellCentre(0, kColName));
    EXPECT_EQ(link.count(), 1);
    Click(BelowRows());
    ASSERT_EQ(clicked.count(), 4);
    EXPECT_EQ(clicked[3][0].toInt(), -1);
}

TEST_F(TagGridTest, CtrlTogglesShiftSelectsRangePlainClickOnSelectionWaitsForRelease) {
    AddTags({"a", "b", "c", "d", "e"});
    Show();
    // This plain click also sets the row from which the Shift click extends: from 1 to 3 takes in
    // row 2, which was never clicked.
    Click(CellCentre(1, kColName));
    Click(CellCentre(3, kColName), Qt::ShiftModifier);
    EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{1, 2, 3}));
    Click(CellCentre(2, kColName), Qt::ControlModifier);
    EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{1, 3}));
    Click(CellCentre(4, kColName), Qt::ControlModifier);
    EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{1, 3, 4}));
    // With several rows selected there is no single cell to go back to, so the remembered column
    // is given up until one row alone is selected again.
    EXPECT_EQ(grid_->RememberedColumn(), -1);

    // Row 3 is already selected, so the press changes nothing yet. Only the release reduces the
    // selection to this row, which leaves the selection whole while the button is down.
    Mouse(QEvent::MouseButtonPress, CellCentre(3, kColSignal), Qt::LeftButton);
    EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{1, 3, 4}));
    Mouse(QEvent::MouseButtonRelease, CellCentre(3, kColSignal), Qt::LeftButton);
    EXPECT_EQ(grid_->SelectedRows(), std::vector<int>{3});
    // The remembered column is a displayed position, unlike the column numbers carried by the
    // signals.
    EXPECT_EQ(grid_->RememberedColumn(), grid_->Header().visualIndex(kColSignal));
}

TEST_F(TagGridTest, SelectionRectangleSelectsTouchedRowsWithoutAClick) {
    AddTags({"a", "b", "c", "d", "e"});
    Show();
    QSignalSpy clicked(grid_, &CTagGrid::ItemClicked);
    const QPoint start = CellCentre(1, kColComment);
    Mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Three pixels at most in either direction are still a click with an unsteady hand, so no
    // rectangle starts and the row pressed stays the only one selected.
    Mouse(QEvent::MouseMove, start + QPoint(2, 3), Qt::LeftButton);  // within 3 px
    EXPECT_EQ(grid_->SelectedRows(), std::vector<int>{1});
    const QPoint end = CellCentre(3, kColComment) + QPoint(-40, 0);
    Mouse(QEvent::MouseMove, end, Qt::LeftButton);
    EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{1, 2, 3}));
    // The selection is worked out anew from the rectangle at every move, so rows it no longer
    // touches are given up.
    Mouse(QEvent::MouseMove, start, Qt::LeftButton);  // shrinking the band drops rows
    EXPECT_EQ(grid_->SelectedRows(), std::vector<int>{1});
    // Now the rectangle reaches upwards from its start. It touches rows 0 and 1, and rows 2 and 3
    // do not come back.
    Mouse(QEvent::MouseMove, CellCentre(0, kColComment), Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, CellCentre(0, kColComment), Qt::LeftButton);
    EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{0, 1}));
    // A press that became a rectangle sends no click at its release. Only presses that stay in
    // place do.
    EXPECT_EQ(clicked.count(), 0);
}

TEST_F(TagGridTest, RightClickSelectsKeepsOrClearsAndAlwaysReports) {
    AddTags({"a", "b", "c"});
    Show();
    QSignalSpy right(grid_, &CTagGrid::ItemRightClicked);
    Click(CellCentre(0, kColName));
    Click(CellCentre(1, kColName), Qt::ControlModifier);
    // The row clicked is part of the selection, so both rows stay selected and a command given
    // next can apply to them all.
    Click(CellCentre(1, kColSignal), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{0, 1}));  // already selected: kept
    Click(CellCentre(2, kColBattery), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(grid_->SelectedRows(), std::vector<int>{2});
    // Below the rows there is nothing to act on: the selection is cleared, and the signal still
    // goes out with row -1.
    Click(BelowRows(), Qt::NoModifier, Qt::RightButton);
    EXPECT_TRUE(grid_->SelectedRows().empty());
    ASSERT_EQ(right.count(), 3);
    EXPECT_EQ(right[0][0].toInt(), 1);
    EXPECT_EQ(right[0][1].toInt(), kColSignal);
    EXPECT_EQ(right[1][0].toInt(), 2);
    EXPECT_EQ(right[1][1].toInt(), kColBattery);
    EXPECT_EQ(right[2][0].toInt(), -1);
}

TEST_F(TagGridTest, ArrowPageHomeEndKeysMoveTheFocusRow) {
    AddTags({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o"});
    Show(900, 200);
    const int fit = grid_->RowsThatFit();
    // A page moves by the rows that fit less one. The moves below need that step to be larger than
    // a single row.
    ASSERT_GT(fit, 2);
    // Without a focus row the first Down goes to row 0 instead of skipping to row 1.
    Key(Qt::Key_Down);
    EXPECT_EQ(grid_->FocusRow(), 0);
    Key(Qt::Key_Down);
    Key(Qt::Key_Down, Qt::ShiftModifier);
    Key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{1, 2, 3}));
    // With Ctrl only the focus row moves. The selection stays at 1 to 3 while the focus goes on to
    // row 4.
    Key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(grid_->FocusRow(), 4);
    EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{1, 2, 3}));
    // Without a modifier, the row reached from the focus row, 4 - 1 = 3, becomes the only one
    // selected.
    Key(Qt::Key_Up);
    EXPECT_EQ(grid_->SelectedRows(), std::vector<int>{3});
    Key(Qt::Key_PageDown);
    // One row of the old page stays in sight: with six rows fitting, the focus goes from row 3 to
    // row 8.
    EXPECT_EQ(grid_->FocusRow(), 3 + fit - 1);
    Key(Qt::Key_End);
    EXPECT_EQ(grid_->FocusRow(), 14);
    EXPECT_TRUE(grid_->GetCellRect(14, 0).has_value());  // scrolled into view
    // Already on the last row, 14, so the step is cut short there. Row 0 does the same for Up
    // below.
    Key(Qt::Key_PageDown);
    EXPECT_EQ(grid_->FocusRow(), 14);
    Key(Qt::Key_PageUp);
    EXPECT_EQ(grid_->FocusRow(), 14 - (fit - 1));
    Key(Qt::Key_Home);
    EXPECT_EQ(grid_->FocusRow(), 0);
    EXPECT_EQ(grid_->TopRow(), 0);
    Key(Qt::Key_Up);
    EXPECT_EQ(grid_->FocusRow(), 0);
    Key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(grid_->SelectedRows().size(), 15u);
}

TEST_F(TagGridTest, SpaceActivatesTheFocusRowAtTheRememberedColumn) {
    AddTags({"a", "b", "c"});
    Show();
    QSignalSpy activated(grid_, &CTagGrid::ItemActivated);
    Key(Qt::Key_Space);
    EXPECT_EQ(activated.count(), 0);  // no focus row yet
    Click(CellCentre(2, kColSignal));
    Key(Qt::Key_Space);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated[0][0].toInt(), 2);
    EXPECT_EQ(activated[0][1].toInt(), kColSignal);
    // The Ctrl click moves the focus to row 1 but leaves two rows selected and so no remembered
    // column. The space key then falls back to the Name column.
    Click(CellCentre(1, kColSignal), Qt::ControlModifier);  // two rows: no remembered column
    Key(Qt::Key_Space);
    ASSERT_EQ(activated.count(), 2);
    EXPECT_EQ(activated[1][0].toInt(), 1);
    EXPECT_EQ(activated[1][1].toInt(), kColName);
}

TEST_F(TagGridTest, WheelAndSidewaysScrolling) {
    AddTags({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o"});
    // Narrower than the columns together, so that the sideways scrolling has a range.
    Show(300, 200);
    auto wheel = [&](int delta) {
        const QPoint pos(10, 10);
        // The angle is given in eighths of a degree, and 120 of them are one notch of an ordinary
        // wheel.
        QWheelEvent event(QPointF(pos), QPointF(Viewport()->mapToGlobal(pos)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Viewport(), &event);
    };
    // The lines for each notch are a desktop setting, so the test asks for the number instead of
    // assuming one.
    const int lines = QApplication::wheelScrollLines();
    wheel(-120);
    EXPECT_EQ(grid_->TopRow(), lines);
    wheel(120);
    EXPECT_EQ(grid_->TopRow(), 0);
    // Each event is a third of a notch. The list has to keep the remainder between events: 3 times
    // 40 makes 120 and scrolls once, whereas rounding each event by itself would never move.
    for (int i = 0; i < 3; ++i) wheel(-40);  // fine-grained wheels add up
    EXPECT_EQ(grid_->TopRow(), lines);

    QScrollBar* h = grid_->horizontalScrollBar();
    // The keys below reach 55. A smaller range would cut that value off and spoil the comparison.
    ASSERT_GT(h->maximum(), 60);
    Key(Qt::Key_Right);
    // An arrow key scrolls by 5 pixels, and with Ctrl by 50: 0, 5, 55 and back to 50. The header
    // must follow to the same offset or the titles would stand over the wrong columns.
    EXPECT_EQ(h->value(), 5);
    Key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(h->value(), 55);
    Key(Qt::Key_Left);
    EXPECT_EQ(h->value(), 50);
    EXPECT_EQ(grid_->Header().offset(), 50);
}

TEST_F(TagGridTest, RemovingARecordKeepsTheSelectionOnTheSameRecords) {
    AddTags({"a", "b", "c", "d"});
    Show();
    // Selects a, c and d, with the focus on d in row 3.
    Click(CellCentre(0, kColName));
    Click(CellCentre(2, kColName), Qt::ControlModifier);
    Click(CellCentre(3, kColName), Qt::ControlModifier);
    // The list's own removal, then the table's (an unassociation removes through the table).
    grid_->RemoveRow(2);
    EXPECT_EQ(Names(grid_->Table()), (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{0, 2}));
    EXPECT_EQ(grid_->FocusRow(), 2);
    // Taking b out of a, b, d moves d from row 2 to row 1, and both selection and focus follow it.
    grid_->Table().RemoveAt(1);
    EXPECT_EQ(Names(grid_->Table()), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{0, 1}));
    EXPECT_EQ(grid_->FocusRow(), 1);
    // Now the focused record itself goes. The focus is not handed to a neighbour, so no key can
    // act on a tag the user did not choose.
    grid_->Table().RemoveAt(1);
    EXPECT_EQ(grid_->SelectedRows(), std::vector<int>{0});
    EXPECT_EQ(grid_->FocusRow(), -1);
}

// A plain press on a row of a multi-row selection selects that row alone at the release; a
// record removed while the button is held (an unassociation answer) does not move that choice
// onto another tag, nor onto a row past the end that a tag added later would take.
TEST_F(TagGridTest, ARemovalWhileTheButtonIsHeldKeepsTheReleaseOnThePressedRecord) {
    struct Case {
        int pressed;
        int removed;
        std::vector<std::string> selected;  // names after the release
    };
    const Case cases[] = {
        {3, 0, {"d"}},       // a row above goes
        {4, 0, {"e"}},       // the last row, a row above goes
        {3, 3, {"b", "e"}},  // the pressed record itself goes: the selection stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pressed * 10 + c.removed);
        // Ids start at 0 again because the table is empty when the tags are added. The list is
        // told once, after the refill.
        grid_->Table().Clear();
        AddTags({"a", "b", "c", "d", "e"});
        grid_->TableChanged();
        // The window is shown in the first pass only. Later passes reuse it, so leftovers of one
        // case could show up in the next.
        if (!window_->isVisible()) Show();
        // A plain click leaves row 1 alone selected whatever the last pass selected. The two Ctrl
        // clicks then give b, d and e.
        Click(CellCentre(1, kColName));
        Click(CellCentre(3, kColName), Qt::ControlModifier);
        Click(CellCentre(4, kColName), Qt::ControlModifier);
        // Taken before the removal and used for press and release alike. With a gone, the same
        // pixels show e where d was pressed, and for the last row no tag at all, so the release
        // must go by the record remembered at the press.
        const QPoint at = CellCentre(c.pressed, kColSignal);
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        grid_->Table().RemoveAt(static_cast<size_t>(c.removed));
        Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton);
        std::vector<std::string> selected;
        for (int row : grid_->SelectedRows()) {
            // Checked before the name is read: a selected row past the end would index outside the
            // table.
            ASSERT_LT(row, static_cast<int>(grid_->Table().size()));
            selected.push_back(grid_->Table()[static_cast<size_t>(row)].Name);
        }
        EXPECT_EQ(selected, c.selected);
    }
}

// A Ctrl selection rectangle adds to the rows selected before it; a record removed while it is
// drawn does not move those onto other tags.
TEST_F(TagGridTest, ARemovalWhileACtrlRectangleIsDrawnKeepsTheEarlierSelection) {
    AddTags({"a", "b", "c", "d", "e"});
    Show();
    Click(CellCentre(0, kColName));
    Click(CellCentre(3, kColName), Qt::ControlModifier);
    // The rectangle starts on e, while a and d are the rows selected before it.
    const QPoint start = CellCentre(4, kColComment);
    Mouse(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::ControlModifier);
    Mouse(QEvent::MouseMove, start + QPoint(-40, 0), Qt::LeftButton, Qt::ControlModifier);
    // Taking b out moves d from row 3 to 2 and e from 4 to 3. Earlier rows kept as plain numbers,
    // 0 and 3, would now mean a and e.
    grid_->Table().RemoveAt(1);
    // This second move makes the list combine the rectangle with the earlier selection again. The
    // pointer is now below the last row, so the rectangle adds nothing and only a and d remain.
    Mouse(QEvent::MouseMove, start + QPoint(-45, 0), Qt::LeftButton, Qt::ControlModifier);
    Mouse(QEvent::MouseButtonRelease, start + QPoint(-45, 0), Qt::LeftButton, Qt::ControlModifier);
    std::vector<std::string> selected;
    for (int row : grid_->SelectedRows()) {
        ASSERT_LT(row, static_cast<int>(grid_->Table().size()));
        selected.push_back(grid_->Table()[static_cast<size_t>(row)].Name);
    }
    EXPECT_EQ(selected, (std::vector<std::string>{"a", "d"}));
}

// ---- type-ahead -------------------------------------------------------------------------

TEST_F(TagGridTest, TypeAheadStepsThroughRowsWithTheSameLetter) {
    AddTags({"Alpha", "bravo", "Banana", "Berry", "Charlie", "Bar"});
    Show();
    uint32_t& tick = clock_.clock.tickMs;
    // The second argument is the time since the previous key. It is added first, so it decides
    // whether the key continues the search or starts a new one: 100 ms continues, 800 ms starts
    // over.
    auto type = [&](int key, uint32_t after) {
        tick += after;
        Key(key);
        return grid_->FocusRow();
    };
    EXPECT_EQ(type(Qt::Key_B, 0), 1);    // bravo: case does not matter
    EXPECT_EQ(type(Qt::Key_B, 100), 2);  // repeating the letter steps on
    EXPECT_EQ(type(Qt::Key_B, 100), 3);
    EXPECT_EQ(type(Qt::Key_B, 100), 5);
    EXPECT_EQ(type(Qt::Key_B, 100), 1);  // and wraps to the top
    EXPECT_EQ(type(Qt::Key_A, 100), 2);  // "ba": bravo does not match, Banana does
    EXPECT_EQ(type(Qt::Key_R, 100), 5);  // "bar"
    EXPECT_EQ(type(Qt::Key_C, 800), 4);  // 800 ms later: a new search from the top
    EXPECT_EQ(type(Qt::Key_C, 900), 4);  // the same letter again, after the focus: wraps
    EXPECT_EQ(type(Qt::Key_A, 900), 0);
    EXPECT_EQ(type(Qt::Key_Z, 900), 0);  // nothing found: nothing moves
    EXPECT_EQ(grid_->SelectedRows(), std::vector<int>{0});

    EXPECT_EQ(type(Qt::Key_B, 900), 1);
    EXPECT_EQ(type(Qt::Key_E, 100), 3);  // "be": focus bravo does not match, Berry does
    EXPECT_EQ(type(Qt::Key_R, 100), 3);  // "ber": the focus row still matches and stays
}

TEST_F(TagGridTest, TypeAheadSearchesTheSortColumn) {
    AddTags({"x", "y", "z"});
    grid_->Table()[0].Comment = "kitchen";
    grid_->Table()[1].Comment = "garage";
    grid_->Table()[2].Comment = "attic";
    Show();
    grid_->SortByColumn(kColComment);  // attic, garage, kitchen
    // Puts a clear gap before the key, so that it starts a search of its own.
    clock_.clock.tickMs += 1000;
    Key(Qt::Key_G);
    EXPECT_EQ(grid_->FocusRow(), 1);
    EXPECT_EQ(grid_->Table()[1].Name, "y");
    clock_.clock.tickMs += 1000;
    // The tag named x is in row 2 after the sort. Had names been searched, the focus would have
    // gone there.
    Key(Qt::Key_X);  // names are not searched now
    EXPECT_EQ(grid_->FocusRow(), 1);
}

// ---- editing ----------------------------------------------------------------------------

TEST_F(TagGridTest, EnterCommitsEvenUnchangedAndEscapeCancels) {
    AddTags({"Keys", "Wallet"});
    grid_->Table()[1].Comment = "brown";
    Show();
    QSignalSpy modified(grid_, &CTagGrid::ItemModified);

    // The editor opens with all its text selected, so the first key typed replaces the old comment
    // instead of adding to it.
    grid_->EditCell(1, kColComment);
    ASSERT_TRUE(grid_->IsEditing());
    QLineEdit* editor = grid_->Editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "brown");
    EXPECT_EQ(editor->selectedText(), "brown");
    const QRect cell = *grid_->GetCellRect(1, kColComment);
    // The editor sits in the viewport and the cell rectangle is relative to the list, so one is
    // shifted before they are compared. The uneven margins keep the cell's own lines visible.
    EXPECT_EQ(editor->geometry().translated(grid_->viewport()->geometry().topLeft()),
              cell.adjusted(2, 3, -3, -2));
    QTest::keyClicks(editor, "black");
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(grid_->IsEditing());
    // Each edit has its own editor, and none is left once it ends. A pointer from an earlier edit
    // must not be used again, so the later steps ask for Editor() anew.
    EXPECT_EQ(grid_->Editor(), nullptr);
    EXPECT_EQ(grid_->Table()[1].Comment, "brown");
    EXPECT_EQ(modified.count(), 0);
    EXPECT_TRUE(grid_->hasFocus());

    grid_->EditCell(1, kColComment);
    ASSERT_TRUE(grid_->IsEditing());
    // Enter on unchanged text is still reported, so a receiver of ItemModified cannot take the
    // signal as proof that the text differs.
    QTest::keyClick(grid_->Editor(), Qt::Key_Return);
    EXPECT_EQ(grid_->Table()[1].Comment, "brown");
    ASSERT_EQ(modified.count(), 1);
    EXPECT_EQ(modified[0][0].toInt(), 1);
    EXPECT_EQ(modified[0][1].toInt(), kColComment);

    grid_->EditCell(0, kColName);
    QTest::keyClicks(grid_->Editor(), "Car keys");
    // Key_Enter is the key on the number pad and Key_Return the one on the main block; both have
    // to commit.
    QTest::keyClick(grid_->Editor(), Qt::Key_Enter);
    EXPECT_EQ(grid_->Table()[0].Name, "Car keys");
    ASSERT_EQ(modified.count(), 2);
    EXPECT_EQ(modified[1][1].toInt(), kColName);
}

TEST_F(TagGridTest, FocusLossAndTabCommit) {
    AddTags({"Keys"});
    Show();
    QSignalSpy modified(grid_, &CTagGrid::ItemModified);
    grid_->EditCell(0, kColName);
    QTest::keyClicks(grid_->Editor(), "Bag");
    // Moving the focus is the only thing done here. The editor must commit by itself when it loses
    // it.
    other_->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(grid_->IsEditing());
    EXPECT_EQ(grid_->Table()[0].Name, "Bag");
    EXPECT_EQ(modified.count(), 1);

    grid_->setFocus();
    grid_->EditCell(0, kColName);
    QTest::keyClicks(grid_->Editor(), "Box");
    QTest::keyClick(grid_->Editor(), Qt::Key_Tab);
    // The text is stored as soon as the key is handled. The focus has to wait for the event loop,
    // since the Tab is passed on to the list as a posted event.
    EXPECT_EQ(grid_->Table()[0].Name, "Box");
    EXPECT_EQ(modified.count(), 2);
    QApplication::processEvents();  // the posted Tab moves on from the list
    EXPECT_TRUE(other_->hasFocus());
}

TEST_F(TagGridTest, ScrollingAndSortingWhileEditingCommitFirst) {
    AddTags({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"});
    Show(900, 200);
    grid_->EditCell(1, kColName);
    QTest::keyClicks(grid_->Editor(), "scrolled");
    // The editor lies over one fixed place, and scrolling would leave it above another row. It
    // therefore closes and stores its text first.
    grid_->SetTopRow(2);
    EXPECT_FALSE(grid_->IsEditing());
    EXPECT_EQ(grid_->Table()[1].Name, "scrolled");

    grid_->SetTopRow(0);
    grid_->EditCell(0, kColName);
    QTest::keyClicks(grid_->Editor(), "zzz");
    grid_->SortByColumn(kColComment);
    EXPECT_FALSE(grid_->IsEditing());
    // The text went to the record that was being edited, wherever the sort put it.
    const auto names = Names(grid_->Table());
    // Both checks are needed: "zzz" must be there, and "a" must be gone. If the text had landed on
    // another record after the sort, "a" would still be in the table.
    EXPECT_NE(std::find(names.begin(), names.end(), "zzz"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "a"), names.end());
}

TEST_F(TagGridTest, EditLandsOnItsRecordWhenRowsMoveUnderTheEditor) {
    AddTags({"a", "b", "c"});
    Show();
    QSignalSpy modified(grid_, &CTagGrid::ItemModified);
    grid_->EditCell(2, kColName);
    QTest::keyClicks(grid_->Editor(), "renamed");
    // The edited record moves from row 2 to row 1. The edit ends with the removal, and the signal
    // names the row where the record is now, so the receiver finds the right one.
    grid_->Table().RemoveAt(0);  // the engine unassociates another tag meanwhile
    EXPECT_FALSE(grid_->IsEditing());
    EXPECT_EQ(Names(grid_->Table()), (std::vector<std::string>{"b", "renamed"}));
    ASSERT_EQ(modified.count(), 1);
    EXPECT_EQ(modified[0][0].toInt(), 1);

    grid_->EditCell(1, kColName);
    QTest::keyClicks(grid_->Editor(), "gone");
    // With its record gone there is nothing to store the text in. It is dropped without a signal,
    // and b, which remains, keeps its name.
    grid_->Table().RemoveAt(1);  // the edited tag itself goes
    EXPECT_FALSE(grid_->IsEditing());
    EXPECT_EQ(Names(grid_->Table()), std::vector<std::string>{"b"});
    EXPECT_EQ(modified.count(), 1);
}

TEST_F(TagGridTest, OnlyNameAndCommentCellsOpenAnEditorAndOnlyWithFocus) {
    AddTags({"a"});
    Show();
    for (int sub : {kColBeep, kColSignal, kColBattery, kColLastComm}) {
        grid_->EditCell(0, sub);
        EXPECT_FALSE(grid_->IsEditing()) << sub;
    }
    DoubleClick(CellCentre(0, kColBeep));
    EXPECT_FALSE(grid_->IsEditing());
    DoubleClick(CellCentre(0, kColName));
    EXPECT_TRUE(grid_->IsEditing());
    QTest::keyClick(grid_->Editor(), Qt::Key_Escape);

    // The list gives up the focus, and from then on even a cell that can be edited opens no
    // editor.
    other_->setFocus();
    QApplication::processEvents();
    grid_->EditCell(0, kColName);
    EXPECT_FALSE(grid_->IsEditing());
}

// ---- animation, tooltips, hover ---------------------------------------------------------

TEST_F(TagGridTest, PendingAnimationAlternatesImagesWhileTheTimerRuns) {
    AddTags({"a", "b"});
    Show();
    CTagGridModel& model = grid_->Model();
    EXPECT_FALSE(grid_->IsPendingTimerActive());
    grid_->Table().MarkPending(1);
    EXPECT_TRUE(grid_->IsPendingTimerActive());
    EXPECT_EQ(model.GetCellImage(1, kColBeep), 4);
    // The timer's handler is called directly instead of waiting for it. No event loop runs in
    // between, so the real timer cannot add a step of its own.
    grid_->OnPendingTimer();
    EXPECT_EQ(model.GetCellImage(1, kColBeep), 5);
    // The row that is not pending keeps its picture: the alternation concerns only pending tags.
    EXPECT_EQ(model.GetCellImage(0, kColBeep), 0);
    grid_->OnPendingTimer();
    EXPECT_EQ(model.GetCellImage(1, kColBeep), 4);
    // The timer runs only while some tag is pending, so clearing the only one stops it.
    grid_->Table().ClearPending(1, true);
    EXPECT_FALSE(grid_->IsPendingTimerActive());
    EXPECT_EQ(model.GetCellText(1, kColBeep), "Beep It!");
}

TEST_F(TagGridTest, ToolTipOfTheCellUnderThePointer) {
    AddTags({"a"});
    grid_->Table()[0].batADCout = 176;
    Show();
    auto tipAt = [&](QPoint pos) {
        QHelpEvent event(QEvent::ToolTip, pos, Viewport()->mapToGlobal(pos));
        QApplication::sendEvent(Viewport(), &event);
        // Text is taken only from a visible tip, so a cell without one gives an empty string and
        // not the words of an earlier tip.
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // Cells without a tip first: a tip once shown fades out on a timer.
    EXPECT_EQ(tipAt(CellCentre(0, kColSignal)), "");
    EXPECT_EQ(tipAt(BelowRows()), "");
    EXPECT_EQ(tipAt(CellCentre(0, kColBattery)), "Battery voltage: 3.05 V");
    EXPECT_EQ(tipAt(CellCentre(0, kColBeep)), "Click to make this item beep!");
    // Tool tips are shared by the whole program. This one is hidden so that it cannot stay up into
    // the next test.
    QToolTip::hideText();
}

TEST_F(TagGridTest, HoverOverALinkShowsTheHandAndTheLinkColour) {
    AddTags({"a", "b"});
    grid_->Table().MarkPending(1);
    Show();
    // A move without a button is a hover.
    Mouse(QEvent::MouseMove, CellCentre(0, kColBeep), Qt::NoButton);
    EXPECT_EQ(Viewport()->cursor().shape(), Qt::PointingHandCursor);

    const QImage image = grid_->grab().toImage();
    auto countLinkPixels = [&](int row) {
        const QRect cell = *grid_->GetCellRect(row, kColBeep);
        int n = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            // Starts 30 pixels into the cell to pass over the icon, whose own colours could be
            // taken for the link's.
            for (int x = cell.left() + 30; x < cell.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Strong blue with little red and green. The blurred edges of the letters are left
                // out, and more than ten full pixels are enough to prove that the text has the
                // link colour.
                if (c.blue() > 150 && c.red() < 70 && c.green() < 70) ++n;
            }
        }
        return n;
    };
    EXPECT_GT(countLinkPixels(0), 10);
    EXPECT_EQ(countLinkPixels(1), 0);

    Mouse(QEvent::MouseMove, CellCentre(1, kColBeep), Qt::NoButton);  // pending: no link
    EXPECT_NE(Viewport()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(countLinkPixels(1), 0);
    Mouse(QEvent::MouseMove, CellCentre(0, kColName), Qt::NoButton);
    EXPECT_NE(Viewport()->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(TagGridTest, TitleTipShowsTheWholeTextOfACutCell) {
    AddTags({"short", "a name far too long to fit into the narrow name column"});
    Show();
    // Narrow enough to cut the long name while the short one still fits.
    grid_->Header().resizeSection(kColName, 160);
    // The tip is a QLabel among the list's children, found by its type. Another label added to the
    // list could be found in its place.
    auto* tip = grid_->findChild<QLabel*>();
    ASSERT_NE(tip, nullptr);
    Mouse(QEvent::MouseMove, CellCentre(1, kColName), Qt::NoButton);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->text(), "a name far too long to fit into the narrow name column");
    Mouse(QEvent::MouseMove, CellCentre(0, kColName), Qt::NoButton);
    EXPECT_FALSE(tip->isVisible());
    Mouse(QEvent::MouseMove, CellCentre(1, kColName), Qt::NoButton);
    EXPECT_TRUE(tip->isVisible());
    // The pointer leaving the list is sent as an event because the real pointer never moved. The
    // tip must not stay behind.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Viewport(), &leave);
    EXPECT_FALSE(tip->isVisible());
}

// ---- live ages --------------------------------------------------------------------------

// Records the parts of a widget that were painted.
class CPaintSpy final : public QObject {
public:
    // The filter is installed on the widget, but the spy belongs to the test. Qt drops the filter
    // when the spy is destroyed.
    explicit CPaintSpy(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted.push_back(static_cast<QPaintEvent*>(e)->rect());
        // Returning false lets the event go on, so the widget still paints itself.
        return false;
    }
    std::vector<QRect> painted;
};

TEST_F(TagGridTest, LastCommunicationTextsAdvanceOnTheirOwn) {
    AddTags({"a", "b"});  // heard 5 seconds ago
    Show(1400);
    EXPECT_EQ(grid_->AgeRedrawIntervalMs(), CTagGrid::kAgeSecondsRedrawMs);
    // The rectangle is relative to the list and paint events are relative to the viewport, so it
    // is shifted before the two are compared.
    const QRect ages =
        grid_->GetCellRect(0, kColLastComm)->translated(-Viewport()->geometry().topLeft());
    // Installed after the list is on screen, and the rest of the test changes nothing but the
    // clock. A repaint it records comes from the list's own timer.
    CPaintSpy spy(Viewport());
    clock_.clock.fileTime += 3 * kFileTimeTicksPerSecond;
    // Without anything else happening the column is drawn again, both rows at once.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const QRect& r : spy.painted) {
            // One single paint must cover the column's full width and reach the end of the second
            // row. Separate paints for each row would not pass.
            if (r.left() <= ages.left() && r.right() >= ages.right() &&
                r.bottom() >= grid_->RowHeight() * 2 - 1)
                return true;
        }
        return false;
    }));
    EXPECT_EQ(grid_->Model().GetCellText(0, kColLastComm), "8 second ago");

    // Minutes and more: every ten seconds is enough.
    for (auto& tag : grid_->Table().records())
        tag.lastComm = clock_.clock.fileTime - 7200 * kFileTimeTicksPerSecond;
    // The records were changed behind the list's back. It learns at its next redraw that no row
    // shows seconds, so the slower interval has to be waited for.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return grid_->AgeRedrawIntervalMs() == CTagGrid::kAgeRedrawMs; }));
    // A row just heard from shows seconds again once it is drawn.
    grid_->Table()[1].lastComm = clock_.clock.fileTime;
    grid_->InvalidateRow(1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return grid_->AgeRedrawIntervalMs() == CTagGrid::kAgeSecondsRedrawMs; }));

    // A hidden list has nothing to draw, so its timer stops and the interval reads 0.
    window_->hide();
    EXPECT_EQ(grid_->AgeRedrawIntervalMs(), 0);
}

TEST_F(TagGridTest, TheWindowsTenSecondTimerTicksTheAgesOnceNoRowShowsSeconds) {
    AddTags({"a", "b"});  // heard 5 seconds ago
    Show(1400);
    // The ticks from outside are too slow for ages in seconds, so the list keeps its own timer for
    // as long as a row shows them.
    grid_->SetAgesTickedFromOutside(true);
    // Seconds still need the list's own one-second redraw.
    EXPECT_TRUE(grid_->OwnAgeTimerRunning());
    EXPECT_EQ(grid_->AgeRedrawIntervalMs(), CTagGrid::kAgeSecondsRedrawMs);

    for (auto& tag : grid_->Table().records())
        tag.lastComm = clock_.clock.fileTime - 7200 * kFileTimeTicksPerSecond;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !grid_->OwnAgeTimerRunning(); }));
    // The interval still reads as the slow one although the list's own timer has stopped. To learn
    // who ticks, ask OwnAgeTimerRunning.
    EXPECT_EQ(grid_->AgeRedrawIntervalMs(), CTagGrid::kAgeRedrawMs);
    const QRect ages =
        grid_->GetCellRect(0, kColLastComm)->translated(-Viewport()->geometry().topLeft());
    CPaintSpy spy(Viewport());
    // Stands in for a tick of the window's timer. The list must redraw the age column on it, as it
    // would on its own.
    grid_->AgeTick();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const QRect& r : spy.painted)
            if (r.left() <= ages.left() && r.right() >= ages.right()) return true;
        return false;
    }));

    // The window's timer stopped (the stick closed): the list ticks on its own again.
    grid_->SetAgesTickedFromOutside(false);
    EXPECT_TRUE(grid_->OwnAgeTimerRunning());
    EXPECT_EQ(grid_->AgeRedrawIntervalMs(), CTagGrid::kAgeRedrawMs);
}

// ---- dark palettes ----------------------------------------------------------------------

QPalette DarkPalette() {
    QPalette dark;
    const QColor window(45, 45, 48);
    const QColor base(30, 30, 32);
    // Active and Inactive are given the same colours, so a change of window focus alone does not
    // change the palette under test. The disabled state gets its own greys below.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::Window, window);
        dark.setColor(group, QPalette::WindowText, QColor(235, 235, 235));
        dark.setColor(group, QPalette::Base, base);
        dark.setColor(group, QPalette::Text, QColor(235, 235, 235));
        dark.setColor(group, QPalette::Button, QColor(55, 55, 58));
        dark.setColor(group, QPalette::ButtonText, QColor(235, 235, 235));
        dark.setColor(group, QPalette::Highlight, QColor(42, 130, 218));
        dark.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(90, 90, 92));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(90, 90, 92));
    dark.setColor(QPalette::Disabled, QPalette::Base, base);
    return dark;
}

// The strongest contrast of any pixel of `area` against the pixel at `backgroundX` on the same
// line: the core of the glyphs, whatever the smoothing around them.
double TextContrast(const QImage& image, const QRect& area, int backgroundX) {
    // 1 is the lowest contrast there is, that of a colour with itself, so an area without text
    // gives 1.
    double best = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // Read again for every line because the selection is a gradient from top to bottom. One
        // background for the whole area would measure the gradient as well as the text.
        const QColor background = image.pixelColor(backgroundX, y);
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, ContrastRatio(image.pixelColor(x, y), background));
    }
    return best;
}

TEST_F(TagGridTest, TextsStayReadableOnADarkPalette) {
    AddTags({"Keys", "Wallet", "Bike"});
    grid_->Table()[2].fired = true;
    window_->setPalette(DarkPalette());
    Show(1400);

    // Cuts the cell down to its words. The icon and its margins are passed over, as are the cell's
    // edges, since either could contrast more strongly than the text and hide an unreadable one.
    auto nameText = [&](int row) {
        const QRect cell = *grid_->GetCellRect(row, kColName);
        return cell.adjusted(8 + grid_->IconSize() + 4, 2, -4, -2);
    };
    // The comments are empty, so the middle of that cell shows the row's bare background.
    auto emptyCommentX = [&](int row) {
        return grid_->GetCellRect(row, kColComment)->center().x();
    };
    // The cases run in order and each keeps the state of the ones before: row 0 is still selected
    // when the focus leaves, and the list is still disabled in the last case. The text area is a
    // function so that it is worked out after the arranging.
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::function<QRect()> text;
        int backgroundRow;
        double least;
    } cases[] = {
        {"selected, focused",
         [&] {
             grid_->SelectOnly(0);
             grid_->setFocus();
         },
         [&] { return nameText(0); }, 0, kTextContrast},
        {"selected, not focused", [&] { other_->setFocus(); }, [&] { return nameText(0); }, 0,
         kTextContrast},
        {"fired", [] {}, [&] { return nameText(2); }, 2, kTextContrast},
        {"link under the pointer",
         [&] { Mouse(QEvent::MouseMove, CellCentre(1, kColBeep), Qt::NoButton); },
         [&] {
             return grid_->GetCellRect(1, kColBeep)->adjusted(7 + grid_->IconSize() + 4, 2, -4, -2);
         },
         1, kTextContrast},
        {"disabled", [&] { grid_->setEnabled(false); }, [&] { return nameText(1); }, 1,
         kGreyTextContrast},
        {"disabled and selected", [&] { grid_->SelectOnly(1); }, [&] { return nameText(1); }, 1,
         kTextContrast},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        QApplication::processEvents();
        const QImage image = grid_->grab().toImage();
        EXPECT_GE(TextContrast(image, c.text(), emptyCommentX(c.backgroundRow)), c.least);
    }
}

// Covers the outcomes of ReadableOn: a colour that reads well enough comes back unchanged, one
// that does not is shaded until it does, and if the contrast asked for cannot be reached the
// better of black and white is taken. With two backgrounds, as for the gradient's top and bottom,
// the colour has to suit both.
TEST(ReadableColourTest, KeepsWhatReadsAndShadesWhatDoesNot) {
    const QColor white(255, 255, 255);
    const QColor dark(30, 30, 32);
    const QColor lightBlue = kSelectionFocused.bottom;
    // The light desktop's colours stay exactly as they are.
    EXPECT_EQ(ReadableOn(Qt::black, {white}, kTextContrast), QColor(Qt::black));
    EXPECT_EQ(ReadableOn(kFiredTextColour, {white}, kTextContrast), kFiredTextColour);
    EXPECT_EQ(ReadableOn(kLinkHoverColour, {white}, kTextContrast), kLinkHoverColour);
    EXPECT_EQ(ReadableOn(Qt::black, {kSelectionFocused.top, lightBlue}, kTextContrast),
              QColor(Qt::black));
    // Light text on the light selection turns dark; the blue link on a dark list turns light.
    const QColor onSelection =
        ReadableOn(QColor(235, 235, 235), {kSelectionFocused.top, lightBlue}, kTextContrast);
    EXPECT_GE(ContrastRatio(onSelection, lightBlue), kTextContrast);
    // Lightness runs from 0 to 255, so under 128 means that the text moved to the dark side.
    EXPECT_LT(onSelection.lightness(), 128);
    const QColor link = ReadableOn(kLinkHoverColour, {dark}, kTextContrast);
    EXPECT_GE(ContrastRatio(link, dark), kTextContrast);
    EXPECT_GT(link.blue(), link.red());  // still a blue
    // Told to, it takes black or white outright.
    EXPECT_EQ(ReadableOn(QColor(235, 235, 235), {lightBlue}, kTextContrast, true),
              QColor(Qt::black));
    // Nothing to gain: the best of black and white.
    EXPECT_EQ(ReadableOn(QColor(128, 128, 128), {QColor(128, 128, 128)}, 30.0), QColor(Qt::black));
}

// ---- pixels -----------------------------------------------------------------------------

bool Reddish(const QColor& c) {
    // The lead over both other channels leaves white, grey and black out, as their channels are
    // equal or nearly so.
    return c.red() > c.green() + 80 && c.red() > c.blue() + 80;
}
bool Greenish(const QColor& c) {
    return c.green() > c.red() + 60 && c.green() > c.blue() + 60;
}

TEST(BatteryBarPaintTest, FillByValueAndColourByFlag) {
    const QRect cell(0, 0, 100, 24);
    const QRect bar = CTagGridDelegate::BatteryBarRect(cell);
    ASSERT_EQ(bar, QRect(6, 5, 88, 14));
    // The fill is the value's share of 88 pixels, rounded down: 29 gives 25.52 and so 25, 30 gives
    // 26.4 and so 26. Values over 100 fill the whole bar, and those under 0 fill nothing. The
    // colour follows the flag, not the number.
    const struct {
        int value;
        bool low;
        int filled;
    } cases[] = {{29, true, 25},   {30, false, 26}, {150, false, 88},
                 {100, false, 88}, {0, true, 0},    {-5, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CTagGridDelegate::BatteryFillWidth(cell, c.value), c.filled);
        QImage image(cell.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        CTagGridDelegate::PaintBatteryBar(painter, cell, c.value, c.low, QPalette());
        // Painting has to be finished before the image's pixels are read.
        painter.end();
        const int y = bar.center().y();
        if (c.filled > 0) {
            const QColor inside = image.pixelColor(bar.left() + 1, y);
            // The last filled pixel, since the fill starts at bar.left() itself. Checking both
            // ends shows that the colour runs through the whole fill.
            const QColor end = image.pixelColor(bar.left() + c.filled - 1, y);
            EXPECT_TRUE(c.low ? Reddish(inside) : Greenish(inside)) << inside.name().toStdString();
            EXPECT_TRUE(c.low ? Reddish(end) : Greenish(end));
        }
        if (c.filled < bar.width()) {
            EXPECT_EQ(image.pixelColor(bar.left() + c.filled + 1, y), QColor(Qt::white));
        }
    }
}

TEST_F(TagGridTest, DrawnRowsShowBatteryColoursFiredTextAndSelection) {
    AddTags({"Low", "Full", "Fired", "Plain"});
    // The raw reading falls as the battery fills, so the higher number is the emptier battery.
    grid_->Table()[0].batADCout = 206;  // 29 %
    grid_->Table()[1].batADCout = 175;  // 96 %
    grid_->Table()[2].fired = true;
    Show(1400);  // wide enough for the Comment column at the largest icons

    // Reads the bar at a share of its width. At 0.6 the bar of the 29 % battery is past its fill
    // and shows the list's background, while the 96 % one is still filled at 0.9.
    auto barPixel = [&](const QImage& image, int row, double at) {
        const QRect cell = *grid_->GetCellRect(row, kColBattery);
        const QRect bar = CTagGridDelegate::BatteryBarRect(cell);
        return image.pixelColor(bar.left() + static_cast<int>(bar.width() * at), bar.center().y());
    };
    QImage image = grid_->grab().toImage();
    EXPECT_TRUE(Reddish(barPixel(image, 0, 0.1)));
    EXPECT_EQ(barPixel(image, 0, 0.6), grid_->palette().color(QPalette::Base));
    EXPECT_TRUE(Greenish(barPixel(image, 1, 0.1)));
    EXPECT_TRUE(Greenish(barPixel(image, 1, 0.9)));

    const QRect name = *grid_->GetCellRect(2, kColName);
    int red = 0;
    for (int y = name.top(); y <= name.bottom(); ++y) {
        // Passes over the icon, so that only red text is counted and not red in a picture.
        for (int x = name.left() + 40; x < name.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 70 && c.blue() < 70) ++red;
        }
    }
    EXPECT_GT(red, 10);

    // The empty Comment cell shows the selection gradient: blue-ish with focus, grey without.
    grid_->SelectOnly(3);
    // An empty cell is used so that no letters lie over the colours being read.
    const QRect comment = *grid_->GetCellRect(3, kColComment);
    const QPoint mid(comment.center().x(), comment.center().y());
    image = grid_->grab().toImage();
    const QColor focused = image.pixelColor(mid);
    EXPECT_GT(focused.blue(), focused.red() + 25) << focused.name().toStdString();
    EXPECT_GE(focused.blue(), 245);
    // The top line of a selected row is an edge of one fixed colour, apart from the gradient
    // inside it.
    EXPECT_EQ(image.pixelColor(comment.center().x(), comment.top()), QColor(170, 200, 245));
    other_->setFocus();
    QApplication::processEvents();
    image = grid_->grab().toImage();
    const QColor unfocused = image.pixelColor(mid);
    // Equal red and blue mean a grey without any tint.
    EXPECT_EQ(unfocused.red(), unfocused.blue());
    EXPECT_GE(unfocused.red(), 235);
    EXPECT_LE(unfocused.red(), 250);
    EXPECT_EQ(image.pixelColor(comment.center().x(), comment.top()), QColor(220, 220, 220));
}

TEST_F(TagGridTest, DisabledListDrawsEveryRowGrey) {
    AddTags({"a"});
    grid_->Table()[0].fired = true;
    Show();
    // The red of a fired tag is the baseline, so the change to grey below can only come from
    // disabling the list.
    EXPECT_EQ(grid_->Model().GetRowTextColour(0), QColor(215, 0, 0));
    grid_->setEnabled(false);
    EXPECT_EQ(grid_->Model().GetRowTextColour(0),
              grid_->palette().color(QPalette::Disabled, QPalette::Text));
    grid_->setEnabled(true);
    EXPECT_EQ(grid_->Model().GetRowTextColour(0), QColor(215, 0, 0));
}

TEST_F(TagGridTest, DisabledListKeepsItsBackgroundFramesAndHeaderColours) {
    AddTags({"a", "b"});
    grid_->Table()[0].batADCout = 175;
    Show(1400);
    const QPalette& palette = grid_->palette();
    // Both colours are copied out of the Active group before the list is disabled. They are what
    // an enabled list shows, and the disabled one has to match them.
    const QColor window = palette.color(QPalette::Active, QPalette::Base);
    const QColor shadow = palette.color(QPalette::Active, QPalette::Dark);
    // The check below only means something where the desktop greys a disabled widget.
    ASSERT_TRUE(palette.color(QPalette::Disabled, QPalette::Base) != window ||
                palette.color(QPalette::Disabled, QPalette::Dark) != shadow);
    grid_->setEnabled(false);
    QApplication::processEvents();

    const QImage image = grid_->grab().toImage();
    const QRect comment = *grid_->GetCellRect(1, kColComment);
    EXPECT_EQ(image.pixel(comment.center()), window.rgb());
    // Cuts the battery cell down to the frame around its bar, so the top line of this rectangle is
    // the frame's own line.
    const QRect frame = grid_->GetCellRect(0, kColBattery)->adjusted(3, 2, -3, -2);
    EXPECT_EQ(image.pixel(frame.center().x(), frame.top()), shadow.rgb());
    EXPECT_EQ(image.pixel(0, image.height() / 2), shadow.rgb());  // the control's left edge

    QHeaderView& header = grid_->Header();
    const QImage headerImage = header.grab().toImage();
    // The separator is drawn on the last but one pixel of the section: a section from 0 to 199 has
    // it at 198.
    const int separator =
        header.sectionViewportPosition(kColName) + header.sectionSize(kColName) - 2;
    EXPECT_EQ(headerImage.pixel(separator, header.height() / 2), shadow.rgb());
}

}  // namespace
}  // namespace kestrova
