// The vector road's line-stroke mode with a kerf on a traced photo: one path of 5 000
// staircase subpaths (blobs with holes, as a bitmap tracer writes them), generated whole
// (offsets, hole classification, emission and preview).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>

#include <fmt/format.h>

#include "internal/vector/v2/analyze.h"
#include "internal/vector/v2/service.h"
#include "internal/vector/v2/stroke.h"

namespace {

using namespace quorvel::vector::v2;

// A closed staircase ring around (cx, cy): radius wobbling with the angle, snapped to a
// 0.1 mm pixel grid, clockwise when `hole`.
void AppendBlob(std::string& d, double cx, double cy, double radius, int seed, bool hole) {
  const int n = 48;
  double px = 0, py = 0;
  bool first = true;
  for (int k = 0; k <= n; ++k) {
    const int i = hole ? n - k : k;
    const double a = 2 * std::numbers::pi * (i % n) / n;
    const double r = radius * (1 + 0.18 * std::sin(3 * a + seed) + 0.07 * std::cos(7 * a + 2 * seed));
    const double x = std::round((cx + r * std::cos(a)) * 10) / 10;
    const double y = std::round((cy + r * std::sin(a)) * 10) / 10;
    if (first) {
      d += fmt::format("M{:.1f} {:.1f}", x, y);
      first = false;
    } else {
      // Pixel edges: across, then up or down.
      if (x != px) d += fmt::format(" H{:.1f}", x);
      if (y != py) d += fmt::format(" V{:.1f}", y);
    }
    px = x;
    py = y;
  }
  d += " Z";
}

std::string TracedPhotoSvg() {
  std::string d;
  int seed = 0;
  for (int row = 0; row < 50; ++row) {
    for (int col = 0; col < 50; ++col, ++seed) {
      const double cx = 3 + col * 6, cy = 3 + row * 6;
      AppendBlob(d, cx, cy, 2.4, seed, false);
      AppendBlob(d, cx, cy, 1.0, seed + 1, true);
    }
  }
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"300\" viewBox=\"0 0 300 300\"><path d=\"" +
         d + "\"/></svg>";
}

void BM_LineStrokeKerfTracedPhoto5000Subpaths(benchmark::State& state) {
  const quorvel::platform::Result<Document> doc = analyzeSVG(TracedPhotoSvg());
  if (!doc) {
    state.SkipWithError(doc.error().message().c_str());
    return;
  }
  GenerateRequest req;
  req.document = *doc;
  req.mode = "line-stroke";
  req.general.previewQuality = "low";
  req.lineStroke = LineStrokeSettings{0.05, 0.01, 0.15, "", "", false};
  std::size_t operations = 0, warnings = 0;
  for (auto _ : state) {
    const quorvel::platform::Result<GenerateResult> r = Service().Generate(req);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    operations = r->operations.size();
    warnings = r->warnings.size();
    benchmark::DoNotOptimize(r->gcode->combined.data());
  }
  state.counters["operations"] = static_cast<double>(operations);
  state.counters["warnings"] = static_cast<double>(warnings);
}
BENCHMARK(BM_LineStrokeKerfTracedPhoto5000Subpaths)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

namespace {

// The toolpaths alone (subpaths, hole classification, kerf offsets), without emission and preview.
void BM_LineStrokeKerfToolpathsOnly(benchmark::State& state) {
  const quorvel::platform::Result<Document> doc = analyzeSVG(TracedPhotoSvg());
  if (!doc) {
    state.SkipWithError(doc.error().message().c_str());
    return;
  }
  LineStrokeSettings settings{0.05, 0.01, 0.15, "", "", false};
  const GeneralLaserSettings general = normalizeGeneralSettings(GeneralLaserSettings{});
  for (auto _ : state) {
    StrokeOperations ops = buildLineStrokeOperations(*doc, general, settings);
    benchmark::DoNotOptimize(ops.operations.data());
  }
}
BENCHMARK(BM_LineStrokeKerfToolpathsOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
