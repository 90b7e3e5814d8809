// The desktop options in the per-user store.

#include "store/Preferences.h"

#include <ctime>
#include <vector>

#include "platform/Clock.h"
#include "store/UserStore.h"

namespace kestrova {

namespace {

// Loading lists the store's values once and takes each option from that list, so one missing or
// unusable value falls back to its own default and leaves the others as stored. Saving passes the
// whole set to the store in one call. The quiet-hours test works on minutes of the local day, the
// unit LocalMinuteOfDay returns.
constexpr int kMinutesPerDay = 24 * 60;

// Values read once: every lookup is in memory.
using Values = std::vector<CUserValue>;

bool ReadFlag(const Values& values, const char* name, bool fallback) {
    uint32_t value = 0;
    if (CUserStore::FindDword(values, name, &value) != CUserReadResult::Ok) return fallback;
    return value != 0;
}

// Both bounds must be non-negative, as they are compared unsigned. A value outside them is not
// clamped: a stored quietFrom of 1440 gives the default 1320, not 1439.
int ReadNumber(const Values& values, const char* name, int fallback, int low, int high) {
    uint32_t value = 0;
    if (CUserStore::FindDword(values, name, &value) != CUserReadResult::Ok) return fallback;
    // An edited store may hold anything: out of range is as good as missing.
    if (value < static_cast<uint32_t>(low) || value > static_cast<uint32_t>(high)) return fallback;
    return static_cast<int>(value);
}

}  // namespace

bool QuietHours::Contains(int minuteOfDay) const {
    // Equal ends mean an empty span; without this check the last line would match every minute.
    if (!enabled || fromMinute == toMinute) return false;
    if (fromMinute < toMinute) return minuteOfDay >= fromMinute && minuteOfDay < toMinute;
    // Past midnight either side is enough: with 1320 to 420, minutes 1380 and 100 are inside,
    // while 420 is already outside.
    return minuteOfDay >= fromMinute || minuteOfDay < toMinute;
}

int LocalMinuteOfDay(uint64_t fileTime) {
    const auto t = static_cast<std::time_t>(UnixSecondsOf(fileTime));
    std::tm tm{};
    // A time that cannot be converted counts as midnight.
    if (!localtime_r(&t, &tm)) return 0;
    return tm.tm_hour * 60 + tm.tm_min;
}

Preferences LoadPreferences(const CUserStore& store) {
    const Values values = store.ListValues();
    // Left untouched, so the fallbacks are the member initialisers of Preferences.
    const Preferences d;
    Preferences p;
    p.keepWatchingInTray = ReadFlag(values, "keepWatchingInTray", d.keepWatchingInTray);
    p.notifyDoor = ReadFlag(values, "notifyDoor", d.notifyDoor);
    p.notifyMotion = ReadFlag(values, "notifyMotion", d.notifyMotion);
    p.notifyMissing = ReadFlag(values, "notifyMissing", d.notifyMissing);
    p.notifyBattery = ReadFlag(values, "notifyBattery", d.notifyBattery);
    p.notifyStick = ReadFlag(values, "notifyStick", d.notifyStick);
    p.quiet.enabled = ReadFlag(values, "quietHours", d.quiet.enabled);
    p.quiet.fromMinute = ReadNumber(values, "quietFrom", d.quiet.fromMinute, 0, kMinutesPerDay - 1);
    p.quiet.toMinute = ReadNumber(values, "quietTo", d.quiet.toMinute, 0, kMinutesPerDay - 1);
    p.batteryThreshold =
        ReadNumber(values, "batteryThreshold", d.batteryThreshold, 0, kMaxBatteryThreshold);
    p.batteryEmail = ReadFlag(values, "batteryEmail", d.batteryEmail);
    return p;
}

int SavePreferences(CUserStore& store, const Preferences& p) {
    // The names must match those in LoadPreferences, or an option silently returns to its default.
    // Ranges are checked only on loading.
    const CUserDword values[] = {
        {"keepWatchingInTray", p.keepWatchingInTray},
        {"notifyDoor", p.notifyDoor},
        {"notifyMotion", p.notifyMotion},
        {"notifyMissing", p.notifyMissing},
        {"notifyBattery", p.notifyBattery},
        {"notifyStick", p.notifyStick},
        {"quietHours", p.quiet.enabled},
        {"quietFrom", static_cast<uint32_t>(p.quiet.fromMinute)},
        {"quietTo", static_cast<uint32_t>(p.quiet.toMinute)},
        {"batteryThreshold", static_cast<uint32_t>(p.batteryThreshold)},
        {"batteryEmail", p.batteryEmail},
    };
    // One locked rewrite of the file, not one per value.
    return store.SetDwords(values);
}

}  // namespace kestrova
