// The alarm path against kestrova-sim when the stick sends what nobody asked for, and when
// sensors are armed, disarmed and heard again (--speed 0).

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <functional>

#include "tests/support/EngineSimFixture.h"

namespace kestrova::test {
namespace {

class FaultySimTest : public CEngineSimFixture {
protected:
    size_t AddTag(int id, int type = kTagTypeBeeper) {
        CTagInfo tag;
        tag.ID = id;
        tag.tagType = type;
        tag.Alive = true;
        tag.Name = "Tag" + std::to_string(id);
        tag.lastComm = clock.now;
        return table.Append(tag);
    }
    bool Settled() {
        return PumpUntil(
            [&] { return table.PendingCount() == 0 && engine->outstandingRangeCommands == 0; });
    }
    // The stick sends a report on its own; it is in once a status request sent after it is
    // answered (reports arrive in order).
    void Inject(const InReport& report) {
        QJsonArray bytes;
        for (uint8_t b : report) bytes.append(b);
        Control({{"cmd", "inject"}, {"report", bytes}});
    }
    void Tilt(const char* key, int x, int y, int z) {
        Control({{"cmd", "tilt"}, {"tag", key}, {"orientation", QJsonArray{x, y, z}}});
    }
    bool UpdateAnswered() {
        engine->UpdateAllTags();
        return Settled();
    }
};

TEST_F(FaultySimTest, StrayAssociationAnswersRemoveNothingAndOpenNoBox) {
    StartEngine({SimTagJson("a", 1, 2), SimTagJson("b", 2, 12)});
    AddTag(1);
    AddTag(2, kTagTypeMotionDisarmed);
    ASSERT_TRUE(UpdateAnswered());
    const std::vector<CTagInfo> before = table.records();
    store.ops.clear();

    for (int n = 0; n < 100; ++n) {
        for (uint8_t id : {uint8_t{1}, uint8_t{2}, uint8_t{9}}) {
            Inject(SingleAnswer(CMD_WRITE_ASSOCIATION, id, n % 2 == 0));
        }
    }
    ASSERT_TRUE(UpdateAnswered());
    EXPECT_EQ(table.records().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(table[i].ID, before[i].ID);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_TRUE(host.waitCursor.empty());
    for (const auto& op : store.ops) EXPECT_NE(op.rfind("backup", 0), 0u) << op;

    // The real thing still works.
    engine->RunTagCommand(kTagCmdUnassociate, 0);
    ASSERT_TRUE(PumpUntil([&] { return table.size() == 1; }));
    EXPECT_EQ(table[0].ID, 2);
    EXPECT_EQ(host.waitCursor, (std::vector<bool>{true, false}));
}

TEST_F(FaultySimTest, ArmingABeeperLeavesItABeeper) {
    StartEngine({SimTagJson("keys", 0, 2)});
    const size_t i = AddTag(0);
    engine->RunTagCommand(kTagCmdArm, i);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(table[i].tagType, kTagTypeBeeper);
    engine->RunTagCommand(kTagCmdArmAll, i);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(table[i].tagType, kTagTypeBeeper);
    EXPECT_FALSE(table.NeedsListening());
}

class DoorFaultSimTest : public FaultySimTest {
protected:
    // A door sensor armed afresh and calibrated standing at (0, 0, 1000).
    size_t ArmDoor(int delay) {
        StartEngine({SimTagJson("door", 6, 12)});
        const size_t i = AddTag(6, kTagTypeMotionDisarmed);
        auto& m = table[i].motion;
        m.hmc_doormode = true;
        m.hmc_doordelay = delay;
        m.hmc_doorangle = 3;  // 22.5 degrees
        m.hmc_send_email = true;
        m.hmc_email = "door@example.org";
        engine->RunTagCommand(kTagCmdArm, i);
        EXPECT_TRUE(PumpUntil([&] { return table[i].motion.hmc_az_z == 1000; }));
        EXPECT_TRUE(Settled());
        return i;
    }
};

TEST_F(DoorFaultSimTest, DisarmedDoorArmedAgainByArmAllTakesItsNewClosedPosition) {
    const size_t i = ArmDoor(0);
    engine->RunTagCommand(kTagCmdDisarm, i);
    ASSERT_TRUE(Settled());
    // While disarmed the door is hung differently.
    Tilt("door", 0, 1000, 0);
    engine->RunTagCommand(kTagCmdArmAll, i);
    ASSERT_TRUE(PumpUntil([&] { return table[i].motion.hmc_az_y == 1000; }));
    EXPECT_EQ(table[i].motion.hmc_az_z, 0);
    EXPECT_FALSE(table[i].fired);
    EXPECT_TRUE(online.emails.empty());

    // Opened from its new position.
    Tilt("door", 0, 0, 1000);
    ASSERT_TRUE(PumpUntil([&] { return table[i].fired; }));
    EXPECT_EQ(online.emails.size(), 1u);
}

TEST_F(DoorFaultSimTest, AnArmedSensorSwitchedToDoorModeIsCalibrated) {
    StartEngine({SimTagJson("door", 6, 12)});
    const size_t i = AddTag(6, kTagTypeMotionDisarmed);
    engine->RunTagCommand(kTagCmdArm, i);  // motion mode
    ASSERT_TRUE(Settled());
    Tilt("door", 1000, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return table[i].fired; }));
    engine->RunTagCommand(kTagCmdReset, i);

