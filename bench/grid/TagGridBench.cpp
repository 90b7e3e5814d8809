// One full repaint of the tag list with 255 rows, all on screen, on the offscreen platform.
// Goal: under 8 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include "bench/QtBenchMain.h"
#include "platform/Clock.h"
#include "ui/grid/TagGrid.h"

namespace kestrova {
namespace {

// The flags' divisors share no factor, so the states mix from row to row: id 0 is fired, beeping
// and not alive, id 5 beeps but is alive.
void FillTable(CTagTable& table) {
    const uint64_t now = Clock().FileTimeNow();
    for (int id = 0; id < static_cast<int>(kMaxTags); ++id) {
        CTagInfo tag;
        tag.ID = id;
        tag.Name = "Tag number " + std::to_string(id);
        tag.Comment = id % 3 ? "A comment that is long enough to be cut short" : "";
        tag.tagType = id % 4 == 0 ? kTagTypeMotionArmed : kTagTypeBeeper;
        tag.Alive = id % 17 != 0;
        tag.Beeping = id % 5 == 0;
        tag.fired = id % 11 == 0;
        tag.batADCout = 150 + id % 80;
        tag.arssiADCout = 40 + id % 200;
        // Spreads the ages: id 1 was last heard 997 s ago, id 254 253238 s ago, almost three days.
        tag.lastComm = now - uint64_t(id) * 997 * kFileTimeTicksPerSecond;
        table.Append(tag);
    }
    for (size_t i = 0; i < table.size(); i += 7) table.MarkPending(i);
}

class GridFixture {
public:
    GridFixture() {
        FillTable(grid.Table());
        // 5166 pixels high, of which 255 rows at 20 pixels take 5100; BM_RepaintAllRows checks
        // that they fit.
        grid.resize(800, 26 + 255 * 20 + 40);
        grid.Initialise();
        grid.SelectOnly(3);
        grid.show();
        // Handles the events show() queued, so that they do not fall into the timed loops.
        QApplication::processEvents();
    }
    CTagGrid grid;
};

void BM_RepaintAllRows(benchmark::State& state) {
    GridFixture f;
    if (f.grid.RowsThatFit() < static_cast<int>(kMaxTags)) {
        state.SkipWithError("not every row is on screen");
        return;
    }
    // repaint() paints before it returns; update() would only queue a paint, and the loop would
    // not time it.
    for (auto _ : state) f.grid.viewport()->repaint();
    state.counters["rows"] = static_cast<double>(f.grid.Table().size());
    state.counters["icon"] = f.grid.IconSize();
}
BENCHMARK(BM_RepaintAllRows)->Unit(benchmark::kMillisecond);

void BM_RenderAllRowsToImage(benchmark::State& state) {
    GridFixture f;
    // Made once, outside the loop, so its allocation is not timed.
    QImage image(f.grid.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        f.grid.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_RenderAllRowsToImage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova

// Widgets need a QApplication, which RunQtBenchmarks makes first; hence each benchmark builds its
// own fixture instead of sharing a global one.
int main(int argc, char** argv) {
    return kestrova::RunQtBenchmarks(argc, argv);
}
