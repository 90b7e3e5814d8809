/*
 * Builds the motion sensor record that the options tests start from and registers the Qt
 * application environment for this test program.
 */
#include "tests/gui/options/OptionsTestSupport.h"

#include "tests/support/QtTestApplication.h"

namespace kestrova::test {

CTagInfo MakeMotionTag() {
    CTagInfo tag;
    tag.tagType = kTagTypeMotionDisarmed;
    tag.ID = 7;
    tag.Name = "Garage";
    tag.Alive = true;
    tag.basic.email = "basic@example.org";
    tag.basic.send_email = true;
    tag.basic.beep_pc = false;
    tag.basic.beep_pc_vol = 40;
    tag.motion.hmc_email = "motion@example.org";
    tag.motion.hmc_send_email = true;
    tag.motion.hmc_sensitivity = 70;
    // Stored one-based, so this selects the fourth entry of the list.
    tag.motion.hmc_interval = 4;
    tag.motion.hmc_beep_pc = false;
    tag.motion.hmc_beep_pc_loop = true;
    tag.motion.hmc_beep_pc_vol = 90;
    tag.motion.hmc_beep_tag = true;
    tag.motion.hmc_beep_tag_autostop = false;
    tag.motion.hmc_doormode = false;
    tag.motion.hmc_doordelay = 5;
    tag.motion.hmc_doorangle = 6;
    // These three fractions are exact in binary, so tests can compare them with ==.
    tag.motion.hmc_az_x = 0.25;
    tag.motion.hmc_az_y = -0.5;
    tag.motion.hmc_az_z = 0.75;
    return tag;
}

// Initialised at namespace scope, so the registration happens without a test having to call it.
[[maybe_unused]] const auto* const kQtEnvironment = AddQtApplicationEnvironment("test_tag_options");

}  // namespace kestrova::test
