// Preview of a 5-million-line raster program (grbl form, 2500 rows of 2000 burns with varying
// power and a travel back to each row's start): reading it back and drawing the PNG.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "bench/usage.h"
#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/preview.h"
#include "internal/gcode/v2/preview_moves.h"

namespace {

namespace v2 = quorvel::gcode::v2;

const std::string& RasterProgram() {
  static const std::string text = [] {
    constexpr int kRows = 2500, kBurns = 1999;  // one travel + 1999 burns = 2000 lines a row
    std::string out = "G21\nG90\nM5\nM4\n";
    out.reserve(static_cast<std::size_t>(kRows) * (kBurns + 1) * 28);
    for (int r = 0; r < kRows; ++r) {
      const double y = r * 0.1;
      out += "G1 F12000 X0 Y";
      v2::appendCoord(out, y);
      out += " S0\n";
      for (int b = 1; b <= kBurns; ++b) {
        out += "G1 F6000 X";
        v2::appendCoord(out, b * 0.15);
        out += " Y";
        v2::appendCoord(out, y);
        out += " S";
        out += std::to_string((r * 7 + b * 13) % 10001);
        out += '\n';
      }
    }
    return out;
  }();
  return text;
}

void BM_PreviewRead5MLines(benchmark::State& state) {
  const std::string& text = RasterProgram();
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto moves = v2::preview_detail::ParsePreviewMoves(text);
    benchmark::DoNotOptimize(moves);
  }
  usage.Report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PreviewRead5MLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole call the job generation makes: read, bounds, PNG, bounded SVG.
void BM_PreviewPNG5MLines(benchmark::State& state, const char* quality) {
  const std::string& text = RasterProgram();
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto result = v2::GenerateGCodeVisualisationWithPNGForDialect(text, quality, "grbl", 0);
    if (!result.ok()) state.SkipWithError(result.error().message().c_str());
    benchmark::DoNotOptimize(result);
  }
  usage.Report(state);
}
BENCHMARK_CAPTURE(BM_PreviewPNG5MLines, low, "low")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PreviewPNG5MLines, medium, "medium")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PreviewPNG5MLines, ultra, "ultra")->Unit(benchmark::kMillisecond)->UseRealTime();

// The picture alone (drawing and encoding) from moves read once, at the medium side.
void BM_PreviewDraw5MLines(benchmark::State& state) {
  namespace detail = v2::preview_detail;
  static const detail::Moves moves = detail::ParsePreviewMoves(RasterProgram()).value();
  const v2::PreviewBounds b = detail::MovesBounds(moves);
  v2::PreviewRaster raster;
  raster.Width = raster.Height = v2::previewPictureSide("medium");
  raster.MinX = b.MinX;
  raster.MinY = b.MinY;
  raster.BoundsH = b.MaxY - b.MinY;
  raster.Scale = std::min(raster.Width / (b.MaxX - b.MinX), raster.Height / raster.BoundsH);
  raster.MarginX = (raster.Width - (b.MaxX - b.MinX) * raster.Scale) / 2;
  raster.MarginY = (raster.Height - raster.BoundsH * raster.Scale) / 2;
  const double maxPower = detail::MovesMaxPower(moves);
  std::size_t bytes = 0;
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto png = detail::MovesPNG(moves, raster, maxPower);
    if (!png.ok()) state.SkipWithError(png.error().message().c_str());
    bytes = png.ok() ? png->size() : 0;
  }
  usage.Report(state);
  state.counters["url_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_PreviewDraw5MLines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
