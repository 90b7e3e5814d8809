#include <gtest/gtest.h>

#include <bitset>
#include <vector>

#include "model/RadioConfig.h"
#include "model/TagInfo.h"
#include "model/TagTable.h"
#include "platform/Clock.h"

namespace kestrova {
namespace {

TEST(TagDerivedValues, BatteryPercentFromRawReading) {
    struct Case {
        int raw;
        int percent;
    };
    for (const Case& c :
         std::vector<Case>{{0, 0}, {224, 0}, {255, 0}, {175, 96}, {150, 169}, {180, 83}}) {
        CTagInfo tag;
        tag.batADCout = c.raw;
        EXPECT_EQ(BatteryPercent(tag), c.percent) << "raw " << c.raw;
    }
}

TEST(TagDerivedValues, SignalDbmOnlyForLiveTags) {
    CTagInfo tag;
    tag.arssiADCout = 200;
    EXPECT_EQ(SignalDbm(tag), -110);
    tag.Alive = true;
    EXPECT_EQ(SignalDbm(tag), -42);
    tag.arssiADCout = 0;
    EXPECT_EQ(SignalDbm(tag), -122);
}

TEST(TagDerivedValues, SecondsSinceLastCommRoundsAndWrapsUnsigned) {
    CTagInfo tag;
    tag.lastComm = 1000 * kFileTimeTicksPerSecond;
    EXPECT_EQ(SecondsSinceLastComm(tag, tag.lastComm + 481 * kFileTimeTicksPerSecond), 481u);
    EXPECT_EQ(SecondsSinceLastComm(tag, tag.lastComm + 4999999), 0u);
    EXPECT_EQ(SecondsSinceLastComm(tag, tag.lastComm + 5000000), 1u);
    // A contact in the future gives a huge unsigned count rather than a negative one.
    EXPECT_EQ(SecondsSinceLastComm(tag, tag.lastComm - 2 * kFileTimeTicksPerSecond), 0xFFFFFFFEu);
}

CTagTable TableWithIds(std::vector<int> ids) {
    CTagTable table;
    for (int id : ids) {
        CTagInfo tag;
        tag.ID = id;
        table.Append(tag);
    }
    return table;
}

TEST(TagTable, SlaveIdQueries) {
    struct Case {
        std::vector<int> ids;
        int min, max, next;
    };
    std::vector<int> full;
    for (int i = 0; i < 255; ++i) full.push_back(254 - i);
    for (const Case& c : std::vector<Case>{{{}, 256, 0, 0},
                                           {{0, 1, 3}, 0, 3, 2},
                                           {{0, 1, 2}, 0, 2, 3},
                                           {{2, 1}, 1, 2, 0},
                                           {{17, 3, 40}, 3, 40, 0},
                                           {full, 0, 254, 255}}) {
        CTagTable table = TableWithIds(c.ids);
        EXPECT_EQ(table.MinSlaveId(), c.min);
        EXPECT_EQ(table.MaxSlaveId(), c.max);
        EXPECT_EQ(table.AllocateSlaveId(), c.next);
    }
}

TEST(TagTable, AllocateNeverHandsOutAnIdInUse) {
    // Tables an edited data file can give: repeated ids, ids outside 0-254, 255 or 256 records.
    struct Case {
        const char* what;
        std::vector<int> ids;
        int next;
    };
    std::vector<int> fullWithRepeat;  // 255 records, id 254 unused
    for (int i = 0; i < 254; ++i) fullWithRepeat.push_back(i);
    fullWithRepeat.push_back(7);
    std::vector<int> overfull;  // 256 records
    for (int i = 0; i < 255; ++i) overfull.push_back(i);
    overfull.push_back(300);
    for (const Case& c : std::vector<Case>{{"repeat", {0, 0, 1}, 2},
                                           {"repeat at gap", {1, 1, 0, 3}, 2},
                                           {"negative", {-1, 0}, 1},
                                           {"above range", {0, 1, 300}, 2},
                                           {"no-id value", {255, 0}, 1},
                                           {"255 records with a repeat", fullWithRepeat, 255},
                                           {"256 records", overfull, 255}}) {
        EXPECT_EQ(TableWithIds(c.ids).AllocateSlaveId(), c.next) << c.what;
    }
}

TEST(TagTable, AllocateDoesNotReorderTable) {
    CTagTable table = TableWithIds({5, 0, 1});
    EXPECT_EQ(table.AllocateSlaveId(), 2);
    EXPECT_EQ(table[0].ID, 5);
}

TEST(TagTable, AllocateSkipsReservedIds) {
    std::bitset<256> reserved;
    reserved.set(0);
    reserved.set(2);
    EXPECT_EQ(TableWithIds({1}).AllocateSlaveId(reserved), 3);
    reserved.set(3);
    EXPECT_EQ(TableWithIds({1, 4}).AllocateSlaveId(reserved), 5);
    for (size_t id = 5; id < 255; ++id) reserved.set(id);
    EXPECT_EQ(TableWithIds({1, 4}).AllocateSlaveId(reserved), kNoSlaveId);
}

TEST(TagTable, FindAndCount) {
    CTagTable table = TableWithIds({10, 12, 25, 12});
    auto found = table.FindBySlaveId(12);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->index, 1u);
    EXPECT_FALSE(table.FindBySlaveId(11));
    EXPECT_EQ(table.CountInRange(10, 19), 3);
    EXPECT_EQ(table.CountInRange(20, 29), 1);
}

TEST(TagTable, NeedsListeningOnlyForLiveArmedOrBeeping) {
    CTagTable table = TableWithIds({1, 2});
    EXPECT_FALSE(table.NeedsListening());
    table[0].tagType = kTagTypeMotionArmed;
    EXPECT_FALSE(table.NeedsListening());
    table[0].Alive = true;
    EXPECT_TRUE(table.NeedsListening());
    table[0].tagType = kTagTypeMotionDisarmed;
    table[1].Beeping = true;
    EXPECT_FALSE(table.NeedsListening());
    table[1].Alive = true;
    EXPECT_TRUE(table.NeedsListening());
}

class RecordingView : public IPendingView {
public:
    int starts = 0, stops = 0, rowRedraws = 0, fullRedraws = 0;
    void StartPendingTimer() override { ++starts; }
    void StopPendingTimer() override { ++stops; }
    void RedrawRow(size_t) override { ++rowRedraws; }
    void RedrawAll() override { ++fullRedraws; }
};

TEST(TagTablePending, CounterCountsCallsNotRecords) {
    CTagTable table = TableWithIds({1, 2});
    RecordingView view;
    table.SetView(&view);
    table.MarkPending(0);
    table.MarkPending(0);
    EXPECT_EQ(view.starts, 1);
    table.ClearPending(0, true);
    EXPECT_EQ(table[0].pendingMarker, -1);
    EXPECT_EQ(view.stops, 0);
    table.ClearPending(0, false);
    EXPECT_EQ(view.stops, 1);
    EXPECT_EQ(view.rowRedraws, 1);
}

TEST(TagTablePending, EachRowAnswersOnlyForItsOwnMarks) {
    CTagTable table = TableWithIds({1, 2, 3});
    RecordingView view;
    table.SetView(&view);
    table.MarkPending(0);
    table.ClearPending(1, false);  // an answer nobody waited for
    EXPECT_EQ(table.PendingCount(), 1);
    EXPECT_EQ(table[0].pendingMarker, 0);
    EXPECT_EQ(view.stops, 0);
    // A row marked twice takes both its marks along when it goes.
    table.MarkPending(2);
    table.MarkPending(2);
    table.RemoveAt(2);
    EXPECT_EQ(table.PendingCount(), 1);
    EXPECT_EQ(view.stops, 0);
    table.ClearPending(0, false);
    EXPECT_EQ(table.PendingCount(), 0);
    EXPECT_EQ(view.stops, 1);
    // Overlapping whole-table commands mark rows more than once: one clear ends every mark.
    table.MarkPending(0);
    table.MarkPending(0);
    table.MarkPending(1);
    table.ClearAllPending();
    EXPECT_EQ(table.PendingCount(), 0);
    EXPECT_EQ(view.stops, 2);
    table.MarkPending(1);
    table.ClearPending(1, false);
    EXPECT_EQ(table.PendingCount(), 0);
    EXPECT_EQ(view.starts, 3);
    EXPECT_EQ(view.stops, 3);
}

TEST(TagTablePending, AnimationAlternatesPendingRowsOnly) {
    CTagTable table = TableWithIds({1, 2});
    RecordingView view;
    table.SetView(&view);
    table.MarkPending(1);
    table.AdvancePendingAnimation();
    EXPECT_EQ(table[1].pendingMarker, 1);
    EXPECT_EQ(table[0].pendingMarker, -1);
    table.AdvancePendingAnimation();
    EXPECT_EQ(table[1].pendingMarker, 0);
    table.ClearAllPending();
    EXPECT_EQ(table.PendingCount(), 0);
    EXPECT_EQ(view.stops, 1);
    EXPECT_EQ(view.fullRedraws, 1);
}

TEST(TagTablePending, RemovingPendingRowStopsTimer) {
    CTagTable table = TableWithIds({1, 2});
    RecordingView view;
    table.SetView(&view);
    table.MarkPending(0);
    table.RemoveAt(0);
    EXPECT_EQ(table.PendingCount(), 0);
    EXPECT_EQ(view.stops, 1);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].ID, 2);
}

