/*
 * Supplies fixed inputs for store tests: a clock that moves when a test assigns its fields, and
 * tag records built on one another. PlainTag fills the common and basic fields, MotionTag swaps
 * the basic options for motion ones, and ArmedDoorTag changes the state and beep flags on top, so
 * a change to PlainTag reaches all three.
 */
#pragma once

#include <string>

#include "platform/Clock.h"
#include "model/TagInfo.h"

namespace kestrova::test {

class FixedClock final : public IClock {
public:
    uint64_t now = 0x01DB'0000'0000'1234ULL;
    uint32_t ticks = 1000;
    LocalDate today{2024, 1, 2};
    uint64_t FileTimeNow() override { return now; }
    uint32_t TickCountMs() override { return ticks; }
    LocalDate Today() override { return today; }
};

// Records with a value other than the default in every stored field, so a field that is lost or
// swapped on the way through the file shows.
inline CTagInfo PlainTag(int id, const std::string& name) {
    CTagInfo t;
    t.ID = id;
    t.Name = name;
    t.Comment = "c";
    t.Alive = true;
    t.BDD = 110;
    t.batADCout = 175;
    t.arssiADCout = 120;
    // The two 32-bit halves differ, so a lost or swapped half shows.
    t.lastComm = (30000000ULL << 32) | 123456;
    t.basic = {"owner@example.org", true, false, 100};
    return t;
}

inline CTagInfo MotionTag(int id, const std::string& name, bool doorMode) {
    CTagInfo t = PlainTag(id, name);
    t.tagType = kTagTypeMotionDisarmed;
    // Drops the basic options that PlainTag filled in, leaving them at their defaults.
    t.basic = CBasicTagOptions();
    CMotionSensorOptions& m = t.motion;
    m.hmc_email = "alerts@example.org";
    m.hmc_send_email = true;
    m.hmc_beep_pc_vol = 200;
    m.hmc_sensitivity = 70;
    m.hmc_interval = 3;
    m.hmc_doormode = doorMode;
    m.hmc_doordelay = 4;
    m.hmc_doorangle = 5;
    m.hmc_az_x = 1.5;
    m.hmc_az_y = -2.25;
    m.hmc_az_z = 0.125;
    return t;
}

inline CTagInfo ArmedDoorTag(int id) {
    CTagInfo t = MotionTag(id, "Armed", true);
    t.tagType = kTagTypeMotionArmed;
    t.Beeping = true;
    t.Migrating = true;
    t.motion.hmc_beep_pc = false;
    t.motion.hmc_beep_pc_loop = true;
    t.motion.hmc_beep_tag = true;
    t.motion.hmc_beep_tag_autostop = false;
    // The lower half, 0xF0000000, has its top bit set, so reading it as a signed 32-bit number
    // would show.
    t.lastComm = 0x01DA'1234'F000'0000ULL;
    return t;
}

}  // namespace kestrova::test
