// The main window with motion-sensor tags on the simulated stick, offscreen.
// Goals: start-up to the first painted window under 400 ms; resident memory under 80 MB; a
// repaint of the tag list at the window's own size under 1 ms; after two overlapping Updates, no
// wake-up of the main thread but the 10-second missing-tag check.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "bench/QtBenchMain.h"
#include "platform/Clock.h"
#include "sim/SimProcess.h"
#include "stick/StickLinkController.h"
#include "stick/hid/HidDevice.h"
#include "tests/support/MainTestSupport.h"
#include "ui/grid/TagGrid.h"
#include "ui/main/MainDlg.h"

namespace kestrova {
namespace {

constexpr int kTags = 255;

double OwnStatusKb(const char* field) {
    return bench::StatusKb("/proc/self/status", field);
}

// A private environment, a data file of `tags` tags and a simulator with the same tags.
class CFixture {
public:
    explicit CFixture(int tags = kTags) {
        env.Apply();
        dataPath = env.FilePath("Kestrova.data");
        test::WriteFile(dataPath, QByteArray::fromStdString(
                                      test::DataFileWithTags(tags, kTagTypeMotionDisarmed)));
        CSimProcess::Options options;
        options.scenarioJson = bench::SensorScenario(tags);
        options.speed = 0.01;
        options.dir = env.SimDir();
        QString message;
        if (!sim.Start(options, &message)) error = message.toStdString();
    }
    std::unique_ptr<CMainDlg> MakeWindow() {
        return std::make_unique<CMainDlg>(test::QuietWindowOptions(dataPath, env));
    }

    test::CPrivateEnvironment env;
    QString dataPath;
    CSimProcess sim;
    std::string error;
};

// Notes the first paint of the tag list's rows.
class CPaintWatch final : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

// No command to a tag outstanding: no range command and no pending mark on any record.
bool Quiet(CMainDlg& window) {
    if (window.Engine().outstandingRangeCommands != 0) return false;
    const CTagTable& table = window.Table();
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].pendingMarker != -1) return false;
    }
    return true;
}

// Shown, connected and every start-up command answered.
bool Settle(CMainDlg& window, benchmark::State& state) {
    window.show();
    if (!test::WaitFor([&] { return window.windowTitle() == kTitleConnected; })) {
        state.SkipWithError("no stick");
        return false;
    }
    if (!test::WaitFor([&] { return Quiet(window); })) {
        state.SkipWithError("the start-up commands did not end");
        return false;
    }
    return true;
}

void BM_ResidentMemoryWith255Tags(benchmark::State& state) {
    CFixture f;
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    for (auto _ : state) {
        std::unique_ptr<CMainDlg> window = f.MakeWindow();
        window->show();
        // Connected, every tag read once, every row drawn.
        if (!test::WaitFor([&] { return window->windowTitle() == kTitleConnected; }))
            return state.SkipWithError("no stick");
        window->Engine().UpdateAllTags();
        if (!test::WaitFor([&] {
                return window->Table().PendingCount() == 0 &&
                       window->Engine().outstandingRangeCommands == 0;
            }))
            return state.SkipWithError("the update did not end");
        window->Grid().viewport()->repaint();
        state.counters["tags"] = static_cast<double>(window->Table().size());
        state.counters["VmRSS_MB"] = OwnStatusKb("VmRSS") / 1024.0;
        state.counters["VmHWM_MB"] = OwnStatusKb("VmHWM") / 1024.0;
    }
}
// First, so that the high-water mark is this window's alone.
BENCHMARK(BM_ResidentMemoryWith255Tags)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

void BM_StartUpToFirstPaint(benchmark::State& state) {
    CFixture f;
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    double worstMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<CMainDlg> window = f.MakeWindow();
        CPaintWatch watch;
        window->Grid().viewport()->installEventFilter(&watch);
        window->show();
        if (!test::WaitFor([&] { return watch.painted; }))
            return state.SkipWithError("the window was never painted");
        worstMs = std::max(worstMs, clock.nsecsElapsed() / 1e6);
        state.PauseTiming();
        if (window->Table().size() != static_cast<size_t>(kTags))
            return state.SkipWithError("the tags were not loaded");
        window.reset();  // closes the stick and saves, outside the measured part
        state.ResumeTiming();
    }
    state.counters["tags"] = kTags;
    state.counters["worst_ms"] = worstMs;
}
// A fixed count: each close outside the measured part may wait for the logout.
BENCHMARK(BM_StartUpToFirstPaint)->Iterations(10)->Unit(benchmark::kMillisecond);

