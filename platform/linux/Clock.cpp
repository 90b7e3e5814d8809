/*
 * Reads the system's wall clock, monotonic counter and local date behind one replaceable pointer:
 * Clock() hands out what SetClock() last installed, and a null there brings the system clock back.
 */
#include "platform/Clock.h"

#include <time.h>

namespace kestrova {
namespace {

class SystemClock final : public IClock {
public:
    uint64_t FileTimeNow() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        // Counts in 100 ns ticks: 1500 ns of tv_nsec adds 15.
        return kFileTimeUnixEpoch + static_cast<uint64_t>(ts.tv_sec) * kFileTimeTicksPerSecond +
               static_cast<uint64_t>(ts.tv_nsec) / 100;
    }
    uint32_t TickCountMs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Wraps to 0 after 2^32 ms, about 49.7 days.
        return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 +
                                     static_cast<uint64_t>(ts.tv_nsec) / 1000000);
    }
    LocalDate Today() override {
        time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
    }
};

SystemClock gSystemClock;
// Borrowed, so an installed clock must outlive its use.
IClock* gClock = &gSystemClock;

}  // namespace

IClock& Clock() { return *gClock; }
void SetClock(IClock* clock) { gClock = clock ? clock : &gSystemClock; }

}  // namespace kestrova
