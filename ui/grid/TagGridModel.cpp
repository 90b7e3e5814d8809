/*
 * Answers what a tag list shows in each cell: text, icon, cell kind, flags, tooltip and row
 * colour. The rules sit in static functions that take one record; the row-based getters look the
 * record up and pass it on, and data() maps Qt roles to those getters. Edits run the other way,
 * from setData through SetCellText into the table, followed by dataChanged. The table is held by
 * reference and not owned, so it has to outlive the model, and adding, removing or reordering its
 * rows needs BeginReorder before and EndReorder after.
 */
#include "ui/grid/TagGridModel.h"

namespace kestrova {

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kSecondsPerHour = 3600;
constexpr uint32_t kSecondsPerMinute = 60;

bool ValidSubItem(int subItem) {
    return subItem >= 0 && subItem < kTagGridColumnCount;
}

}  // namespace

CTagGridModel::CTagGridModel(CTagTable& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table) {}

QString CTagGridModel::SignalText(bool alive, int dbm) {
    // A live tag at -99 gives "-99dBm", while -100 already counts as no signal, as does any
    // reading from a tag that is not alive.
    if (alive && dbm > -100) return QStringLiteral("%1dBm").arg(dbm);
    return QStringLiteral("No signal");
}

// Tests run from weakest to strongest, so each needs just its upper limit: -85 fails the first
// three, passes dbm < -80 and gives image 8, three bars. From -70 up it is five bars.
int CTagGridModel::SignalImage(int dbm) {
    if (dbm <= -110) return kImgNone;
    if (dbm < -100) return kImgSignalOneBar;
    if (dbm < -90) return kImgSignalOneBar + 1;
    if (dbm < -80) return kImgSignalOneBar + 2;
    if (dbm < -70) return kImgSignalOneBar + 3;
    return kImgSignalFiveBars;
}

// The comparisons are strict and the division rounds down: 60 stays "60 second ago", 61 becomes "1
// minute ago" and 7300 becomes "2 hour ago".
QString CTagGridModel::LastCommText(uint32_t s) {
    if (s > kSecondsPerDay) return QStringLiteral("%1 day ago").arg(s / kSecondsPerDay);
    if (s > kSecondsPerHour) return QStringLiteral("%1 hour ago").arg(s / kSecondsPerHour);
    if (s > kSecondsPerMinute) return QStringLiteral("%1 minute ago").arg(s / kSecondsPerMinute);
    return QStringLiteral("%1 second ago").arg(s);
}

std::vector<CTagGridModel::CSampleText> CTagGridModel::PossibleTexts(int subItem) {
    switch (subItem) {
        case kColBeep:
            return {{QStringLiteral("Beep It!"), true},
                    {QStringLiteral("Stop Beep"), true},
                    {QStringLiteral("Finding..."), true},
                    {QStringLiteral("Reset"), true},
                    {QStringLiteral("Migrate Wireless Config"), true}};
        case kColSignal:
            // Between -109 and -101 dBm the text says "No signal" beside one bar.
            return {{SignalText(false, -110), true}, {SignalText(true, -99), true}};
        case kColLastComm:
            // Each limit still belongs to the smaller unit, which gives the two-digit forms "60
            // second ago", "60 minute ago" and "24 hour ago".
            return {{LastCommText(kSecondsPerMinute), false},
                    {LastCommText(kSecondsPerHour), false},
                    {LastCommText(kSecondsPerDay), false}};
        default:
            return {};
    }
}

QString CTagGridModel::BatteryToolTip(int batADCout) {
    // A raw reading of zero (never measured) has no voltage; the formula would divide by zero.
    if (batADCout <= 0) return {};
    // 0.00390625 is 1/256. A reading of 200 gives 2.1 / 0.78125 = 2.688 V; a higher reading means
    // a lower voltage.
    const double volts = 2.1 / (batADCout * 0.00390625);
    // The cast cuts instead of rounding, so 2.688 shows as 2.68. Padding the second part to two
    // digits keeps 2.05 from reading 2.5.
    const auto hundredths = static_cast<long long>(volts * 100.0);
    return QStringLiteral("Battery voltage: %1.%2 V")
        .arg(hundredths / 100)
        .arg(hundredths % 100, 2, 10, QLatin1Char('0'));
}

