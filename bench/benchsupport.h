// benchsupport.h - what the side-by-side benchmarks share: the per-row
// timing they print their ratios from, and a main that reports a failed
// set-up instead of ending in an uncaught exception.
#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <string>

namespace benchsupport {

// Microseconds per call of each timed row, by row name.
inline std::map<std::string, double>& rows() {
    static auto* us = new std::map<std::string, double>();
    return *us;
}

// Times once() over the benchmark's iterations and records the mean per
// call under row.
template <class F>
void measure(benchmark::State& state, const char* row, F&& once) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(once());
    rows()[row] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                  double(state.iterations());
}

// Runs setUp, then the benchmarks; 1 with the message when either throws.
template <class F>
int run(int& argc, char** argv, F&& setUp) {
    benchmark::Initialize(&argc, argv);
    try {
        setUp();
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchsupport

#endif
