// Round trips through the I/O thread against the simulator at --speed 0, paired with the same
// round trip made on one thread straight over the backend: each pair runs back to back in the
// same loop, so the difference is what the I/O thread adds under the same conditions. The
// argument is the program's trace: off, as it runs unless asked to trace, or on (--trace) and
// written to a file of the run's own, one write a line as it is written to standard error.
// Counters: median / p99 of each side, the median of the paired differences, reports a second
// through the I/O thread, and the idle stick's wake-ups.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "bench/BenchMain.h"
#include "bench/BenchSupport.h"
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

// A simulator of its own for one benchmark, ended with it and its folder removed.
class CSim {
public:
    CSim() {
        CSimProcess::Options options;
        options.scenarioJson = kScenario;
        options.speed = 0;
        QString message;
        if (!sim_.Start(options, &message)) error = "simulator: " + message.toStdString();
    }
    CSimProcess& operator*() { return sim_; }
    CSimProcess* operator->() { return &sim_; }
    std::string error;

private:
    CSimProcess sim_;
};

// The trace goes where the program's goes, one write a line, only to a file of the run's own.
class CTraceToFile {
public:
    CTraceToFile() {
        fd_ = ::open((dir_.path() + "/trace.log").toLocal8Bit().constData(),
                     O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        SetDebugLogSink([fd = fd_](std::string_view line) {
            if (fd >= 0 && ::write(fd, line.data(), line.size()) < 0) return;
        });
    }
    ~CTraceToFile() {
        SetDebugLogSink({});
        if (fd_ >= 0) ::close(fd_);
    }

private:
    QTemporaryDir dir_;
    int fd_ = -1;
};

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

double MicrosecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// One round trip on the calling thread: write the report, wait on the device, read the answer.
bool DirectRoundTrip(IHidDevice& device, CIoWaiter& waiter, const OutReport& out) {
    for (size_t done = 0; done < out.size();) {
        IoResult r = device.WriteReport(out, done);
        done += r.bytes;
        if (r.status == IoStatus::kFailed) return false;
    }
    InReport in{};
    for (;;) {
        IoResult r = device.ReadReport(in);
        if (r.status == IoStatus::kDone) return true;
        if (r.status == IoStatus::kFailed) return false;
        waiter.Wait(&device, true, false, std::chrono::milliseconds(-1));
    }
}

// Each iteration is a pair: one round trip straight over the backend on one simulator, then one
// through the I/O thread on another.
void BM_RoundTripPaired(benchmark::State& state) {
    CSim directSim, stickSim;
    if (!directSim.error.empty()) return state.SkipWithError(directSim.error.c_str());
    if (!stickSim.error.empty()) return state.SkipWithError(stickSim.error.c_str());
    std::unique_ptr<IHidDevice> device;
    if (OpenSimulatedDevice(directSim->HidPath().toStdString(), device) != kErrorSuccess)
        return state.SkipWithError("cannot open the simulated stick");
    std::optional<CTraceToFile> trace;
    if (state.range(0) != 0) trace.emplace();
    CUsbStick stick(std::make_unique<CSystemHidSource>(stickSim->Dir().toStdString(), false));
    CWaitingSink sink;
    stick.RegisterNotifications(&sink);
    if (stick.Open() != kErrorSuccess) return state.SkipWithError("cannot open the stick");

    CIoWaiter waiter;
    const CommandPacket packet = BuildSingle(CMD_READ_STATUS, 0);
    const OutReport out = FrameOutReport(packet);
    std::vector<double> direct, io, added;
    uint64_t received = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!DirectRoundTrip(*device, waiter, out)) return state.SkipWithError("direct failed");
        direct.push_back(MicrosecondsSince(start));
        start = Clock::now();
        stick.Send(packet);
        if (!sink.WaitFor(++received)) return state.SkipWithError("no answer");
        io.push_back(MicrosecondsSince(start));
        added.push_back(io.back() - direct.back());
    }
    stick.Close();
    state.counters["direct_median_us"] = bench::Percentile(direct, 0.5);
    state.counters["direct_p99_us"] = bench::Percentile(direct, 0.99);
    state.counters["io_median_us"] = bench::Percentile(io, 0.5);
    state.counters["io_p99_us"] = bench::Percentile(io, 0.99);
    state.counters["added_median_us"] = bench::Percentile(added, 0.5);
    state.SetLabel(trace ? "trace written to a file" : "trace off");
}
BENCHMARK(BM_RoundTripPaired)->ArgName("trace")->Arg(0)->Arg(1)->Iterations(10000)->UseRealTime();

// Reports a second through the I/O thread: a window of commands handed over at once, every
// answer waited for, as an Update does with its range commands.
void BM_ThroughputThroughIoThread(benchmark::State& state) {
    CSim sim;
    if (!sim.error.empty()) return state.SkipWithError(sim.error.c_str());
    // Its argument is the window, not the trace: the trace is always on, the harder case.
    CTraceToFile trace;
    CUsbStick stick(std::make_unique<CSystemHidSource>(sim->Dir().toStdString(), false));
    CWaitingSink sink;
    stick.RegisterNotifications(&sink);
    if (stick.Open() != kErrorSuccess) return state.SkipWithError("cannot open the stick");
    const CommandPacket packet = BuildSingle(CMD_READ_STATUS, 0);
    const int window = static_cast<int>(state.range(0));
    uint64_t received = 0;
    for (auto _ : state) {
        for (int i = 0; i < window; ++i) stick.Send(packet);
        received += window;
        if (!sink.WaitFor(received)) return state.SkipWithError("answers missing");
    }
    stick.Close();
    state.SetItemsProcessed(static_cast<int64_t>(received));
    state.SetLabel("trace written to a file");
}
BENCHMARK(BM_ThroughputThroughIoThread)->Arg(32)->UseRealTime();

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
    CSim sim;
    if (!sim.error.empty()) return state.SkipWithError(sim.error.c_str());
    std::set<std::string> before = Tasks();
    CUsbStick stick(std::make_unique<CSystemHidSource>(sim->Dir().toStdString(), false));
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
BENCHMARK(BM_IdleStickWakeups)
    ->Iterations(4)
    ->Repetitions(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
    kestrova::EnsureQtApplication();
    return kestrova::RunBenchmarks(argc, argv);
}
