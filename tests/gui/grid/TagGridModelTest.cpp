// The cell answers the list draws from: texts, images, kinds, flags, tooltips and colours.
#include <gtest/gtest.h>

#include <QPalette>

#include "tests/gui/grid/GridTestSupport.h"
#include "ui/grid/TagGridModel.h"

namespace kestrova {
namespace {

using test::CClockScope;
using test::MakeTag;

// One tag state and the four answers expected for its Beep cell. A `pendingMarker` of -1 means no
// command is pending; 0 and 1 are the two phases, which show images 4 and 5. `label` becomes part
// of the test's name.
struct BeepCase {
    const char* label;
    int pendingMarker;
    bool migrating;
    bool beeping;
    bool fired;
    bool doorMode;
    const char* text;
    int image;
    ECellKind kind;
    const char* toolTip;
};

class BeepCellTest : public ::testing::TestWithParam<BeepCase> {};

TEST_P(BeepCellTest, TextImageKindAndToolTip) {
    const BeepCase& c = GetParam();
    // With a time of 0 the unsigned `lastComm` wraps round. That does not matter here, since only
    // the Beep column is read.
    CTagInfo tag = MakeTag(1, "t", 0);
    // All cases use an armed motion tag, so the `fired` and `doorMode` columns of the table are
    // what tells "Reset" from the ordinary captions.
    tag.tagType = kTagTypeMotionArmed;
    tag.pendingMarker = c.pendingMarker;
    tag.Migrating = c.migrating;
    tag.Beeping = c.beeping;
    tag.fired = c.fired;
    tag.motion.hmc_doormode = c.doorMode;
    EXPECT_EQ(CTagGridModel::CellText(tag, kColBeep, 0).toStdString(), c.text);
    EXPECT_EQ(CTagGridModel::CellImage(tag, kColBeep), c.image);
    EXPECT_EQ(CTagGridModel::CellKind(&tag, kColBeep), c.kind);
    EXPECT_EQ(CTagGridModel::CellToolTip(tag, kColBeep).toStdString(), c.toolTip);
}

constexpr const char* kBeepTip = "Click to make this item beep!";
constexpr const char* kStopTip = "Click to stop beep";
constexpr const char* kMigrateTip =
    "Try again to program this tag to the new wireless configuration.";

// The cases fix an order of precedence for the caption: pending, then migrating, then fired, then
// beeping. The migrating case sets `fired` as well to show that migration wins. Door mode cancels
// the effect of `fired`, so such a tag beeps and stops like any other. Unless a command is pending
// the image follows `beeping` alone, which is why a fired, beeping tag reads "Reset" with image 1.
INSTANTIATE_TEST_SUITE_P(
    States, BeepCellTest,
    ::testing::Values(
        BeepCase{"idle", -1, false, false, false, false, "Beep It!", 0, ECellKind::Link, kBeepTip},
        BeepCase{"beeping", -1, false, true, false, false, "Stop Beep", 1, ECellKind::Link,
                 kStopTip},
        // A pending command wins over everything and is no link; its tip names the next action.
        BeepCase{"pending first phase", 0, false, true, false, false, "Finding...", 4,
                 ECellKind::Text, kStopTip},
        BeepCase{"pending second phase", 1, false, false, false, false, "Finding...", 5,
                 ECellKind::Text, kBeepTip},
        BeepCase{"migrating", -1, true, false, true, false, "Migrate Wireless Config", 0,
                 ECellKind::Link, kMigrateTip},
        BeepCase{"fired motion mode", -1, false, false, true, false, "Reset", 0, ECellKind::Link,
                 "Reset fired state"},
        BeepCase{"fired motion mode beeping", -1, false, true, true, false, "Reset", 1,
                 ECellKind::Link, "Reset fired state"},
        BeepCase{"fired door mode", -1, false, false, true, true, "Beep It!", 0, ECellKind::Link,
                 kBeepTip},
        BeepCase{"fired door mode beeping", -1, false, true, true, true, "Stop Beep", 1,
                 ECellKind::Link, kStopTip}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "fired
        // door mode" becomes "fired_door_mode". Labels must stay unique after this change.
        std::string name = info.param.label;
        for (char& ch : name) {
            if (ch == ' ') ch = '_';
        }
        return name;
    });

// `alive` goes into the text only; SignalImage is given nothing but the dBm value. That is why -99
// with a tag that is not alive expects "No signal" together with image 7.
struct SignalCase {
    int dbm;
    bool alive;
    const char* text;
    int image;
};

// Text and bars switch at different points. Bars start just above -110 and step up at -100, -90,
// -80 and -70, each bound belonging to the higher step. The number appears only above -100, so
// -100 itself has image 7 but still reads "No signal".
TEST(SignalCellTest, ThresholdsOfTextAndBars) {
    const SignalCase cases[] = {
        {-122, true, "No signal", kImgNone},
        {-110, false, "No signal", kImgNone},
        {-110, true, "No signal", kImgNone},
        {-109, true, "No signal", 6},
        {-105, true, "No signal", 6},
        {-101, true, "No signal", 6},
        {-100, true, "No signal", 7},
        {-99, true, "-99dBm", 7},
        {-99, false, "No signal", 7},
        {-91, true, "-91dBm", 7},
        {-90, true, "-90dBm", 8},
        {-81, true, "-81dBm", 8},
        {-80, true, "-80dBm", 9},
        {-71, true, "-71dBm", 9},
        {-70, true, "-70dBm", 10},
        {-20, true, "-20dBm", 10},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.dbm);
        EXPECT_EQ(CTagGridModel::SignalText(c.alive, c.dbm).toStdString(), c.text);
        EXPECT_EQ(CTagGridModel::SignalImage(c.dbm), c.image);
    }
}

TEST(SignalCellTest, FromTheRawReading) {
    // Raw 32 and 33 give -109 dBm, 57 gives -99; a tag that is not alive reads -110.
    CTagInfo tag = MakeTag(1, "t", 0);
    tag.arssiADCout = 32;
    EXPECT_EQ(CTagGridModel::CellText(tag, kColSignal, 0), "No signal");
    EXPECT_EQ(CTagGridModel::CellImage(tag, kColSignal), 6);
    tag.arssiADCout = 57;
    EXPECT_EQ(CTagGridModel::CellText(tag, kColSignal, 0), "-99dBm");
    EXPECT_EQ(CTagGridModel::CellImage(tag, kColSignal), 7);
    // The raw reading stays at 57. Going through the tag, the image is chosen from -110 and not
    // from -99, so the bars disappear along with the text.
    tag.Alive = false;
    EXPECT_EQ(CTagGridModel::CellText(tag, kColSignal, 0), "No signal");
    EXPECT_EQ(CTagGridModel::CellImage(tag, kColSignal), kImgNone);
}

// Each unit keeps its upper bound: 60 is still seconds and 61 is the first minute. Counts are cut,
// not rounded, so 119 / 60 gives 1 minute. The largest 32-bit count, 4294967295 / 86400, gives
// 49710 days. The unit is written in the singular for every count.
TEST(LastCommCellTest, UnitsAndBoundaries) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "0 second ago"},     {60, "60 second ago"},
        {61, "1 minute ago"},    {119, "1 minute ago"},
        {3600, "60 minute ago"}, {3601, "1 hour ago"},
        {86400, "24 hour ago"},  {86401, "1 day ago"},
        {172800, "2 day ago"},   {4294967295u, "49710 day ago"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(CTagGridModel::LastCommText(seconds).toStdString(), text) << seconds;
    }
}

