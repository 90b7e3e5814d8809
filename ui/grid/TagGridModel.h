#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QPalette>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "model/TagTable.h"

namespace kestrova {

// Sub-items: fixed per column whatever order the user drags the columns into.
enum TagGridColumn : int {
    kColName = 0,
    kColBeep = 1,
    kColSignal = 2,
    kColBattery = 3,
    kColLastComm = 4,
    kColComment = 5,
};
inline constexpr int kTagGridColumnCount = 6;

enum class ECellKind { Text, EditableText, Link, ProgressBar };

// Cell flags.
inline constexpr unsigned kCellFlagLowBattery = 1;
inline constexpr int kLowBatteryPercent = 30;

struct CTagGridColumn {
    const char* title;
    int width;
    ECellKind kind;
};

// The blanks after "Comment" keep that column wide when it is sized from its title.
inline constexpr std::array<CTagGridColumn, kTagGridColumnCount> kTagGridColumns = {{
    {"Name", 150, ECellKind::EditableText},
    {"Beep", 100, ECellKind::Link},
    {"Signal Strength", 70, ECellKind::Text},
    {"Battery", 70, ECellKind::ProgressBar},
    {"Last Communication", 100, ECellKind::Text},
    {"Comment                         ", 200, ECellKind::EditableText},
}};

// Image indexes, the same in every icon size.
enum TagGridImage : int {
    kImgNone = -1,
    kImgSpeaker = 0,
    kImgSpeakerStop = 1,
    kImgBeeperTag = 2,
    kImgFired = 3,
    kImgPendingFirst = 4,
    kImgPendingSecond = 5,
    kImgSignalOneBar = 6,  // 6..10: one to five bars
    kImgSignalFiveBars = 10,
    kImgNotAlive = 11,
    kImgMotionDisarmed = 12,
    kImgMotionArmed = 13,
};
inline constexpr int kTagGridImageCount = 14;

enum class ERowColour { WindowText, GreyText, Fired };

inline const QColor kFiredTextColour{215, 0, 0};

// Notification codes as the main window knows them.
inline constexpr int kNotifySelectionChanged = -1501;
inline constexpr int kNotifyItemClicked = -1502;
inline constexpr int kNotifyItemRightClicked = -1503;
inline constexpr int kNotifyEditEnded = -1505;
inline constexpr int kNotifyItemModified = -1506;
inline constexpr int kNotifyLinkPressed = -1507;
inline constexpr int kNotifyItemActivated = -1508;

// Model roles beyond Qt's own (display, edit, tooltip, foreground).
enum TagGridRole : int {
    kImageRole = Qt::UserRole + 1,
    kCellKindRole,
    kCellFlagsRole,
};

// The answers the list draws from. Row = table index.
class CTagGridModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CTagGridModel(CTagTable& table, QObject* parent = nullptr);

    // Per-record answers; `seconds` is SecondsSinceLastComm at the time of asking.
    static QString CellText(const CTagInfo& tag, int subItem, uint32_t seconds);
    static int CellImage(const CTagInfo& tag, int subItem);
    static ECellKind CellKind(const CTagInfo* tag, int subItem);
    static unsigned CellFlags(const CTagInfo* tag, int subItem);
    static QString CellToolTip(const CTagInfo& tag, int subItem);
    static ERowColour RowColour(const CTagInfo& tag, bool listEnabled);

    // Texts a column can come to show without its rows being added or edited: the Beep cell's
    // captions, the signal's "No signal" and the longest form of each age unit. `withImage`
    // says the cell draws an icon beside the text. Empty for Name, Battery and Comment.
    struct CSampleText {
        QString text;
        bool withImage;
    };
    static std::vector<CSampleText> PossibleTexts(int subItem);

    static QString SignalText(bool alive, int dbm);
    static int SignalImage(int dbm);
    static QString LastCommText(uint32_t seconds);
    static QString BatteryToolTip(int batADCout);

    // Row-based answers; a row outside the table answers as a cell without a record.
    QString GetCellText(int row, int subItem) const;
    int GetCellImage(int row, int subItem) const;
    ECellKind GetCellKind(int row, int subItem) const;
    unsigned GetCellFlags(int row, int subItem) const;
    QString GetCellToolTip(int row, int subItem) const;
    QColor GetRowTextColour(int row) const;
    // Name (0) and Comment (5) only; anything else, or a row outside the table, changes nothing.
    bool SetCellText(int row, int subItem, const QString& text);

    // The palette and enabled state the row colours resolve against.
    void SetAppearance(const QPalette& palette, bool listEnabled);

    // The table's rows changed under the model (grown, shrunk or reordered).
    void BeginReorder() { beginResetModel(); }
    void EndReorder() { endResetModel(); }
    void RowChanged(int row);

    CTagTable& Table() { return table_; }
    const CTagTable& Table() const { return table_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const CTagInfo* Record(int row) const;

    CTagTable& table_;
    QPalette palette_;
    bool listEnabled_ = true;
};

}  // namespace kestrova
