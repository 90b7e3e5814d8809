/*
 * Derives display values from a tag's raw readings and file times, and builds the record for a new
 * tag.
 */
#include "model/TagInfo.h"

#include <cmath>

#include "platform/Clock.h"

namespace kestrova {

int BatteryPercent(const CTagInfo& tag) {
    if (tag.batADCout == 0) return 0;
    double volts = 2.1 / (tag.batADCout * 0.00390625);
    // 2.4 V is 0 percent and 3.1 V is 100. A reading of 200 is 2.688 V, which truncates to 41.
    int percent = static_cast<int>((volts - 2.4) * 142.85714285714286);
    return percent < 0 ? 0 : percent;
}

int SignalDbm(const CTagInfo& tag) {
    if (!tag.Alive) return -110;
    // The cast truncates toward zero: a reading of 100 gives -82.5, returned as -82.
    return static_cast<int>((tag.arssiADCout * 0.008 - 0.45) * 50 - 100);
}

uint32_t SecondsSinceLastComm(const CTagInfo& tag, uint64_t now) {
    return SecondsBetween(tag.lastComm, now);
}

uint32_t SecondsBetween(uint64_t from, uint64_t now) {
    int64_t delta = static_cast<int64_t>(now - from);
    double seconds = std::floor(static_cast<double>(delta) * 1e-7 + 0.5);
    // A `from` later than `now` makes the seconds negative; going through int64_t makes that wrap,
    // so -1 becomes 4294967295, where a direct cast would be undefined.
    return static_cast<uint32_t>(static_cast<int64_t>(seconds));
}

uint32_t SecondsSinceLastComm(const CTagInfo& tag) {
    return SecondsSinceLastComm(tag, Clock().FileTimeNow());
}

CTagInfo MakeNewTagRecord(int32_t slaveId, int32_t tagType, int32_t batADCout,
                          int32_t arssiADCout, std::string name, std::string comment,
                          uint64_t now) {
    // Fields not set below keep their defaults, so the record starts with no pending mark.
    CTagInfo tag;
    tag.Alive = true;
    tag.Name = std::move(name);
    tag.Comment = std::move(comment);
    tag.batADCout = batADCout;
    tag.arssiADCout = arssiADCout;
    tag.tagType = tagType;
    tag.ID = slaveId;
    tag.lastComm = now;
    return tag;
}

}  // namespace kestrova
