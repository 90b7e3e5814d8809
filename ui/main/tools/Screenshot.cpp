// Renders the main window on the simulated demo stick to a PNG, for the README and for looking at
// the window without a display. Usage: kestrova-screenshot DATA_FILE OUT.png [seconds]
// KESTROVA_SIM_DIR must name a folder with a running kestrova-sim.

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "ui/main/MainDlg.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATA_FILE OUT.png [seconds]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    kestrova::MainDlgOptions options;
    options.dataPath = argv[1];
    options.watchDevices = false;
    options.checkVersionAtStart = false;
    kestrova::CMainDlg window(std::move(options));
    window.show();
    // Give the stick time to open and the tags time to answer an update.
    QTimer::singleShot(1500, &window, [&window] { window.Engine().UpdateAllTags(); });
    int seconds = argc > 3 ? std::atoi(argv[3]) : 4;
    QTimer::singleShot(seconds * 1000, &window, [&window, out = QString(argv[2])] {
        bool saved = window.grab().save(out);
        std::fprintf(stderr, saved ? "wrote %s\n" : "could not write %s\n", qPrintable(out));
        window.done(saved ? 0 : 1);
    });
    return window.exec();
}