TEST(RadioConfig, Arithmetic) {
    EXPECT_NEAR(DataRateKbps(16), 20.2840, 1e-3);
    EXPECT_NEAR(DataRateKbps(0x80 | 1), 344.82758620689657 / 2 / 9, 1e-9);
    EXPECT_EQ(ReplyTimeoutMs(96), 4032);
    EXPECT_EQ(ReplyTimeoutMs(255), 10710);
    EXPECT_DOUBLE_EQ(FrequencyMHz(2401), 436.0025);
    EXPECT_EQ(BandOfRate(10).number, 1);
    EXPECT_EQ(BandOfRate(10.01).number, 2);
    EXPECT_EQ(BandOfRate(40.5).number, 5);
}

TEST(RadioConfig, InverseRateIsRoundedOnceToSinglePrecision) {
    // 1 / rate is 0.0029 x (M + 1) x (8P + 1). For codes 0, 3 and 6 rounding the rate to single
    // precision before dividing lands one step off; 16 is the default.
    struct Case {
        uint8_t DR;
        float inverse;
    };
    for (const Case& c :
         std::vector<Case>{{0, 0.0029f}, {3, 0.0116f}, {6, 0.0203f}, {16, 0.0493f}}) {
        EXPECT_EQ(InverseRate(c.DR), c.inverse) << int(c.DR);
    }
}

