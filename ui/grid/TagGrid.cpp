/*
 * Draws the tag list and handles its mouse, keyboard, in-place editing, sorting and timers. The
 * table holds the records and calls back here when they change; the header holds column order and
 * widths; the model and delegate supply and paint the cells. Selection, focus, anchor and hover
 * are row indexes, so a removal must shift them and a sort must clear them, while an open editor
 * is tied to a slave id instead. Handlers change this state, ask for a repaint and report through
 * signals. Initialise is to be called before the first use, to choose the icon size and the column
 * widths.
 */
#include "ui/grid/TagGrid.h"

#include <QApplication>
#include <QCursor>
#include <QFontInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>

#include "platform/Clock.h"
#include "ui/grid/TagGridDelegate.h"
#include "ui/grid/TagGridHeader.h"
#include "ui/grid/TagGridIcons.h"

namespace kestrova {

namespace {

constexpr int kHeaderFontHeight = 16;
constexpr int kHeaderExtraHeight = 10;
constexpr int kRowExtraHeight = 6;
constexpr int kAutoSizePadding = 20;
constexpr int kSmallScrollPixels = 5;
constexpr int kLargeScrollPixels = 50;
constexpr int kBandAlpha = 255 - 180;  // the rows show through at 180/255
constexpr int kAutoScrollMs = 50;

struct CIconChoice {
    int iconSize;
    int fontHeight;
};

constexpr int kMiddleIconsFrom = 28;  // pixels of space per row
constexpr int kLargeIconsFrom = 38;

// `space` is the height available per row, the header counted as one more row. 27 gives 16-pixel
// icons, 28 to 37 give 24, and 38 or more give 32; the font height rises with the icon.
CIconChoice ChooseIcons(int space) {
    if (space < kMiddleIconsFrom) return {16, 14};
    if (space < kLargeIconsFrom) return {24, 20};
    return {32, 30};
}

}  // namespace

CTagGrid::CTagGrid(QWidget* parent)
    : QAbstractScrollArea(parent), icons_(std::make_unique<CTagGridIcons>()) {
    model_ = new CTagGridModel(table_, this);
    delegate_ = new CTagGridDelegate(*icons_, this);
    header_ = new CTagGridHeader(*icons_, this);
    header_->setModel(model_);
    // From here on the table reports changes to this grid; the destructor takes the link back.
    table_.SetView(this);

    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setFocusPolicy(Qt::StrongFocus);
    // Focus given to the viewport goes to the grid, whose keyPressEvent handles the keys.
    viewport()->setFocusProxy(this);
    // Without tracking, moves arrive only while a button is held, and hover, the link cursor and
    // the title tip would not work.
    viewport()->setMouseTracking(true);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);  // paintEvent fills all it is given
    setAttribute(Qt::WA_Hover, false);

    // Set before sectionResized is connected, so these first widths do not run the handler below.
    for (int sub = 0; sub < kTagGridColumnCount; ++sub) {
        header_->resizeSection(sub, kTagGridColumns[static_cast<size_t>(sub)].width);
    }
    // The editor sits at a fixed rectangle, so it is closed before its column changes width. The
    // total width also changes, and with it the horizontal scroll range.
    connect(header_, &QHeaderView::sectionResized, this, [this] {
        FinishEditing();
        UpdateScrollBars();
        viewport()->update();
    });
    connect(header_, &QHeaderView::sectionMoved, this, [this] {
        FinishEditing();
        viewport()->update();
    });
    connect(header_, &QHeaderView::sectionClicked, this, &CTagGrid::OnHeaderClicked);
    connect(header_, &QHeaderView::sectionHandleDoubleClicked, this, &CTagGrid::AutoSizeColumn);
    // A release on the header is reported as a click on row -1, with the logical column under the
    // pointer or -1 beyond the last one.
    connect(header_, &CTagGridHeader::LeftButtonReleased, this,
            [this](QPoint pos) { emit ItemClicked(-1, header_->logicalIndexAt(pos.x())); });

    autoScrollTimer_.setInterval(kAutoScrollMs);
    connect(&autoScrollTimer_, &QTimer::timeout, this, &CTagGrid::AutoScrollBand);

    // A window of its own, so that a long text can reach past the edge of the grid. It is shown
    // without being activated, which leaves the keyboard focus where it is.
    titleTip_ =
        new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
    titleTip_->setAttribute(Qt::WA_ShowWithoutActivating);
    titleTip_->setAutoFillBackground(true);
    titleTip_->setTextFormat(Qt::PlainText);
    titleTip_->hide();
    titleTip_->installEventFilter(this);

    connect(&ageTimer_, &QTimer::timeout, this, &CTagGrid::OnAgeTimer);

    // The order matters: ReadAppearance sets the header height and ApplyItemFont the row height,
    // and UpdateGeometries uses both for the layout and the scroll ranges.
    ReadAppearance();
    ApplyItemFont();
    UpdateGeometries();
}

CTagGrid::~CTagGrid() {
    // Keeps the table from calling a view that is being destroyed.
    table_.SetView(nullptr);
}

QHeaderView& CTagGrid::Header() {
    return *header_;
}

QLineEdit* CTagGrid::Editor() const {
    return editor_;
}

// Returns false without touching the layout when the icon set is not valid. Otherwise it takes the
// table's present row count as known and makes AdaptToSize choose afresh.
bool CTagGrid::Initialise() {
    if (!icons_->IsValid()) return false;
    ReadAppearance();
    UpdateGeometries();
    knownRowCount_ = RowCount();
    // No strip is current yet, so the first choice also sizes every column from its contents:
    // a crowded list would otherwise keep initial widths that cut titles and texts.
    iconSize_ = 0;
    return AdaptToSize();
}

QFont CTagGrid::MakeFont(int cellHeight) const {
    // Sized by the height of a line (ascent + descent), as the original font heights mean: the
    // largest pixel size whose line fits, or 1. Every size tried loads a font engine, so the
    // search starts where the application font's proportions put it; lines grow with the size.
    QFont font = QApplication::font();
    font.setWeight(QFont::Normal);
    const int basePixels = QFontInfo(font).pixelSize();
    const int baseHeight = QFontMetrics(font).height();
    auto fits = [&](int pixels) {
        font.setPixelSize(pixels);
        return QFontMetrics(font).height() <= cellHeight;
    };
    // First guess by proportion: if a 12-pixel font has a 15-pixel line, a cell height of 20
    // starts the search at 20 * 12 / 15 = 16.
    int pixels = baseHeight > 0 ? cellHeight * basePixels / baseHeight : cellHeight;
    pixels = std::clamp(pixels, 1, std::max(1, cellHeight));
    // A size that fits is raised until the next one would not. One that is too big is lowered
    // until the size below it fits, and that size is taken: with 10 and 9 too big and 8 fitting,
    // the result is 8.
    if (fits(pixels)) {
        while (pixels < cellHeight && fits(pixels + 1)) ++pixels;
    } else {
        while (pixels > 1 && !fits(pixels - 1)) --pixels;
        pixels = std::max(1, pixels - 1);
    }
    // The search leaves the font at the last size it tried, which is often not the one chosen, so
    // it is set again.
    font.setPixelSize(pixels);
    return font;
}

