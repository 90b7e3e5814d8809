// Random IN reports into the engine on a populated table: no crash, no read past a report, and
// the bookkeeping stays sane. The input is a series of reports, each a length byte and bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/DebugLog.h"
#include "tests/support/EngineFakes.h"

namespace {

using namespace kestrova;
using namespace kestrova::test;

void Populate(CEngineRig& rig) {
    for (int id : {0, 1, 2, 5, 9, 17, 40, 128, 254}) rig.AddTag(id);
    rig.table[1].tagType = kTagTypeMotionDisarmed;
    rig.table[2].tagType = kTagTypeMotionArmed;
    rig.table[3].tagType = kTagTypeMotionArmed;
    rig.table[3].motion.hmc_doormode = true;
    rig.table[3].motion.hmc_doordelay = 2;
    rig.table[3].motion.hmc_beep_tag = true;
    rig.table[4].motion.hmc_send_email = true;
    rig.table[5].Migrating = true;
    rig.engine.updateIntervalSeconds = 300;
    rig.host.answers.assign(64, BoxAnswer::Yes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestrova::SetDebugLogSink([](std::string_view) {});  // traces would only slow it down
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CEngineRig rig;
    Populate(rig);
    rig.engine.UpdateAllTags();  // range copies to pair answers with
    size_t at = 0;
    while (at < size) {
        const size_t length = data[at++];
        const size_t take = length < size - at ? length : size - at;
        // Short inputs go in as they are; 61 and more as a full report (the rest is ignored).
        rig.engine.HandleInReport(std::span<const uint8_t>(data + at, take));
        at += take;
        if (rig.engine.outstandingRangeCommands < 0) std::abort();
        if (rig.table.PendingCount() < 0) std::abort();
        // Door timers for whatever id the last byte names, and the missing check.
        rig.engine.HandleTimer(kDoorDelayTimerBase + (take ? data[at - 1] : 0));
        rig.engine.HandleTimer(kMissingCheckTimerId);
    }
    return 0;
}
