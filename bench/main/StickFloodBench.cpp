// The main window on a stand-in stick that floods it with reports: how many a second the window
// drains, how many the bounded inbox drops, and whether resident memory stays flat.
// Goals: at least 20,000 reports/s drained while flooded; resident memory flat within 5 MB; at
// the stick's own top rate of 1,000 reports/s nothing dropped.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/QtBenchMain.h"
#include "stick/StickLinkController.h"
#include "stick/hid/HidDevice.h"
#include "stick/hid/fake/FakeSimStick.h"
#include "tests/support/MainTestSupport.h"
#include "ui/main/MainDlg.h"

namespace kestrova {
namespace {

const std::vector<std::string> kStickIds = {"HID\\VID_04D8&PID_018D&REV_0100"};

double ResidentMb() {
    QFile file("/proc/self/status");
    if (!file.open(QIODevice::ReadOnly)) return -1;
    for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ')[0].toDouble() / 1024.0;
    }
    return -1;
}

// Runs the window's event loop for a while.
void RunFor(std::chrono::milliseconds time) {
    test::WaitFor([] { return false; }, static_cast<int>(time.count()));
}

// A private environment, a data file with one tag, a stand-in stick and the window on it.
class CFloodFixture {
public:
    CFloodFixture() {
        env.Apply();
        dataPath = env.FilePath("Kestrova.data");
        test::WriteFile(dataPath,
                        QByteArray::fromStdString(test::DataFileWithTags(1, kTagTypeBeeper)));
        fake = std::make_unique<CFakeSimStick>(env.SimDir().toStdString(), "stick0", kStickIds);
        window = std::make_unique<CMainDlg>(test::QuietWindowOptions(dataPath, env));
        window->show();
        if (!test::WaitFor([&] { return window->windowTitle() == kTitleConnected; }))
            error = "the window never opened the stand-in stick";
    }
    ~CFloodFixture() {
        Stop();
        window.reset();
    }

    // Sends report-ins of the table's tag, as fast as the link takes them or `perSecond`.
    void Flood(int perSecond) {
        const InReport report = BuildEvent({0, kEventReportIn, 170, 140}, std::nullopt);
        flooder = std::thread([this, perSecond, report] {
            auto next = std::chrono::steady_clock::now();
            const auto step = perSecond > 0 ? std::chrono::nanoseconds(1000000000 / perSecond)
                                            : std::chrono::nanoseconds(0);
            while (!stop && fake->SendReport(report)) {
                ++sent;
                if (perSecond > 0) {
                    next += step;
                    std::this_thread::sleep_until(next);
                }
            }
        });
    }
    void Stop() {
        stop = true;
        if (flooder.joinable()) {
            fake->Disconnect();  // a writer blocked on a full socket gets out
            flooder.join();
        }
    }

    test::CPrivateEnvironment env;
    QString dataPath;
    std::unique_ptr<CFakeSimStick> fake;
    std::unique_ptr<CMainDlg> window;
    std::thread flooder;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0};
    std::string error;
};

void Measure(benchmark::State& state, int perSecond) {
    CFloodFixture f;
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    f.Flood(perSecond);
    RunFor(std::chrono::milliseconds(1000));  // warm: caches, the inbox filled once
    const double rssStart = ResidentMb();
    const uint64_t handledStart = f.window->StickMessagesHandled();
    const uint64_t droppedStart = f.window->StickInbox().Dropped();
    const uint64_t sentStart = f.sent;
    double rssMax = rssStart;
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        RunFor(std::chrono::milliseconds(500));
        rssMax = std::max(rssMax, ResidentMb());
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double rssEnd = ResidentMb();
    const double handled = static_cast<double>(f.window->StickMessagesHandled() - handledStart);
    const double dropped = static_cast<double>(f.window->StickInbox().Dropped() - droppedStart);
    state.counters["sent_per_s"] = static_cast<double>(f.sent - sentStart) / seconds;
    state.counters["drained_per_s"] = handled / seconds;
    state.counters["dropped_per_s"] = dropped / seconds;
    state.counters["rss_start_MB"] = rssStart;
    state.counters["rss_growth_MB"] = rssMax - rssStart;
    state.counters["rss_end_MB"] = rssEnd;
    state.counters["inbox_limit"] = static_cast<double>(f.window->StickInbox().capacity());
}

void BM_WindowDrainsAFloodingStick(benchmark::State& state) {
    Measure(state, 0);
}
// Ten half-second turns: five seconds of flood.
BENCHMARK(BM_WindowDrainsAFloodingStick)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_WindowAtTheSticksTopRate(benchmark::State& state) {
    Measure(state, 1000);
}
BENCHMARK(BM_WindowAtTheSticksTopRate)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
    return kestrova::RunQtBenchmarks(argc, argv);
}
