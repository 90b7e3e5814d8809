// The fleet for outside programs: snapshots, the allowed actions and the event fan-out.

#include "tags/Fleet.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "platform/Clock.h"
#include "tags/TagEngine.h"

namespace kestrova {

TagSnapshot SnapshotOf(const CTagInfo& record) {
    TagSnapshot s;
    s.id = record.ID;
    s.name = record.Name;
    s.comment = record.Comment;
    // Door mode is tested first, so a record that is both in door mode and a motion sensor is
    // reported as "door".
    s.type = record.InDoorMode() ? "door" : record.IsMotionSensor() ? "motion" : "beeper";
    s.battery = BatteryPercent(record);
    s.signalDbm = SignalDbm(record);
    s.lastSeenUnix = UnixSecondsOf(record.lastComm);
    s.alive = record.Alive;
    s.beeping = record.Beeping;
    s.armed = record.tagType == kTagTypeMotionArmed;
    s.fired = record.fired;
    // Zero is a valid marker, so it already counts as pending; only a negative one means that
    // nothing is awaited.
    s.pending = record.pendingMarker >= 0;
    return s;
}

std::string IsoUtc(uint64_t unixSeconds) {
    // Zero means never heard, so it must not come out as a date in 1970. Any other value is
    // formatted in UTC: 86400 gives "1970-01-02T00:00:00Z".
    if (unixSeconds == 0) return {};
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return {};
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text.data();
}

std::string OutcomeText(FleetOutcome outcome, int slaveId) {
    switch (outcome) {
        case FleetOutcome::Done:
            return {};
        case FleetOutcome::NotConnected:
            return "the stick is not connected";
        case FleetOutcome::NoSuchTag:
            return "no tag has the id " + std::to_string(slaveId);
        case FleetOutcome::NotAMotionSensor:
            return "tag " + std::to_string(slaveId) + " is not a motion sensor";
        case FleetOutcome::UnknownAction:
            return "unknown action";
        case FleetOutcome::Pairing:
            return "the stick is pairing a new tag";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new outcome lacks its text.
    return "unknown action";
}

namespace {

struct NamedCommand {
    std::string_view name;
    int id;
    bool motionOnly;
};

// The complete list of what RunTagAction can start; names must match exactly, including case. The
// count has to follow the rows: a size larger than the list would leave an entry with an empty
// name, which an empty action would match.
constexpr std::array<NamedCommand, 11> kTagActions = {{
    {"beep5", kTagCmdBeep5, false},
    {"beep10", kTagCmdBeep10, false},
    {"beep15", kTagCmdBeep15, false},
    {"beep20", kTagCmdBeep20, false},
    {"beep30", kTagCmdBeep30, false},
    {"beep_until_stop", kTagCmdBeepUntilStop, false},
    {"beep_until_moved", kTagCmdBeepUntilMoved, true},
    {"stop", kTagCmdStopBeep, false},
    {"arm", kTagCmdArm, true},
    {"disarm", kTagCmdDisarm, true},
    {"reset", kTagCmdReset, false},
}};

// RunFleetAction does not read the motionOnly column. "update" is absent because it is a call of
// its own on the engine, not a tag command.
constexpr std::array<NamedCommand, 3> kFleetActions = {{
    {"stop_all_beeps", kTagCmdStopAllBeeps, false},
    {"arm_all", kTagCmdArmAll, false},
    {"disarm_all", kTagCmdDisarmAll, false},
}};

}  // namespace

// The checks run from the request to the link, and the first that fails names the outcome: an
// unknown action is reported as such even when the stick is closed. Nothing reaches the engine
// until all have passed.
FleetOutcome RunTagAction(CTagEngine& engine, int slaveId, std::string_view action) {
    const auto* command = std::find_if(kTagActions.begin(), kTagActions.end(),
                                       [&](const NamedCommand& c) { return c.name == action; });
    if (command == kTagActions.end()) return FleetOutcome::UnknownAction;
    // kNoSlaveId and everything above it are refused before the table is searched, since that
    // value stands for no tag.
    if (slaveId < 0 || slaveId >= kNoSlaveId) return FleetOutcome::NoSuchTag;
    const auto found = engine.table().FindBySlaveId(slaveId);
    if (!found) return FleetOutcome::NoSuchTag;
    if (command->motionOnly && !engine.table()[found->index].IsMotionSensor())
        return FleetOutcome::NotAMotionSensor;
    if (!engine.stick().IsOpen()) return FleetOutcome::NotConnected;
    if (engine.PairingHoldsStick()) return FleetOutcome::Pairing;
    engine.RunTagCommand(command->id, found->index);
    // Done means the command was handed to the engine; whether the tag answers shows later through
    // the events.
    return FleetOutcome::Done;
}

FleetOutcome RunFleetAction(CTagEngine& engine, std::string_view action) {
    const bool update = action == "update";
    const auto* command = std::find_if(kFleetActions.begin(), kFleetActions.end(),
                                       [&](const NamedCommand& c) { return c.name == action; });
    if (!update && command == kFleetActions.end()) return FleetOutcome::UnknownAction;
    if (!engine.stick().IsOpen()) return FleetOutcome::NotConnected;
    if (engine.PairingHoldsStick()) return FleetOutcome::Pairing;
    // Must be tested before command is used: for "update" the search found nothing, and command
    // points past the end of the table. The other actions pass the table size as index, which is
    // no row's index.
    if (update)
        engine.UpdateAllTags();
    else
        engine.RunTagCommand(command->id, engine.table().size());
    return FleetOutcome::Done;
}

const char* AlertKindName(AlertKind kind) {
    switch (kind) {
        case AlertKind::Motion:
            return "motion";
        case AlertKind::DoorOpen:
            return "door_open";
        case AlertKind::DoorClosed:
            return "door_closed";
        case AlertKind::Missing:
            return "missing";
    }
    return "motion";
}

void CFleetEvents::Add(IFleetObserver* observer) {
    // Null is ignored, and adding an observer twice has no effect, so each one is told once per
    // event. The pointers are not owned.
    if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void CFleetEvents::Remove(IFleetObserver* observer) {
    // Removing an observer that was never added does nothing.
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void CFleetEvents::TagChanged(size_t index) {
    // Walks the list itself, not a copy, so an Add or Remove from inside a callback would
    // invalidate the loop. The same holds for the other events.
    for (IFleetObserver* o : observers_) o->OnTagChanged(index);
}

void CFleetEvents::AlertRaised(size_t index, AlertKind kind) {
    for (IFleetObserver* o : observers_) o->OnAlertRaised(index, kind);
}

void CFleetEvents::NoAnswer(size_t index) {
    for (IFleetObserver* o : observers_) o->OnNoAnswer(index);
}

void CFleetEvents::BatteryLow(size_t index) {
    for (IFleetObserver* o : observers_) o->OnBatteryLow(index);
}

void CFleetEvents::LinkChanged(bool connected) {
    // Only a change is passed on. The state starts as not connected, so a first LinkChanged(false)
    // tells nobody.
    if (connected == connected_) return;
    // Stored before the loop, so an observer that asks LinkConnected() during the call gets the
    // new state.
    connected_ = connected;
    for (IFleetObserver* o : observers_) o->OnLinkChanged(connected);
}

}  // namespace kestrova