// GetCellText takes the time from the installed clock, so the age changes without touching the
// table. It starts at 61 seconds; an hour later it is 3661 seconds, which is cut to 1 hour.
TEST(LastCommCellTest, AdvancesWithTheClockAndWrapsForAFutureTime) {
    CClockScope scope;
    CTagTable table;
    CTagGridModel model(table);
    table.Append(MakeTag(1, "t", scope.clock.fileTime, 61));
    EXPECT_EQ(model.GetCellText(0, kColLastComm), "1 minute ago");
    scope.clock.fileTime += 3600 * kFileTimeTicksPerSecond;
    EXPECT_EQ(model.GetCellText(0, kColLastComm), "1 hour ago");
    // Heard "ten seconds from now": the unsigned count is huge.
    table[0].lastComm = scope.clock.fileTime + 10 * kFileTimeTicksPerSecond;
    // The same text as for the largest 32-bit count of seconds, not "0 second ago" and not a
    // negative age.
    EXPECT_EQ(model.GetCellText(0, kColLastComm), "49710 day ago");
}

// A higher raw reading means a weaker battery. The expected numbers agree with (537.6 / raw - 2.4)
// / 0.7 * 100, cut to a whole number: 175 gives 3.072 V and 96, while 206 gives about 2.61 V and
// 29. At 224 the voltage is 2.4 and the number 0. A raw 0 is answered with 0 and the low flag as
// well.
TEST(BatteryCellTest, NumberAndLowBatteryFlag) {
    const struct {
        int raw;
        const char* text;
        unsigned flags;
    } cases[] = {
        {206, "29", kCellFlagLowBattery},  // below 30 turns the bar red
        {205, "31", 0},
        {175, "96", 0},
        {150, "169", 0},  // no upper clamp on the number
        {224, "0", kCellFlagLowBattery},
        {0, "0", kCellFlagLowBattery},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        CTagInfo tag = MakeTag(1, "t", 0);
        tag.batADCout = c.raw;
        EXPECT_EQ(CTagGridModel::CellText(tag, kColBattery, 0).toStdString(), c.text);
        EXPECT_EQ(CTagGridModel::CellFlags(&tag, kColBattery), c.flags);
        EXPECT_EQ(CTagGridModel::CellKind(&tag, kColBattery), ECellKind::ProgressBar);
        EXPECT_EQ(CTagGridModel::CellImage(tag, kColBattery), kImgNone);
        // The flag belongs to the battery cell alone; the name cell of the same tag stays
        // unflagged even when the battery is low.
        EXPECT_EQ(CTagGridModel::CellFlags(&tag, kColName), 0u);
    }
}

