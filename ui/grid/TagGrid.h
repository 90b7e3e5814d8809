#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QHash>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "model/TagTable.h"
#include "ui/grid/TagGridModel.h"

class QHeaderView;
class QLabel;
class QLineEdit;

namespace kestrova {

class CTagGridDelegate;
class CTagGridEditor;
class CTagGridHeader;
class CTagGridIcons;

// The tag list: one row per record of the table it owns, row = table index.
//
// A custom scroll area rather than a QTableView: the list selects whole rows under one rounded
// frame spanning every column, scrolls by rows, and has its own rules for clicks, keys,
// type-ahead, the selection rectangle and sorting (which reorders the table itself). Fighting a
// table view's built-in behaviour for each of those would be more code than drawing the rows.
// The header is a QHeaderView, which gives column resizing and drag-and-drop moving.
class CTagGrid final : public QAbstractScrollArea, public IPendingView {
    Q_OBJECT
public:
    explicit CTagGrid(QWidget* parent = nullptr);
    ~CTagGrid() override;

    CTagTable& Table() { return table_; }
    const CTagTable& Table() const { return table_; }
    CTagGridModel& Model() { return *model_; }
    QHeaderView& Header();

    // Once, after the table is loaded. False when the artwork could not be loaded.
    bool Initialise();

    void InvalidateRow(int row);
    // Width from the title and every row's text and image; `subItem` is the column's sub-item.
    void AutoSizeColumn(int subItem);
    // Chooses the 16-, 24- or 32-pixel icons and their fonts from the space per row.
    bool AdaptToSize();
    // After records were appended or removed: scroll ranges, selection bounds, redraw.
    void TableChanged();
    // Removes a record, keeping the selection on the same records.
    void RemoveRow(int row);

    // Pixels a cell of the column has for its text, beside its icon or without one.
    int TextSpace(int subItem, bool withImage) const;
    // Whether the cell's text is drawn cut with an ellipsis.
    bool IsCellTextCut(int row, int subItem) const;
    // The list's width that shows every column whole at the current sizes.
    int WidthToShowAllColumns() const;
    // The tallest client height at which the list takes icons no larger than `iconSize` (16 or
    // 24), for the rows it has.
    int ClientHeightForIcons(int iconSize) const;

    // Milliseconds between redraws of the Last Communication texts; 0 while hidden.
    int AgeRedrawIntervalMs() const;
    // While the window's own 10-second timer runs it ticks the ages (AgeTick), so the list wakes
    // on its own only while some row shows seconds.
    void SetAgesTickedFromOutside(bool on);
    void AgeTick();
    bool OwnAgeTimerRunning() const { return ageTimer_.isActive(); }
    static constexpr int kAgeRedrawMs = 10000;
    static constexpr int kAgeSecondsRedrawMs = 1000;
    static constexpr uint32_t kSecondsShownUpTo = 60;  // "%d second ago" up to this age

    // In this widget's coordinates; the whole row when `displayColumn` is -1. None for a row
    // that is not on screen.
    std::optional<QRect> GetCellRect(int row, int displayColumn) const;
    void EditCell(int row, int displayColumn);
    void SortByColumn(int displayColumn);
    // Whether record a goes before record b in the order of sub-item k, at file time `now`.
    static bool CompareRows(const CTagInfo& a, const CTagInfo& b, int subItem, uint64_t now);
    // Only this row selected and focused, scrolled into view.
    void SelectOnly(int row);

    std::vector<int> SelectedRows() const { return {selected_.begin(), selected_.end()}; }
    bool IsSelected(int row) const { return selected_.count(row) != 0; }
    int FocusRow() const { return focusRow_; }
    int RememberedColumn() const { return rememberedColumn_; }
    int SortColumn() const { return sortColumn_; }
    bool SortAscending() const { return ascending_; }
    bool IsEditing() const { return editing_; }
    QLineEdit* Editor() const;

    int IconSize() const { return iconSize_; }
    int RowHeight() const { return rowHeight_; }
    int HeaderHeight() const { return headerHeight_; }
    const QFont& ItemFont() const { return itemFont_; }
    const QFont& HeaderFont() const { return headerFont_; }
    // Height of the list's client area (header and rows, without the border).
    int ClientHeight() const;
    int TopRow() const;
    void SetTopRow(int row);
    int RowsThatFit() const;

