/*
 * Paints the tag list's cells and supplies their in-place editor. For an ordinary cell, paint asks
 * the model for kind, text, image and row colour, adjusts the colour until it reads against what
 * lies behind, then copies the text as a ready-made image from a cache. Those caches are filled
 * from the const paint method and are valid for one font and one pixel ratio at a time, so a
 * change of either empties them. The static helpers draw the selection frame and battery bar from
 * rectangles alone. The editor reports the end of an edit once, whichever key or focus change
 * comes first.
 */
#include "ui/grid/TagGridDelegate.h"

#include <QFocusEvent>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>
#include <algorithm>
#include <cmath>

#include "ui/grid/TagGridIcons.h"
#include "ui/grid/TagGridModel.h"

namespace kestrova {

namespace {

void FillVerticalGradient(QPainter& painter, const QRect& rect, const QColor& top,
                          const QColor& bottom) {
    // Both gradient points share one x, so the colour changes with y only.
    if (rect.isEmpty()) return;
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0.0, top);
    gradient.setColorAt(1.0, bottom);
    painter.fillRect(rect, gradient);
}

// Undoes the sRGB curve per channel, then weights the channels as WCAG does. Black gives 0, white
// 1, and grey 128 about 0.216 rather than 0.5.
double Luminance(const QColor& c) {
    auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Blends the sRGB components linearly: t = 0 gives `from`, t = 1 gives `to`. Alpha is not carried
// over, so the result is opaque.
QColor Mix(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t));
}

double LeastContrast(const QColor& colour, std::initializer_list<QColor> backgrounds) {
    // 21 is the highest ratio possible, so the first background can only lower it. An empty list
    // therefore passes every test, and ReadableOn returns its colour unchanged.
    double least = 21.0;
    for (const QColor& background : backgrounds)
        least = std::min(least, ContrastRatio(colour, background));
    return least;
}

}  // namespace

// The lighter colour goes on top, so the argument order does not matter. The 0.05 also keeps the
// divisor above zero: black with white gives 1.05 / 0.05 = 21.
double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& colour, std::initializer_list<QColor> backgrounds, double ratio,
                  bool outright) {
    if (LeastContrast(colour, backgrounds) >= ratio) return colour;
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    // One target has to serve all the backgrounds, so black and white are compared by their worst
    // case; a tie goes to black.
    const QColor target =
        LeastContrast(black, backgrounds) >= LeastContrast(white, backgrounds) ? black : white;
    if (outright) return target;
    constexpr int kSteps = 32;
    // Tries 1/32, 2/32 and so on up to 31/32 of the way, so the first hit stays closest to the
    // given colour. The full step is the target itself, returned below even if it misses the
    // ratio, as can happen when the backgrounds differ widely.
    for (int step = 1; step < kSteps; ++step) {
        const QColor shade = Mix(colour, target, static_cast<double>(step) / kSteps);
        if (LeastContrast(shade, backgrounds) >= ratio) return shade;
    }
    return target;
}

CTagGridDelegate::CTagGridDelegate(const CTagGridIcons& icons, QObject* parent)
    : QAbstractItemDelegate(parent), icons_(icons) {}

int CTagGridDelegate::ContentLeft(const QRect& cellRect, bool leftmost) {
    return cellRect.left() + (leftmost ? kFirstCellIndent : kCellIndent);
}

void CTagGridDelegate::PaintRoundedFrame(QPainter& painter, const QRect& rect, const QColor& outer,
                                         const QColor& fill, const QColor& inner) {
    // Drawn pixel by pixel like the original's unsmoothed round rectangles: crisp, and far
    // cheaper than antialiased paths on a list of 255 rows.
    const int w = rect.width();
    const int h = rect.height();
    if (w < 2 || h < 2) return;
    const int l = rect.left();
    const int t = rect.top();
    const int r = rect.right();
    const int b = rect.bottom();
    // The fill goes first because the edges are painted over it. For a 10-pixel width at x = 0 the
    // top edge covers x 2 to 7, and a single pixel at (1, 1) joins it to the left edge. The three
    // pixels outside that corner are left alone, so whatever was painted before shows there.
    painter.fillRect(l + 1, t + 1, w - 2, h - 2, fill);
    if (w > 4) {
        painter.fillRect(l + 2, t, w - 4, 1, outer);
        painter.fillRect(l + 2, b, w - 4, 1, outer);
    }
    if (h > 4) {
        painter.fillRect(l, t + 2, 1, h - 4, outer);
        painter.fillRect(r, t + 2, 1, h - 4, outer);
    }
    if (w > 2 && h > 2) {
        painter.fillRect(l + 1, t + 1, 1, 1, outer);
        painter.fillRect(r - 1, t + 1, 1, 1, outer);
        painter.fillRect(l + 1, b - 1, 1, 1, outer);
        painter.fillRect(r - 1, b - 1, 1, 1, outer);
    }
    // Inner frame, inset by one, its corners cut by one pixel.
    if (w > 4 && h > 4) {
        // Starts at l + 2 so as not to overwrite the outer colour's corner pixel at l + 1.
        painter.fillRect(l + 2, t + 1, w - 4, 1, inner);
        painter.fillRect(l + 2, b - 1, w - 4, 1, inner);
        painter.fillRect(l + 1, t + 2, 1, h - 4, inner);
        painter.fillRect(r - 1, t + 2, 1, h - 4, inner);
    }
}

