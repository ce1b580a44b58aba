// The vector road's line-stroke mode with a kerf on a traced photo: one path of 5 000
// staircase subpaths (blobs with holes, as a bitmap tracer writes them), generated whole
// (offsets, hole classification, emission and preview).
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "bench/vector_fixtures.h"
#include "internal/vector/v2/analyze.h"
#include "internal/vector/v2/service.h"
#include "internal/vector/v2/stroke.h"

namespace {

using namespace quorvel::vector::v2;
using quorvel::bench::TracedPhotoSvg;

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
    // The application generates from the request it parsed, which is its own to move from.
    state.PauseTiming();
    GenerateRequest own = req;
    state.ResumeTiming();
    const quorvel::platform::Result<GenerateResult> r = Service().Generate(std::move(own));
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
