// The vector road's cutting order on 12 600 closed shapes, in rows and shuffled: the whole
// generation timed, and the laser-off travel of its order against the drawing's own order and a
// plain nearest-start order that keeps no rule (counters in metres; `vs_nearest` is the goal's
// ratio).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "bench/usage.h"
#include "bench/vector_fixtures.h"
#include "internal/vector/v2/analyze.h"
#include "internal/vector/v2/bridge.h"
#include "internal/vector/v2/fill.h"
#include "internal/vector/v2/fill_outline.h"
#include "internal/vector/v2/order.h"
#include "internal/vector/v2/service.h"
#include "internal/vector/v2/stroke.h"

namespace {

using namespace quorvel::vector::v2;

// Laser-off metres of the operations flattened as the program is, from the origin.
double TravelMetres(const std::vector<Operation>& ops, const GeneralLaserSettings& general) {
  auto segments = FlattenOperationSegments(ops, general);
  if (!segments) return NAN;
  double d = std::hypot(segments->front().StartX, segments->front().StartY);
  for (const auto& s : *segments) {
    if (!s.Laser.LaserOn) d += std::hypot(s.EndX - s.StartX, s.EndY - s.StartY);
  }
  return d / 1000;
}

struct Built {
  std::vector<Operation> operations;
  std::vector<std::uint32_t> leaders;
};

// The mode's operations in the drawing's order, before any ordering.
Built DrawingOrder(const GenerateRequest& r, const GeneralLaserSettings& general) {
  if (r.mode == kModeLineStroke) {
    return {buildLineStrokeOperations(r.document, general, resolveLineStrokeSettings(r.lineStroke).settings).operations,
            {}};
  }
  if (r.mode == kModeFill) return {buildFillOperations(resolveFillSettings(r.fill).settings, r, general)->operations, {}};
  const ResolvedFillOutlineSettings s = resolveFillOutlineSettings(r.fillOutline);
  FillOutlineOperations ops = *buildFillOutlineOperations(r.document, general, s.fill, s.outline);
  return {std::move(ops.operations), std::move(ops.leaders)};
}

void BM_VectorOrder(benchmark::State& state, const std::string& mode, bool shuffled) {
  const auto doc = analyzeSVG(quorvel::bench::ShapesSvg(shuffled));
  if (!doc) {
    state.SkipWithError(doc.error().message().c_str());
    return;
  }
  GenerateRequest req;
  req.document = *doc;
  req.mode = mode;
  req.general.previewQuality = "low";
  FillSettings fill;
  fill.fillSpacingMm = 0.2;
  req.fill = fill;
  req.fillOutline = FillOutlineSettings{fill, OutlineSettings{}};
  const GeneralLaserSettings general = normalizeGeneralSettings(req.general);
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto r = Service().Generate(GenerateRequest(req));
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->gcode->combined.data());
  }
  usage.Report(state);
  Built drawing = DrawingOrder(req, general);
  std::vector<Operation> ruled = drawing.operations, plain = drawing.operations;
  orderOperations(ruled, OrderRules{drawing.leaders});
  orderOperations(plain, OrderRules{{}, false});
  const double ruledM = TravelMetres(ruled, general), plainM = TravelMetres(plain, general);
  state.counters["travel_m"] = ruledM;
  state.counters["nearest_m"] = plainM;
  state.counters["drawing_order_m"] = TravelMetres(drawing.operations, general);
  state.counters["vs_nearest"] = ruledM / plainM;
  state.counters["operations"] = static_cast<double>(ruled.size());
}

}  // namespace

BENCHMARK_CAPTURE(BM_VectorOrder, line_stroke_rows, std::string("line-stroke"), false)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_VectorOrder, line_stroke_shuffled, std::string("line-stroke"), true)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_VectorOrder, fill_rows, std::string("fill"), false)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_VectorOrder, fill_shuffled, std::string("fill"), true)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_VectorOrder, fill_outline_rows, std::string("fill-outline"), false)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_VectorOrder, fill_outline_shuffled, std::string("fill-outline"), true)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
