/*
 * Raises alerts directly on an engine whose stick, sound, mail and host are fakes, then reads back
 * what each of them recorded. The first test goes through the combinations of a sensor's options,
 * the second through how one alert sound follows another and what ends it. The engine is addressed
 * by table index, whereas the packets it sends carry the tag's id.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/EngineFakes.h"

namespace kestrova::test {
namespace {

using Strings = std::vector<std::string>;
using Played = CFakeSound::Played;
using Email = CFakeOnline::Email;

TEST(Alerts, MotionAlertByOptions) {
    struct Case {
        const char* what;
        bool beepTag, beepPc, loop, email, doormode, fired;
        int delay;
        Strings sent;
        std::vector<Played> plays;
        std::vector<int> flags;
    };
    // The flag is the number expected with the mail: 2 for motion, 3 for a closed door. For an
    // open door it follows the delay, 400 for a delay of 4, but a delay of 0 gives 100 and not 0.
    // The closed door still sends its mail, yet its tag does not beep although that option is on.
    const std::vector<Case> cases = {
        {"motion, everything",
         true,
         true,
         true,
         true,
         false,
         true,
         0,
         {"0x44@8"},
         {{kSoundAsterisk, 128, true}},
         {2}},
        {"sound once, no mail",
         false,
         true,
         false,
         false,
         false,
         true,
         0,
         {},
         {{kSoundAsterisk, 128, false}},
         {}},
        {"door open, delay 4", false, false, false, true, true, true, 4, {}, {}, {400}},
        {"door open at once", false, false, false, true, true, true, 0, {}, {}, {100}},
        {"door closed", true, false, false, true, true, false, 2, {}, {}, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CEngineRig r;
        const size_t i = r.AddTag(8, kTagTypeMotionArmed);
        CTagInfo& tag = r.table[i];
        tag.fired = c.fired;
        auto& m = tag.motion;
        m.hmc_beep_tag = c.beepTag;
        m.hmc_beep_pc = c.beepPc;
        m.hmc_beep_pc_loop = c.loop;
        m.hmc_beep_pc_vol = 128;
        m.hmc_send_email = c.email;
        m.hmc_email = "to@example.org";
        m.hmc_doormode = c.doormode;
        m.hmc_doordelay = c.delay;

        r.engine.RaiseMotionAlert(i);

        auto sent = TagPackets(r.stick.Take());
        EXPECT_EQ(DescribeAll(sent, r.stick), c.sent);
        if (!sent.empty()) {
            EXPECT_EQ(sent[0][8], 30);
            // The tag counts as beeping as soon as the packet is out, with no answer fed in, and
            // is not left pending.
            EXPECT_TRUE(tag.Beeping);
            EXPECT_EQ(tag.pendingMarker, 0);
        }
        EXPECT_EQ(r.sound.plays, c.plays);
        // Only the PC sound brings the window forward; a mail alone does not.
        EXPECT_EQ(r.host.broughtToFront, c.beepPc ? 1 : 0);
        std::vector<Email> emails;
        for (int flag : c.flags) emails.push_back({"to@example.org", "Tag8", flag});
        EXPECT_EQ(r.online.emails, emails);
    }
}

// The alert loops at volume 255, which this test leaves unset, while the test sound plays once at
// the volume it is given.
TEST(Alerts, LaterSoundsReplaceAndStopEndsThem) {
    CEngineRig r;
    const size_t i = r.AddTag(1, kTagTypeMotionArmed);
    r.table[i].motion.hmc_beep_pc_loop = true;
    r.table[i].fired = true;
    r.engine.RaiseMotionAlert(i);
    r.engine.TestAlertSound(kSoundHand, 40);
    EXPECT_EQ(r.sound.plays,
              (std::vector<Played>{{kSoundAsterisk, 255, true}, {kSoundHand, 40, false}}));
    // Disarm and reset stop the sound.
    r.engine.RunTagCommand(kTagCmdDisarm, i);
    r.engine.RunTagCommand(kTagCmdReset, i);
    r.engine.PressTagButton(i);  // pending from the disarm: nothing at all
    // One stop for the disarm and one for the reset; the button press adds none.
    EXPECT_EQ(r.sound.stops, 2);
}

}  // namespace
}  // namespace kestrova::test
