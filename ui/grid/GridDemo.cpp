// Renders the tag list with a few sample tags to a PNG: kestrova-grid-demo out.png [w h]
// or the artwork at every size: kestrova-grid-demo --icons out.png
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <cstdio>

#include "platform/Clock.h"
#include "ui/grid/TagGrid.h"
#include "ui/grid/TagGridIcons.h"

using namespace kestrova;

namespace {

// Builds a record that counts as alive and was last heard from `secondsAgo` seconds before now, so
// the age column has something to show.
CTagInfo Sample(int id, const char* name, const char* comment, int type, int battery, int signal,
                uint32_t secondsAgo) {
    CTagInfo tag;
    tag.ID = id;
    tag.Name = name;
    tag.Comment = comment;
    tag.tagType = type;
    tag.batADCout = battery;
    tag.arssiADCout = signal;
    tag.Alive = true;
    // The seconds are widened to 64 bits before the multiplication, because a tick count for many
    // days does not fit in 32 bits.
    tag.lastComm = Clock().FileTimeNow() - uint64_t{secondsAgo} * kFileTimeTicksPerSecond;
    return tag;
}

// Every image at 16, 24 and 32 pixels, magnified three times without smoothing.
int WriteIconSheet(const QString& out) {
    CTagGridIcons icons;
    const int sizes[] = {16, 24, 32};
    const int cell = 40;
    QImage sheet(cell * 16, cell * 3, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < 16; ++i) {
            // Columns 0 to 13 come from the icon strip. Columns 14 and 15 are SortArrow(0) and
            // SortArrow(1), which take no size and so look the same in each line.
            const QPixmap pixmap = i < 14 ? icons.Image(i, sizes[s]) : icons.SortArrow(i - 14);
            // Centres the image in its cell: a 16-pixel icon in a 40-pixel cell starts 12 pixels
            // in.
            painter.drawPixmap(i * cell + (cell - pixmap.width()) / 2,
                               s * cell + (cell - pixmap.height()) / 2, pixmap);
        }
    }
    painter.end();
    return sheet.scaled(sheet.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(out)
               ? 0
               : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to happen before QApplication is constructed, which is when Qt picks its platform
    // plugin. A value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 2 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--icons")) {
        return WriteIconSheet(QString::fromLocal8Bit(argv[2]));
    }
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("grid.png");
    // Width and height count only as a pair: with just one of them given, both defaults apply.
    const int width = argc > 3 ? atoi(argv[2]) : 900;
    const int height = argc > 3 ? atoi(argv[3]) : 240;

    CTagGrid grid;
    CTagTable& table = grid.Table();
    table.Append(Sample(0, "Car keys", "Blue key ring", kTagTypeBeeper, 175, 200, 12));
    CTagInfo wallet = Sample(1, "Wallet", "Brown leather", kTagTypeBeeper, 215, 150, 4000);
    wallet.Beeping = true;
    table.Append(wallet);
    CTagInfo door = Sample(2, "Garage door", "Door mode", kTagTypeMotionArmed, 180, 230, 70);
    door.motion.hmc_doormode = true;
    table.Append(door);
    CTagInfo shed =
        Sample(3, "Shed", "Motion sensor by the window", kTagTypeMotionArmed, 190, 120, 30);
    shed.fired = true;
    table.Append(shed);
    table.Append(Sample(4, "Bike", "", kTagTypeMotionDisarmed, 160, 90, 200000));
    CTagInfo lost = Sample(5, "Umbrella", "Not heard for a while", kTagTypeBeeper, 200, 0, 900000);
    lost.Alive = false;
    table.Append(lost);
    CTagInfo moving = Sample(6, "Backpack", "Old configuration", kTagTypeBeeper, 170, 170, 5);
    moving.Migrating = true;
    table.Append(moving);
    table.MarkPending(0);

    // The size and the rows must be in place before Initialise, which picks the icons from the
    // height per row. At the default 240 pixels, 238 inside the frame over 7 rows plus the header
    // gives 29, so 24-pixel icons.
    grid.resize(width, height);
    grid.Initialise();
    grid.SortByColumn(kColName);  // the sample ids are in order already; shows the arrow
    // Comes after the sort, which clears the selection.
    grid.SelectOnly(1);
    grid.show();
    grid.setFocus();
    // Lets the queued show, resize and paint events run before the picture is taken.
    QApplication::processEvents();

    const QPixmap shot = grid.grab();
    if (!shot.save(out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    std::printf("%s: %dx%d, %d-pixel icons\n", qPrintable(out), shot.width(), shot.height(),
                grid.IconSize());
    return 0;
}
