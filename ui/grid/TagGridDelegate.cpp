#include "ui/grid/TagGridDelegate.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

#include "ui/grid/TagGridIcons.h"
#include "ui/grid/TagGridModel.h"

namespace kestrova {

namespace {

// GDI corner "size" is the ellipse's diameter.
constexpr qreal kOuterCornerRadius = 2.5;
constexpr qreal kInnerCornerRadius = 1.0;

void FillVerticalGradient(QPainter& painter, const QRect& rect, const QColor& top,
                          const QColor& bottom) {
    if (rect.isEmpty()) return;
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0.0, top);
    gradient.setColorAt(1.0, bottom);
    painter.fillRect(rect, gradient);
}

}  // namespace

CTagGridDelegate::CTagGridDelegate(const CTagGridIcons& icons, QObject* parent)
    : QAbstractItemDelegate(parent), icons_(icons) {}

int CTagGridDelegate::ContentLeft(const QRect& cellRect, bool leftmost) {
    return cellRect.left() + (leftmost ? kFirstCellIndent : kCellIndent);
}

void CTagGridDelegate::PaintRoundedFrame(QPainter& painter, const QRect& rect, const QColor& outer,
                                         const QColor& fill, const QColor& inner) {
    if (rect.width() < 2 || rect.height() < 2) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(outer, 1.0));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), kOuterCornerRadius,
                            kOuterCornerRadius);
    const QRect innerRect = rect.adjusted(1, 1, -1, -1);
    if (innerRect.width() >= 2 && innerRect.height() >= 2) {
        painter.setPen(QPen(inner, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(innerRect).adjusted(0.5, 0.5, -0.5, -0.5),
                                kInnerCornerRadius, kInnerCornerRadius);
    }
    painter.restore();
}

void CTagGridDelegate::PaintSelection(QPainter& painter, const QRect& rowRect,
                                      const QColor& background, bool focused) {
    const CFrameColours& c = focused ? kSelectionFocused : kSelectionUnfocused;
    PaintRoundedFrame(painter, rowRect, c.outer, background, c.inner);
    FillVerticalGradient(painter, rowRect.adjusted(2, 2, -2, -2), c.top, c.bottom);
}

QRect CTagGridDelegate::BatteryBarRect(const QRect& cellRect) {
    return cellRect.adjusted(3, 2, -3, -2).adjusted(3, 3, -3, -3);
}

int CTagGridDelegate::BatteryFillWidth(const QRect& cellRect, int value) {
    const QRect bar = BatteryBarRect(cellRect);
    if (bar.width() <= 0) return 0;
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
    if (width <= 0 || bar.height() <= 0) return;
    FillVerticalGradient(painter, QRect(bar.left(), bar.top(), width, bar.height()),
                         lowBattery ? kLowBatteryTop : kBatteryTop,
                         lowBattery ? kLowBatteryBottom : kBatteryBottom);
}

void CTagGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const QRect cell = option.rect;
    if (cell.width() <= 0 || cell.height() <= 0) return;
    const auto kind = static_cast<ECellKind>(index.data(kCellKindRole).toInt());
    const QString text = index.data(Qt::DisplayRole).toString();

    painter->save();
    painter->setClipRect(cell, Qt::IntersectClip);

    if (kind == ECellKind::ProgressBar) {
        const unsigned flags = index.data(kCellFlagsRole).toUInt();
        PaintBatteryBar(*painter, cell, text.toInt(), (flags & kCellFlagLowBattery) != 0,
                        option.palette);
        painter->restore();
        return;
    }

    const bool leftmost = option.viewItemPosition == QStyleOptionViewItem::Beginning ||
                          option.viewItemPosition == QStyleOptionViewItem::OnlyOne;
    int left = ContentLeft(cell, leftmost);
    const int right = cell.left() + cell.width() - 1 - kCellRightGap;

    const int iconSize = option.decorationSize.height();
    const QPixmap image = icons_.Image(index.data(kImageRole).toInt(), iconSize,
                                       painter->device()->devicePixelRatioF());
    if (!image.isNull()) {
        const int x = text.isEmpty() ? cell.left() + (cell.width() - iconSize) / 2 : left;
        const int y = cell.top() + (cell.height() - iconSize) / 2;
        painter->drawPixmap(x, y, image);
        left += iconSize + kImageGap;
    }

    if (!text.isEmpty() && right > left) {
        const bool hoverLink = kind == ECellKind::Link && (option.state & QStyle::State_MouseOver);
        QFont font = option.font;
        if (hoverLink) font.setUnderline(true);
        painter->setFont(font);
        painter->setPen(hoverLink ? kLinkHoverColour
                                  : index.data(Qt::ForegroundRole).value<QColor>());
        const QRect content(left, cell.top(), right - left, cell.height());
        const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, content.width());
        painter->drawText(content, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    painter->restore();
}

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
    line->selectAll();
}

void CTagGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                    const QModelIndex& index) const {
    model->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole);
}

void CTagGridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& /*index*/) const {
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
    ended_ = true;
    emit EditEnded(key, modifiers, text());
}

}  // namespace kestrova
