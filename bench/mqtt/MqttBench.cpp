// Goal: after an Update of 255 tags, bringing every tag's retained state on the broker up to
// date takes at most 5 ms of GUI-thread time (the network runs on the client's own thread).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdio>
#include <memory>

#include "bridge/mqtt/MqttBridge.h"
#include "platform/DebugLog.h"
#include "tests/support/EngineFakes.h"
#include "tests/support/MqttBroker.h"

namespace kestrova::test {
namespace {

void BM_StateOf255TagsAfterAnUpdate(benchmark::State& state) {
    CMosquittoBroker broker;
    if (!broker.Start()) {
        state.SkipWithError("no mosquitto broker");
        return;
    }
    SetDebugLogSink([](std::string_view) {});
    CEngineRig rig;
    for (int id = 0; id < 255; ++id)
        rig.AddTag(id, id % 3 == 0 ? kTagTypeMotionArmed : kTagTypeBeeper);
    MqttSettings settings;
    settings.url = broker.Url();
    CMqttBridge bridge(rig.engine, settings, {});
    if (!bridge.Start() || !CMqttPeer::WaitFor([&] { return bridge.IsConnected(); }) ||
        !CMqttPeer::WaitFor([&] { return !bridge.Published("kestrova/254/state").empty(); })) {
        state.SkipWithError("the bridge did not connect");
        SetDebugLogSink({});
        return;
    }
    int round = 0;
    for (auto _ : state) {
        // What every answer of an Update changes: the last contact, battery and signal.
        state.PauseTiming();
        rig.clock.AdvanceSeconds(60);
        ++round;
        for (CTagInfo& record : rig.table.records()) {
            record.lastComm = rig.clock.now;
            record.batADCout = 160 + round % 20;
            record.arssiADCout = 140 + round % 10;
        }
        state.ResumeTiming();
        rig.engine.events.TagChanged(rig.table.size());
        state.PauseTiming();
        // Lets the client's thread catch up, as the event loop would between Updates.
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(bridge.Published("kestrova/254/state"));
    SetDebugLogSink({});
}
BENCHMARK(BM_StateOf255TagsAfterAnUpdate)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace kestrova::test

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
