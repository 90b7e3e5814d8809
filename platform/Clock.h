#pragma once

#include <cstdint>

namespace kestrova {

// Local calendar date, as the backup section names need it.
struct LocalDate {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;    // 1-31
};

// The one source of time for the logic: wall clock as a file time (100 ns units since
// 1601-01-01 UTC), a milliseconds-since-boot counter and the local date. Tests install their own.
class IClock {
public:
    virtual ~IClock() = default;
    virtual uint64_t FileTimeNow() = 0;
    virtual uint32_t TickCountMs() = 0;
    virtual LocalDate Today() = 0;
};

IClock& Clock();
// Installs a clock for the whole process (nullptr restores the system clock). Not thread-safe:
// tests install it before starting anything that reads the time.
void SetClock(IClock* clock);

inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;  // 1970-01-01 as file time
inline constexpr uint64_t kFileTimeTicksPerSecond = 10000000ULL;

// Whole seconds since 1970 of a file time; 0 for one at or before 1970.
inline constexpr uint64_t UnixSecondsOf(uint64_t fileTime) {
    return fileTime > kFileTimeUnixEpoch ? (fileTime - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond
                                         : 0;
}

}  // namespace kestrova