// Takes the header font, palette and enabled state afresh. It can change headerHeight_, so callers
// follow it with UpdateGeometries.
void CTagGrid::ReadAppearance() {
    headerFont_ = MakeFont(kHeaderFontHeight);
    header_->setFont(headerFont_);
    headerHeight_ = QFontMetrics(headerFont_).height() + kHeaderExtraHeight;
    model_->SetAppearance(palette(), isEnabled());
    QPalette tip = palette();
    tip.setColor(QPalette::Window, palette().color(QPalette::Base));
    tip.setColor(QPalette::WindowText, palette().color(QPalette::Text));
    titleTip_->setPalette(tip);
}

// Height inside the frame, header included, in contrast to viewport()->height(), which covers just
// the rows' area.
int CTagGrid::ClientHeight() const {
    return contentsRect().height();
}

// The vertical scroll bar counts rows, not pixels, so its value is the index of the first row
// shown.
int CTagGrid::TopRow() const {
    return verticalScrollBar()->value();
}

void CTagGrid::SetTopRow(int row) {
    // The scroll bar limits the value to its range, so callers may pass a row before the first or
    // past the last scroll position.
    verticalScrollBar()->setValue(row);
}

// Counts whole rows: a 100-pixel viewport with 23-pixel rows holds 4, and the partly visible fifth
// is left out.
int CTagGrid::RowsThatFit() const {
    return rowHeight_ > 0 ? std::max(0, viewport()->height() / rowHeight_) : 0;
}

void CTagGrid::UpdateGeometries() {
    // The top margin frees a strip for the header. It has to be set before the viewport's geometry
    // is read, since it moves and shrinks the viewport.
    setViewportMargins(0, headerHeight_, 0, 0);
    const QRect vp = viewport()->geometry();
    header_->setGeometry(vp.left(), contentsRect().top(), vp.width(), headerHeight_);
    UpdateScrollBars();
}

void CTagGrid::UpdateScrollBars() {
    const int fit = RowsThatFit();
    QScrollBar* v = verticalScrollBar();
    // With 10 rows of which 4 fit, the top row can go from 0 to 6, so the last page is always
    // full.
    v->setRange(0, std::max(0, RowCount() - fit));
    v->setPageStep(std::max(1, fit));
    v->setSingleStep(1);
    QScrollBar* h = horizontalScrollBar();
    const int width = viewport()->width();
    h->setRange(0, std::max(0, header_->length() - width));
    h->setPageStep(std::max(1, width));
    h->setSingleStep(kSmallScrollPixels);
    // A smaller range can pull the scroll value back, so the header is lined up with it again.
    header_->setOffset(h->value());
}

bool CTagGrid::AdaptToSize() {
    // The + 1 stands for the header and also keeps an empty table from dividing by zero.
    const int space = ClientHeight() / (RowCount() + 1);
    const CIconChoice choice = ChooseIcons(space);
    // While the icon size stays the same nothing is measured again, so column widths set by hand
    // survive ordinary resizing. A change of size below sets them all anew.
    if (choice.iconSize == iconSize_) return true;
    iconSize_ = choice.iconSize;
    itemFontHeight_ = choice.fontHeight;
    // The font comes before the columns, because AutoSizeColumn measures texts with it.
    ApplyItemFont();
    for (int sub = 0; sub < kTagGridColumnCount; ++sub) AutoSizeColumn(sub);
    UpdateScrollBars();
    viewport()->update();
    return true;
}

// Makes the column as wide as the widest of its title, its present cells and the texts it may come
// to show. An 80-pixel text beside a 24-pixel icon asks for 80 + 24 + 20 = 124.
void CTagGrid::AutoSizeColumn(int subItem) {
    if (subItem < 0 || subItem >= kTagGridColumnCount) return;
    // Room for the sort arrow too, so sorting by the column does not cut its title.
    int width = QFontMetrics(headerFont_)
                    .horizontalAdvance(
                        QString::fromLatin1(kTagGridColumns[static_cast<size_t>(subItem)].title)) +
                kAutoSizePadding + CTagGridHeader::kSortArrowSpace;
    for (int row = 0; row < RowCount(); ++row) {
        int w = ItemTextWidth(model_->GetCellText(row, subItem));
        if (model_->GetCellImage(row, subItem) != kImgNone) w += iconSize_;
        width = std::max(width, w + kAutoSizePadding);
    }
    // Texts the rows will come to show (a pressed Beep cell, a passing minute) fit as well.
    for (const auto& sample : CTagGridModel::PossibleTexts(subItem)) {
        const int w = ItemTextWidth(sample.text) + (sample.withImage ? iconSize_ : 0);
        width = std::max(width, w + kAutoSizePadding);
    }
    header_->resizeSection(subItem, width);
    UpdateScrollBars();
}

// Pixels left for the text between the cell's content start, after the image if there is one, and
// the right gap. It uses ContentLeft and kImageGap just as UpdateTitleTip does, so the test for a
// cut text and the place of its tip agree.
int CTagGrid::TextSpace(int subItem, bool withImage) const {
    if (subItem < 0 || subItem >= kTagGridColumnCount) return 0;
    const int visual = header_->visualIndex(subItem);
    const QRect cell(header_->sectionViewportPosition(subItem), 0, header_->sectionSize(subItem),
                     rowHeight_);
    int left = CTagGridDelegate::ContentLeft(cell, visual == FirstVisibleVisual());
    if (withImage) left += iconSize_ + kImageGap;
    return cell.left() + cell.width() - 1 - kCellRightGap - left;
}

bool CTagGrid::IsCellTextCut(int row, int subItem) const {
    if (row < 0 || row >= RowCount()) return false;
    // A progress bar never counts as cut, so it gets no title tip.
    if (model_->GetCellKind(row, subItem) == ECellKind::ProgressBar) return false;
    const QString text = model_->GetCellText(row, subItem);
    if (text.isEmpty()) return false;
    const int image = model_->GetCellImage(row, subItem);
    const bool withImage = image >= 0 && image < kTagGridImageCount;
    return ItemTextWidth(text) > TextSpace(subItem, withImage);
}

void CTagGrid::ApplyItemFont() {
    itemFont_ = MakeFont(itemFontHeight_);
    // The stored widths were measured with the previous font and would be wrong for the new one.
    itemTextWidths_.clear();
    // For 24-pixel icons the font line is fitted to 20 pixels, so a row takes up to 26, within the
    // 28 pixels of space at which that icon size begins.
    rowHeight_ = QFontMetrics(itemFont_).height() + kRowExtraHeight;
}

