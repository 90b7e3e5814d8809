#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

namespace kestrova {

// The whole main of a benchmark that draws widgets: a QApplication on the offscreen platform
// (unless one is chosen), then the benchmarks named on the command line.
inline int RunQtBenchmarks(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kestrova
