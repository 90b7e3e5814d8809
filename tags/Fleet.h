#pragma once

// The fleet as programs outside the window see it (the desktop bus, and later bridges): one
// snapshot per tag, the actions a remote user may run, and the events worth telling.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/TagInfo.h"

namespace kestrova {

class CTagEngine;

struct TagSnapshot {
    int id = 0;  // slave id
    std::string name;
    std::string comment;
    std::string type;  // "beeper", "motion" or "door"
    int battery = 0;   // percent, as the list shows it
    int signalDbm = 0;
    uint64_t lastSeenUnix = 0;  // 0: never heard
    bool alive = false;
    bool beeping = false;
    bool armed = false;
    bool fired = false;
    bool pending = false;  // a command awaits its answer
};

TagSnapshot SnapshotOf(const CTagInfo& record);
// "2026-12-21T14:02:05Z", or "" for 0.
std::string IsoUtc(uint64_t unixSeconds);

enum class FleetOutcome { Done, NotConnected, NoSuchTag, NotAMotionSensor, UnknownAction, Pairing };
// The reason a caller shows for a refusal ("" for Done).
std::string OutcomeText(FleetOutcome outcome, int slaveId);

// One tag: "beep5", "beep10", "beep15", "beep20", "beep30", "beep_until_stop",
// "beep_until_moved", "stop", "arm", "disarm", "reset". Run through the same tag commands as the
// remote channel's; nothing else (no dialogs, no unassociation) can be reached.
FleetOutcome RunTagAction(CTagEngine& engine, int slaveId, std::string_view action);
// Every tag: "update", "stop_all_beeps", "arm_all", "disarm_all".
FleetOutcome RunFleetAction(CTagEngine& engine, std::string_view action);

enum class AlertKind { Motion, DoorOpen, DoorClosed, Missing };
const char* AlertKindName(AlertKind kind);  // "motion", "door_open", "door_closed", "missing"

// Who watches the fleet besides the window. Called on the GUI thread.
class IFleetObserver {
public:
    virtual ~IFleetObserver() = default;
    // The row may have changed; `index` is the table size when every row may have.
    virtual void OnTagChanged(size_t index) = 0;
    virtual void OnAlertRaised(size_t index, AlertKind kind) = 0;
    virtual void OnLinkChanged(bool connected) = 0;
    // The tag answered neither a command nor its resend.
    virtual void OnNoAnswer(size_t /*index*/) {}
    // The tag's battery fell below the warning threshold (once per crossing).
    virtual void OnBatteryLow(size_t /*index*/) {}
};

// Hands each event to every observer; an observer removes itself before it goes, never while
// it is being told.
class CFleetEvents {
public:
    void Add(IFleetObserver* observer);
    void Remove(IFleetObserver* observer);
    void TagChanged(size_t index);
    void AlertRaised(size_t index, AlertKind kind);
    void LinkChanged(bool connected);
    void NoAnswer(size_t index);
    void BatteryLow(size_t index);
    bool LinkConnected() const { return connected_; }

private:
    std::vector<IFleetObserver*> observers_;
    bool connected_ = false;
};

}  // namespace kestrova