// Looks the text up among the widths already measured with the current font and measures it only
// when it is new. Column sizing asks for every cell, so repeated texts cost little.
int CTagGrid::ItemTextWidth(const QString& text) const {
    if (auto found = itemTextWidths_.constFind(text); found != itemTextWidths_.cend())
        return *found;
    // Bounded: names and comments are the user's and change over a long run.
    if (itemTextWidths_.size() >= 4096) itemTextWidths_.clear();
    const int width = QFontMetrics(itemFont_).horizontalAdvance(text);
    itemTextWidths_.insert(text, width);
    return width;
}

// The largest client height that still gets icons of the given size, the inverse of the division
// in AdaptToSize. For 16 pixels and 7 rows it is 28 * 8 - 1 = 223: 223 / 8 is 27, while 224 / 8
// reaches 28 and switches to 24.
int CTagGrid::ClientHeightForIcons(int iconSize) const {
    const int from = iconSize >= 24 ? kLargeIconsFrom : kMiddleIconsFrom;
    return from * (RowCount() + 1) - 1;
}

// Width the grid needs for its columns and both frame edges, plus a vertical scroll bar if the
// rows do not fit below the header.
int CTagGrid::WidthToShowAllColumns() const {
    const int rowsHeight = ClientHeight() - headerHeight_;
    const bool scrolls = rowHeight_ > 0 && RowCount() * rowHeight_ > rowsHeight;
    return header_->length() + 2 * frameWidth() +
           (scrolls ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) : 0);
}

// Brings the grid's own state into line with the table after a change. It can be called when
// nothing changed, and then just refreshes the scroll ranges and repaints.
void CTagGrid::SyncWithTable() {
    const int n = RowCount();
    if (n != knownRowCount_) {
        // The editor is closed before the model announces the change; OnEditEnded then finds the
        // record by its slave id.
        if (editing_) FinishEditing();
        model_->BeginReorder();
        knownRowCount_ = n;
        model_->EndReorder();
    }
    while (!selected_.empty() && *selected_.rbegin() >= n) selected_.erase(*selected_.rbegin());
    // Indexes past the new end are dropped: going from 5 rows to 3 leaves {1} of a selection {1,
    // 3, 4}. Shifting after a removal in the middle is done earlier, in RowAboutToBeRemoved.
    if (focusRow_ >= n) focusRow_ = -1;
    if (anchorRow_ >= n) anchorRow_ = -1;
    if (hoverRow_ >= n) hoverRow_ = -1;
    UpdateScrollBars();
    viewport()->update();
}

void CTagGrid::TableChanged() {
    SyncWithTable();
}

void CTagGrid::RemoveRow(int row) {
    if (row < 0 || row >= RowCount()) return;
    if (editing_) FinishEditing();
    table_.RemoveAt(static_cast<size_t>(row));  // RowAboutToBeRemoved, then RedrawAll
}

// Runs while the record is still in the table and renumbers the stored rows for the time after it
// is gone. Removing row 3 turns a selection {1, 3, 5} into {1, 4}.
void CTagGrid::RowAboutToBeRemoved(size_t index) {
    // An open editor finds its record again by slave id once the table has changed.
    const int row = static_cast<int>(index);
    auto shiftAll = [row](std::set<int>& rows) {
        std::set<int> shifted;
        for (int r : rows) {
            if (r < row) shifted.insert(r);
            if (r > row) shifted.insert(r - 1);
        }
        rows = std::move(shifted);
    };
    shiftAll(selected_);
    // A Ctrl selection rectangle being drawn starts again from these at every move.
    shiftAll(bandBase_);
    auto shift = [row](int& r) {
        if (r == row) {
            r = -1;
        } else if (r > row) {
            --r;
        }
    };
    shift(focusRow_);
    shift(anchorRow_);
    shift(deferredSelectRow_);
    // Simply forgotten: the next mouse move finds the row now under the pointer.
    hoverRow_ = -1;
}

// Display position of the first column that is neither hidden nor of zero width, or -1 when there
// is none.
int CTagGrid::FirstVisibleVisual() const {
    for (int v = 0; v < header_->count(); ++v) {
        const int logical = header_->logicalIndex(v);
        if (!header_->isSectionHidden(logical) && header_->sectionSize(logical) > 0) return v;
    }
    return -1;
}

QRect CTagGrid::RowRectInViewport(int row) const {
    return {-horizontalScrollBar()->value(), (row - TopRow()) * rowHeight_, header_->length(),
            rowHeight_};
}

QRect CTagGrid::CellRectInViewport(int row, int logical) const {
    // The section position already includes the horizontal scroll through the header's offset, so
    // the scroll value is not subtracted here as it is in RowRectInViewport.
    return {header_->sectionViewportPosition(logical), (row - TopRow()) * rowHeight_,
            header_->sectionSize(logical), rowHeight_};
}

// A display column of -1 asks for the whole row. Rows above the top or fully below the viewport
// give nothing, while a partly visible last row still counts as on screen.
std::optional<QRect> CTagGrid::GetCellRect(int row, int displayColumn) const {
    if (row < 0 || row >= RowCount() || row < TopRow()) return std::nullopt;
    if ((row - TopRow()) * rowHeight_ >= viewport()->height()) return std::nullopt;
    QRect rect;
    if (displayColumn == -1) {
        rect = RowRectInViewport(row);
    } else {
        const int logical = header_->logicalIndex(displayColumn);
        if (logical < 0) return std::nullopt;
        rect = CellRectInViewport(row, logical);
    }
    // From viewport to grid coordinates: the viewport starts below the header and inside the
    // frame.
    return rect.translated(viewport()->geometry().topLeft());
}

// Row and column are found independently, so a point below the last row can still name a column,
// and one right of the last column can still name a row.
CTagGrid::CHit CTagGrid::HitTest(QPoint pos) const {
    CHit hit;
    if (rowHeight_ > 0 && pos.y() >= 0 && pos.y() < viewport()->height()) {
        const int row = TopRow() + pos.y() / rowHeight_;
        if (row < RowCount()) hit.row = row;
    }
    if (pos.x() >= 0 && pos.x() < viewport()->width()) {
        const int logical = header_->logicalIndexAt(pos.x());
        if (logical >= 0) {
            hit.subItem = logical;
            hit.displayColumn = header_->visualIndex(logical);
        }
    }
    return hit;
}

void CTagGrid::InvalidateRow(int row) {
    if (row < 0 || row >= RowCount()) return;
    const QRect rect(0, (row - TopRow()) * rowHeight_, viewport()->width(), rowHeight_);
    if (rect.intersects(viewport()->rect())) viewport()->update(rect);
}

// Scrolls as little as needed. With the top at 0 and 4 rows fitting, row 6 moves the top to 3 and
// shows rows 3 to 6. If not even one row fits, the row goes to the top.
void CTagGrid::EnsureVisible(int row) {
    if (row < 0 || row >= RowCount()) return;
    const int fit = RowsThatFit();
    if (row < TopRow() || fit == 0) {
        SetTopRow(row);
    } else if (row >= TopRow() + fit) {
        SetTopRow(row - fit + 1);
    }
}

