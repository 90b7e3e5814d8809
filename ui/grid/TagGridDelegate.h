#pragma once

#include <QAbstractItemDelegate>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <initializer_list>

namespace kestrova {

class CTagGridIcons;

struct CFrameColours {
    QColor outer;
    QColor inner;
    QColor top;
    QColor bottom;
};

inline const CFrameColours kSelectionFocused{
    {170, 200, 245}, {230, 250, 250}, {210, 240, 250}, {185, 215, 250}};
inline const CFrameColours kSelectionUnfocused{
    {220, 220, 220}, {245, 245, 245}, {250, 250, 250}, {235, 235, 235}};
inline const QColor kBatteryTop{170, 240, 170};
inline const QColor kBatteryBottom{45, 210, 50};
inline const QColor kLowBatteryTop{240, 170, 170};
inline const QColor kLowBatteryBottom{210, 50, 50};
inline const QColor kLinkHoverColour{0, 0, 200};
inline const QColor kHeaderPressedColour{130, 140, 180};

// The desktop's colour for each role, whatever the state: a disabled list (no stick) or one in
// an inactive window keeps its background, frames and header; only its row texts turn grey.
inline QPalette SystemColours(const QPalette& palette) {
    QPalette colours = palette;
    colours.setCurrentColorGroup(QPalette::Active);
    return colours;
}

// WCAG contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);
// `colour` when it stands out by `ratio` from every one of `backgrounds`; otherwise the first
// shade of it, towards black or white (whichever the backgrounds favour), that does, or with
// `outright` that black or white itself. A dark desktop palette would leave dark text on a
// dark list, or light text on the light selection.
QColor ReadableOn(const QColor& colour, std::initializer_list<QColor> backgrounds, double ratio,
                  bool outright = false);
inline constexpr double kTextContrast = 4.5;
inline constexpr double kGreyTextContrast = 3.0;  // still greyer than the other rows

// Content area inside a cell: from 7 pixels right of its left edge (8 in the leftmost displayed
// column) to 4 pixels left of its right end; an image is followed by 4 pixels.
inline constexpr int kCellIndent = 7;
inline constexpr int kFirstCellIndent = 8;
inline constexpr int kCellRightGap = 4;
inline constexpr int kImageGap = 4;

// Cell texts rendered once and then blitted: shaping and drawing glyphs for every cell of every
// repaint costs several times more than copying a small image.
class CTextImageCache final {
public:
    struct CEntry {
        QImage image;
        int advance = 0;
    };
    const CEntry& Get(const QFont& font, const QString& text, QRgb colour, qreal dpr);
    // The text, cut with an ellipsis when it is wider than `available`.
    const CEntry& GetFitted(const QFont& font, const QString& text, QRgb colour, qreal dpr,
                            int available);
    const QFontMetrics& Metrics(const QFont& font, qreal dpr);
    void Clear() {
        entries_.clear();
        elided_.clear();
    }

    static constexpr int kMaxEntries = 2048;

private:
    struct CKey {
        QString text;
        QRgb colour;
        bool operator==(const CKey& o) const { return colour == o.colour && text == o.text; }
    };
    friend size_t qHash(const CKey& key, size_t seed) {
        return qHashMulti(seed, key.text, key.colour);
    }
    void Use(const QFont& font, qreal dpr);

    QFont font_;
    QFontMetrics metrics_{QFont()};
    qreal dpr_ = 0;
    QHash<CKey, CEntry> entries_;
    QHash<QPair<QString, int>, QString> elided_;
};

// Draws one cell from the model's answers. The view passes the item font in option.font, the
// hover link cell as State_MouseOver, a selected row as State_Selected (with State_HasFocus for
// the focused colours), the leftmost displayed column as viewItemPosition Beginning (or
// OnlyOne) and the current icon size in option.decorationSize.
class CTagGridDelegate final : public QAbstractItemDelegate {
    Q_OBJECT
public:
    explicit CTagGridDelegate(const CTagGridIcons& icons, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // The rounded frame of a selected row and of the battery bar: a 1-pixel rounded rectangle
    // (corner 5) in `outer` filled with `fill`, one inset by 1 (corner 2) in `inner`.
    static void PaintRoundedFrame(QPainter& painter, const QRect& rect, const QColor& outer,
                                  const QColor& fill, const QColor& inner);
    static void PaintSelection(QPainter& painter, const QRect& rowRect, const QColor& background,
                               bool focused);
    // `value` is the cell text read as a number.
    static void PaintBatteryBar(QPainter& painter, const QRect& cellRect, int value,
                                bool lowBattery, const QPalette& palette);
    // Inner bar rectangle and its filled width, exposed so the drawing can be checked.
    static QRect BatteryBarRect(const QRect& cellRect);
    static int BatteryFillWidth(const QRect& cellRect, int value);

    static int ContentLeft(const QRect& cellRect, bool leftmost);
    // The colour a cell's text is drawn in: the row's colour (or the link colour), made
    // readable on what lies behind it.
    static QColor TextColour(const QColor& rowColour, bool hoverLink, bool selected, bool focused,
                             const QPalette& palette);

private:
    const CTagGridIcons& icons_;
    mutable CTextImageCache itemTexts_;
    mutable CTextImageCache linkTexts_;
};

// Single-line in-place editor. Ends once, on Enter, Tab (or Shift+Tab), Esc or a loss of focus,
// and reports the key (0 for a loss of focus) with its text.
class CTagGridEditor final : public QLineEdit {
    Q_OBJECT
public:
    explicit CTagGridEditor(QWidget* parent);
    bool HasEnded() const { return ended_; }
    void End(int key, Qt::KeyboardModifiers modifiers);

signals:
    void EditEnded(int key, Qt::KeyboardModifiers modifiers, const QString& text);

protected:
    bool event(QEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    bool ended_ = false;
};

}  // namespace kestrova
