// Runs on a real X server (DISPLAY, platform xcb), moving the real pointer: rests it on a cut
// cell of the list and watches the title tip. Exits 0 when the tip behaved, 1 with the reason
// on standard error otherwise. With --opaque-tip the tip takes the pointer, as on servers that
// do not let it pass through.
#include <QApplication>
#include <QByteArray>
#include <QCursor>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>

#include "platform/Clock.h"
#include "ui/grid/TagGrid.h"

using namespace kestrova;

namespace {

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QTest::qWait(10);
    }
    return true;
}

// True when `holds` stays true for the whole time.
bool Stays(const std::function<bool()>& holds, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        if (!holds()) return false;
        QTest::qWait(20);
    }
    return holds();
}

// In small steps, as a hand moves it.
void MovePointer(QPoint from, QPoint to) {
    constexpr int kSteps = 8;
    for (int step = 1; step <= kSteps; ++step) {
        QCursor::setPos(from + (to - from) * step / kSteps);
        QTest::qWait(15);
    }
}

int Fail(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool opaqueTip = argc > 1 && QByteArray(argv[1]) == "--opaque-tip";
    const QString longName = "a name far too long to fit into the narrow name column";

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* grid = new CTagGrid(&window);
    layout->addWidget(grid);
    const uint64_t now = Clock().FileTimeNow();
    for (int id = 0; id < 3; ++id) {
        CTagInfo tag;
        tag.ID = id;
        tag.Name = id == 1 ? longName.toStdString() : "short";
        tag.Alive = true;
        tag.tagType = kTagTypeBeeper;
        tag.lastComm = now;
        grid->Table().Append(tag);
    }
    window.resize(700, 300);
    window.move(100, 100);
    if (!grid->Initialise()) return Fail("no artwork");
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return Fail("window not exposed");
    grid->Header().resizeSection(kColName, 160);

    auto* tip = grid->findChild<QLabel*>();
    if (!tip) return Fail("no title tip");
    if (opaqueTip) tip->setWindowFlag(Qt::WindowTransparentForInput, false);
    const std::optional<QRect> cut = grid->GetCellRect(1, kColName);
    const std::optional<QRect> fits = grid->GetCellRect(0, kColName);
    if (!cut || !fits) return Fail("rows not on screen");
    // Over the text, where the tip covers the pointer.
    const QPoint onCut = grid->mapToGlobal(cut->center());
    const QPoint onFits = grid->mapToGlobal(QPoint(fits->left() + 20, fits->center().y()));
    auto tipShown = [&] { return tip->isVisible() && tip->text() == longName; };

    const QPoint above = grid->mapToGlobal(QPoint(cut->center().x(), 5));
    QCursor::setPos(above);
    QTest::qWait(50);
    MovePointer(above, onCut);
    if (!WaitUntil(tipShown)) return Fail("the tip did not come up over the cut cell");
    if (!Stays(tipShown, 1500)) return Fail("the tip vanished while the pointer rested");

    MovePointer(onCut, onCut + QPoint(30, 2));
    if (!Stays(tipShown, 500)) return Fail("the tip vanished as the pointer moved over it");

    MovePointer(onCut + QPoint(30, 2), onFits);
    if (!WaitUntil([&] { return !tip->isVisible(); }))
        return Fail("the tip stayed over a cell whose text fits");

    MovePointer(onFits, onCut);
    if (!WaitUntil(tipShown)) return Fail("the tip did not come back");
    const QPoint outside = window.mapToGlobal(QPoint(-60, -60));
    MovePointer(onCut, outside);
    if (!WaitUntil([&] { return !tip->isVisible(); }))
        return Fail("the tip stayed after the pointer left the list");
    return 0;
}