    host.editMotion = [&](size_t index) { table[index].motion.hmc_doormode = true; };
    host.motionResult = {true, false, true};
    engine->RunTagCommand(kTagCmdMotionOptions, i);
    ASSERT_TRUE(PumpUntil([&] { return table[i].motion.hmc_az_x == 1000; }));
    EXPECT_FALSE(table[i].fired);
    Tilt("door", 0, 0, 1000);
    ASSERT_TRUE(PumpUntil([&] { return table[i].fired; }));
}

TEST_F(DoorFaultSimTest, ADisarmedDoorRaisesNoDelayedAlert) {
    const size_t i = ArmDoor(2);  // 60 s
    Tilt("door", 0, 1000, 0);
    ASSERT_TRUE(PumpUntil([&] { return table[i].fired; }));
    ASSERT_EQ(host.timers.count(106), 1u);

    engine->RunTagCommand(kTagCmdDisarm, i);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(host.timers.count(106), 0u);
    EXPECT_EQ(table[i].tagType, kTagTypeMotionDisarmed);
    // Had the timer gone on, its tick would have come now.
    engine->HandleTimer(106);
    EXPECT_TRUE(sound.plays.empty());
    EXPECT_TRUE(online.emails.empty());
}

TEST_F(FaultySimTest, TagsLastHeardLongAgoAreNotMissingBeforeTheyAnswerTheStartUp) {
    QStringList tags;
    for (int id = 0; id < 30; ++id) tags << SimTagJson(QStringLiteral("t%1").arg(id), id, 2);
    StartEngine(tags);
    for (int id = 0; id < 30; ++id) {
        CTagInfo& tag = table[AddTag(id)];
        tag.basic.send_email = true;
        tag.lastComm -= 3600 * kFileTimeTicksPerSecond;  // before the program was closed
    }
    host.intervalSelection = 0;  // 1 Minute

    engine->HandleTimer(kMissingCheckTimerId);  // the check's first tick may come first
    engine->HandleTimer(kStartupTimerId);
    // Each range answer takes seconds on a real radio; the check ticks meanwhile.
    ASSERT_TRUE(PumpUntil(
        [&] {
            clock.AdvanceSeconds(10);
            engine->HandleTimer(kMissingCheckTimerId);
            return engine->outstandingRangeCommands == 0;
        },
        [&](const InReport& report) { engine->HandleInReport(report); }));
    EXPECT_TRUE(online.emails.empty());
    for (const auto& tag : table.records()) EXPECT_TRUE(tag.Alive) << tag.ID;

    // Silent from here on, they go missing after the limit.
    clock.AdvanceSeconds(241);
    engine->HandleTimer(kMissingCheckTimerId);
    EXPECT_EQ(online.emails.size(), 30u);
}

}  // namespace
}  // namespace kestrova::test
