#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "platform/linux/sound/CanberraSound.h"

namespace kestrova {
namespace {

TEST(Sound, SystemAliasesMapToThemeEvents) {
    EXPECT_EQ(SoundThemeEventFor(kSoundAsterisk), "dialog-information");
    EXPECT_EQ(SoundThemeEventFor(kSoundHand), "dialog-error");
    EXPECT_EQ(SoundThemeEventFor("bell"), "bell");
}

TEST(Sound, TagVolumeBecomesAGainInDecibels) {
    struct Case {
        int volume;
        bool audible;
        double decibels;
    };
    // The wave volume word: volume x 256 of 65535, so 128 is exactly half the amplitude.
    for (const Case& c :
         {Case{255, true, -0.0339}, Case{128, true, -6.0205}, Case{1, true, -48.1647},
          Case{300, true, -0.0339}, Case{0, false, 0}, Case{-4, false, 0}}) {
        double db = 99;
        EXPECT_EQ(VolumeToDecibels(c.volume, db), c.audible) << c.volume;
        if (c.audible) {
            EXPECT_NEAR(db, c.decibels, 1e-3) << c.volume;
        }
    }
}

// Whatever the machine has (often no sound server at all), the player never fails or blocks.
TEST(Sound, PlayerFailsQuietlyAndStopsLoops) {
    auto player = CreateSoundPlayer();
    player->Play(kSoundAsterisk, 128, true);
    player->Play(kSoundHand, 0, false);  // silent: stops instead
    player->Play(kSoundHand, 255, false);
    player->Stop();
    player->Play(kSoundAsterisk, 10, true);
    player.reset();  // destroyed while a loop may be running
}

}  // namespace
}  // namespace kestrova
