// Answers nobody asked for, from a faulty or confused stick: they must not change a record.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/EngineFakes.h"

namespace kestrova::test {
namespace {

using Strings = std::vector<std::string>;

constexpr uint8_t kLevelsBattery = 175;  // what SingleAnswer reports
constexpr uint8_t kLevelsSignal = 150;

// Two beepers, a disarmed and an armed motion sensor and a calibrated door, each with the levels
// an answer reports, so that a confirmation alone would change nothing.
void FillTable(CEngineRig& r) {
    const std::pair<int, int> tags[] = {{0, kTagTypeBeeper},
                                        {1, kTagTypeBeeper},
                                        {2, kTagTypeMotionDisarmed},
                                        {3, kTagTypeMotionArmed},
                                        {4, kTagTypeMotionArmed}};
    for (auto [id, type] : tags) {
        CTagInfo& tag = r.table[r.AddTag(id, type)];
        tag.batADCout = kLevelsBattery;
        tag.arssiADCout = kLevelsSignal;
    }
    CTagInfo& door = r.Tag(4);
    door.motion.hmc_doormode = true;
    door.motion.hmc_az_z = 1000;
    door.wasArmed = true;
}

InReport RangeSlots(uint8_t command, std::vector<ReplySlot> slots) {
    return BuildRangeAnswer(command, slots);
}

TEST(UnrequestedAnswers, LeaveTheTableUnchanged) {
    std::vector<InReport> reports;
    // Association answers of every status, for present and absent ids, answered or not.
    for (int n : {0, 3, 4, 9, 254, 255}) {
        const auto id = static_cast<uint8_t>(n);
        for (int status : {0x00, 0x13, 0x26, int{kStatusDone}, 0xFF}) {
            reports.push_back(
                SingleAnswer(CMD_WRITE_ASSOCIATION, id, true, static_cast<uint8_t>(status)));
        }
        reports.push_back(SingleAnswer(CMD_WRITE_ASSOCIATION, id, false));
    }
    // Arm and disarm answers for beepers, single and in ranges.
    for (uint8_t id : {uint8_t{0}, uint8_t{1}}) {
        for (uint8_t command : {CMD_ARM_MOTION, CMD_DISARM_MOTION}) {
            reports.push_back(SingleAnswer(command, id, true));
            reports.push_back(SingleAnswer(command, id, false));
        }
    }
    reports.push_back(
        RangeSlots(CMD_ARM_MOTION | MULTI_FLAG, {{0, kStatusDone, kLevelsBattery, kLevelsSignal},
                                                 {1, kStatusDone, kLevelsBattery, kLevelsSignal}}));
    reports.push_back(RangeSlots(CMD_DISARM_MOTION | MULTI_FLAG,
                                 {{1, kStatusDone, kLevelsBattery, kLevelsSignal}}));
    // Sensor events from beepers: neither a calibration nor an alert.
    for (uint8_t code : {kEventOrientation, kEventMotion}) {
        reports.push_back(
            BuildEvent({0, code, kLevelsBattery, kLevelsSignal}, Vector3{0, 1000, 0}));
    }

    for (bool listening : {false, true}) {
        SCOPED_TRACE(listening ? "listening" : "not listening");
        CEngineRig r;
        FillTable(r);
        if (listening) r.stick.StartListening();
        r.stick.Take();
        const std::vector<CTagInfo> before = r.table.records();

        for (const InReport& report : reports) r.engine.HandleInReport(report);

        EXPECT_EQ(r.table.records(), before);
        EXPECT_TRUE(r.host.boxes.empty());
        EXPECT_TRUE(r.host.waitCursor.empty());
        EXPECT_TRUE(r.sound.plays.empty());
        EXPECT_TRUE(r.online.emails.empty());
        EXPECT_TRUE(std::none_of(r.store.ops.begin(), r.store.ops.end(),
                                 [](const auto& op) { return op.rfind("backup", 0) == 0; }));
    }
}

TEST(UnrequestedAnswers, OnlyTheAwaitedUnassociationRemovesItsTag) {
    CEngineRig r;
    FillTable(r);
    r.engine.RunTagCommand(kTagCmdUnassociate, r.table.FindBySlaveId(3)->index);
    r.host.boxes.clear();

    // Another tag's id, then the right one.
    r.engine.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, 4, true));
    EXPECT_EQ(r.table.size(), 5u);
    r.engine.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, 3, true));
    EXPECT_EQ(r.table.size(), 4u);
    EXPECT_FALSE(r.table.FindBySlaveId(3));
    EXPECT_EQ(r.host.waitCursor, (std::vector<bool>{true, false}));

    // The user says nothing happened: the tag stays, and a late repeat of the answer is stray.
    r.host.answers = {BoxAnswer::No};
    r.engine.RunTagCommand(kTagCmdUnassociate, r.table.FindBySlaveId(4)->index);
    r.engine.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, 4, false));
    r.engine.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, 4, true));
    EXPECT_TRUE(r.table.FindBySlaveId(4));
    EXPECT_EQ(r.store.ops, (Strings{"backup(3)", "flush"}));
}