QString CTagGridModel::CellText(const CTagInfo& tag, int subItem, uint32_t seconds) {
    switch (subItem) {
        case kColName:
            return QString::fromStdString(tag.Name);
        case kColBeep:
            // The first match wins: a pending command hides migration, and migration hides fired
            // and beeping. A marker of -1 means nothing is pending.
            if (tag.pendingMarker != -1) return QStringLiteral("Finding...");
            if (tag.Migrating) return QStringLiteral("Migrate Wireless Config");
            // With hmc_doormode set, a fired tag keeps the beep captions; "Reset" is for fired
            // tags without it.
            if (!tag.fired || tag.motion.hmc_doormode) {
                return tag.Beeping ? QStringLiteral("Stop Beep") : QStringLiteral("Beep It!");
            }
            return QStringLiteral("Reset");
        case kColSignal:
            return SignalText(tag.Alive, SignalDbm(tag));
        case kColBattery:
            return QString::number(BatteryPercent(tag));
        case kColLastComm:
            return LastCommText(seconds);
        case kColComment:
            return QString::fromStdString(tag.Comment);
        default:
            return {};
    }
}

int CTagGridModel::CellImage(const CTagInfo& tag, int subItem) {
    switch (subItem) {
        case kColName:
            if (!tag.Alive) return kImgNotAlive;
            if (tag.fired) return kImgFired;
            // The tag type doubles as the image index, so a new type value needs its picture at
            // that position in the icon strip.
            return tag.tagType;
        case kColBeep:
            // Markers 0 and 1 give images 4 and 5, the two frames of the pending animation.
            if (tag.pendingMarker != -1) return tag.pendingMarker + kImgPendingFirst;
            return tag.Beeping ? kImgSpeakerStop : kImgSpeaker;
        case kColSignal:
            return SignalImage(SignalDbm(tag));
        default:
            return kImgNone;
    }
}

ECellKind CTagGridModel::CellKind(const CTagInfo* tag, int subItem) {
    // Keeps the lookup in kTagGridColumns below within the array.
    if (!ValidSubItem(subItem)) return ECellKind::Text;
    // A pending command's cell is no button: a click could not do anything yet.
    if (subItem == kColBeep && tag && tag->pendingMarker != -1) return ECellKind::Text;
    return kTagGridColumns[static_cast<size_t>(subItem)].kind;
}

unsigned CTagGridModel::CellFlags(const CTagInfo* tag, int subItem) {
    // 29 percent is flagged, 30 is not.
    if (subItem == kColBattery && tag && BatteryPercent(*tag) < kLowBatteryPercent) {
        return kCellFlagLowBattery;
    }
    return 0;
}

QString CTagGridModel::CellToolTip(const CTagInfo& tag, int subItem) {
    switch (subItem) {
        case kColName:
            if (!tag.Alive) return QStringLiteral("Tag is not responding...");
            switch (tag.tagType) {
                case kTagTypeBeeper:
                    return QStringLiteral("A basic beeper tag");
                case kTagTypeMotionDisarmed:
                    return QStringLiteral("A disarmed motion sensor tag");
                case kTagTypeMotionArmed:
                    return QStringLiteral("An armed motion sensor tag");
                default:
                    return {};
            }
        case kColBeep:
            // Names the next action even while "Finding..." is shown.
            if (tag.Migrating) {
                return QStringLiteral(
                    "Try again to program this tag to the new wireless configuration.");
            }
            // The same test as in CellText decides between reset and beep, so caption and tooltip
            // agree once nothing is pending.
            if (tag.fired && !tag.motion.hmc_doormode) return QStringLiteral("Reset fired state");
            if (tag.Beeping) return QStringLiteral("Click to stop beep");
            return QStringLiteral("Click to make this item beep!");
        case kColBattery:
            return BatteryToolTip(tag.batADCout);
        case kColComment:
            return QStringLiteral("Double click to edit memo/comment");
        default:
            return {};
    }
}

ERowColour CTagGridModel::RowColour(const CTagInfo& tag, bool listEnabled) {
    // Grey outranks fired: in a disabled list or during migration a fired tag loses its red text.
    if (!listEnabled || tag.Migrating) return ERowColour::GreyText;
    if (tag.fired) return ERowColour::Fired;
    return ERowColour::WindowText;
}

