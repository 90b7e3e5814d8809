// Round trips through the I/O thread against the simulator at --speed 0, beside the same round
// trip made on one thread straight over the backend: the difference is what the I/O thread adds.
// Counters: median_us / p99_us per round trip, added_median_us, and the idle stick's wake-ups.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/DebugLog.h"
#include "sim/SimProcess.h"
#include "stick/UsbStick.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;

const QByteArray kScenario =
    R"({"stick":{"radio":{"masterId":[18,52,86],"DR":16,"Freq":2401}},)"
    R"("tags":[{"key":"t0","flash":{"slaveId":0,"masterId":[18,52,86],"DR":16,"AI":96,)"
    R"("Freq":2401}}]})";

CSimProcess& Sim() {
    static CSimProcess* sim = [] {
        auto* process = new CSimProcess;
        CSimProcess::Options options;
        options.scenarioJson = kScenario;
        options.speed = 0;
        QString error;
        if (!process->Start(options, &error)) {
            std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
            std::exit(1);
        }
        return process;
    }();
    return *sim;
}

// One waiting slot for the window side: the bench thread waits for each report in turn.
class CWaitingSink final : public IStickMessageSink {
public:
    void PostStickMessage(const StickMessage&) override {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_one();
    }
    bool WaitFor(uint64_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t count_ = 0;
};

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

double gDirectMedianUs = 0;

void BM_RoundTripDirect(benchmark::State& state) {
    std::unique_ptr<IHidDevice> device;
    if (OpenSimulatedDevice(Sim().HidPath().toStdString(), device) != kErrorSuccess) {
        state.SkipWithError("cannot open the simulated stick");
        return;
    }
    CIoWaiter waiter;
    OutReport out = FrameOutReport(BuildSingle(CMD_READ_STATUS, 0));
    InReport in{};
    std::vector<double> us;
    for (auto _ : state) {
        auto start = Clock::now();
        for (size_t done = 0; done < out.size();) {
            IoResult r = device->WriteReport(out, done);
            done += r.bytes;
            if (r.status == IoStatus::kFailed) return state.SkipWithError("write failed");
        }
        for (;;) {
            IoResult r = device->ReadReport(in);
            if (r.status == IoStatus::kDone) break;
            if (r.status == IoStatus::kFailed) return state.SkipWithError("read failed");
            waiter.Wait(device.get(), true, false, std::chrono::milliseconds(-1));
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    device.reset();
    // The simulator serves one program at a time; let it see this one go (a loaded machine may
    // take a while).
    const auto gone = Clock::now() + std::chrono::milliseconds(kSimWaitMs);
    while (Clock::now() < gone && Sim().State().value("client").toBool())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gDirectMedianUs = Percentile(us, 0.5);
    state.counters["median_us"] = gDirectMedianUs;
    state.counters["p99_us"] = Percentile(us, 0.99);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTripDirect)->Iterations(20000)->UseRealTime();

void BM_RoundTripThroughIoThread(benchmark::State& state) {
    SetDebugLogSink([](std::string_view) {});  // traces are not what is measured
    CUsbStick stick(std::make_unique<CSystemHidSource>(Sim().Dir().toStdString(), false));
    CWaitingSink sink;
    stick.RegisterNotifications(&sink);
    if (stick.Open() != kErrorSuccess) return state.SkipWithError("cannot open the stick");
    CommandPacket packet = BuildSingle(CMD_READ_STATUS, 0);
    std::vector<double> us;
    uint64_t received = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        stick.Send(packet);
        if (!sink.WaitFor(++received)) return state.SkipWithError("no answer");
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    double median = Percentile(us, 0.5);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = Percentile(us, 0.99);
    state.counters["added_median_us"] = median - gDirectMedianUs;
    state.SetItemsProcessed(state.iterations());
    stick.Close();
    SetDebugLogSink({});
}
BENCHMARK(BM_RoundTripThroughIoThread)->Iterations(20000)->UseRealTime();

std::set<std::string> Tasks() {
    std::set<std::string> tasks;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        tasks.insert(entry.path().filename().string());
    return tasks;
}

uint64_t ContextSwitches(const std::string& task) {
    std::ifstream status("/proc/self/task/" + task + "/status");
    uint64_t total = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.find("ctxt_switches:") != std::string::npos)
            total += std::stoull(line.substr(line.find(':') + 1));
    }
    return total;
}

// An open stick with nothing to do must not wake up at all: no timers, no polling.
void BM_IdleStickWakeups(benchmark::State& state) {
    std::set<std::string> before = Tasks();
    CUsbStick stick(std::make_unique<CSystemHidSource>(Sim().Dir().toStdString(), false));
    if (stick.Open() != kErrorSuccess) return state.SkipWithError("cannot open the stick");
    std::set<std::string> after = Tasks();
    std::vector<std::string> fresh;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(fresh));
    if (fresh.size() != 1) return state.SkipWithError("cannot tell the I/O thread");
    // Let the thread reach its wait first: its count stops moving.
    const auto settled = Clock::now() + std::chrono::milliseconds(kSimWaitMs);
    while (Clock::now() < settled) {
        const uint64_t before = ContextSwitches(fresh[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (ContextSwitches(fresh[0]) == before) break;
    }
    uint64_t wakeups = 0;
    double seconds = 0;
    for (auto _ : state) {
        uint64_t start = ContextSwitches(fresh[0]);
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        wakeups += ContextSwitches(fresh[0]) - start;
    }
    state.counters["wakeups_per_s"] = wakeups / seconds;
    stick.Close();
}
BENCHMARK(BM_IdleStickWakeups)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova

BENCHMARK_MAIN();
