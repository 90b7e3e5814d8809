#pragma once

// The desktop options (tray, notifications, quiet hours, battery warnings), kept in the
// per-user store beside "autoOpen". Every value missing or unreadable takes its default.

#include <cstdint>

namespace kestrova {

class CUserStore;

// A daily time span in minutes after local midnight; `to` before `from` spans midnight.
struct QuietHours {
    bool enabled = false;
    int fromMinute = 22 * 60;
    int toMinute = 7 * 60;

    bool Contains(int minuteOfDay) const;
    bool operator==(const QuietHours&) const = default;
};

// The local minute of the day of a file time (platform/Clock.h units).
int LocalMinuteOfDay(uint64_t fileTime);

struct Preferences {
    bool keepWatchingInTray = true;
    bool notifyDoor = true;  // opened and closed
    bool notifyMotion = true;
    bool notifyMissing = true;  // missing and back in range
    bool notifyBattery = true;
    bool notifyStick = true;  // unplugged and plugged back
    QuietHours quiet;
    int batteryThreshold = 20;  // percent; 0 turns the warning off
    bool batteryEmail = false;

    bool operator==(const Preferences&) const = default;
};

inline constexpr int kMaxBatteryThreshold = 100;

Preferences LoadPreferences(const CUserStore& store);
// 0 or errno; every value is written, or none.
int SavePreferences(CUserStore& store, const Preferences& preferences);

}  // namespace kestrova