void CTagGrid::EnsureColumnVisible(int logical) {
    QScrollBar* h = horizontalScrollBar();
    const int left = header_->sectionViewportPosition(logical);
    const int right = left + header_->sectionSize(logical);
    const int width = viewport()->width();
    if (left < 0) {
        h->setValue(h->value() + left);
    } else if (right > width) {
        // Taking the smaller distance keeps the column's left edge in view when the column is
        // wider than the viewport: left 30, right 330 and width 200 scroll by 30, not 130.
        h->setValue(h->value() + std::min(left, right - width));
    }
}

// Selects and focuses one row without emitting SelectionChanged; a caller that wants the signal
// sends it, as TypeAhead does.
void CTagGrid::SelectOnly(int row) {
    if (row < 0 || row >= RowCount()) return;
    selected_ = {row};
    focusRow_ = anchorRow_ = row;
    EnsureVisible(row);
    viewport()->update();
}

// ---- painting ---------------------------------------------------------------------------

bool CTagGrid::event(QEvent* e) {
    // The base class paints its frame first, and the edge is then drawn over it. This concerns the
    // grid's own paint events; those for the rows go to paintEvent.
    const bool result = QAbstractScrollArea::event(e);
    if (e->type() == QEvent::Paint) {
        // A thin static edge: shadow on top and left, button face on bottom and right.
        QPainter painter(this);
        const QRect r = rect();
        const QPalette colours = SystemColours(palette());
        painter.setPen(colours.color(QPalette::Dark));
        painter.drawLine(r.topLeft(), r.topRight());
        painter.drawLine(r.topLeft(), r.bottomLeft());
        painter.setPen(colours.color(QPalette::Button));
        painter.drawLine(r.bottomLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomRight());
    }
    return result;
}

void CTagGrid::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    const QRect clip = e->rect();
    const QPalette colours = SystemColours(palette());
    const QColor background = colours.color(QPalette::Base);
    // The viewport is marked opaque, so Qt does not clear it: whatever this fill left out would
    // keep stale pixels.
    painter.fillRect(clip, background);
    if (rowHeight_ <= 0) return;

    const int top = TopRow();
    // Only rows touching the clip are painted. With 20-pixel rows, top row 3 and a clip from y 45
    // to 89, that is rows 3 + 2 = 5 to 3 + 4 = 7. In an empty table `last` is -1 and the loops do
    // not run.
    const int first = top + std::max(0, clip.top()) / rowHeight_;
    const int last = std::min(RowCount() - 1, top + std::max(0, clip.bottom()) / rowHeight_);
    // While a cell is edited the editor has the keyboard focus, but the selection keeps its
    // focused colours.
    const bool focusedLook = hasFocus() || editing_;
    const int firstVisual = FirstVisibleVisual();

    QStyleOptionViewItem option;
    option.initFrom(viewport());
    option.font = itemFont_;
    option.palette = colours;
    option.decorationSize = QSize(iconSize_, iconSize_);

    // A row just heard from shows seconds: its age must now advance every second.
    if (isVisible() && (!ageTimer_.isActive() || ageTimer_.interval() != kAgeSecondsRedrawMs)) {
        const uint64_t now = Clock().FileTimeNow();
        for (int row = first; row <= last; ++row) {
            if (SecondsSinceLastComm(table_[static_cast<size_t>(row)], now) <= kSecondsShownUpTo) {
                ageTimer_.start(kAgeSecondsRedrawMs);
                break;
            }
        }
    }

    for (int row = first; row <= last; ++row) {
        const QRect rowRect = RowRectInViewport(row);
        // Painted for the whole row before its cells, which are then drawn on top.
        if (IsSelected(row)) {
            CTagGridDelegate::PaintSelection(painter, rowRect, background, focusedLook);
        }
        for (int visual = 0; visual < header_->count(); ++visual) {
            const int logical = header_->logicalIndex(visual);
            if (header_->isSectionHidden(logical)) continue;
            const QRect cell = CellRectInViewport(row, logical);
            if (cell.width() <= 0 || !cell.intersects(clip)) continue;
            option.rect = cell;
            option.viewItemPosition = visual == firstVisual ? QStyleOptionViewItem::Beginning
                                                            : QStyleOptionViewItem::Middle;
            // One option object serves all cells, so the state starts anew for each; otherwise
            // hover or selection would carry over to the next.
            option.state = QStyle::State_Enabled;
            if (row == hoverRow_ && logical == hoverSubItem_)
                option.state |= QStyle::State_MouseOver;
            if (IsSelected(row)) {
                option.state |= QStyle::State_Selected;
                if (focusedLook) option.state |= QStyle::State_HasFocus;
            }
            delegate_->paint(&painter, option, model_->index(row, logical));
        }
    }

    if (banding_) {
        // bandStart_ is kept in content coordinates so that it stays with its row while the list
        // scrolls. Subtracting the current offset brings it back to the viewport, where
        // lastMousePos_ already is.
        const QPoint offset(horizontalScrollBar()->value(), top * rowHeight_);
        const QRect band = QRect(bandStart_ - offset, lastMousePos_).normalized();
        QColor tint = colours.color(QPalette::Highlight);
        painter.setPen(tint);
        tint.setAlpha(kBandAlpha);
        painter.setBrush(tint);
        // drawRect's outline reaches one pixel beyond the rectangle's width and height, hence the
        // shrinking.
        painter.drawRect(band.adjusted(0, 0, -1, -1));
    }
}

void CTagGrid::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // The editor and the tip belong to a cell whose place is about to change, so they go before
    // the layout does. AdaptToSize comes last and may pick other icons, fonts and widths.
    FinishEditing();
    HideTitleTip();
    UpdateGeometries();
    AdaptToSize();
}

// The vertical bar counts rows, so the deltas are no pixel distances; everything is repainted from
// the scroll bars' current values instead.
void CTagGrid::scrollContentsBy(int /*dx*/, int /*dy*/) {
    FinishEditing();
    HideTitleTip();
    header_->setOffset(horizontalScrollBar()->value());
    viewport()->update();
}

void CTagGrid::changeEvent(QEvent* e) {
    switch (e->type()) {
        case QEvent::PaletteChange:
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::EnabledChange: {
            // Fonts and heights are measured again before the layout that depends on them. The
            // icon size and the column widths stay as they are.
            ReadAppearance();
            ApplyItemFont();
            UpdateGeometries();
            viewport()->update();
            break;
        }
        default:
            break;
    }
    QAbstractScrollArea::changeEvent(e);
}

void CTagGrid::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    // The selection is painted differently with and without the focus.
    viewport()->update();
}

void CTagGrid::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

// ---- pending animation ------------------------------------------------------------------

void CTagGrid::StartPendingTimer() {
    // Ticks arrive in timerEvent, which recognises this timer by its id and passes other timers to
    // the base class.
    pendingTimer_.start(kPendingTimerMs, this);
}

void CTagGrid::StopPendingTimer() {
    pendingTimer_.stop();
}

