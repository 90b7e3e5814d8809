#pragma once

#include <QApplication>

#include "bench/BenchMain.h"

namespace kestrova {

// The whole main of a benchmark that draws widgets: a QApplication on the offscreen platform
// (unless one is chosen), then the benchmarks named on the command line.
inline int RunQtBenchmarks(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RunBenchmarks(argc, argv);
}

}  // namespace kestrova
