// Subject statistics of the raster preparation: linear in the pixels for every picture, a
// uniform one (all values in one place) as much as a photograph.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "bench/usage.h"
#include "internal/gcode/raster_prep.h"

namespace {

using quorvel::gcode::LumaGrid;

// A 300 mm square object at `dpi`: side = 300 / 25.4 x dpi cells.
int Side(int dpi) { return static_cast<int>(300 / 25.4 * dpi + 0.5); }

LumaGrid Uniform(int side) {
  return LumaGrid{side, side, std::vector<double>(static_cast<std::size_t>(side) * side, 0.42)};
}

LumaGrid Shaded(int side) {
  LumaGrid g{side, side, std::vector<double>(static_cast<std::size_t>(side) * side)};
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> noise(-0.02, 0.02);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      g.v[static_cast<std::size_t>(y) * side + x] = 0.2 + 0.6 * x / side + noise(rng);
    }
  }
  return g;
}

void Run(benchmark::State& state, const LumaGrid& grid) {
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto s = quorvel::gcode::computeSubjectStats(grid, 0.995);
    benchmark::DoNotOptimize(s);
  }
  usage.Report(state);
  state.counters["Mpixels"] = static_cast<double>(grid.v.size()) / 1e6;
  state.counters["ns_per_pixel"] = benchmark::Counter(
      static_cast<double>(grid.v.size()), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

void BM_SubjectStatsUniform(benchmark::State& state) {
  Run(state, Uniform(Side(static_cast<int>(state.range(0)))));
}
BENCHMARK(BM_SubjectStatsUniform)->Arg(254)->Arg(600)->Unit(benchmark::kMillisecond);

void BM_SubjectStatsShaded(benchmark::State& state) {
  Run(state, Shaded(Side(static_cast<int>(state.range(0)))));
}
BENCHMARK(BM_SubjectStatsShaded)->Arg(254)->Arg(600)->Unit(benchmark::kMillisecond);

}  // namespace