TEST(RadioConfig, EstimatesTable) {
    struct Case {
        uint8_t DR;
        int range;
        double ai96, ai255, ai57;
    };
    for (const Case& c : std::vector<Case>{{8, 25, 14.4, 38.25, 8.55},
                                           {16, 30, 9.0, 23.90625, 5.34375},
                                           {35, 36, 4.3636, 11.5909, 2.5909},
                                           {71, 43, 2.1492, 5.7092, 1.2761}}) {
        EXPECT_EQ(EstimatedRangeMeters({c.DR, 96, 2401}), c.range) << int(c.DR);
        EXPECT_NEAR(EstimatedBatteryMonths({c.DR, 96, 2401}), c.ai96, 1e-3) << int(c.DR);
        EXPECT_NEAR(EstimatedBatteryMonths({c.DR, 255, 2401}), c.ai255, 1e-3) << int(c.DR);
        EXPECT_NEAR(EstimatedBatteryMonths({c.DR, 57, 2401}), c.ai57, 1e-3) << int(c.DR);
    }
}

TEST(RadioConfig, FrequencyChoices) {
    EXPECT_EQ(FrequencyChoiceText(0), "430.26MHz");
    EXPECT_EQ(FrequencyChoiceCode(287), 2401);
    EXPECT_EQ(FrequencyChoiceText(287), "436.00MHz");
    EXPECT_EQ(FrequencyChoiceText(kFrequencyChoiceCount - 1), "439.72MHz");
}

}  // namespace
}  // namespace kestrova