// The voltage is 537.6 / raw with two decimals. Raw 255 is the case that separates cutting from
// rounding: 2.108 must show as 2.10, where rounding would give 2.11.
TEST(BatteryCellTest, VoltageToolTipTruncatesHundredths) {
    const std::pair<int, const char*> cases[] = {
        {176, "Battery voltage: 3.05 V"},  // 3.0545: the leading zero stays
        {150, "Battery voltage: 3.58 V"},  // 3.584
        {175, "Battery voltage: 3.07 V"},  // 3.072
        {255, "Battery voltage: 2.10 V"},  // 2.108
        {1, "Battery voltage: 537.60 V"},
        {0, ""},  // never measured: no voltage rather than a division by zero
    };
    for (const auto& [raw, tip] : cases) {
        EXPECT_EQ(CTagGridModel::BatteryToolTip(raw).toStdString(), tip) << raw;
    }
}

// For the image, a tag that is not alive comes first, then fired, then the type: the armed tag
// shows 11, 3 or 13 accordingly. The tooltip knows only the first and the last of these, so firing
// leaves it unchanged.
TEST(NameCellTest, ImageAndToolTipByKindAndState) {
    const struct {
        int type;
        bool alive;
        bool fired;
        int image;
        const char* tip;
    } cases[] = {
        {kTagTypeBeeper, true, false, 2, "A basic beeper tag"},
        {kTagTypeMotionDisarmed, true, false, 12, "A disarmed motion sensor tag"},
        {kTagTypeMotionArmed, true, false, 13, "An armed motion sensor tag"},
        {kTagTypeMotionArmed, true, true, 3, "An armed motion sensor tag"},
        {kTagTypeMotionArmed, false, true, 11, "Tag is not responding..."},
        {7, true, false, 7, ""},  // any other kind uses its type as the image
        {40, true, false, 40, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        CTagInfo tag = MakeTag(1, "Keys", 0);
        tag.tagType = c.type;
        tag.Alive = c.alive;
        tag.fired = c.fired;
        EXPECT_EQ(CTagGridModel::CellText(tag, kColName, 0), "Keys");
        EXPECT_EQ(CTagGridModel::CellImage(tag, kColName), c.image);
        EXPECT_EQ(CTagGridModel::CellToolTip(tag, kColName).toStdString(), c.tip);
        EXPECT_EQ(CTagGridModel::CellKind(&tag, kColName), ECellKind::EditableText);
    }
}

// The comment's tooltip tells how to edit and does not repeat the comment. Signal and last
// communication have neither a tooltip nor, for the latter, an image.
TEST(OtherCellsTest, CommentAndColumnsWithoutTips) {
    CTagInfo tag = MakeTag(1, "Keys", 0);
    tag.Comment = "On the hook";
    EXPECT_EQ(CTagGridModel::CellText(tag, kColComment, 0), "On the hook");
    EXPECT_EQ(CTagGridModel::CellKind(&tag, kColComment), ECellKind::EditableText);
    EXPECT_EQ(CTagGridModel::CellToolTip(tag, kColComment), "Double click to edit memo/comment");
    EXPECT_TRUE(CTagGridModel::CellToolTip(tag, kColSignal).isEmpty());
    EXPECT_TRUE(CTagGridModel::CellToolTip(tag, kColLastComm).isEmpty());
    EXPECT_EQ(CTagGridModel::CellImage(tag, kColComment), kImgNone);
    EXPECT_EQ(CTagGridModel::CellImage(tag, kColLastComm), kImgNone);
}

// The table is empty, so row 0 is already one past the end; -1 and 5 cover both sides.
TEST(GridModelTest, RowOutsideTheTableAnswersAsAnEmptyCell) {
    CTagTable table;
    CTagGridModel model(table);
    for (int row : {-1, 0, 5}) {
        for (int sub = 0; sub < kTagGridColumnCount; ++sub) {
            EXPECT_TRUE(model.GetCellText(row, sub).isEmpty());
            EXPECT_EQ(model.GetCellImage(row, sub), kImgNone);
            // The kind is the one answer that is not blank: it falls back to the one declared for
            // the column.
            EXPECT_EQ(model.GetCellKind(row, sub), kTagGridColumns[static_cast<size_t>(sub)].kind);
            EXPECT_EQ(model.GetCellFlags(row, sub), 0u);
            EXPECT_TRUE(model.GetCellToolTip(row, sub).isEmpty());
        }
    }
}

// The second argument of SetAppearance decides whether rows may use their own colours. The palette
// gets unusual values, so a match shows that the colour came from it; the red of a fired row is
// fixed and not part of the palette.
TEST(GridModelTest, RowColours) {
    CTagTable table;
    CTagGridModel model(table);
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::Text, QColor(1, 2, 3));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(128, 128, 129));
    model.SetAppearance(palette, true);

    CTagInfo plain = MakeTag(1, "a", 0);
    CTagInfo fired = plain;
    fired.fired = true;
    // Copied from the fired tag, so both states are set and the row shows which one wins.
    CTagInfo migrating = fired;
    migrating.Migrating = true;
    table.Append(plain);
    table.Append(fired);
    table.Append(migrating);

    EXPECT_EQ(model.GetRowTextColour(0), QColor(1, 2, 3));
    EXPECT_EQ(model.GetRowTextColour(1), QColor(215, 0, 0));
    EXPECT_EQ(model.GetRowTextColour(2), QColor(128, 128, 129));  // migrating wins over fired
    model.SetAppearance(palette, false);
    // Once the appearance is set to false, the fired row loses its red too, and all three rows
    // take the disabled text colour.
    for (int row = 0; row < 3; ++row) EXPECT_EQ(model.GetRowTextColour(row), QColor(128, 128, 129));
}

