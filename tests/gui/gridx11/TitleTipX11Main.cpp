// Runs on a real X server (DISPLAY, platform xcb): rests the pointer on a cut cell of the list
// and watches the title tip. Exit code 0 when the tip came up and stayed, 1 otherwise; the
// reason goes to standard error.
#include <QApplication>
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

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QTest::qWait(10);
    }
    return true;
}

int Fail(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    return 1;
}

}  // namespace

struct Spy : QObject {
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Leave || e->type() == QEvent::Enter || e->type() == QEvent::Show ||
            e->type() == QEvent::Hide)
            std::fprintf(stderr, "%s %d\n", o->metaObject()->className(), int(e->type()));
        return false;
    }
};
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* grid = new CTagGrid(&window);
    layout->addWidget(grid);
    const uint64_t now = Clock().FileTimeNow();
    for (int id = 0; id < 3; ++id) {
        CTagInfo tag;
        tag.ID = id;
        tag.Name = id == 1 ? "a name far too long to fit into the narrow name column" : "short";
        tag.Alive = true;
        tag.tagType = 2;
        tag.lastComm = now;
        grid->Table().Append(tag);
    }
    window.resize(700, 300);
    window.move(100, 100);
    if (!grid->Initialise()) return Fail("no artwork");
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return Fail("window not exposed");
    grid->Header().resizeSection(0, 160);
    QTest::qWait(100);

    auto* tip = grid->findChild<QLabel*>();
    if (!tip) return Fail("no title tip label");
    if (argc > 1 && QByteArray(argv[1]) == "--opaque-tip")
        tip->setWindowFlag(Qt::WindowTransparentForInput, false);
    Spy spy;
    tip->installEventFilter(&spy);
    grid->viewport()->installEventFilter(&spy);
    const std::optional<QRect> cell = grid->GetCellRect(1, 0);
    if (!cell) return Fail("cut cell not on screen");
    // Over the text, where the tip covers the pointer.
    const QPoint inCell(cell->center());
    QCursor::setPos(grid->mapToGlobal(QPoint(cell->left() + 40, cell->top() - 30)));
    QTest::qWait(50);
    // In small steps, as a hand moves it.
    for (int step = 10; step >= 0; --step) {
        QCursor::setPos(grid->mapToGlobal(inCell - QPoint(0, step * 3)));
        QTest::qWait(15);
    }
    if (!WaitUntil([&] { return tip->isVisible(); }, 5000)) return Fail("title tip never shown");
    std::fprintf(stderr, "tip %d,%d %dx%d cursor %d,%d flags %x\n", tip->x(), tip->y(),
                 tip->width(), tip->height(), QCursor::pos().x(), QCursor::pos().y(),
                 unsigned(tip->windowHandle()->flags()));
    // The pointer rests: the tip must stay.
    QElapsedTimer resting;
    resting.start();
    while (resting.elapsed() < 1500) {
        QTest::qWait(20);
        if (!tip->isVisible()) return Fail("title tip vanished while the pointer rested");
    }
    // Moving on to a cell that fits hides it.
    const std::optional<QRect> other = grid->GetCellRect(0, 0);
    QCursor::setPos(grid->mapToGlobal(QPoint(other->left() + 40, other->center().y())));
    if (!WaitUntil([&] { return !tip->isVisible(); }, 5000))
        return Fail("title tip stayed over a cell that fits");
    std::fprintf(stderr, "ok\n");
    return 0;
}
