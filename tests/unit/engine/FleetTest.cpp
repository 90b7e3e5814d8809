// The fleet as outside programs reach it: which actions run which tag command, what is refused,
// and which events the engine tells its observers.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tags/Fleet.h"
#include "tests/support/EngineFakes.h"

namespace kestrova::test {
namespace {

using Strings = std::vector<std::string>;

// Each case builds its own rig with a plain tag 1 and a disarmed motion sensor 2, runs one action
// by slave id and compares the outcome with the frames that left the stick. A refusal must leave
// the sent list empty, so an outcome of NotConnected together with a frame on the air would fail.
TEST(FleetTest, TagActionsSendTheTagCommandOrAreRefused) {
    struct Case {
        std::string action;
        // A signed int, wider than a slave id, so that ids such as -1 and 255 can be passed in and
        // must come back as NoSuchTag instead of being cut down to some valid id.
        int id;
        bool stickOpen;
        FleetOutcome outcome;
        Strings sent;
    };
    // Sent frames are written as command byte, then slave id: "0x44@1" is command 0x44 to tag 1.
    // beep5 and beep30 give the same text, so this table does not tell their durations apart; it
    // checks the command and the target.
    const std::vector<Case> cases = {
        {"beep5", 1, true, FleetOutcome::Done, {"0x44@1"}},
        {"beep30", 1, true, FleetOutcome::Done, {"0x44@1"}},
        {"beep_until_stop", 1, true, FleetOutcome::Done, {"0x46@1"}},
        {"stop", 1, true, FleetOutcome::Done, {"0x49@1"}},
        {"beep_until_moved", 2, true, FleetOutcome::Done, {"0x45@2"}},
        {"arm", 2, true, FleetOutcome::Done, {"0x2A@2"}},
        {"disarm", 2, true, FleetOutcome::Done, {"0x21@2"}},
        {"beep_until_moved", 1, true, FleetOutcome::NotAMotionSensor, {}},
        {"arm", 1, true, FleetOutcome::NotAMotionSensor, {}},
        {"beep5", 9, true, FleetOutcome::NoSuchTag, {}},
        {"beep5", 255, true, FleetOutcome::NoSuchTag, {}},
        {"beep5", -1, true, FleetOutcome::NoSuchTag, {}},
        {"beep5", 1, false, FleetOutcome::NotConnected, {}},
        // Nothing but the listed actions: no unassociation, no dialogs, no other ids.
        {"unassociate", 1, true, FleetOutcome::UnknownAction, {}},
        {"1", 1, true, FleetOutcome::UnknownAction, {}},
        {"", 1, true, FleetOutcome::UnknownAction, {}},
        {"beep7", 1, true, FleetOutcome::UnknownAction, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " on " + std::to_string(c.id));
        CEngineRig r;
        r.AddTag(1);
        r.AddTag(2, kTagTypeMotionDisarmed);
        r.stick.open = c.stickOpen;
        EXPECT_EQ(RunTagAction(r.engine, c.id, c.action), c.outcome);
        EXPECT_EQ(r.SentTags(), c.sent);
        // A refusal is reported through the return value alone. A message box here would wait for
        // a user on behalf of a caller that is another program.
        EXPECT_TRUE(r.host.boxes.empty());
    }
}

// The bracketed form is one frame that addresses a span of slave ids, so "0xAA[1-2]" is a single
// send and not one per tag. The span runs over both tags, the plain tag 1 included, even for
// arm_all and disarm_all.
TEST(FleetTest, FleetActionsReachEveryTag) {
    struct Case {
        std::string action;
        FleetOutcome outcome;
        Strings sent;
    };
    const std::vector<Case> cases = {
        {"update", FleetOutcome::Done, {"0xCA[1-2]"}},
        {"stop_all_beeps", FleetOutcome::Done, {"0xC9[1-2]"}},
        {"arm_all", FleetOutcome::Done, {"0xAA[1-2]"}},
        {"disarm_all", FleetOutcome::Done, {"0xA1[1-2]"}},
        {"reset", FleetOutcome::UnknownAction, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        CEngineRig r;
        r.AddTag(1);
        r.AddTag(2, kTagTypeMotionDisarmed);
        EXPECT_EQ(RunFleetAction(r.engine, c.action), c.outcome);
        EXPECT_EQ(r.SentTags(), c.sent);
    }
    // The closed stick needs a rig of its own because those in the loop are gone by now. The
    // action is a valid one, so the refusal can come only from the connection.
    CEngineRig closed;
    closed.AddTag(1);
    closed.stick.open = false;
    EXPECT_EQ(RunFleetAction(closed.engine, "update"), FleetOutcome::NotConnected);
}

TEST(FleetTest, SnapshotNamesTheTypeAndTheLastContact) {
    CTagInfo record;
    record.ID = 7;
    record.Name = "Door";
    record.tagType = kTagTypeMotionArmed;
    record.motion.hmc_doormode = true;
    // lastComm counts file time ticks, so the Unix seconds are scaled to ticks and moved by the
    // distance between the two epochs. SnapshotOf has to undo both: 1766325725 seconds is 50525
    // seconds into 2025-12-21, which is 14:02:05.
    record.lastComm = kFileTimeUnixEpoch + 1766325725ULL * kFileTimeTicksPerSecond;
    TagSnapshot s = SnapshotOf(record);
    EXPECT_EQ(s.type, "door");
    EXPECT_TRUE(s.armed);
    EXPECT_EQ(IsoUtc(s.lastSeenUnix), "2025-12-21T14:02:05Z");

    // With door mode off the same motion hardware is named "motion", so the mode decides between
    // the two names. A lastComm of 0 means no contact, and must give an empty text, not a date
    // computed from the epoch offset.
    record.motion.hmc_doormode = false;
    record.tagType = kTagTypeMotionDisarmed;
    record.lastComm = 0;
    s = SnapshotOf(record);
    EXPECT_EQ(s.type, "motion");
    EXPECT_FALSE(s.armed);
    EXPECT_EQ(IsoUtc(s.lastSeenUnix), "");
    record.tagType = kTagTypeBeeper;
    EXPECT_EQ(SnapshotOf(record).type, "beeper");
}

// Writes the different callbacks into one list of strings, so a test compares their order across
// kinds as well as their number. The number in each string is the row index in the table, not the
// slave id.
class CRecordingObserver final : public IFleetObserver {
public:
    void OnTagChanged(size_t index) override { events.push_back("tag " + std::to_string(index)); }
    void OnAlertRaised(size_t index, AlertKind kind) override {
        events.push_back(std::string(AlertKindName(kind)) + " " + std::to_string(index));
    }
    void OnLinkChanged(bool connected) override {
        events.push_back(connected ? "connected" : "not connected");
    }
    Strings events;
};

// Tags 4, 5 and 6 take rows 0, 1 and 2, which are the numbers in the expected events.
// RaiseMotionAlert chooses the kind from the row: without door mode it is "motion"; with it, fired
// set gives "door_open" and fired cleared gives "door_closed".
TEST(FleetTest, AlertsAndTheLinkReachTheObservers) {
    CEngineRig r;
    const size_t motion = r.AddTag(4, kTagTypeMotionArmed);
    const size_t door = r.AddTag(5, kTagTypeMotionArmed);
    const size_t beeper = r.AddTag(6);
    r.table[door].motion.hmc_doormode = true;
    CRecordingObserver observer;
    r.engine.events.Add(&observer);
    r.engine.events.Add(&observer);  // once only

    r.engine.RaiseMotionAlert(motion);
    r.table[door].fired = true;
    r.engine.RaiseMotionAlert(door);
    r.table[door].fired = false;
    r.engine.RaiseMotionAlert(door);
    r.engine.RaiseMissingAlert(beeper);
    // The first call is reported because the link starts out as not connected. Observers hear
    // transitions, so three calls here give two events.
    r.engine.events.LinkChanged(true);
    r.engine.events.LinkChanged(true);  // no change, nothing told
    r.engine.events.LinkChanged(false);
    EXPECT_EQ(observer.events, (Strings{"motion 0", "door_open 1", "door_closed 1", "missing 2",
                                        "connected", "not connected"}));

    // One Remove must undo both Add calls above. The observer lives on the stack and is registered
    // by pointer, so the tests take it out before it goes out of scope. The count staying at 6
    // shows that the second missing alert no longer reaches it.
    r.engine.events.Remove(&observer);
    r.engine.RaiseMissingAlert(beeper);
    EXPECT_EQ(observer.events.size(), 6u);
}

// A door announced open is announced closed when it closes; one that closed before its delay ran
// out, or whose alert a reset, a disarm or a removal ended, was never announced and closes quietly.
TEST(FleetTest, ADoorAnnouncedOpenIsAnnouncedClosed) {
    // The two positions lie a right angle apart: the closed reading has 1000 on z, the open one
    // has 0 there. The closed z is also stored in the row as the reference that later readings are
    // compared with.
    const Vector3 closed{0, 0, 1000};
    const Vector3 open{0, 1000, 0};
    constexpr int kDoor = 4;
    // The delay timer's id is built from the slave id, not the row. The test can therefore fire it
    // by hand through HandleTimer without waiting, and a new tag given the same slave id would
    // share it, which is what the last case is about.
    const int timerId = kDoorDelayTimerBase + kDoor;
    struct Case {
        const char* name;
        int delay;
        // Runs between the open report and the closed one, so it decides what state the door is in
        // when the closing arrives. An empty function with delay 2 means the timer never fires,
        // and neither alert is expected.
        std::function<void(CEngineRig&)> whileOpen;
        Strings alerts;
    };
    const std::vector<Case> cases = {
        {"alerted at once", 0, [](CEngineRig&) {}, {"door_open 0", "door_closed 0"}},
        {"closed within its delay", 2, [](CEngineRig&) {}, {}},
        {"open past its delay",
         2,
         [&](CEngineRig& r) { r.engine.HandleTimer(timerId); },
         {"door_open 0", "door_closed 0"}},
        {"reset while open",
         0,
         [](CEngineRig& r) { r.engine.RunTagCommand(kTagCmdReset, 0); },
         {"door_open 0"}},
        {"disarmed while open",
         0,
         [](CEngineRig& r) {
             r.engine.RunTagCommand(kTagCmdDisarm, 0);
             // The disarm takes two steps, the command and then the tag's answer. The answer is
             // fed in by hand, so the door is really disarmed before the closing report comes.
             r.engine.HandleInReport(SingleAnswer(CMD_DISARM_MOTION, kDoor, true));
         },
         {"door_open 0"}},
        {"removed while open, a new door of its id closing within its delay",
         2,
         [&](CEngineRig& r) {
             // The old door is announced first, then removed. Its successor opens with a delay of
             // 2 that never runs out, so the one "door_open 0" belongs to the old door. If the
             // announced state outlived the removal, the closing would add a "door_closed 0" for a
             // door nobody was told had opened.
             r.engine.HandleTimer(timerId);
             r.engine.RunTagCommand(kTagCmdUnassociate, 0);
             r.engine.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, kDoor, true));
             CTagInfo& next = r.table[r.AddTag(kDoor, kTagTypeMotionArmed)];
             next.motion.hmc_doormode = true;
             next.motion.hmc_doordelay = 2;
             next.motion.hmc_az_z = closed.z;
             next.wasArmed = true;
             r.engine.HandleInReport(Event(kDoor, kEventOrientation, open));
         },
         {"door_open 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEngineRig r;
        CTagInfo& door = r.table[r.AddTag(kDoor, kTagTypeMotionArmed)];
        door.motion.hmc_doormode = true;
        door.motion.hmc_doordelay = c.delay;
        door.motion.hmc_az_z = closed.z;
        // Marks the door as already calibrated. Otherwise its first orientation report after
        // arming would serve as the calibration and not as an opening.
        door.wasArmed = true;
        CRecordingObserver observer;
        r.engine.events.Add(&observer);

        r.engine.HandleInReport(Event(kDoor, kEventOrientation, open));
        // fired is set as soon as the door opens, even while the delay still holds the alert back.
        // Without this check the quiet cases would also pass if the open report had been ignored
        // altogether.
        ASSERT_TRUE(r.table[0].fired);
        c.whileOpen(r);
        r.engine.HandleInReport(Event(kDoor, kEventOrientation, closed));

        Strings alerts;
        // Other events, such as a changed row, are left out: only the door alerts and their order
        // matter here.
        for (const std::string& e : observer.events)
            if (e.starts_with("door")) alerts.push_back(e);
        EXPECT_EQ(alerts, c.alerts);
        r.engine.events.Remove(&observer);
    }
}

// A missing tag is heard again by whatever event it sends: the row, the tray, the bus and the
// broker must learn it is back even when the event changes nothing else (a sensor already fired
// moving again, an open door still open, the calibration after arming).
TEST(FleetTest, AMissingTagHeardByAnyEventIsToldBack) {
    const Vector3 closed{0, 0, 1000};
    const Vector3 open{0, 1000, 0};
    constexpr int kSensor = 4;
    struct Case {
        const char* name;
        bool door;
        bool calibrated;
        InReport event;
    };
    const std::vector<Case> cases = {
        {"a fired motion sensor moving again", false, true, Event(kSensor, kEventMotion)},
        {"an open door still open", true, true, Event(kSensor, kEventOrientation, open)},
        {"a door's calibration", true, false, Event(kSensor, kEventOrientation, closed)},
        {"a report-in", false, true, Event(kSensor, kEventReportIn)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEngineRig r;
        CTagInfo& sensor = r.table[r.AddTag(kSensor, kTagTypeMotionArmed)];
        sensor.motion.hmc_doormode = c.door;
        sensor.motion.hmc_az_z = closed.z;
        sensor.wasArmed = c.calibrated;
        // A calibrated sensor also starts as fired, so a repeated motion or open report changes
        // nothing but Alive. That is the case in which a redraw tied to a change of fired would be
        // missed.
        sensor.fired = c.calibrated;
        sensor.Alive = false;
        CRecordingObserver observer;
        r.engine.events.Add(&observer);
        // The engine asks its host to redraw a row, and the host passes that on to the observers.
        // The test wires the same path, so "tag 0" proves that the engine asked for row 0.
        // Expecting exactly one entry also rules out an alert or a second redraw.
        r.host.onRedrawRow = [&](size_t index) { r.engine.events.TagChanged(index); };

        r.engine.HandleInReport(c.event);
        EXPECT_TRUE(r.table[0].Alive);
        EXPECT_EQ(observer.events, Strings{"tag 0"});
        r.engine.events.Remove(&observer);
    }
}

// OK in Motion Sensor Options can turn sensors into doors (Apply to All copies the mode to
// every sensor): the bus and the broker show the type, and must hear of it at once, not at the
// tag's next reading, which a disarmed sensor in Manual mode may never send.
TEST(FleetTest, MotionOptionsToldForEveryRowTheyChange) {
    struct Case {
        const char* name;
        MotionOptionsResult result;
        bool stickOpen;
    };
    const std::vector<Case> cases = {
        {"alone, the stick not connected", {true, false, true}, false},
        {"to all, door mode switched", {true, true, true}, true},
        {"to all, only the beep changed here", {true, true, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEngineRig r;
        r.AddTag(1);
        const size_t edited = r.AddTag(5, kTagTypeMotionDisarmed);
        r.AddTag(7, kTagTypeMotionDisarmed);
        r.AddTag(9, kTagTypeMotionArmed);
        // When the sensor configuration is said to be unchanged, the edited row has to be a door
        // beforehand. The edit then alters just its volume, while copying to all still turns the
        // other motion sensors into doors, and those are the rows that must be told.
        if (!c.result.sensorConfigChanged) r.table[edited].motion.hmc_doormode = true;
        r.stick.open = c.stickOpen;
        // Plays the part of the dialog: it writes into the row directly, and motionResult then
        // tells the engine what the user changed and how far it applies.
        r.host.editMotion = [&](size_t index) {
            r.table[index].motion.hmc_doormode = true;
            r.table[index].motion.hmc_beep_pc_vol = 77;
        };
        r.host.motionResult = c.result;
        // Taken before the command runs, because the records are edited in place and the old types
        // could not be read afterwards.
        std::vector<TagSnapshot> before;
        for (const CTagInfo& record : r.table.records()) before.push_back(SnapshotOf(record));
        CRecordingObserver observer;
        r.engine.events.Add(&observer);
        r.host.onRedrawRow = [&](size_t index) { r.engine.events.TagChanged(index); };
        // An index equal to the table size stands for all rows. With the four rows here "tag 4"
        // therefore covers rows 0 to 3, and told() accepts either that or the row's own event.
        r.host.onRedrawAll = [&] { r.engine.events.TagChanged(r.table.size()); };

        r.engine.RunTagCommand(kTagCmdMotionOptions, edited);
        auto told = [&](size_t i) {
            const Strings& e = observer.events;
            return std::find(e.begin(), e.end(), "tag " + std::to_string(i)) != e.end() ||
                   std::find(e.begin(), e.end(), "tag " + std::to_string(r.table.size())) !=
                       e.end();
        };
        int changed = 0;
        for (size_t i = 0; i < r.table.size(); ++i) {
            if (SnapshotOf(r.table[i]).type == before[i].type) continue;
            ++changed;
            EXPECT_TRUE(told(i)) << "row " << i;
        }
        // Guards against an empty pass: if no type had changed, the loop would have skipped each
        // row and checked nothing.
        EXPECT_GT(changed, 0);
        r.engine.events.Remove(&observer);
    }
}

// The add-tag wizard holds the stick on the factory radio: a command from outside it (the bus,
// the broker, the tray, a remote user) would go out where no tag of the fleet listens and take
// the radio from under the search.
TEST(FleetTest, NothingFromOutsideReachesTheStickWhileTheWizardHoldsIt) {
    CEngineRig r;
    r.AddTag(1);
    const size_t sensor = r.AddTag(2, kTagTypeMotionArmed);
    // Fired and beeping, so that acknowledging the alert would normally send this tag a stop
    // command. The empty stick inside the wizard then shows that the command was held back, not
    // that there was nothing to stop.
    r.table[sensor].fired = true;
    r.table[sensor].Beeping = true;
    std::vector<FleetOutcome> outcomes;
    // Called from within AddNewTag, so these requests arrive while the wizard holds the stick.
    // Take first discards whatever was sent on the way in; the second Take then sees the frames of
    // these calls alone.
    r.host.runWizard = [&](int, const AssociationBlock&) {
        r.stick.Take();
        outcomes.push_back(RunTagAction(r.engine, 1, "beep5"));
        outcomes.push_back(RunTagAction(r.engine, 2, "arm"));
        outcomes.push_back(RunFleetAction(r.engine, "update"));
        outcomes.push_back(RunFleetAction(r.engine, "stop_all_beeps"));
        r.engine.HandleRemoteCommand(CMD_BEEP_STOP, 1, 0);
        r.engine.AcknowledgeAlerts();  // the alarm's sound stops, its beep goes on
        EXPECT_TRUE(r.stick.Take().empty());
        return AddTagWizardResult{};
    };
    r.engine.AddNewTag();
    // Four entries also prove that the wizard callback ran at all. The remote command has no
    // return value to look at, so its refusal is checked through the reply sent online.
    EXPECT_EQ(outcomes, std::vector<FleetOutcome>(4, FleetOutcome::Pairing));
    EXPECT_EQ(OutcomeText(FleetOutcome::Pairing, 1), "the stick is pairing a new tag");
    ASSERT_EQ(r.online.replies.size(), 1u);
    EXPECT_EQ(r.online.replies[0].text, "Not Attached");

    // Drops anything sent as the wizard closed, then repeats an action that was refused before. It
    // must go out now, so the hold ends when AddNewTag returns.
    r.stick.Take();
    EXPECT_EQ(RunTagAction(r.engine, 1, "beep5"), FleetOutcome::Done);
    EXPECT_EQ(r.SentTags(), Strings{"0x44@1"});
}

}  // namespace
}  // namespace kestrova::test
