// Hatch fill of a 300 x 300 mm compound path (outer square, a grid of square holes with round
// islands in them) at 0.1 mm spacing, and how soon a 70 KB comb past the span bound is refused.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/usage.h"
#include "internal/gcode/v2/hatch.h"

namespace {

std::string CompoundPath() {
  std::string d = "M0 0H300V300H0Z";
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      const int ox = 5 + x * 30, oy = 5 + y * 30;
      d += " M" + std::to_string(ox) + " " + std::to_string(oy) + "h20v20h-20z";
      d += " M" + std::to_string(ox + 10) + " " + std::to_string(oy + 4) +
           "a6 6 0 1 1 -0.01 0z";
    }
  }
  return "<svg viewBox='0 0 300 300'><path fill-rule='evenodd' d='" + d + "'/></svg>";
}

void BM_HatchFill300mm(benchmark::State& state) {
  const std::string svg = CompoundPath();
  const quorvel::gcode::v2::IntSettingsMap ints{{"vectorFillPitchMicrons", 100}};
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto job = quorvel::gcode::v2::buildTrueVectorFillJobWithStringSettings(svg, ints, {}, 300,
                                                                           300, 0, 0);
    benchmark::DoNotOptimize(job);
  }
  usage.Report(state);
}
BENCHMARK(BM_HatchFill300mm)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 70 KB comb of 2 300 teeth in one path: within the row bound, millions of spans.
std::string Comb70KB() {
  const int teeth = 2300;
  const double pitch = 300.0 / teeth;
  std::string d = "M0 0H300V10";
  for (int i = teeth - 1; i >= 0; --i) {
    d += "H" + std::to_string(i * pitch + pitch / 2) + "V300H" + std::to_string(i * pitch) +
         "V10";
  }
  return "<svg viewBox='0 0 300 300'><path d='" + d + "H0Z'/></svg>";
}

// Argument: the object's size in mm. Reports the time to refuse it.
void BM_HatchCombRefused(benchmark::State& state) {
  const std::string svg = Comb70KB();
  const double mm = static_cast<double>(state.range(0));
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto job = quorvel::gcode::v2::buildTrueVectorFillJobWithStringSettings(svg, {}, {}, mm, mm,
                                                                           0, 0);
    if (job.ok()) {
      state.SkipWithError("the comb was not refused");
      return;
    }
    benchmark::DoNotOptimize(job);
  }
  usage.Report(state);
  state.counters["svgKB"] = static_cast<double>(svg.size()) / 1e3;
}
BENCHMARK(BM_HatchCombRefused)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