TEST(UnrequestedAnswers, AnUnassociationWhoseAnswerWentElsewhereGivesBackTheCursor) {
    CEngineRig r;
    FillTable(r);
    r.engine.RunTagCommand(kTagCmdUnassociate, 3);
    // The add-tag wizard took the stick's reports, and with them this answer.
    r.engine.ForgetAwaitedAnswers();
    EXPECT_EQ(r.host.waitCursor, (std::vector<bool>{true, false}));
    r.engine.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, 3, true));
    EXPECT_EQ(r.table.size(), 5u);
}

TEST(UnrequestedAnswers, OneReportBoxAtATime) {
    CEngineRig r;
    FillTable(r);
    r.engine.RunTagCommand(kTagCmdUnassociate, r.table.FindBySlaveId(2)->index);
    r.engine.RunTagCommand(kTagCmdUnassociate, r.table.FindBySlaveId(3)->index);
    r.host.boxes.clear();
    r.host.answers = {BoxAnswer::Yes, BoxAnswer::Yes};

    // While a box is open the window's loop runs and more reports arrive: the other awaited
    // answer and a stream of strays that would each ask about tag 1.
    int depth = 0;
    int deepest = 0;
    bool fed = false;
    r.host.onBox = [&] {
        ++depth;
        deepest = std::max(deepest, depth);
        if (!fed) {
            fed = true;
            r.engine.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, 3, false));
            for (int n = 0; n < 200; ++n)
                r.engine.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, 1, false));
        }
        --depth;
    };
    r.engine.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, 2, false));

    EXPECT_EQ(deepest, 1);
    // Each awaited outcome asked once, one after the other, and both tags are gone.
    ASSERT_EQ(r.host.boxes.size(), 2u);
    EXPECT_EQ(r.host.boxes[0].caption, "Oops...");
    EXPECT_EQ(r.host.boxes[1].caption, "Oops...");
    EXPECT_FALSE(r.table.FindBySlaveId(2));
    EXPECT_FALSE(r.table.FindBySlaveId(3));
    EXPECT_TRUE(r.table.FindBySlaveId(1));
    EXPECT_EQ(r.host.waitCursor, (std::vector<bool>{true, true, false, false}));
}

TEST(ArmAnswers, ChangeTheTypeOnlyOfMotionSensors) {
    CEngineRig r;
    const size_t beeper = r.AddTag(0);
    const size_t sensor = r.AddTag(2, kTagTypeMotionDisarmed);

    r.engine.RunTagCommand(kTagCmdArm, beeper);
    r.engine.HandleInReport(SingleAnswer(CMD_ARM_MOTION, 0, true, kStatusDone, 160, 140));
    EXPECT_EQ(r.table[beeper].tagType, kTagTypeBeeper);
    EXPECT_EQ(r.table[beeper].batADCout, 160);  // still an answer: the tag is confirmed
    EXPECT_EQ(r.table[beeper].pendingMarker, -1);

    // Arm All: the beeper misses its slot and answers the single resend.
    r.engine.RunTagCommand(kTagCmdArmAll, 0);
    r.engine.HandleInReport(
        BuildRangeAnswer(CMD_ARM_MOTION | MULTI_FLAG,
                         std::vector<ReplySlot>{{0, 0, 0, 0}, {2, kStatusDone, 170, 150}}));
    EXPECT_EQ(r.table[sensor].tagType, kTagTypeMotionArmed);
    r.engine.HandleInReport(SingleAnswer(CMD_ARM_MOTION, 0, true));
    EXPECT_EQ(r.table[beeper].tagType, kTagTypeBeeper);

    r.engine.HandleInReport(SingleAnswer(CMD_DISARM_MOTION, 0, true));
    EXPECT_EQ(r.table[beeper].tagType, kTagTypeBeeper);
    r.engine.HandleInReport(SingleAnswer(CMD_DISARM_MOTION, 2, false));
    EXPECT_EQ(r.table[sensor].tagType, kTagTypeMotionDisarmed);
    // Nothing left that needs events.
    EXPECT_FALSE(r.table.NeedsListening());
}

}  // namespace
}  // namespace kestrova::test
