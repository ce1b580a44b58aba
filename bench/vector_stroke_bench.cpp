// The vector road's line-stroke mode with a kerf on a traced photo: one path of 5 000
// staircase subpaths (blobs with holes, as a bitmap tracer writes them), generated whole
// (offsets, hole classification, emission and preview).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "bench/usage.h"
#include "bench/vector_fixtures.h"
#include "internal/app/app.h"
#include "internal/platform/bridge.h"
#include "internal/platform/files.h"
#include "internal/platform/json.h"
#include "internal/platform/scripted_host.h"
#include "internal/vector/v2/document_json.h"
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
  const quorvel::bench::UsageCounters usage;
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
  usage.Report(state);
  state.counters["operations"] = static_cast<double>(operations);
  state.counters["warnings"] = static_cast<double>(warnings);
}
BENCHMARK(BM_LineStrokeKerfTracedPhoto5000Subpaths)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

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
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    StrokeOperations ops = buildLineStrokeOperations(*doc, general, settings);
    benchmark::DoNotOptimize(ops.operations.data());
  }
  usage.Report(state);
}
BENCHMARK(BM_LineStrokeKerfToolpathsOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

namespace {

using quorvel::platform::Json;

// The page's call message of "GenerateVectorV2" on the traced photo, as the page's runtime writes
// it (the kind first); empty when the fixture cannot be analysed.
std::string GenerateCallMessageTracedPhoto() {
  // Moved off the origin: the kerf's outward offsets of the edge blobs must stay on the bed.
  std::string svg = TracedPhotoSvg();
  svg.replace(svg.find("<path "), 6, "<path transform=\"translate(1 1)\" ");
  const quorvel::platform::Result<Document> doc = analyzeSVG(svg);
  if (!doc) return "";
  // The page sends back the document it was given.
  const Json request = {
      {"document", quorvel::platform::ParseJson(*quorvel::platform::DumpJson(ToReplyJson(*doc))).value()},
      {"mode", "line-stroke"},
      {"general",
       {{"powerPercent", 100}, {"feedRateMmMin", 5000}, {"travelFeedRateMmMin", 12000}, {"passes", 1},
        {"airAssist", false}, {"useDynamicPower", false}, {"minPowerPercent", 100}, {"maxPowerPercent", 100},
        {"controllerMaxS", 10000}, {"previewQuality", "low"}}},
      {"lineStroke",
       {{"curveToleranceMm", 0.05}, {"minimumSegmentLengthMm", 0.01}, {"kerfWidthMm", 0.15},
        {"startPointStrategy", ""}, {"pathSortingMode", ""}, {"joinNearbySegments", false}}},
      {"controllerDialect", "grbl"},
  };
  return *quorvel::platform::DumpJson(
      Json{{"kind", "call"}, {"name", "GenerateVectorV2"}, {"args", Json::array({request})}});
}

// The bound operation as the window runs it: the page's call message in (the request with its
// analysed document), the app's "GenerateVectorV2" (decoding, generation, estimate, the kept
// program) and the reply text the window hands back to the page.
void BM_GenerateVectorV2CallTracedPhoto(benchmark::State& state) {
  const std::string home = *quorvel::platform::MakePrivateTempDir("qv-vector-stroke-bench-*");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  const std::string message = GenerateCallMessageTracedPhoto();
  if (message.empty()) {
    state.SkipWithError("the traced photo cannot be analysed");
    return;
  }
  quorvel::platform::ScriptedHost host;
  static const quorvel::platform::EmbeddedFileSet kNoAssets(nullptr, 0);
  quorvel::app::App app(host, kNoAssets);
  std::size_t replyBytes = 0;
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    quorvel::platform::Result<quorvel::platform::CallRequest> call = quorvel::platform::ParseCallRequest(message);
    if (!call) {
      state.SkipWithError(call.error().message().c_str());
      break;
    }
    quorvel::platform::Result<Json> r = app.operations().Call(call->name, call->args);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      break;
    }
    const quorvel::platform::ReplyText text(std::move(*r));
    replyBytes = std::strlen(text.c_str());
    benchmark::DoNotOptimize(text.c_str());
  }
  usage.Report(state);
  state.counters["request_MB"] = static_cast<double>(message.size()) / 1e6;
  state.counters["reply_MB"] = static_cast<double>(replyBytes) / 1e6;
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_GenerateVectorV2CallTracedPhoto)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// What the window's thread does with that message before the call's own thread takes it: read
// its kind and make the call's task (the message is read on the call's thread).
void BM_GenerateVectorV2CallWindowThread(benchmark::State& state) {
  const auto message = std::make_shared<const std::string>(GenerateCallMessageTracedPhoto());
  if (message->empty()) {
    state.SkipWithError("the traced photo cannot be analysed");
    return;
  }
  const quorvel::platform::OperationTable none;
  for (auto _ : state) {
    const std::string kind = quorvel::platform::PeekMessageKind(*message);
    std::function<void()> task = quorvel::platform::CallTask(&none, *message, message, [](bool, auto) {});
    benchmark::DoNotOptimize(kind.data());
    benchmark::DoNotOptimize(task);
  }
  state.counters["request_MB"] = static_cast<double>(message->size()) / 1e6;
}
BENCHMARK(BM_GenerateVectorV2CallWindowThread)->Unit(benchmark::kMicrosecond);

}  // namespace
