#pragma once

#include <cstdint>

#include "model/TagInfo.h"
#include "platform/Clock.h"

namespace kestrova::test {

// A clock the test moves by hand.
class CFakeClock final : public IClock {
public:
    uint64_t fileTime = kFileTimeUnixEpoch + 1'700'000'000ULL * kFileTimeTicksPerSecond;
    uint32_t tickMs = 1'000'000;

    uint64_t FileTimeNow() override { return fileTime; }
    uint32_t TickCountMs() override { return tickMs; }
    LocalDate Today() override { return {2024, 1, 1}; }
};

// Installs a fake clock for one test and restores the system clock afterwards.
class CClockScope {
public:
    CClockScope() { SetClock(&clock); }
    ~CClockScope() { SetClock(nullptr); }
    CFakeClock clock;
};

// A live beeper tag last heard `secondsAgo` before the clock's time.
CTagInfo MakeTag(int id, const char* name, uint64_t now, uint32_t secondsAgo = 5);

}  // namespace kestrova::test