// The row-based getters and SetCellText rely on this one bounds check. The pointer leads into the
// table, so use it at once and do not keep it across changes to the rows.
const CTagInfo* CTagGridModel::Record(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= table_.size()) return nullptr;
    return &table_[static_cast<size_t>(row)];
}

QString CTagGridModel::GetCellText(int row, int subItem) const {
    const CTagInfo* tag = Record(row);
    if (!tag) return {};
    // Only this column uses the age, so the others skip the call.
    const uint32_t seconds = subItem == kColLastComm ? SecondsSinceLastComm(*tag) : 0;
    return CellText(*tag, subItem, seconds);
}

int CTagGridModel::GetCellImage(int row, int subItem) const {
    const CTagInfo* tag = Record(row);
    return tag ? CellImage(*tag, subItem) : kImgNone;
}

ECellKind CTagGridModel::GetCellKind(int row, int subItem) const {
    return CellKind(Record(row), subItem);
}

unsigned CTagGridModel::GetCellFlags(int row, int subItem) const {
    return CellFlags(Record(row), subItem);
}

QString CTagGridModel::GetCellToolTip(int row, int subItem) const {
    const CTagInfo* tag = Record(row);
    return tag ? CellToolTip(*tag, subItem) : QString();
}

QColor CTagGridModel::GetRowTextColour(int row) const {
    const CTagInfo* tag = Record(row);
    const ERowColour colour = tag ? RowColour(*tag, listEnabled_) : ERowColour::WindowText;
    switch (colour) {
        case ERowColour::GreyText:
            return palette_.color(QPalette::Disabled, QPalette::Text);
        case ERowColour::Fired:
            return kFiredTextColour;
        case ERowColour::WindowText:
            break;
    }
    return palette_.color(QPalette::Active, QPalette::Text);
}

bool CTagGridModel::SetCellText(int row, int subItem, const QString& text) {
    if (!Record(row)) return false;
    CTagInfo& tag = table_[static_cast<size_t>(row)];
    if (subItem == kColName) {
        tag.Name = text.toStdString();
    } else if (subItem == kColComment) {
        tag.Comment = text.toStdString();
    } else {
        return false;
    }
    emit dataChanged(index(row, subItem), index(row, subItem));
    return true;
}

void CTagGridModel::SetAppearance(const QPalette& palette, bool listEnabled) {
    palette_ = palette;
    listEnabled_ = listEnabled;
}

void CTagGridModel::RowChanged(int row) {
    if (!Record(row)) return;
    emit dataChanged(index(row, 0), index(row, kTagGridColumnCount - 1));
}

int CTagGridModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children, so a valid parent reports none, as Qt expects of a flat table.
    return parent.isValid() ? 0 : static_cast<int>(table_.size());
}

int CTagGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kTagGridColumnCount;
}

QVariant CTagGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int row = index.row();
    const int sub = index.column();
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return GetCellText(row, sub);
        case Qt::ToolTipRole: {
            QString tip = GetCellToolTip(row, sub);
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        case Qt::ForegroundRole:
            return GetRowTextColour(row);
        case kImageRole:
            return GetCellImage(row, sub);
        case kCellKindRole:
            // Sent as int; the reader has to cast it back to ECellKind.
            return static_cast<int>(GetCellKind(row, sub));
        case kCellFlagsRole:
            return GetCellFlags(row, sub);
        default:
            return {};
    }
}

bool CTagGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    return SetCellText(index.row(), index.column(), value.toString());
}

QVariant CTagGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || !ValidSubItem(section)) return {};
    if (role == Qt::DisplayRole) {
        // Trailing blanks of the Comment title are passed on here; CTagGridHeader drops them when
        // room is short.
        return QString::fromLatin1(kTagGridColumns[static_cast<size_t>(section)].title);
    }
    return {};
}

Qt::ItemFlags CTagGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Name and Comment are the columns of this kind, the same two SetCellText accepts; the two
    // places have to stay in step.
    if (GetCellKind(index.row(), index.column()) == ECellKind::EditableText) {
        f |= Qt::ItemIsEditable;
    }
    return f;
}

}  // namespace kestrova