// The umlaut also checks that the text survives the conversion from QString to the tag's narrow
// string.
TEST(GridModelTest, SetCellTextStoresNameAndCommentOnly) {
    CTagTable table;
    CTagGridModel model(table);
    table.Append(MakeTag(1, "old", 0));
    EXPECT_TRUE(model.SetCellText(0, kColName, QStringLiteral("Schlüssel")));
    EXPECT_EQ(table[0].Name, "Schlüssel");
    EXPECT_TRUE(model.SetCellText(0, kColComment, QStringLiteral("memo")));
    EXPECT_EQ(table[0].Comment, "memo");
    // Kept whole, so the comparison after the refused edits covers every field that takes part in
    // tag equality, not just the name and comment.
    const CTagInfo before = table[0];
    // 1 to 4 are the columns between name and comment, and 9 lies beyond the last of the six.
    // Below, row 1 is the first one past the single tag.
    for (int sub : {1, 2, 3, 4, 9}) {
        EXPECT_FALSE(model.SetCellText(0, sub, QStringLiteral("x")));
    }
    EXPECT_FALSE(model.SetCellText(1, kColName, QStringLiteral("x")));
    EXPECT_EQ(table[0], before);
    // The Qt model route goes through the same rule.
    EXPECT_TRUE(model.setData(model.index(0, kColName), QStringLiteral("via model"), Qt::EditRole));
    EXPECT_EQ(table[0].Name, "via model");
    // The flags must agree with what SetCellText accepts, since a view opens an editor only on
    // cells marked editable.
    EXPECT_TRUE(model.flags(model.index(0, kColComment)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, kColBeep)) & Qt::ItemIsEditable);
}

// The loop stops after five titles because the sixth, "Comment", is padded with spaces: 7 letters
// and 25 spaces make 32 characters. Trimming the title would fail both checks.
TEST(GridModelTest, ColumnTitles) {
    CTagTable table;
    CTagGridModel model(table);
    const char* titles[] = {"Name", "Beep", "Signal Strength", "Battery", "Last Communication"};
    for (int sub = 0; sub < 5; ++sub) {
        EXPECT_EQ(model.headerData(sub, Qt::Horizontal, Qt::DisplayRole).toString(), titles[sub]);
    }
    const QString comment =
        model.headerData(kColComment, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(comment.size(), 32);
    EXPECT_EQ(comment, QStringLiteral("Comment") + QString(25, QLatin1Char(' ')));
    // Listed in column order, so moving a column means moving its entry here and in `titles`.
    const int widths[] = {150, 100, 70, 70, 100, 200};
    for (int sub = 0; sub < kTagGridColumnCount; ++sub) {
        EXPECT_EQ(kTagGridColumns[static_cast<size_t>(sub)].width, widths[sub]);
    }
}

}  // namespace
}  // namespace kestrova
