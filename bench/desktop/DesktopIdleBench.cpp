// Counter: timer events per second in an idle program, with and without the tray icon and the
// notifier watching the fleet. Both must stay at zero: neither may poll.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <memory>

#include "bench/BenchSupport.h"
#include "bench/QtBenchMain.h"
#include "desktop/notify/Notifier.h"
#include "desktop/tray/Tray.h"
#include "tests/support/EngineFakes.h"

namespace kestrova {
namespace {

void IdleFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void BM_IdleTimerEvents(benchmark::State& state) {
    const bool desktop = state.range(0) != 0;
    test::CEngineRig rig;
    for (int id = 0; id < 8; ++id) rig.AddTag(id, id % 2 ? kTagTypeMotionArmed : kTagTypeBeeper);
    std::unique_ptr<CTrayIcon> tray;
    std::unique_ptr<CDesktopNotifier> notifier;
    if (desktop) {
        TrayHooks hooks;
        hooks.trayAvailable = [] { return true; };
        tray = std::make_unique<CTrayIcon>(rig.engine, std::move(hooks));
        notifier = std::make_unique<CDesktopNotifier>(rig.engine);
        notifier->Start();
        // Everything a fleet tells at rest: redraws and a link change.
        rig.engine.events.TagChanged(rig.table.size());
        rig.engine.events.LinkChanged(true);
    }
    IdleFor(200);  // start-up work done
    bench::CTimerCount counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        IdleFor(500);
        seconds += clock.elapsed() / 1000.0;
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
    state.counters["timer_events_per_s"] = seconds > 0 ? counter.total / seconds : 0;
}
BENCHMARK(BM_IdleTimerEvents)
    ->ArgName("desktop")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
    return kestrova::RunQtBenchmarks(argc, argv);
}
