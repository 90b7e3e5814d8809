// Arming door sensors afresh, and what a disarm, reset or removal cancels.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/EngineFakes.h"

namespace kestrova::test {
namespace {

constexpr int kDoorId = 4;
constexpr int kOtherId = 5;
const Vector3 kOldClosed{0, 0, 1000};
const Vector3 kNewClosed{0, 1000, 0};  // 90 degrees from the old one

InReport ArmRange(std::vector<ReplySlot> slots) {
    return BuildRangeAnswer(CMD_ARM_MOTION | MULTI_FLAG, slots);
}

// An armed door sensor calibrated on kOldClosed, and an armed sensor in motion mode.
void ArmedDoorAndSensor(CEngineRig& r) {
    CTagInfo& door = r.table[r.AddTag(kDoorId, kTagTypeMotionArmed)];
    door.motion.hmc_doormode = true;
    door.motion.hmc_az_x = kOldClosed.x;
    door.motion.hmc_az_y = kOldClosed.y;
    door.motion.hmc_az_z = kOldClosed.z;
    door.wasArmed = true;
    r.table[r.AddTag(kOtherId, kTagTypeMotionArmed)].wasArmed = true;
}

TEST(ArmedAfresh, TheNextOrientationReportIsACalibration) {
    struct Case {
        const char* name;
        std::function<void(CEngineRig&)> arm;
        int tag = kDoorId;  // whose next report is looked at
    };
    const ReplySlot doorDone{kDoorId, kStatusDone, 170, 150};
    const ReplySlot otherDone{kOtherId, kStatusDone, 170, 150};
    const std::vector<Case> cases = {
        {"disarm, then Arm All",
         [&](CEngineRig& r) {
             r.engine.HandleInReport(SingleAnswer(CMD_DISARM_MOTION, kDoorId, true));
             r.engine.RunTagCommand(kTagCmdArmAll, 0);
             r.engine.HandleInReport(ArmRange({doorDone, otherDone}));
         }},
        {"Disarm All, then arm",
         [&](CEngineRig& r) {
             r.engine.RunTagCommand(kTagCmdDisarmAll, 0);
             r.engine.HandleInReport(
                 BuildRangeAnswer(CMD_DISARM_MOTION | MULTI_FLAG, std::vector{doorDone}));
             r.engine.RunTagCommand(kTagCmdArm, 0);
             r.engine.HandleInReport(SingleAnswer(CMD_ARM_MOTION, kDoorId, true));
         }},
        {"Arm All while armed",
         [&](CEngineRig& r) {
             r.engine.RunTagCommand(kTagCmdArmAll, 0);
             r.engine.HandleInReport(ArmRange({doorDone, otherDone}));
         }},
        {"Arm All, answered by the single resend",
         [&](CEngineRig& r) {
             r.engine.RunTagCommand(kTagCmdArmAll, 0);
             r.engine.HandleInReport(ArmRange({{kDoorId, 0, 0, 0}, otherDone}));
             r.engine.HandleInReport(SingleAnswer(CMD_ARM_MOTION, kDoorId, true));
         }},
        {"an armed motion sensor switched to door mode",
         [&](CEngineRig& r) {
             r.host.editMotion = [&](size_t i) { r.table[i].motion.hmc_doormode = true; };
             r.host.motionResult = {true, false, true};
             r.engine.RunTagCommand(kTagCmdMotionOptions, 1);
             r.engine.HandleInReport(SingleAnswer(CMD_ARM_MOTION, kOtherId, true));
         },
         kOtherId},
        {"door mode given to every sensor by Apply to All",
         [&](CEngineRig& r) {
             r.host.editMotion = [&](size_t i) { r.table[i].motion.hmc_doormode = true; };
             r.host.motionResult = {true, true, true};
             r.engine.RunTagCommand(kTagCmdMotionOptions, 0);
             r.engine.HandleInReport(ArmRange({doorDone, otherDone}));
         },
         kOtherId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEngineRig r;
        ArmedDoorAndSensor(r);
        c.arm(r);
        ASSERT_EQ(r.Tag(c.tag).tagType, kTagTypeMotionArmed);

        r.engine.HandleInReport(Event(static_cast<uint8_t>(c.tag), kEventOrientation, kNewClosed));
        const CTagInfo& tag = r.Tag(c.tag);
        EXPECT_EQ(tag.motion.hmc_az_x, kNewClosed.x);
        EXPECT_EQ(tag.motion.hmc_az_y, kNewClosed.y);
        EXPECT_EQ(tag.motion.hmc_az_z, kNewClosed.z);
        EXPECT_FALSE(tag.fired);
        EXPECT_TRUE(r.sound.plays.empty());

        // From now on it is compared with the new closed position.
        r.engine.HandleInReport(Event(static_cast<uint8_t>(c.tag), kEventOrientation, kOldClosed));
        EXPECT_TRUE(r.Tag(c.tag).fired);
    }
}

TEST(ArmedAfresh, ReArmingAnArmedDoorKeepsItsClosedPosition) {
    // As the start-up re-arm does: the stored closed position stays in force.
    CEngineRig r;
    ArmedDoorAndSensor(r);
    r.Tag(kDoorId).wasArmed = false;  // as loaded from the data file
    r.engine.HandleStartupTimer();
    r.engine.HandleInReport(SingleAnswer(CMD_ARM_MOTION, kDoorId, true));
    r.engine.HandleInReport(Event(kDoorId, kEventOrientation, kNewClosed));
    EXPECT_EQ(r.Tag(kDoorId).motion.hmc_az_z, kOldClosed.z);
    EXPECT_TRUE(r.Tag(kDoorId).fired);
}

TEST(ArmedAfresh, AnArmAllThatNeverArmedTheDoorKeepsItsClosedPosition) {
    // The door took no new closed position, so the report that comes next is its opening.
    const ReplySlot otherDone{kOtherId, kStatusDone, 170, 150};
    const ReplySlot doorUnheard{kDoorId, kStatusNoAnswer, 0, 0};
    struct Case {
        const char* name;
        std::function<void(CEngineRig&)> interrupt;
    };
    const std::vector<Case> cases = {
        {"neither the range packet nor the resend heard",
         [&](CEngineRig& r) {
             r.engine.HandleInReport(ArmRange({doorUnheard, otherDone}));
             r.engine.HandleInReport(SingleAnswer(CMD_ARM_MOTION, kDoorId, false));
         }},
        {"the stick lost before the answers, then the start-up re-arm",
         [&](CEngineRig& r) {
             r.engine.OnStickClosed();
             r.engine.HandleStartupTimer();
             r.engine.HandleInReport(SingleAnswer(CMD_ARM_MOTION, kDoorId, true));
         }},
        {"the wizard took the answers, then a re-arm",
         [&](CEngineRig& r) {
             r.engine.ForgetAwaitedAnswers();
             r.engine.RunTagCommand(kTagCmdArm, 0);
             r.engine.HandleInReport(SingleAnswer(CMD_ARM_MOTION, kDoorId, true));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEngineRig r;
        ArmedDoorAndSensor(r);
        r.engine.RunTagCommand(kTagCmdArmAll, 0);
        c.interrupt(r);

        r.engine.HandleInReport(Event(kDoorId, kEventOrientation, kNewClosed));
        EXPECT_EQ(r.Tag(kDoorId).motion.hmc_az_z, kOldClosed.z);
        EXPECT_TRUE(r.Tag(kDoorId).fired);
    }
}

// A closed position is the door's own measurement, not an option: Apply to All copies the edited
// sensor's options, and every door already calibrated keeps the position it is judged against.
TEST(ArmedAfresh, ApplyToAllKeepsEachDoorsOwnClosedPosition) {
    CEngineRig r;
    ArmedDoorAndSensor(r);
    CTagInfo& other = r.Tag(kOtherId);
    other.motion.hmc_doormode = true;
    other.motion.hmc_az_x = kNewClosed.x;
    other.motion.hmc_az_y = kNewClosed.y;
    other.motion.hmc_az_z = kNewClosed.z;
    r.host.editMotion = [&](size_t i) { r.table[i].motion.hmc_doordelay = 3; };
    r.host.motionResult = {true, true, false};
    r.engine.RunTagCommand(kTagCmdMotionOptions, 0);  // the door on kOldClosed

    EXPECT_EQ(r.Tag(kOtherId).motion.hmc_doordelay, 3);
    EXPECT_EQ(r.Tag(kOtherId).motion.hmc_az_y, kNewClosed.y);
    EXPECT_EQ(r.Tag(kOtherId).motion.hmc_az_z, kNewClosed.z);
    // Standing where it was calibrated, it is closed; the edited door's position opens it.
    r.engine.HandleInReport(Event(kOtherId, kEventOrientation, kNewClosed));
    EXPECT_FALSE(r.Tag(kOtherId).fired);
    r.engine.HandleInReport(Event(kOtherId, kEventOrientation, kOldClosed));
    EXPECT_TRUE(r.Tag(kOtherId).fired);
}

// The closed position taken after an arm is what every later report is judged against: it is
// saved at once, or a run that ends before the next save comes back judging by the old one (or
// by none, for a new door, which then never reads as open).
TEST(ArmedAfresh, TheClosedPositionTakenIsSavedAtOnce) {
    CEngineRig r;
    ArmedDoorAndSensor(r);
    r.Tag(kDoorId).wasArmed = false;
    r.store.ops.clear();
    r.engine.HandleInReport(Event(kDoorId, kEventOrientation, kNewClosed));
    ASSERT_EQ(r.Tag(kDoorId).motion.hmc_az_y, kNewClosed.y);
    EXPECT_EQ(r.store.ops, (std::vector<std::string>{"tag(0)", "flush"}));
    ASSERT_FALSE(r.store.saved.empty());
    EXPECT_EQ(r.store.saved.back().motion.hmc_az_y, kNewClosed.y);
}

// ---- What a disarm cancels ---------------------------------------------------------------------

TEST(DisarmCancels, TheDoorDelayAndItsLaterAlert) {
    struct Case {
        const char* name;
        std::function<void(CEngineRig&)> act;
        bool stopsSound = true;  // a removal stops only the tag's own sound (below)
    };
    const std::vector<Case> cases = {
        {"Disarm",
         [](CEngineRig& r) {
             r.engine.RunTagCommand(kTagCmdDisarm, 0);
             EXPECT_TRUE(r.host.timers.empty());
             r.engine.HandleInReport(SingleAnswer(CMD_DISARM_MOTION, kDoorId, true));
         }},
        {"Disarm, the door opening again before the answer",
         [](CEngineRig& r) {
             r.engine.RunTagCommand(kTagCmdDisarm, 0);
             r.engine.HandleInReport(Event(kDoorId, kEventOrientation, kOldClosed));
             r.engine.HandleInReport(Event(kDoorId, kEventOrientation, kNewClosed));
             r.engine.HandleInReport(SingleAnswer(CMD_DISARM_MOTION, kDoorId, false));
         }},
        {"Disarm All",
         [](CEngineRig& r) {
             r.engine.RunTagCommand(kTagCmdDisarmAll, 0);
             EXPECT_TRUE(r.host.timers.empty());
             r.engine.HandleInReport(BuildRangeAnswer(
                 CMD_DISARM_MOTION | MULTI_FLAG, std::vector<ReplySlot>{{kDoorId, 0x46, 1, 1}}));
         }},
        {"Reset", [](CEngineRig& r) { r.engine.RunTagCommand(kTagCmdReset, 0); }},
        {"Unassociate",
         [](CEngineRig& r) {
             r.engine.RunTagCommand(kTagCmdUnassociate, 0);
             r.engine.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, kDoorId, true));
             ASSERT_FALSE(r.table.FindBySlaveId(kDoorId));
         },
         false},
    };
    const int timerId = kDoorDelayTimerBase + kDoorId;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEngineRig r;
        ArmedDoorAndSensor(r);
        CMotionSensorOptions& m = r.Tag(kDoorId).motion;
        m.hmc_doordelay = 2;
        m.hmc_beep_tag = true;
        m.hmc_send_email = true;
        m.hmc_email = "door@example.org";
        r.engine.HandleInReport(Event(kDoorId, kEventOrientation, kNewClosed));
        ASSERT_TRUE(r.Tag(kDoorId).fired);
        ASSERT_EQ(r.host.timers.count(timerId), 1u);
        const int stopsBefore = r.sound.stops;

        r.stick.Take();
        c.act(r);
        EXPECT_EQ(r.host.timers.count(timerId), 0u);
        if (c.stopsSound) {
            EXPECT_GT(r.sound.stops, stopsBefore);
        }

        // A tick that was already on its way when the timer stopped.
        r.stick.Take();
        r.engine.HandleTimer(timerId);
        EXPECT_TRUE(r.sound.plays.empty());
        EXPECT_TRUE(r.online.emails.empty());
        EXPECT_TRUE(r.SentTags().empty());  // no alert beep
    }
}

TEST(DisarmCancels, RemovingATagStopsOnlyItsOwnAlertSound) {
    CEngineRig r;
    ArmedDoorAndSensor(r);
    r.Tag(kOtherId).motion.hmc_beep_pc_loop = true;
    r.engine.HandleInReport(Event(kOtherId, kEventMotion));  // motion mode: alert at once
    ASSERT_EQ(r.sound.plays.size(), 1u);

    r.engine.RunTagCommand(kTagCmdUnassociate, 0);  // the door, not the one sounding
    r.engine.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, kDoorId, true));
    EXPECT_EQ(r.sound.stops, 0);