void CTagGridDelegate::PaintSelection(QPainter& painter, const QRect& rowRect,
                                      const QColor& background, bool focused) {
    const CFrameColours& c = focused ? kSelectionFocused : kSelectionUnfocused;
    PaintRoundedFrame(painter, rowRect, c.outer, background, c.inner);
    // Inset by 2 to keep both frame lines. In a row more than 4 pixels wide and high the gradient
    // and inner line hide all of `background`, which is why TextColour tests against the
    // gradient's two ends instead.
    FillVerticalGradient(painter, rowRect.adjusted(2, 2, -2, -2), c.top, c.bottom);
}

// The first inset is the frame, the second the gap inside it. The first must match the frame in
// PaintBatteryBar or the bar sits off centre. An 80 by 20 cell gives a 68 by 10 bar.
QRect CTagGridDelegate::BatteryBarRect(const QRect& cellRect) {
    return cellRect.adjusted(3, 2, -3, -2).adjusted(3, 3, -3, -3);
}

int CTagGridDelegate::BatteryFillWidth(const QRect& cellRect, int value) {
    const QRect bar = BatteryBarRect(cellRect);
    if (bar.width() <= 0) return 0;
    // Values outside 0 to 100 are pulled to the nearest end, so the bar cannot leave its frame.
    // Fractions are dropped: 33 in a 68-pixel bar is 22.44, drawn as 22, and 1 is 0.68, drawn as
    // nothing.
    const int v = std::clamp(value, 0, 100);
    return static_cast<int>(bar.width() * v * 0.01);
}

void CTagGridDelegate::PaintBatteryBar(QPainter& painter, const QRect& cellRect, int value,
                                       bool lowBattery, const QPalette& palette) {
    const QRect frame = cellRect.adjusted(3, 2, -3, -2);
    if (frame.width() < 2 || frame.height() < 2) return;
    PaintRoundedFrame(painter, frame, palette.color(QPalette::Dark), palette.color(QPalette::Base),
                      palette.color(QPalette::Button));
    const QRect bar = BatteryBarRect(cellRect);
    const int width = BatteryFillWidth(cellRect, value);
    // With no fill to draw, the empty frame painted above remains.
    if (width <= 0 || bar.height() <= 0) return;
    FillVerticalGradient(painter, QRect(bar.left(), bar.top(), width, bar.height()),
                         lowBattery ? kLowBatteryTop : kBatteryTop,
                         lowBattery ? kLowBatteryBottom : kBatteryBottom);
}

QColor CTagGridDelegate::TextColour(const QColor& rowColour, bool hoverLink, bool selected,
                                    bool focused, const QPalette& palette) {
    const QColor colour = hoverLink ? kLinkHoverColour : rowColour;
    // A grey row is recognised by exact equality with the palette's disabled text colour, so the
    // model and this palette must agree on it. A hovered link is not treated as grey.
    const bool grey = !hoverLink && colour == palette.color(QPalette::Disabled, QPalette::Text);
    // Plain text that fails becomes plain black or white; grey and coloured texts keep as much
    // of their look as reads.
    constexpr int kNeutral = 48;
    const bool plain = !grey && colour.hsvSaturation() < kNeutral;
    if (selected) {
        const CFrameColours& c = focused ? kSelectionFocused : kSelectionUnfocused;
        // The text crosses the whole gradient, so it must read on both ends. Grey text gets no
        // lower limit here, unlike on the plain background.
        return ReadableOn(colour, {c.top, c.bottom}, kTextContrast, plain);
    }
    // The Active group is named because the list keeps its normal background even when disabled.
    return ReadableOn(colour, {palette.color(QPalette::Active, QPalette::Base)},
                      grey ? kGreyTextContrast : kTextContrast, plain);
}

void CTagGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const QRect cell = option.rect;
    if (cell.width() <= 0 || cell.height() <= 0) return;
    const auto kind = static_cast<ECellKind>(index.data(kCellKindRole).toInt());
    const QString text = index.data(Qt::DisplayRole).toString();

    if (kind == ECellKind::ProgressBar) {
        const unsigned flags = index.data(kCellFlagsRole).toUInt();
        // The number comes from the display text; text that is not an integer reads as 0 and gives
        // an empty frame.
        PaintBatteryBar(*painter, cell, text.toInt(), (flags & kCellFlagLowBattery) != 0,
                        option.palette);
        return;
    }

    // Texts are cut to the cell; only an image can stick out, and only from a cramped cell.
    const int iconSize = option.decorationSize.height();
    // Skips the cost of saving and clipping for cells with room. With 16-pixel icons the limit is
    // 8 + 16 + 4 + 1 = 29 pixels wide. A return added between here and the restore would leave the
    // painter's state unbalanced.
    const bool clip =
        cell.width() < kFirstCellIndent + iconSize + kCellRightGap + 1 || cell.height() < iconSize;
    if (clip) {
        painter->save();
        painter->setClipRect(cell, Qt::IntersectClip);
    }

    const bool leftmost = option.viewItemPosition == QStyleOptionViewItem::Beginning ||
                          option.viewItemPosition == QStyleOptionViewItem::OnlyOne;
    int left = ContentLeft(cell, leftmost);
    // The end of the text area, not itself covered: a cell at 0, 100 wide, gives 95, leaving 88
    // pixels for text starting at 7.
    const int right = cell.left() + cell.width() - 1 - kCellRightGap;

    const QPixmap image = icons_.Image(index.data(kImageRole).toInt(), iconSize,
                                       painter->device()->devicePixelRatioF());
    if (!image.isNull()) {
        // An image without text is centred; with text it stands at the indent, and the text moves
        // right by its size plus the gap, from 7 to 27 for a 16-pixel icon. A null image takes no
        // room.
        const int x = text.isEmpty() ? cell.left() + (cell.width() - iconSize) / 2 : left;
        const int y = cell.top() + (cell.height() - iconSize) / 2;
        painter->drawPixmap(x, y, image);
        left += iconSize + kImageGap;
    }

    if (!text.isEmpty() && right > left) {
        const bool hoverLink = kind == ECellKind::Link && (option.state & QStyle::State_MouseOver);
        // The underlined link font has its own cache. Sharing one would empty it at each switch
        // between the two fonts.
        CTextImageCache& cache = hoverLink ? linkTexts_ : itemTexts_;
        QFont font = option.font;
        if (hoverLink) font.setUnderline(true);
        const QRgb colour = TextColour(index.data(Qt::ForegroundRole).value<QColor>(), hoverLink,
                                       (option.state & QStyle::State_Selected) != 0,
                                       (option.state & QStyle::State_HasFocus) != 0, option.palette)
                                .rgba();
        const qreal dpr = painter->device()->devicePixelRatioF();
        const CTextImageCache::CEntry& entry =
            cache.GetFitted(font, text, colour, dpr, right - left);
        // Same font and ratio as the call above, so this does not clear the cache and `entry`
        // stays valid. The height is in logical pixels, unlike the image's own height, which is
        // scaled by the ratio.
        const int height = cache.Metrics(font, dpr).height();
        painter->drawImage(QPoint(left, cell.top() + (cell.height() - height) / 2), entry.image);
    }
    if (clip) painter->restore();
}

const CTextImageCache::CEntry& CTextImageCache::GetFitted(const QFont& font, const QString& text,
                                                          QRgb colour, qreal dpr, int available) {
    // Rendering the whole text also measures it. It must come before the elision below, since Get
    // brings metrics_ up to date with the font.
    const CEntry& whole = Get(font, text, colour, dpr);
    if (whole.advance <= available) return whole;
    const QPair<QString, int> key(text, available);
    auto it = elided_.constFind(key);
    if (it == elided_.constEnd()) {
        if (elided_.size() >= kMaxEntries) elided_.clear();
        it = elided_.insert(key, metrics_.elidedText(text, Qt::ElideRight, available));
    }
    const QString shown = *it;  // a copy: Get may clear the tables
    return Get(font, shown, colour, dpr);
}

void CTextImageCache::Use(const QFont& font, qreal dpr) {
    // dpr_ starts at 0, which no real device has, so the first call always sets up the metrics.
    if (dpr == dpr_ && font == font_) return;
    font_ = font;
    dpr_ = dpr;
    metrics_ = QFontMetrics(font_);
    // Neither table has the font or ratio in its key, so old entries would otherwise be served for
    // the new font.
    Clear();
}

const QFontMetrics& CTextImageCache::Metrics(const QFont& font, qreal dpr) {
    Use(font, dpr);
    return metrics_;
}