// The tag list repainted at the size it has in the window as it opens, with as many tags as the
// argument; the rows that do not fit are not drawn.
void BM_RepaintAtWindowSize(benchmark::State& state) {
    const int tags = static_cast<int>(state.range(0));
    CFixture f(tags);
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    std::unique_ptr<CMainDlg> window = f.MakeWindow();
    if (!Settle(*window, state)) return;
    QWidget* viewport = window->Grid().viewport();
    for (auto _ : state) viewport->repaint();
    state.counters["rows"] = static_cast<double>(window->Table().size());
    state.counters["rows_drawn"] = std::min(tags, window->Grid().RowsThatFit());
    state.counters["width"] = viewport->width();
    state.counters["height"] = viewport->height();
}
BENCHMARK(BM_RepaintAtWindowSize)
    ->ArgName("tags")
    ->Arg(10)
    ->Arg(100)
    ->Arg(255)
    ->Unit(benchmark::kMillisecond);

// Voluntary context switches of the calling thread: each is a wait that ended, a wake-up.
double OwnWakeups() {
    QFile file(QStringLiteral("/proc/self/task/%1/status").arg(::gettid()));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toDouble();
    }
    return -1;
}

// The system's clock, 90 s behind: answers heard under it read "1 minute ago" at once, as they
// would a minute after the Updates, when the list no longer redraws every second.
class CLaggingClock final : public IClock {
public:
    explicit CLaggingClock(IClock& system) : system_(system) {}
    uint64_t FileTimeNow() override { return system_.FileTimeNow() - 90 * kFileTimeTicksPerSecond; }
    uint32_t TickCountMs() override { return system_.TickCountMs(); }
    LocalDate Today() override { return system_.Today(); }

private:
    IClock& system_;
};

// Update pressed twice, the second while the first is still out; once both have ended, 30 idle
// seconds of the main thread. Only the missing-tag check (every 10 s) should wake it: 3 times.
void BM_IdleWakeupsAfterTwoUpdates(benchmark::State& state) {
    CFixture f;
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    std::unique_ptr<CMainDlg> window = f.MakeWindow();
    if (!Settle(*window, state)) return;
    // Past the one-off timer 3 s after the stick opened, so that only the repeating ones remain.
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    test::WaitFor([&] { return sinceOpen.elapsed() > 3500; });
    if (!test::WaitFor([&] { return Quiet(*window); }))
        return state.SkipWithError("the start-up commands did not end");
    CLaggingClock lagging(Clock());
    SetClock(&lagging);
    // No answer is handled between the clicks: they come through the event loop.
    window->UpdateButton().click();
    if (window->Engine().outstandingRangeCommands == 0) {
        SetClock(nullptr);
        return state.SkipWithError("the first Update sent nothing");
    }
    window->UpdateButton().click();
    const bool ended = test::WaitFor([&] { return Quiet(*window); });
    SetClock(nullptr);
    if (!ended) return state.SkipWithError("the Updates did not end");
    // The rows are drawn once more under the real clock, and the list's one-second redraw that
    // the start-up answers began sees no seconds any more and stops.
    window->Grid().viewport()->repaint();
    test::WaitFor([&] { return !window->Grid().OwnAgeTimerRunning(); }, 3000);
    const QString statusPath = QStringLiteral("/proc/self/task/%1/status").arg(::gettid());
    if (!QFile::exists(statusPath)) return state.SkipWithError("no /proc/self/task");
    for (auto _ : state) {
        bench::CTimerCount timers;
        qApp->installEventFilter(&timers);
        QEventLoop idle;
        QTimer::singleShot(30000, Qt::PreciseTimer, &idle, &QEventLoop::quit);
        const double before = OwnWakeups();
        idle.exec();
        // Less the wake-up that ends the measurement.
        const double wakeups = OwnWakeups() - before - 1;
        qApp->removeEventFilter(&timers);
        state.counters["wakeups_30s"] = wakeups;
        state.counters["timer_events_30s"] = timers.total - 1;
        state.counters["pending_count"] = window->Table().PendingCount();
        QStringList receivers;
        for (const auto& [name, count] : timers.byReceiver)
            receivers << QStringLiteral("%1 %2").arg(name).arg(count);
        state.SetLabel(("timer events: " + receivers.join(", ")).toStdString());
    }
}
BENCHMARK(BM_IdleWakeupsAfterTwoUpdates)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
    return kestrova::RunQtBenchmarks(argc, argv);
}