    struct CHit {
        int row = -1;            // -1 below the rows
        int displayColumn = -1;  // -1 right of the columns
        int subItem = -1;
    };
    // `pos` in viewport coordinates.
    CHit HitTest(QPoint pos) const;

    // Timer 1100.
    void OnPendingTimer();
    bool IsPendingTimerActive() const { return pendingTimer_.isActive(); }

    // IPendingView
    void StartPendingTimer() override;
    void StopPendingTimer() override;
    void RedrawRow(size_t index) override;
    void RedrawAll() override;
    void RowAboutToBeRemoved(size_t index) override;

    static constexpr int kTypeAheadMs = 800;
    static constexpr int kDragThreshold = 3;

signals:
    void SelectionChanged(int row, int subItem);
    void ItemClicked(int row, int subItem);
    void ItemRightClicked(int row, int subItem);
    void ItemModified(int row, int subItem);
    void LinkPressed(int row, int subItem);
    void ItemActivated(int row, int subItem);
    // The table itself was reordered: rows now sit at other indexes than in the data file.
    void TableReordered();

protected:
    bool event(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void changeEvent(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QRect CellRectInViewport(int row, int logical) const;
    QRect RowRectInViewport(int row) const;
    int RowCount() const { return static_cast<int>(table_.size()); }
    int FirstVisibleVisual() const;
    void UpdateGeometries();
    void UpdateScrollBars();
    void ReadAppearance();
    void EnsureVisible(int row);
    void EnsureColumnVisible(int logical);
    void SelectByClick(int row, Qt::KeyboardModifiers modifiers, bool deferPlainOnSelected);
    void MoveFocusRow(int target, Qt::KeyboardModifiers modifiers);
    void TypeAhead(QChar letter);
    int FindRowStartingWith(const QString& text, int start) const;
    void UpdateHover(QPoint pos);
    void ClearHover();
    void UpdateTitleTip(const CHit& hit);
    void HideTitleTip();
    bool PointerOnTitleTip() const;
    void PointerLeft();
    bool AnyRowShowsSeconds() const;
    void OnAgeTimer();
    void ScheduleAgeTimer();
    void UpdateBand();
    void AutoScrollBand();
    void FinishEditing();
    void OnEditEnded(int key, Qt::KeyboardModifiers modifiers, const QString& text);
    void OnHeaderClicked(int logical);
    void SyncWithTable();
    QFont MakeFont(int cellHeight) const;
    // The item font for itemFontHeight_, with the row height and text widths that follow it.
    void ApplyItemFont();
    int ItemTextWidth(const QString& text) const;

    CTagTable table_;
    std::unique_ptr<CTagGridIcons> icons_;
    CTagGridModel* model_;
    CTagGridDelegate* delegate_;
    CTagGridHeader* header_;

    int iconSize_ = 16;
    int itemFontHeight_ = 14;
    QFont itemFont_;
    // Widths in itemFont_: sizing the columns measures every cell, and most texts repeat.
    mutable QHash<QString, int> itemTextWidths_;
    QFont headerFont_;
    int rowHeight_ = 20;
    int headerHeight_ = 26;

    std::set<int> selected_;
    int focusRow_ = -1;
    int anchorRow_ = -1;
    int rememberedColumn_ = -1;  // display column
    int sortColumn_ = -1;        // sub-item
    bool ascending_ = true;

    int hoverRow_ = -1;
    int hoverSubItem_ = -1;

    bool leftPressed_ = false;
    QPoint pressPos_;
    int deferredSelectRow_ = -1;
    bool banding_ = false;
    QPoint bandStart_;  // content coordinates
    QPoint lastMousePos_;
    std::set<int> bandBase_;
    QTimer autoScrollTimer_;

    int wheelRemainder_ = 0;

    QString searchText_;
    uint32_t lastSearchKeyMs_ = 0;

    bool editing_ = false;
    CTagGridEditor* editor_ = nullptr;
    int editRow_ = -1;
    int editSubItem_ = -1;
    int editSlaveId_ = -1;

    QLabel* titleTip_ = nullptr;
    QBasicTimer pendingTimer_;
    QTimer ageTimer_;
    bool agesTickedFromOutside_ = false;
    int knownRowCount_ = 0;
};

}  // namespace kestrova