// The reference points into the hash. A later call that inserts or clears can invalidate it, so
// use it before asking for another text.
const CTextImageCache::CEntry& CTextImageCache::Get(const QFont& font, const QString& text,
                                                    QRgb colour, qreal dpr) {
    Use(font, dpr);
    const CKey key{text, colour};
    auto it = entries_.constFind(key);
    if (it != entries_.constEnd()) return *it;
    // Last-contact texts change every second; start over rather than grow without bound.
    if (entries_.size() >= kMaxEntries) entries_.clear();

    // One layout measures the text and draws it: shaping is most of what a new text costs.
    QTextLayout layout(text, font_);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    CEntry entry;
    entry.advance = qRound(line.horizontalAdvance());
    QRectF ink;
    for (const QGlyphRun& run : layout.glyphRuns()) ink |= run.boundingRect();
    // Room for glyphs that overhang their advance (italics, a final 'f').
    const int width = std::max(entry.advance, qCeil(ink.right())) + 2;
    // The image is sized in device pixels: 50 logical pixels at a ratio of 1.5 take 75. The
    // minimum of 1 avoids a null image, which cannot be painted on.
    entry.image = QImage(qMax(1, qCeil(width * dpr)), qMax(1, qCeil(metrics_.height() * dpr)),
                         QImage::Format_ARGB32_Premultiplied);
    // Must be set before the painter is opened, so that the layout is drawn in logical coordinates
    // and scaled to the device.
    entry.image.setDevicePixelRatio(dpr);
    entry.image.fill(Qt::transparent);
    QPainter painter(&entry.image);
    painter.setPen(QColor::fromRgba(colour));
    // Puts the baseline at the font's own ascent whatever the line's height. If a substitute font
    // raises the line's ascent to 15 against 12, the layout moves up by 3 and the text stays level
    // with its neighbours.
    layout.draw(&painter, QPointF(0, metrics_.ascent() - line.ascent()));
    // The painter must let go of the image before the entry is moved into the hash.
    painter.end();
    return *entries_.insert(key, std::move(entry));
}

// Text plus icon width only; the indents and gaps that paint leaves are not included.
QSize CTagGridDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const QFontMetrics fm(option.font);
    int width = fm.horizontalAdvance(index.data(Qt::DisplayRole).toString());
    if (index.data(kImageRole).toInt() != kImgNone) width += option.decorationSize.width();
    return {width, fm.height()};
}

QWidget* CTagGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                        const QModelIndex& /*index*/) const {
    auto* editor = new CTagGridEditor(parent);
    editor->setFont(option.font);
    return editor;
}

void CTagGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* line = static_cast<QLineEdit*>(editor);
    line->setText(index.data(Qt::EditRole).toString());
    // With everything selected, the first typed character replaces the old text.
    line->selectAll();
}

void CTagGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                    const QModelIndex& index) const {
    model->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole);
}

void CTagGridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& /*index*/) const {
    // Leaves a rim of the cell visible around the editor: a 100 by 20 cell gives a 95 by 15 field.
    editor->setGeometry(option.rect.adjusted(2, 3, -3, -2));
}

CTagGridEditor::CTagGridEditor(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setTextMargins(5, 0, 5, 0);
    // A thin border so the field stands out from the selected row it covers.
    setStyleSheet(QStringLiteral(
        "QLineEdit { border: 1px solid palette(dark); background: palette(base); padding: 0; }"));
}

bool CTagGridEditor::event(QEvent* e) {
    // Accepting ShortcutOverride makes Qt deliver the key here as a KeyPress instead of triggering
    // a shortcut bound to it. Only the KeyPress ends the edit, so one stroke is not handled twice.
    if (e->type() == QEvent::ShortcutOverride || e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Escape:
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
                // Tab must not reach the focus chain before the edit has ended.
                if (e->type() == QEvent::KeyPress) End(key->key(), key->modifiers());
                e->accept();
                return true;
            default:
                break;
        }
    }
    return QLineEdit::event(e);
}

void CTagGridEditor::focusOutEvent(QFocusEvent* e) {
    // Our own context menu takes the focus for a moment; that is no end of the edit.
    if (e->reason() != Qt::PopupFocusReason) End(0, Qt::NoModifier);
    QLineEdit::focusOutEvent(e);
}

void CTagGridEditor::End(int key, Qt::KeyboardModifiers modifiers) {
    if (ended_) return;
    // Set before the signal, because a receiver that hides the editor or moves the focus brings
    // focusOutEvent back into this method. The second call then returns at once, and the key
    // reported is the one that really ended the edit.
    ended_ = true;
    emit EditEnded(key, modifiers, text());
}

}  // namespace kestrova
