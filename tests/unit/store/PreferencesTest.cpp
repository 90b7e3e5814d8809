// The desktop options in the per-user store: defaults, a round trip, and values an edited
// store may hold.

#include <gtest/gtest.h>

#include "store/Preferences.h"
#include "store/UserStore.h"
#include "tests/support/TempFolder.h"

namespace kestrova::test {
namespace {

TEST(PreferencesTest, AnEmptyStoreGivesTheDefaultsAndSavedOptionsComeBack) {
    TempFolder folder;
    // No file has been written at this path yet, so the first load finds no values at all.
    CUserStore store({}, folder.Path("key"));
    const Preferences defaults = LoadPreferences(store);
    EXPECT_EQ(defaults, Preferences{});
    EXPECT_TRUE(defaults.keepWatchingInTray);
    EXPECT_EQ(defaults.batteryThreshold, 20);
    EXPECT_FALSE(defaults.quiet.enabled);

    Preferences changed;
    changed.keepWatchingInTray = false;
    changed.notifyMotion = false;
    changed.notifyStick = false;
    // Minutes since midnight: 23:30 is 1410 and 6:15 is 375. The start is later than the end, a
    // span across midnight that has to come back in this order.
    changed.quiet = {true, 23 * 60 + 30, 6 * 60 + 15};
    changed.batteryThreshold = 35;
    changed.batteryEmail = true;
    ASSERT_EQ(SavePreferences(store, changed), 0);
    // A second store on the same path shows that the options were saved, not just remembered by
    // the first.
    EXPECT_EQ(LoadPreferences(CUserStore({}, folder.Path("key"))), changed);
    // Beside the other values of the key, which stay.
    ASSERT_EQ(store.SetDword("autoOpen", 1), 0);
    EXPECT_EQ(LoadPreferences(store), changed);
}

TEST(PreferencesTest, OutOfRangeOrWronglyTypedValuesTakeTheirDefaults) {
    TempFolder folder;
    CUserStore store({}, folder.Path("key"));
    ASSERT_EQ(store.SetDword("batteryThreshold", 101), 0);
    // 1440 is one past the last minute of a day, 1439.
    ASSERT_EQ(store.SetDword("quietFrom", 24 * 60), 0);
    ASSERT_EQ(store.SetString("quietTo", "07:00"), 0);
    // A valid value beside the bad ones must still be read, so that a bad one costs only its own
    // option.
    ASSERT_EQ(store.SetDword("notifyDoor", 0), 0);
    const Preferences read = LoadPreferences(store);
    EXPECT_EQ(read.batteryThreshold, 20);
    EXPECT_EQ(read.quiet.fromMinute, Preferences{}.quiet.fromMinute);
    EXPECT_EQ(read.quiet.toMinute, Preferences{}.quiet.toMinute);
    EXPECT_FALSE(read.notifyDoor);
}

}  // namespace
}  // namespace kestrova::test
