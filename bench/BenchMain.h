#pragma once

#include <benchmark/benchmark.h>

namespace kestrova {

// The rest of a benchmark main that first makes what its benchmarks need: the benchmarks named
// on the command line.
inline int RunBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kestrova
