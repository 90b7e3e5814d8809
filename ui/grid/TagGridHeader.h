#pragma once

#include <QHeaderView>
#include <memory>
#include <utility>

class QProxyStyle;

namespace kestrova {

class CTagGridIcons;

// The list's header: our own look (button-face cells, pressed colour, separators, sort arrow),
// Qt's own resizing and drag-and-drop moving of columns.
class CTagGridHeader final : public QHeaderView {
    Q_OBJECT
public:
    CTagGridHeader(const CTagGridIcons& icons, QWidget* parent);
    ~CTagGridHeader() override;

    // subItem -1: no sort column.
    void SetSortIndicator(int subItem, bool ascending);
    int PressedSection() const { return pressed_; }

    // The title as the column's current width shows it: whole, or cut with an ellipsis.
    QString ShownTitle(int logicalIndex) const;

    // Pixels each side of a column's right edge that grab the divider.
    static constexpr int kGripMargin = 5;
    // Taken from the title's room on the sort column, for the arrow.
    static constexpr int kSortArrowSpace = 15;

signals:
    // The left button was released over the header (the list reports it as a click on no row).
    void LeftButtonReleased(QPoint pos);

protected:
    void paintEvent(QPaintEvent* e) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool IsLeftmost(int logicalIndex) const;
    // Left and right end of the title's room in a section starting at `left`.
    std::pair<int, int> TitleRoom(int logicalIndex, int left, int width) const;
    QString FitTitle(const QString& title, int room) const;

    const CTagGridIcons& icons_;
    std::unique_ptr<QProxyStyle> style_;
    int pressed_ = -1;
    int sortColumn_ = -1;
    bool ascending_ = true;
};

}  // namespace kestrova