void CTagGrid::RedrawRow(size_t index) {
    InvalidateRow(static_cast<int>(index));
}

void CTagGrid::RedrawAll() {
    // Goes through the full synchronisation, since the number of rows may have changed too.
    SyncWithTable();
}

void CTagGrid::OnPendingTimer() {
    table_.AdvancePendingAnimation();
}

void CTagGrid::timerEvent(QTimerEvent* e) {
    if (e->timerId() == pendingTimer_.timerId()) {
        OnPendingTimer();
        return;
    }
    QAbstractScrollArea::timerEvent(e);
}

// ---- mouse ------------------------------------------------------------------------------

void CTagGrid::SelectByClick(int row, Qt::KeyboardModifiers modifiers, bool deferPlainOnSelected) {
    if (modifiers & Qt::ControlModifier) {
        // erase returns how many entries it removed, so a row that was not selected is added and a
        // selected one is dropped.
        if (!selected_.erase(row)) selected_.insert(row);
        anchorRow_ = row;
    } else if (modifiers & Qt::ShiftModifier) {
        // The anchor stays put while Shift extends the range: with anchor 2, a Shift click on 5
        // selects 2 to 5, and one on 1 after that selects 1 to 2.
        if (anchorRow_ < 0) anchorRow_ = row;
        selected_.clear();
        for (int r = std::min(anchorRow_, row); r <= std::max(anchorRow_, row); ++r) {
            selected_.insert(r);
        }
    } else if (deferPlainOnSelected && IsSelected(row) && selected_.size() > 1) {
        // Keeps a multi-row selection for a drag until the button is released.
        deferredSelectRow_ = row;
        anchorRow_ = row;
    } else {
        selected_ = {row};
        anchorRow_ = row;
    }
    focusRow_ = row;
    viewport()->update();
}

void CTagGrid::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    const CHit hit = HitTest(pos);
    HideTitleTip();
    if (e->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        leftPressed_ = true;
        banding_ = false;
        deferredSelectRow_ = -1;
        pressPos_ = pos;
        lastMousePos_ = pos;
        // Stored in content coordinates, horizontal pixels and rows times row height, so that
        // scrolling during the drag leaves the start on its row.
        bandStart_ = pos + QPoint(horizontalScrollBar()->value(), TopRow() * rowHeight_);
        // Taken before SelectByClick below alters the selection, so a Ctrl drag adds to what was
        // selected before the press.
        bandBase_ = (e->modifiers() & Qt::ControlModifier) ? selected_ : std::set<int>();
        if (hit.row < 0) return;
        SelectByClick(hit.row, e->modifiers(), true);
        // Remembers the display column for the signals sent on later keyboard moves. With several
        // rows selected there is none, and those signals name column 0.
        rememberedColumn_ = selected_.size() < 2 ? hit.displayColumn : -1;
        emit SelectionChanged(hit.row, hit.subItem);
        if (model_->GetCellKind(hit.row, hit.subItem) == ECellKind::Link) {
            viewport()->setCursor(Qt::PointingHandCursor);
            emit LinkPressed(hit.row, hit.subItem);
        }
    } else if (e->button() == Qt::RightButton) {
        setFocus(Qt::MouseFocusReason);
        // A right click on a selected row keeps the whole selection, so that a menu can apply to
        // all of it.
        if (hit.row >= 0 && !IsSelected(hit.row)) {
            SelectByClick(hit.row, e->modifiers(), false);
            emit SelectionChanged(hit.row, hit.subItem);
        }
    }
}

void CTagGrid::mouseDoubleClickEvent(QMouseEvent* e) {
    // Qt sends the second press of a double click as this event alone, so the usual press handling
    // is run first. It also gives the grid the focus, which EditCell requires.
    mousePressEvent(e);
    if (e->button() != Qt::LeftButton) return;
    const CHit hit = HitTest(e->position().toPoint());
    if (hit.row >= 0 && hit.displayColumn >= 0) EditCell(hit.row, hit.displayColumn);
}

void CTagGrid::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    // Without a drag begun in the list, a move only updates the hover state.
    if (!(e->buttons() & Qt::LeftButton) || !leftPressed_) {
        UpdateHover(pos);
        return;
    }
    lastMousePos_ = pos;
    if (!banding_) {
        const QPoint moved = pos - pressPos_;
        // Small movements within the threshold still count as a click.
        if (std::max(std::abs(moved.x()), std::abs(moved.y())) <= kDragThreshold) return;
        banding_ = true;
        // Once a rectangle is drawn it decides the selection, so the postponed single-row
        // selection is dropped.
        deferredSelectRow_ = -1;
        HideTitleTip();
    }
    UpdateBand();
    const bool outside = pos.y() < 0 || pos.y() >= viewport()->height();
    // Outside the viewport the mouse may rest without sending moves, so the timer keeps the list
    // scrolling.
    if (outside && !autoScrollTimer_.isActive()) autoScrollTimer_.start();
    if (!outside) autoScrollTimer_.stop();
}

// Rebuilds the selection from the base set at each move, so rows the rectangle no longer covers
// are released. With 20-pixel rows, a band from y 30 to 70 covers rows 1 to 3.
void CTagGrid::UpdateBand() {
    const QPoint offset(horizontalScrollBar()->value(), TopRow() * rowHeight_);
    const QRect band = QRect(bandStart_, lastMousePos_ + offset).normalized();
    selected_ = bandBase_;
    if (rowHeight_ > 0 && RowCount() > 0) {
        const int first = std::max(0, band.top() / rowHeight_);
        const int last = std::min(RowCount() - 1, std::max(0, band.bottom()) / rowHeight_);
        // A band wholly above the first row has a negative bottom; without this test the limits of
        // zero would select row 0.
        if (band.bottom() >= 0) {
            for (int r = first; r <= last; ++r) selected_.insert(r);
        }
    }
    viewport()->update();
}

void CTagGrid::AutoScrollBand() {
    if (!banding_) {
        autoScrollTimer_.stop();
        return;
    }
    if (lastMousePos_.y() < 0) {
        SetTopRow(TopRow() - 1);
    } else if (lastMousePos_.y() >= viewport()->height()) {
        SetTopRow(TopRow() + 1);
    }
    // The mouse has not moved, but other rows now lie under it.
    UpdateBand();
}

void CTagGrid::mouseReleaseEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    const CHit hit = HitTest(pos);
    if (e->button() == Qt::LeftButton) {
        // Saved before the flag is cleared, because the end of a drag must not be reported as a
        // click below.
        const bool endedBand = banding_;
        leftPressed_ = false;
        banding_ = false;
        autoScrollTimer_.stop();
        // The press was on one row of a multiple selection and no drag followed, so it now becomes
        // a plain click that leaves just that row selected.
        if (deferredSelectRow_ >= 0) {
            selected_ = {deferredSelectRow_};
            rememberedColumn_ = pressPos_.x() >= 0 ? HitTest(pressPos_).displayColumn : -1;
            deferredSelectRow_ = -1;
        }
        viewport()->update();
        viewport()->unsetCursor();
        UpdateHover(pos);
        if (!endedBand) emit ItemClicked(hit.row, hit.subItem);
    } else if (e->button() == Qt::RightButton) {
        // A right click on empty space clears the selection before the signal, so receivers find
        // nothing selected.
        if (hit.row < 0 && !selected_.empty()) {
            selected_.clear();
            viewport()->update();
        }
        emit ItemRightClicked(hit.row, hit.subItem);
    }
}

