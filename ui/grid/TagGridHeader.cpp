/*
 * Paints a horizontal column header by hand while leaving resizing and moving of columns to
 * QHeaderView. A paint event walks the sections in visual order and draws those in the dirty area
 * as fill, separator, title and, on the sort column, an arrow. Drawing and the title query share
 * one measurement of the text room, so both cut a title alike. The pressed section and sort column
 * are logical indexes, so they stay with their column when it is dragged.
 */
#include "ui/grid/TagGridHeader.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QProxyStyle>

#include "ui/grid/TagGridDelegate.h"
#include "ui/grid/TagGridIcons.h"

namespace kestrova {

namespace {

constexpr int kTextRightGap = 5;
constexpr int kSeparatorInset = 4;

// QHeaderView takes its divider grab distance from the style, so this proxy changes that one
// metric and passes the others on.
class CHeaderStyle final : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_HeaderGripMargin) return CTagGridHeader::kGripMargin;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

}  // namespace

CTagGridHeader::CTagGridHeader(const CTagGridIcons& icons, QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), icons_(icons), style_(std::make_unique<CHeaderStyle>()) {
    // QWidget::setStyle takes no ownership, which is why style_ keeps the object alive.
    setStyle(style_.get());
    setSectionsClickable(true);
    setSectionsMovable(true);
    setHighlightSections(false);
    // Columns may shrink to zero width, so paintEvent and IsLeftmost both allow for empty
    // sections.
    setMinimumSectionSize(0);
    setStretchLastSection(false);
    setSectionResizeMode(QHeaderView::Interactive);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(this, &QHeaderView::sectionPressed, this, [this](int logical) {
        pressed_ = logical;
        viewport()->update();
    });
}

// Members are destroyed before the QHeaderView base, so the base destructor would otherwise run
// with a pointer to a deleted style.
CTagGridHeader::~CTagGridHeader() {
    // The style must outlive every use by the widget.
    setStyle(nullptr);
}

void CTagGridHeader::SetSortIndicator(int subItem, bool ascending) {
    sortColumn_ = subItem;
    ascending_ = ascending;
    viewport()->update();
}

void CTagGridHeader::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    painter.fillRect(e->rect(), SystemColours(palette()).color(QPalette::Button));
    const int height = viewport()->height();
    for (int visual = 0; visual < count(); ++visual) {
        const int logical = logicalIndex(visual);
        if (logical < 0 || isSectionHidden(logical)) continue;
        const QRect rect(sectionViewportPosition(logical), 0, sectionSize(logical), height);
        if (rect.width() <= 0 || !rect.intersects(e->rect())) continue;
        // paintSection narrows the clip and changes pen and font; restoring keeps that from
        // leaking into the next section.
        painter.save();
        paintSection(&painter, rect, logical);
        painter.restore();
    }
}

void CTagGridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid()) return;
    painter->setClipRect(rect, Qt::IntersectClip);
    const QPalette pal = SystemColours(palette());
    painter->fillRect(
        rect, logicalIndex == pressed_ ? kHeaderPressedColour : pal.color(QPalette::Button));

    // Separator at the right end: a shadow line and a highlight line side by side.
    const int top = rect.top() + kSeparatorInset;
    // QRect::bottom() is top + height - 1, so a 20 pixel high header gets a line from 4 to 15, and
    // one under 9 pixels gets none.
    const int bottom = rect.bottom() - kSeparatorInset;
    if (bottom >= top) {
        painter->setPen(pal.color(QPalette::Dark));
        painter->drawLine(rect.right() - 1, top, rect.right() - 1, bottom);
        painter->setPen(pal.color(QPalette::Light));
        painter->drawLine(rect.right(), top, rect.right(), bottom);
    }

    const auto [left, right] = TitleRoom(logicalIndex, rect.left(), rect.width());
    const bool sorted = logicalIndex == sortColumn_ && rect.width() > kSortArrowSpace;

    const QString title =
        model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
    const QFontMetrics fm(font());
    QString shown;
    if (right > left) {
        shown = FitTitle(title, right - left);
        painter->setFont(font());
        painter->setPen(pal.color(QPalette::WindowText));
        painter->drawText(QRect(left, rect.top(), right - left, rect.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    if (sorted) {
        // Ascending shows image 1 of the strip, descending image 0.
        const QPixmap arrow =
            icons_.SortArrow(ascending_ ? 1 : 0, painter->device()->devicePixelRatioF());
        // Beside the visible words: the Comment title's trailing blanks would push it away.
        const int textWidth = right > left ? fm.horizontalAdvance(shown.trimmed()) : 0;
        // A long title pushes the arrow no further than `right`. In a 100 pixel section at 0 that
        // is 80, so the 16 pixel arrow ends at 95, clear of the separator at 98 and 99.
        const int x = std::min(left + textWidth + 2, right);
        const int y = rect.top() + (rect.height() - CTagGridIcons::kSortArrowSize) / 2;
        painter->drawPixmap(x, y, arrow);
    }
}

bool CTagGridHeader::IsLeftmost(int logicalIndex) const {
    // Hidden and zero-width sections before this one do not count, so the first column the user
    // can see gets the first-cell indent.
    for (int v = 0; v < visualIndex(logicalIndex); ++v) {
        if (!isSectionHidden(this->logicalIndex(v)) && sectionSize(this->logicalIndex(v)) > 0)
            return false;
    }
    return true;
}

std::pair<int, int> CTagGridHeader::TitleRoom(int logicalIndex, int left, int width) const {
    const int textLeft = left + (IsLeftmost(logicalIndex) ? kFirstCellIndent : kCellIndent);
    int textRight = left + width - kTextRightGap;
    // A 100 pixel section at 0 ends its text at 95, or at 80 on the sort column. The width test
    // has to match the one in paintSection, so that room is given up exactly when an arrow is
    // drawn.
    if (logicalIndex == sortColumn_ && width > kSortArrowSpace) textRight -= kSortArrowSpace;
    return {textLeft, textRight};
}

QString CTagGridHeader::FitTitle(const QString& title, int room) const {
    const QFontMetrics fm(font());
    if (fm.horizontalAdvance(title) <= room) return title;
    // Trailing blanks only widen a column; losing them cuts nothing.
    const QString words = title.trimmed();
    if (fm.horizontalAdvance(words) <= room) return words;
    return fm.elidedText(words, Qt::ElideRight, room);
}

QString CTagGridHeader::ShownTitle(int logicalIndex) const {
    if (!model() || logicalIndex < 0 || logicalIndex >= count()) return {};
    const auto [left, right] = TitleRoom(logicalIndex, 0, sectionSize(logicalIndex));
    if (right <= left) return {};
    return FitTitle(model()->headerData(logicalIndex, Qt::Horizontal).toString(), right - left);
}

void CTagGridHeader::mouseReleaseEvent(QMouseEvent* e) {
    // The base class ends its resize, move or click first, so slots it calls still see the section
    // in PressedSection().
    QHeaderView::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton) return;
    pressed_ = -1;
    viewport()->update();
    emit LeftButtonReleased(e->position().toPoint());
}

}  // namespace kestrova
