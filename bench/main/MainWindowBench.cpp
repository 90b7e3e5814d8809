// The main window with 255 motion-sensor tags on the simulated stick, offscreen.
// Goals: start-up to the first painted window under 400 ms; resident memory under 80 MB.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <string>

#include "bench/QtBenchMain.h"
#include "sim/SimProcess.h"
#include "stick/StickLinkController.h"
#include "stick/hid/HidDevice.h"
#include "tests/support/MainTestSupport.h"
#include "ui/grid/TagGrid.h"
#include "ui/main/MainDlg.h"

namespace kestrova {
namespace {

constexpr int kTags = 255;

// Fields of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when missing.
double StatusKb(const char* field) {
    QFile file("/proc/self/status");
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray prefix = QByteArray(field) + ":";
    for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ')[0].toDouble();
    }
    return -1;
}

QByteArray SensorScenario(int count) {
    QStringList tags;
    for (int id = 0; id < count; ++id)
        tags << QStringLiteral(
                    R"({"key":"s%1","name":"Sensor %1","kind":12,"battery":%2,"signal":%3,)"
                    R"("flash":{"slaveId":%1,"masterId":[18,52,86],"DR":16,"AI":96,"Freq":2401}})")
                    .arg(id)
                    .arg(150 + id % 80)
                    .arg(60 + id % 150);
    return ("{\"tags\":[" + tags.join(',') + "]}").toUtf8();
}

// A private environment, a 255-tag data file and a simulator with the same tags.
class CFixture {
public:
    CFixture() {
        env.Apply();
        dataPath = env.FilePath("Kestrova.data");
        test::WriteFile(dataPath, QByteArray::fromStdString(
                                      test::DataFileWithTags(kTags, kTagTypeMotionDisarmed)));
        CSimProcess::Options options;
        options.scenarioJson = SensorScenario(kTags);
        options.speed = 0.01;
        options.dir = env.SimDir();
        QString message;
        if (!sim.Start(options, &message)) error = message.toStdString();
    }
    std::unique_ptr<CMainDlg> MakeWindow() {
        MainDlgOptions options;
        options.dataPath = dataPath.toStdString();
        options.devices = std::make_unique<CSystemHidSource>(env.SimDir().toStdString(), false);
        options.sound = std::make_unique<test::CCountingSound>();
        options.watchDevices = false;
        test::UseTestSeams(options);
        return std::make_unique<CMainDlg>(std::move(options));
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
        state.counters["VmRSS_MB"] = StatusKb("VmRSS") / 1024.0;
        state.counters["VmHWM_MB"] = StatusKb("VmHWM") / 1024.0;
    }
}
// First, so that the high-water mark is this window's alone.
BENCHMARK(BM_ResidentMemoryWith255Tags)->Iterations(1)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_StartUpToFirstPaint)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
    return kestrova::RunQtBenchmarks(argc, argv);
}