void CTagGrid::wheelEvent(QWheelEvent* e) {
    // Whole-notch wheels scroll delta x lines / 120 rows; fine-grained deltas add up to rows
    // instead of being lost to the division.
    wheelRemainder_ += e->angleDelta().y() * QApplication::wheelScrollLines();
    // One notch of 120 at 3 lines gives 360, which is 3 rows. A fine delta of 15 adds 45 each
    // time: the third event reaches 135, scrolls one row and leaves 15. Division towards zero
    // makes this work the same in both directions.
    const int rows = wheelRemainder_ / 120;
    wheelRemainder_ -= rows * 120;
    if (rows != 0) SetTopRow(TopRow() - rows);
    e->accept();
}

void CTagGrid::ClearHover() {
    if (hoverRow_ >= 0) InvalidateRow(hoverRow_);
    hoverRow_ = -1;
    hoverSubItem_ = -1;
    viewport()->unsetCursor();
}

void CTagGrid::UpdateHover(QPoint pos) {
    const CHit hit = HitTest(pos);
    // Hover needs both a row and a column; space beside or below the cells counts as none.
    const int row = hit.subItem >= 0 ? hit.row : -1;
    const int sub = row >= 0 ? hit.subItem : -1;
    // Repaints and tip updates happen only when another cell is entered, as moves within a cell
    // change nothing.
    if (row != hoverRow_ || sub != hoverSubItem_) {
        if (hoverRow_ >= 0) InvalidateRow(hoverRow_);
        hoverRow_ = row;
        hoverSubItem_ = sub;
        if (row >= 0) InvalidateRow(row);
        UpdateTitleTip(hit);
    }
    if (row >= 0 && model_->GetCellKind(row, sub) == ECellKind::Link) {
        viewport()->setCursor(Qt::PointingHandCursor);
    } else {
        viewport()->unsetCursor();
    }
}

void CTagGrid::HideTitleTip() {
    titleTip_->hide();
}

void CTagGrid::UpdateTitleTip(const CHit& hit) {
    // The tip would cover the editor, so none is shown while editing.
    if (editing_ || hit.row < 0 || hit.subItem < 0 ||
        model_->GetCellKind(hit.row, hit.subItem) == ECellKind::ProgressBar) {
        HideTitleTip();
        return;
    }
    if (!IsCellTextCut(hit.row, hit.subItem)) {
        HideTitleTip();
        return;
    }
    const QString text = model_->GetCellText(hit.row, hit.subItem);
    const QRect cell = CellRectInViewport(hit.row, hit.subItem);
    // Repeats the cell's own text position, so the tip lies exactly over the cut text and seems to
    // extend it.
    int left = CTagGridDelegate::ContentLeft(cell, hit.displayColumn == FirstVisibleVisual());
    const int image = model_->GetCellImage(hit.row, hit.subItem);
    if (image >= 0 && image < kTagGridImageCount) left += iconSize_ + kImageGap;
    const QFontMetrics fm(itemFont_);
    titleTip_->setFont(itemFont_);
    titleTip_->setText(text);
    titleTip_->setContentsMargins(2, 0, 2, 0);
    // The 4 pixels are the two margins of 2, and the move below starts 2 pixels further left to
    // make up for the left one.
    titleTip_->resize(fm.horizontalAdvance(text) + 4, cell.height());
    titleTip_->move(viewport()->mapToGlobal(QPoint(left - 2, cell.top())));
    titleTip_->show();
}

