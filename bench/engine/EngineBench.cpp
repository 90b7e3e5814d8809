// Goals: one MULTI answer of ten slots on a full table under 2 us; SendMulti over 255 tags
// under 50 us (packet building and bookkeeping; the stick only records).

#include <benchmark/benchmark.h>

#include <vector>

#include "platform/DebugLog.h"
#include "tests/support/EngineFakes.h"

namespace kestrova::test {
namespace {

struct CFullRig : CEngineRig {
    CFullRig() {
        // Traces are still formatted, but not written: I/O is not what is measured.
        SetDebugLogSink([](std::string_view) {});
        online.inUse = false;
        for (int id = 0; id < 255; ++id) AddTag(id);
        stick.sent.reserve(64);
    }
    ~CFullRig() { SetDebugLogSink({}); }
};

std::vector<ReplySlot> TenAnswered(uint8_t first) {
    std::vector<ReplySlot> slots;
    for (uint8_t i = 0; i < 10; ++i) slots.push_back({uint8_t(first + i), kStatusDone, 175, 150});
    return slots;
}

// An answer in the middle of a multi-tag command (the last window, so every lookup walks
// nearly the whole table).
void BM_MultiAnswerOfTenSlots(benchmark::State& state) {
    CFullRig rig;
    CommandPacket copy = BuildSingle(CMD_READ_STATUS, 0);
    MakeMulti(copy, 245, 254, 10);
    const InReport report = BuildRangeAnswer(copy[0], TenAnswered(245));
    rig.engine.outstandingRangeCommands = 1 << 30;
    for (auto _ : state) {
        rig.engine.rangeCommands.push_back(copy);
        rig.engine.HandleInReport(report);
    }
    benchmark::DoNotOptimize(rig.table[254].lastComm);
}
BENCHMARK(BM_MultiAnswerOfTenSlots);

// The answer that completes the command: all 255 pending marks are cleared too.
void BM_CompletingMultiAnswer(benchmark::State& state) {
    CFullRig rig;
    CommandPacket copy = BuildSingle(CMD_READ_STATUS, 0);
    MakeMulti(copy, 245, 254, 10);
    const InReport report = BuildRangeAnswer(copy[0], TenAnswered(245));
    for (auto _ : state) {
        rig.engine.rangeCommands.push_back(copy);
        rig.engine.outstandingRangeCommands = 1;
        rig.engine.HandleInReport(report);
    }
}
BENCHMARK(BM_CompletingMultiAnswer);

void BM_SendMultiOver255Tags(benchmark::State& state) {
    CFullRig rig;
    const CommandPacket packet = BuildSingle(CMD_READ_STATUS, 0);
    for (auto _ : state) {
        rig.engine.SendMulti(packet);
        state.PauseTiming();
        rig.stick.sent.clear();
        rig.engine.rangeCommands.clear();
        rig.engine.outstandingRangeCommands = 0;
        rig.table.ClearAllPending();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SendMultiOver255Tags);

}  // namespace
}  // namespace kestrova::test

BENCHMARK_MAIN();
