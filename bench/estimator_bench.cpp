// Estimating a raster job of five million lines: the segments and the program text that the
// raster engine hands over (target: well under one second per estimate).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "bench/usage.h"
#include "internal/estimator/v2/estimator.h"

namespace {

using quorvel::estimator::v2::EstimateProgram;
using quorvel::gcode::v2::Program;
using quorvel::gcode::v2::Segment;

constexpr int kLines = 5'000'000;

// Rows of 40 mm at 0.1 mm pitch, burned alternately left and right, with a 0.1 mm step
// between rows, as segments and as G-code text of the same length.
const Program& RasterProgram() {
  static const Program program = [] {
    Program p;
    p.Segments.reserve(kLines);
    p.CombinedGCode.reserve(static_cast<std::size_t>(kLines) * 24);
    double y = 0;
    for (int i = 0; i < kLines; ++i) {
      Segment s;
      const bool row = i % 2 == 0;
      const int rowIndex = i / 2;
      const double x0 = rowIndex % 2 == 0 ? 0 : 40;
      s.Kind = row ? "engrave" : "travel";
      s.Role = row ? "hatch" : "";
      s.StartX = row ? x0 : 40 - x0;
      s.StartY = y;
      s.EndX = 40 - x0;
      s.EndY = row ? y : y + 0.1;
      s.Laser.LaserOn = row;
      s.Laser.PowerS = row ? 6500 : 0;
      s.Laser.FeedRate = row ? 3000 : 12000;
      if (!row) y += 0.1;
      fmt::format_to(std::back_inserter(p.CombinedGCode), "G1 X{:.3f} Y{:.3f} S{}\n", s.EndX,
                     s.EndY, row ? 650 : 0);
      p.Segments.push_back(std::move(s));
    }
    p.CombinedGCode += "G4 P0.5\n";
    return p;
  }();
  return program;
}

void BM_EstimateFiveMillionLines(benchmark::State& state) {
  const Program& program = RasterProgram();
  quorvel::machineprofiles::MachineProfile profile;
  profile.id = "bench";
  profile.controller.maxFeedRateMMMin = 20000;
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto result = EstimateProgram(&profile, program);
    benchmark::DoNotOptimize(result);
  }
  usage.Report(state);
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_EstimateFiveMillionLines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

void BM_DwellScanFiveMillionLines(benchmark::State& state) {
  const Program& program = RasterProgram();
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorvel::estimator::v2::SumDwellSeconds(program.CombinedGCode));
  }
  usage.Report(state);
}
BENCHMARK(BM_DwellScanFiveMillionLines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