bool CTagGrid::viewportEvent(QEvent* e) {
    switch (e->type()) {
        case QEvent::ToolTip: {
            auto* help = static_cast<QHelpEvent*>(e);
            const CHit hit = HitTest(help->pos());
            const QString tip =
                hit.row >= 0 ? model_->GetCellToolTip(hit.row, hit.subItem) : QString();
            if (tip.isEmpty()) {
                QToolTip::hideText();
            } else {
                QToolTip::showText(help->globalPos(), tip, viewport(),
                                   CellRectInViewport(hit.row, hit.subItem));
            }
            // Handled here in either case, so the base class does not process the event as well.
            return true;
        }
        case QEvent::Leave:
            // On X11 the pointer passes to the tip shown under it: the list has not been left,
            // and the tip stays while the pointer rests on the cell.
            if (!PointerOnTitleTip()) PointerLeft();
            break;
        default:
            break;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

void CTagGrid::PointerLeft() {
    ClearHover();
    HideTitleTip();
    viewport()->update();
}

bool CTagGrid::PointerOnTitleTip() const {
    // Compares global positions: the tip is a top-level window, so its geometry is in screen
    // coordinates.
    return titleTip_->isVisible() && titleTip_->geometry().contains(QCursor::pos());
}

bool CTagGrid::eventFilter(QObject* watched, QEvent* e) {
    if (watched != titleTip_) return QAbstractScrollArea::eventFilter(watched, e);
    switch (e->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            // Where the desktop hands the pointer to the tip, the cell under it still gets it.
            auto* mouse = static_cast<QMouseEvent*>(e);
            // The event's position is relative to the tip, so the viewport's copy is worked out
            // from the global one.
            QMouseEvent forwarded(e->type(), viewport()->mapFromGlobal(mouse->globalPosition()),
                                  mouse->globalPosition(), mouse->button(), mouse->buttons(),
                                  mouse->modifiers());
            QApplication::sendEvent(viewport(), &forwarded);
            return true;
        }
        case QEvent::Wheel:
            // Passed on unchanged, as wheelEvent reads only the angle and not the position.
            QApplication::sendEvent(viewport(), e);
            return true;
        case QEvent::Leave:
            // Moving from the tip back onto the list is no departure, so hover is cleared only
            // when the pointer is outside the viewport.
            if (!viewport()->rect().contains(viewport()->mapFromGlobal(QCursor::pos())))
                PointerLeft();
            break;
        default:
            break;
    }
    return QAbstractScrollArea::eventFilter(watched, e);
}

// ---- live ages --------------------------------------------------------------------------

bool CTagGrid::AnyRowShowsSeconds() const {
    // Read once, so that all rows are judged by the same moment. Rows scrolled out of view count
    // too.
    const uint64_t now = Clock().FileTimeNow();
    for (const CTagInfo& tag : table_.records()) {
        if (SecondsSinceLastComm(tag, now) <= kSecondsShownUpTo) return true;
    }
    return false;
}

void CTagGrid::OnAgeTimer() {
    if (!header_->isSectionHidden(kColLastComm) && header_->sectionSize(kColLastComm) > 0) {
        // Only the age column is repainted, over the full height.
        viewport()->update(QRect(header_->sectionViewportPosition(kColLastComm), 0,
                                 header_->sectionSize(kColLastComm), viewport()->height()));
    }
    // Rows may have passed the limit for showing seconds since the last tick, so the pace is
    // chosen again.
    ScheduleAgeTimer();
}

// Picks the timer's pace: none while hidden, the fast one while some row shows seconds, none when
// the slow ticks come from outside, and otherwise the slow one. A timer already running at the
// right interval is left alone, because starting it again would restart its wait.
void CTagGrid::ScheduleAgeTimer() {
    if (!isVisible()) {
        ageTimer_.stop();
    } else if (AnyRowShowsSeconds()) {
        if (!ageTimer_.isActive() || ageTimer_.interval() != kAgeSecondsRedrawMs)
            ageTimer_.start(kAgeSecondsRedrawMs);
    } else if (agesTickedFromOutside_) {
        ageTimer_.stop();
    } else if (!ageTimer_.isActive() || ageTimer_.interval() != kAgeRedrawMs) {
        ageTimer_.start(kAgeRedrawMs);
    }
}

void CTagGrid::SetAgesTickedFromOutside(bool on) {
    agesTickedFromOutside_ = on;
    ScheduleAgeTimer();
}

void CTagGrid::AgeTick() {
    // The list's own timer ticks while seconds show; a second redraw then would be wasted.
    if (ageTimer_.isActive()) return;
    OnAgeTimer();
}

// The interval at which ages are redrawn now, whether by the grid's own timer or by outside ticks,
// or 0 when they are not.
int CTagGrid::AgeRedrawIntervalMs() const {
    if (ageTimer_.isActive()) return ageTimer_.interval();
    return agesTickedFromOutside_ && isVisible() ? kAgeRedrawMs : 0;
}

void CTagGrid::showEvent(QShowEvent* e) {
    QAbstractScrollArea::showEvent(e);
    ScheduleAgeTimer();
}

void CTagGrid::hideEvent(QHideEvent* e) {
    QAbstractScrollArea::hideEvent(e);
    ageTimer_.stop();
    HideTitleTip();
}

// ---- keyboard ---------------------------------------------------------------------------

void CTagGrid::MoveFocusRow(int target, Qt::KeyboardModifiers modifiers) {
    const int n = RowCount();
    if (n == 0) return;
    // Callers pass the plain sum or difference, so Up on the first row or a page past the end
    // stops at the nearest valid row.
    target = std::clamp(target, 0, n - 1);
    if (modifiers & Qt::ShiftModifier) {
        if (anchorRow_ < 0) anchorRow_ = target;
        selected_.clear();
        for (int r = std::min(anchorRow_, target); r <= std::max(anchorRow_, target); ++r) {
            selected_.insert(r);
        }
    } else if (!(modifiers & Qt::ControlModifier)) {
        selected_ = {target};
        anchorRow_ = target;
    }
    focusRow_ = target;
    EnsureVisible(target);
    viewport()->update();
    if (!(modifiers & Qt::ControlModifier) || (modifiers & Qt::ShiftModifier)) {
        const int sub = rememberedColumn_ >= 0 ? header_->logicalIndex(rememberedColumn_) : 0;
        emit SelectionChanged(target, sub);
    }
}

// Searches each row once from `start`, wrapping at the end, in the column sorted by or the name
// column if there is none. Returns -1 when nothing matches.
int CTagGrid::FindRowStartingWith(const QString& text, int start) const {
    const int n = RowCount();
    if (n == 0) return -1;
    const int column = sortColumn_ >= 0 ? sortColumn_ : kColName;
    // Brings the start into range: with 5 rows, 5 becomes 0 and -1 becomes 4.
    start = ((start % n) + n) % n;
    for (int i = 0; i < n; ++i) {
        const int row = (start + i) % n;
        if (model_->GetCellText(row, column).startsWith(text, Qt::CaseInsensitive)) return row;
    }
    return -1;
}

void CTagGrid::TypeAhead(QChar letter) {
    const uint32_t now = Clock().TickCountMs();
    const bool fresh = searchText_.isEmpty() || now - lastSearchKeyMs_ >= kTypeAheadMs;
    const bool repeatsFirst =
        !searchText_.isEmpty() && searchText_.front().toUpper() == letter.toUpper();
    lastSearchKeyMs_ = now;

    int start = 0;
    if (fresh) {
        // After a pause the same first letter moves on from the focused row, while a different one
        // starts at the top.
        start = repeatsFirst ? focusRow_ + 1 : 0;
        searchText_ = letter;
    } else if (repeatsFirst) {
        // Repeating the first letter steps through the rows that begin with it.
        start = focusRow_ + 1;
    } else {
        searchText_ += letter;
        const bool focusMatches =
            focusRow_ >= 0 &&
            model_->GetCellText(focusRow_, sortColumn_ >= 0 ? sortColumn_ : kColName)
                .startsWith(searchText_, Qt::CaseInsensitive);
        start = focusMatches ? focusRow_ : focusRow_ + 1;
    }
    const int found = FindRowStartingWith(searchText_, start);
    // Without a match the selection stays as it was.
    if (found < 0) return;
    SelectOnly(found);
    const int sub = rememberedColumn_ >= 0 ? header_->logicalIndex(rememberedColumn_) : 0;
    emit SelectionChanged(found, sub);
}

void CTagGrid::keyPressEvent(QKeyEvent* e) {
    const Qt::KeyboardModifiers mods = e->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    // One row less than fits, so that a row of the previous page stays in view, but at least one.
    const int pageStep = std::max(1, RowsThatFit() - 1);
    switch (e->key()) {
        case Qt::Key_Up:
            MoveFocusRow(focusRow_ - 1, mods);
            return;
        case Qt::Key_Down:
            MoveFocusRow(focusRow_ + 1, mods);
            return;
        case Qt::Key_PageUp:
            MoveFocusRow(focusRow_ - pageStep, mods);
            return;
        case Qt::Key_PageDown:
            // With no focused row the index is -1, and the page is then counted from row 0.
            MoveFocusRow(std::max(focusRow_, 0) + pageStep, mods);
            return;
        case Qt::Key_Home:
            MoveFocusRow(0, mods);
            return;
        case Qt::Key_End:
            MoveFocusRow(RowCount() - 1, mods);
            return;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            const int step = ctrl ? kLargeScrollPixels : kSmallScrollPixels;
            QScrollBar* h = horizontalScrollBar();
            h->setValue(h->value() + (e->key() == Qt::Key_Left ? -step : step));
            return;
        }
        case Qt::Key_Space:
            if (focusRow_ >= 0 && focusRow_ < RowCount()) {
                const int sub =
                    rememberedColumn_ >= 0 ? header_->logicalIndex(rememberedColumn_) : 0;
                // A remembered display column that no longer maps to a column falls back to column
                // 0.
                emit ItemActivated(focusRow_, sub < 0 ? 0 : sub);
            }
            return;
        default:
            break;
    }
    if (e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z) {
        if (ctrl && e->key() == Qt::Key_A && !(mods & (Qt::AltModifier | Qt::MetaModifier))) {
            selected_.clear();
            for (int r = 0; r < RowCount(); ++r) selected_.insert(r);
            viewport()->update();
            // The focus row does not change here, so the signal may carry -1 when no row had the
            // focus.
            if (RowCount() > 0) emit SelectionChanged(focusRow_, 0);
            return;
        }
        if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            TypeAhead(QChar(u'A' + (e->key() - Qt::Key_A)));
            return;
        }
    }
    QAbstractScrollArea::keyPressEvent(e);
}