    r.engine.RunTagCommand(kTagCmdUnassociate, 0);
    r.engine.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, kOtherId, true));
    EXPECT_EQ(r.sound.stops, 1);
    EXPECT_TRUE(r.table.empty());
}

// A looping alarm keeps playing "until reset or door/gate is closed": that tag's reset or door,
// not another's. Only Disarm All and acknowledging silence every alarm at once.
TEST(DisarmCancels, ADoorClosingResetOrDisarmLeavesAnotherTagsAlarmSounding) {
    struct Case {
        const char* name;
        std::function<void(CEngineRig&)> act;
    };
    const std::vector<Case> cases = {
        {"the door closes",
         [](CEngineRig& r) {
             r.engine.HandleInReport(Event(kDoorId, kEventOrientation, kOldClosed));
             ASSERT_FALSE(r.Tag(kDoorId).fired);
         }},
        {"the door is reset", [](CEngineRig& r) { r.engine.RunTagCommand(kTagCmdReset, 0); }},
        {"the door is disarmed", [](CEngineRig& r) { r.engine.RunTagCommand(kTagCmdDisarm, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEngineRig r;
        ArmedDoorAndSensor(r);
        r.Tag(kDoorId).motion.hmc_beep_pc = false;
        r.Tag(kOtherId).motion.hmc_beep_pc_loop = true;
        r.engine.HandleInReport(Event(kOtherId, kEventMotion));
        ASSERT_EQ(r.sound.plays.size(), 1u);
        r.engine.HandleInReport(Event(kDoorId, kEventOrientation, kNewClosed));
        ASSERT_TRUE(r.Tag(kDoorId).fired);

        c.act(r);
        EXPECT_EQ(r.sound.stops, 0);

        r.engine.RunTagCommand(kTagCmdReset, 1);
        EXPECT_EQ(r.sound.stops, 1);
    }
    CEngineRig r;
    ArmedDoorAndSensor(r);
    r.Tag(kOtherId).motion.hmc_beep_pc_loop = true;
    r.engine.HandleInReport(Event(kOtherId, kEventMotion));
    r.engine.RunTagCommand(kTagCmdDisarmAll, 0);
    EXPECT_EQ(r.sound.stops, 1);
}

}  // namespace
}  // namespace kestrova::test
