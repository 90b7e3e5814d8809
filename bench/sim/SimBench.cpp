// kestrova-sim over its socket at --speed 0: how many single-tag packets it answers a second
// (goal: at least 20,000), and how much CPU it takes while nothing happens (goal: none; the
// simulator has no polling loop).

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <memory>

#include "bench/BenchMain.h"
#include "sim/SimProcess.h"

namespace kestrova {
namespace {

const char kScenario[] = R"({"tags": [
  {"key": "a", "flash": {"slaveId": 1, "masterId": [18, 52, 86], "DR": 16, "AI": 96, "Freq": 2401}}
]})";
constexpr MasterId kMaster = {18, 52, 86};

struct Fixture {
    CSimProcess sim;
    std::unique_ptr<CSimHidClient> client;

    bool Start(benchmark::State& state) {
        CSimProcess::Options options;
        options.scenarioJson = kScenario;
        QString error;
        if (!sim.Start(options, &error) || !(client = sim.Open())) {
            state.SkipWithError(("simulator: " + error.toStdString()).c_str());
            return false;
        }
        client->SetReplyTimeout(ReplyTimeoutMs(96));
        client->Configure(CRadioConfig{}, kMaster);
        return true;
    }
};

// CPU time the process has used, in nanoseconds (first field of /proc/PID/schedstat).
double ProcessCpuNs(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    return file.readLine().split(' ').value(0).toDouble();
}

// The program writes without waiting for answers; `window` packets are in flight at once.
void BM_SingleTagPacketsPipelined(benchmark::State& state) {
    Fixture f;
    if (!f.Start(state)) return;
    const int window = static_cast<int>(state.range(0));
    OutReport report = FrameOutReport(BuildSingle(CMD_READ_STATUS, 1));
    QByteArray batch;
    for (int i = 0; i < window; ++i) {
        batch.append(reinterpret_cast<const char*>(report.data()), kOutReportSize);
    }
    for (auto _ : state) {
        if (!f.client->WriteRaw(batch)) {
            state.SkipWithError("write failed");
            return;
        }
        for (int i = 0; i < window; ++i) {
            auto answer = f.client->Read();
            if (!answer || (*answer)[2] != 1) {
                state.SkipWithError("missing or wrong answer");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * window);
}
BENCHMARK(BM_SingleTagPacketsPipelined)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

// Nothing to do for a second, once with a program connected and once listening with a
// one-second reply timeout outstanding: the CPU time the simulator used meanwhile.
void BM_IdleCpu(benchmark::State& state) {
    Fixture f;
    if (!f.Start(state)) return;
    const bool listening = state.range(0) != 0;
    if (listening) {
        f.client->Send(BuildListenPacket());
        f.client->SetReplyTimeout(11000);  // the longest the stick knows
        f.client->Send(BuildSingle(CMD_LISTEN_FOR_ONE_EVENT, 0));
    }
    f.sim.State();  // everything sent so far has been handled
    double cpuMs = 0;
    for (auto _ : state) {
        double before = ProcessCpuNs(f.sim.Pid());
        QThread::msleep(1000);  // the idleness being measured
        double after = ProcessCpuNs(f.sim.Pid());
        if (before < 0 || after < 0) {
            state.SkipWithError("no /proc/PID/schedstat");
            return;
        }
        cpuMs = (after - before) / 1e6;
    }
    state.counters["cpu_ms_per_idle_s"] = cpuMs;
}
BENCHMARK(BM_IdleCpu)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
    kestrova::EnsureQtApplication();
    return kestrova::RunBenchmarks(argc, argv);
}
