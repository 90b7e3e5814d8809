#pragma once

// One simulated tag: what it keeps in flash, what the world does to it (range, battery, motion)
// and the events it still has to get heard. Plain data; CSimStick gives it its behaviour.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "stick/packet/Packet.h"

namespace kestrova {

// The association block holds only two bytes of the master id (ID0, ID1), so that is all a tag
// can compare against the stick's configuration.
using TagMasterId = std::array<uint8_t, 2>;

struct CSimTagFlash {
    uint8_t slaveId = 0;
    TagMasterId masterId{};
    CRadioConfig config;
    bool operator==(const CSimTagFlash&) const = default;
};

enum class EBeepMode { None, Seconds, UntilStop, UntilMoved };
enum class EArmMode { Disarmed, Motion, Door };

struct CSimEvent {
    uint8_t code = 0;
    std::optional<Vector3> orientation;
    uint64_t sequence = 0;  // order in which events were raised, over all tags
};

// Events a tag keeps while nobody hears them (stick not listening, other configuration, out of
// range); the oldest goes first when more pile up.
inline constexpr size_t kMaxTagOutbox = 32;

struct CSimTag {
    std::string key;                // stable handle for the control socket; slave ids change
    std::string name;               // up to 28 bytes travel in the tag information
    uint8_t kind = kTagTypeBeeper;  // 2 beeper, 12 motion sensor (13 accepted as 12)
    uint8_t battery = 175;          // raw batADCout
    uint8_t signal = 150;           // raw arssiADCout
    bool inRange = true;
    int silentFor = 0;  // commands still to be ignored

    std::optional<CSimTagFlash> flash;  // none: factory-fresh
    std::optional<AssociationBlock> storedBlock;

    Vector3 orientation{0, 0, 1000};
    EBeepMode beep = EBeepMode::None;
    int beepSeconds = 0;
    int beepCount = 0;  // beeps started, the short beep of a successful association included

    EArmMode arm = EArmMode::Disarmed;
    ArmParameters armParameters;
    Vector3 calibration{};  // orientation when armed in door mode

    int updateIntervalMinutes = 0;
    uint8_t updateIntervalCount = 0;

    std::deque<CSimEvent> outbox;

    bool IsMotionSensor() const { return kind != kTagTypeBeeper; }
    bool IsFactoryFresh() const { return !flash.has_value(); }
    uint8_t SlaveId() const { return flash ? flash->slaveId : static_cast<uint8_t>(kNoSlaveId); }
    // What the tag reports as its kind: a motion sensor says whether it is armed.
    uint8_t ReportedKind() const;
    ReplySlot Slot(uint8_t status) const { return {SlaveId(), status, battery, signal}; }
};

// The configuration a factory-fresh tag listens on, as the stick's factory packet sets it.
const RadioSetting& FactoryRadioSetting();

// Whether a tag on `flash` (or factory-fresh) hears a stick configured with `stick`.
bool TagHearsStick(const CSimTag& tag, const RadioSetting& stick);

// The response period of the tag (AI x 35 ms), unscaled.
int TagResponsePeriodMs(const CSimTag& tag);

const char* BeepModeName(EBeepMode mode);
const char* ArmModeName(EArmMode mode);

}  // namespace kestrova
