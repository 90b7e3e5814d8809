// The desktop options in the per-user store.

#include "store/Preferences.h"

#include <ctime>

#include "platform/Clock.h"
#include "store/UserStore.h"

namespace kestrova {

namespace {

constexpr int kMinutesPerDay = 24 * 60;

bool ReadFlag(const CUserStore& store, const char* name, bool fallback) {
    uint32_t value = 0;
    if (store.GetDword(name, &value) != CUserReadResult::Ok) return fallback;
    return value != 0;
}

int ReadNumber(const CUserStore& store, const char* name, int fallback, int low, int high) {
    uint32_t value = 0;
    if (store.GetDword(name, &value) != CUserReadResult::Ok) return fallback;
    // An edited store may hold anything: out of range is as good as missing.
    if (value < static_cast<uint32_t>(low) || value > static_cast<uint32_t>(high)) return fallback;
    return static_cast<int>(value);
}

}  // namespace

bool QuietHours::Contains(int minuteOfDay) const {
    if (!enabled || fromMinute == toMinute) return false;
    if (fromMinute < toMinute) return minuteOfDay >= fromMinute && minuteOfDay < toMinute;
    return minuteOfDay >= fromMinute || minuteOfDay < toMinute;
}

int LocalMinuteOfDay(uint64_t fileTime) {
    const std::time_t t =
        fileTime > kFileTimeUnixEpoch
            ? static_cast<std::time_t>((fileTime - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond)
            : 0;
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    return tm.tm_hour * 60 + tm.tm_min;
}

Preferences LoadPreferences(const CUserStore& store) {
    const Preferences d;
    Preferences p;
    p.keepWatchingInTray = ReadFlag(store, "keepWatchingInTray", d.keepWatchingInTray);
    p.notifyDoor = ReadFlag(store, "notifyDoor", d.notifyDoor);
    p.notifyMotion = ReadFlag(store, "notifyMotion", d.notifyMotion);
    p.notifyMissing = ReadFlag(store, "notifyMissing", d.notifyMissing);
    p.notifyBattery = ReadFlag(store, "notifyBattery", d.notifyBattery);
    p.notifyStick = ReadFlag(store, "notifyStick", d.notifyStick);
    p.quiet.enabled = ReadFlag(store, "quietHours", d.quiet.enabled);
    p.quiet.fromMinute = ReadNumber(store, "quietFrom", d.quiet.fromMinute, 0, kMinutesPerDay - 1);
    p.quiet.toMinute = ReadNumber(store, "quietTo", d.quiet.toMinute, 0, kMinutesPerDay - 1);
    p.batteryThreshold =
        ReadNumber(store, "batteryThreshold", d.batteryThreshold, 0, kMaxBatteryThreshold);
    p.batteryEmail = ReadFlag(store, "batteryEmail", d.batteryEmail);
    return p;
}

int SavePreferences(CUserStore& store, const Preferences& p) {
    const struct {
        const char* name;
        uint32_t value;
    } values[] = {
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
    for (const auto& v : values) {
        if (const int error = store.SetDword(v.name, v.value)) return error;
    }
    return 0;
}

}  // namespace kestrova
