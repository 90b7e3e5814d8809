#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kestrova {

// Seconds a door may stand open before its alert, by `hmc_doordelay`; index 0 alerts at once.
inline constexpr std::array<int, 10> kDoorDelaySeconds = {0,   30,  60,   120,  300,
                                                          600, 900, 1800, 3600, 7200};
// Tilt from the closed position that counts as open, by `hmc_doorangle` (5 to 90 degrees, pi
// taken as 3.1415926). Used exactly as listed.
inline constexpr std::array<double, 9> kDoorAngleRadians = {
    0.08726646111111111, 0.17453292222222222, 0.2617993833333333,
    0.392699075,         0.5235987666666666,  0.78539815,
    1.0471975333333332,  1.3089969166666666,  1.5707963};

inline constexpr int kTagTypeBeeper = 2;
inline constexpr int kTagTypeMotionDisarmed = 12;
inline constexpr int kTagTypeMotionArmed = 13;
inline constexpr int kNoSlaveId = 255;  // unassociated tag on the radio, empty slot in the file

inline bool IsMotionSensorType(int tagType) {
    return tagType == kTagTypeMotionDisarmed || tagType == kTagTypeMotionArmed;
}

struct CMotionSensorOptions {
    std::string hmc_email;
    bool hmc_send_email = false;
    int32_t hmc_sensitivity = 50;
    int32_t hmc_interval = 2;
    bool hmc_beep_pc = true;
    bool hmc_beep_pc_loop = false;
    int32_t hmc_beep_pc_vol = 255;
    bool hmc_beep_tag = false;
    bool hmc_beep_tag_autostop = true;
    bool hmc_doormode = false;
    int32_t hmc_doordelay = 0;
    int32_t hmc_doorangle = 3;
    double hmc_az_x = 0.0;
    double hmc_az_y = 0.0;
    double hmc_az_z = 0.0;

    bool operator==(const CMotionSensorOptions&) const = default;
};

struct CBasicTagOptions {
    std::string email;
    bool send_email = false;
    bool beep_pc = true;
    int32_t beep_pc_vol = 255;

    bool operator==(const CBasicTagOptions&) const = default;
};

struct CTagInfo {
    int32_t tagType = kTagTypeBeeper;
    bool wasArmed = false;
    int32_t BDD = 0;
    bool Migrating = false;
    int32_t arssiADCout = 0;
    bool Alive = false;
    bool Beeping = false;
    std::string Name;
    std::string Comment;
    int32_t batADCout = 0;
    int32_t ID = 0;
    int32_t pendingMarker = -1;
    // MarkPending calls on this record not yet matched by a ClearPending. Not stored.
    int32_t pendingCalls = 0;
    // A migration went out to the tag and its answer is still to come. Not stored.
    bool migrationAwaited = false;
    uint64_t lastComm = 0;  // file time: 100 ns units since 1601-01-01 UTC
    bool fired = false;
    CMotionSensorOptions motion;
    CBasicTagOptions basic;

    bool operator==(const CTagInfo&) const = default;

    bool IsMotionSensor() const { return IsMotionSensorType(tagType); }
    bool InDoorMode() const { return IsMotionSensor() && motion.hmc_doormode; }
};

// Battery charge in percent from the raw reading; no upper clamp (fresh cells read above 100).
int BatteryPercent(const CTagInfo& tag);
// Received signal in dBm; -110 for a tag that is not alive.
int SignalDbm(const CTagInfo& tag);
// Whole seconds from file time `from` to `now`, as an unsigned 32-bit count.
uint32_t SecondsBetween(uint64_t from, uint64_t now);
// Whole seconds since the last contact at file time `now`, as an unsigned 32-bit count.
uint32_t SecondsSinceLastComm(const CTagInfo& tag, uint64_t now);
// The same against the process clock.
uint32_t SecondsSinceLastComm(const CTagInfo& tag);

// The record for a tag just associated: what it reported plus the user's name and comment.
CTagInfo MakeNewTagRecord(int32_t slaveId, int32_t tagType, int32_t batADCout,
                          int32_t arssiADCout, std::string name, std::string comment,
                          uint64_t now);

}  // namespace kestrova
