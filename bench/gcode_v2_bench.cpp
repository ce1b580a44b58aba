// Throughput of the G-code engine's text stages on raster-sized jobs: emission of a segment
// list, modal rewriting of raster text and parsing it back into segments.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/usage.h"
#include "internal/gcode/v2/emit.h"
#include "internal/gcode/v2/modal.h"
#include "internal/gcode/v2/parse.h"

namespace {

using namespace quorvel::gcode::v2;

// Scan lines of alternating burns and gaps, like a grey-level raster.
std::vector<Segment> RasterSegments(int count) {
  std::vector<Segment> segs;
  segs.reserve(static_cast<std::size_t>(count));
  double x = 0;
  double y = 0;
  for (int i = 0; i < count; ++i) {
    Segment s;
    s.Kind = (i % 3 == 2) ? "travel" : "engrave";
    s.StartX = x;
    s.StartY = y;
    x += 0.1;
    if (x > 300) {
      x = 0;
      y += 0.1;
    }
    s.EndX = x;
    s.EndY = y;
    s.Laser = LaserState{s.Kind == "engrave", static_cast<double>((i * 37) % 10000), 0};
    segs.push_back(s);
  }
  return segs;
}

std::string RasterText(int lines) {
  std::string text = "G21\nG90\n";
  double x = 0;
  for (int i = 0; i < lines; ++i) {
    x += 0.1;
    text += "G1 X" + std::to_string(x) + " Y10 S" + std::to_string((i * 37) % 10000) + "\n";
  }
  text += "M5\n";
  return text;
}

void BM_EmitSegments(benchmark::State& state) {
  const auto segs = RasterSegments(static_cast<int>(state.range(0)));
  const DialectPolicy policy = policyForDialect(state.range(1) ? "marlin" : "grbl");
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto text = emitSegmentsProgram(segs, {}, policy);
    benchmark::DoNotOptimize(text);
  }
  usage.Report(state);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EmitSegments)->Args({1'000'000, 0})->Args({1'000'000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ModalizeRaster(benchmark::State& state) {
  const std::string text = RasterText(static_cast<int>(state.range(0)));
  const DialectPolicy policy = policyForDialect("smoothie");
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto out = modalizeProgram(text, policy);
    benchmark::DoNotOptimize(out);
  }
  usage.Report(state);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ModalizeRaster)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseRaster(benchmark::State& state) {
  const std::string text = RasterText(static_cast<int>(state.range(0)));
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto segs = parseProgramSegments(text);
    benchmark::DoNotOptimize(segs);
  }
  usage.Report(state);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseRaster)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