// ---- editing ----------------------------------------------------------------------------

void CTagGrid::EditCell(int row, int displayColumn) {
    if (editing_ || row < 0 || row >= RowCount()) return;
    const int logical = header_->logicalIndex(displayColumn);
    if (logical < 0) return;
    // Scrolling closes an open editor, so both scrolls come before this one is created, and its
    // rectangle is taken after them.
    EnsureVisible(row);
    EnsureColumnVisible(logical);
    if (!hasFocus() || !GetCellRect(row, displayColumn)) return;
    if (model_->GetCellKind(row, logical) != ECellKind::EditableText) return;

    editing_ = true;
    editRow_ = row;
    editSubItem_ = logical;
    // The row index may go stale while the editor is open; the slave id finds the record again.
    editSlaveId_ = table_[static_cast<size_t>(row)].ID;
    HideTitleTip();
    viewport()->update();

    QStyleOptionViewItem option;
    option.initFrom(viewport());
    option.font = itemFont_;
    option.rect = CellRectInViewport(row, logical);
    const QModelIndex index = model_->index(row, logical);
    // The cast relies on the delegate creating a CTagGridEditor for these cells.
    editor_ = static_cast<CTagGridEditor*>(delegate_->createEditor(viewport(), option, index));
    delegate_->updateEditorGeometry(editor_, option, index);
    delegate_->setEditorData(editor_, index);
    connect(editor_, &CTagGridEditor::EditEnded, this, &CTagGrid::OnEditEnded);
    editor_->show();
    editor_->setFocus(Qt::OtherFocusReason);
}

void CTagGrid::FinishEditing() {
    if (!editor_) return;
    // The same as the editor losing the focus: the text is kept.
    CTagGridEditor* editor = editor_;
    setFocus(Qt::OtherFocusReason);
    // Taking the focus normally ends the editor, and OnEditEnded then clears editor_. If it did
    // not have the focus nothing happened yet, so it is ended here, with key 0 for no key. The
    // local pointer is still valid for the comparison because the editor is deleted later.
    if (editor_ == editor && !editor->HasEnded()) editor->End(0, Qt::NoModifier);
}

void CTagGrid::OnEditEnded(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    CTagGridEditor* editor = editor_;
    // Cleared first, since the focus change and hiding below could otherwise lead back into
    // FinishEditing for the same editor.
    editor_ = nullptr;
    editing_ = false;
    // Key 0 means the focus went elsewhere, and it is not taken back.
    if (key != 0) setFocus(Qt::OtherFocusReason);
    if (editor) {
        editor->hide();
        // Deleted later rather than now, as this runs in a slot called by the editor's own signal.
        editor->deleteLater();
    }
    // Rows may have moved under the editor (a record removed or appended meanwhile): the text
    // belongs to the record it was opened on, found again by its slave id.
    int row = editRow_;
    const int sub = editSubItem_;
    if (row >= RowCount() || table_[static_cast<size_t>(row)].ID != editSlaveId_) {
        const auto found = table_.FindBySlaveId(editSlaveId_);
        row = found ? static_cast<int>(found->index) : -1;
    }
    // The record was removed while being edited, so the text has nowhere to go and is dropped.
    if (row < 0) {
        viewport()->update();
        return;
    }
    if (key != Qt::Key_Escape) {
        model_->SetCellText(row, sub, text);  // even when unchanged
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            // Posted rather than handled at once, so the key reaches the grid after this editing
            // has been completed.
            QCoreApplication::postEvent(this, new QKeyEvent(QEvent::KeyPress, key, modifiers));
        }
        emit ItemModified(row, sub);
    }
    InvalidateRow(row);
    viewport()->update();
}

// ---- sorting ----------------------------------------------------------------------------

bool CTagGrid::CompareRows(const CTagInfo& a, const CTagInfo& b, int subItem, uint64_t now) {
    // Says whether `a` comes strictly before `b`, as std::sort requires: equal values give false
    // both ways round, and an unknown column treats all rows as equal.
    switch (subItem) {
        case kColName:
            // The name column sorts by slave id, not by the text shown.
            return a.ID < b.ID;
        case kColBeep:
            return a.Beeping && !b.Beeping;
        case kColSignal:
            // Larger readings come first here, while the battery column below puts the smaller
            // ones first.
            return a.arssiADCout > b.arssiADCout;
        case kColBattery:
            return a.batADCout < b.batADCout;
        case kColLastComm:
            // The tag silent the longest comes first.
            return SecondsSinceLastComm(a, now) > SecondsSinceLastComm(b, now);
        case kColComment:
            return a.Comment < b.Comment;  // byte-wise
        default:
            return false;
    }
}

void CTagGrid::OnHeaderClicked(int logical) {
    // The header reports a logical column, but SortByColumn expects a display position, which
    // differs once columns have been moved.
    SortByColumn(header_->visualIndex(logical));
}

void CTagGrid::SortByColumn(int displayColumn) {
    const int k = header_->logicalIndex(displayColumn);
    if (k < 0 || k >= kTagGridColumnCount) return;
    // An open editor holds a row index that the sort is about to change.
    FinishEditing();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto& records = table_.records();
    model_->BeginReorder();
    if (k == sortColumn_) {
        ascending_ = !ascending_;
        // Sorting again by the same column turns the present order round without comparing the
        // records.
        std::reverse(records.begin(), records.end());
    } else {
        sortColumn_ = k;
        ascending_ = true;
        // One time for the whole sort: if ages moved on between comparisons, the order would not
        // be consistent, which std::sort needs.
        const uint64_t now = Clock().FileTimeNow();
        std::sort(records.begin(), records.end(), [k, now](const CTagInfo& a, const CTagInfo& b) {
            return CompareRows(a, b, k, now);
        });
    }
    model_->EndReorder();
    // These are row indexes and would now point at other records.
    selected_.clear();
    focusRow_ = -1;
    anchorRow_ = -1;
    rememberedColumn_ = -1;
    header_->SetSortIndicator(sortColumn_, ascending_);
    viewport()->update();
    QApplication::restoreOverrideCursor();
    // Sent last, when the new order, the cleared selection and the header's arrow are all in
    // place.
    emit TableReordered();
}

}  // namespace kestrova
