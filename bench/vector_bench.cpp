// The vector road: analysing a 10 MB SVG of 50 000 paths into its Document and the JSON the
// page receives (the reply size is reported against the input size).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <fmt/format.h>

#include "bench/usage.h"
#include "bench/vector_fixtures.h"
#include "internal/platform/bridge.h"
#include "internal/platform/json.h"
#include "internal/vector/v2/analyze.h"
#include "internal/vector/v2/document_json.h"
#include "internal/vector/v2/service.h"

namespace {

// The bound operations as the page sees them: analysis, the reply value and its text: the
// summary the page reads, or the whole document when asked for.
void BM_AnalyzeVectorV2_10MB(benchmark::State& state, bool wholeDocument) {
  const std::string svg = quorvel::bench::LargeSvg();
  std::size_t jsonBytes = 0;
  quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto doc = quorvel::vector::v2::analyzeSVG(svg);
    if (!doc.ok()) {
      state.SkipWithError(doc.error().message().c_str());
      return;
    }
    // As the window hands it to the page.
    const quorvel::platform::ReplyText text(wholeDocument ? quorvel::vector::v2::ToReplyJson(*doc)
                                                          : quorvel::vector::v2::ToSummaryJson(*doc));
    jsonBytes = std::strlen(text.c_str());
    benchmark::DoNotOptimize(text);
  }
  usage.Report(state);
  state.counters["svgMB"] = static_cast<double>(svg.size()) / 1e6;
  state.counters["jsonMB"] = static_cast<double>(jsonBytes) / 1e6;
  state.counters["jsonRatio"] = static_cast<double>(jsonBytes) / static_cast<double>(svg.size());
}
BENCHMARK_CAPTURE(BM_AnalyzeVectorV2_10MB, summary, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_AnalyzeVectorV2_10MB, document, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The parts on their own: the analysis, the reply text of its Document, and the tree form
// (what tests and generation results read).
void BM_AnalyzeOnly(benchmark::State& state) {
  const std::string svg = quorvel::bench::LargeSvg();
  quorvel::bench::UsageCounters usage;
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::vector::v2::analyzeSVG(svg));
  usage.Report(state);
}
BENCHMARK(BM_AnalyzeOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReplyTextOnly(benchmark::State& state) {
  const auto doc = quorvel::vector::v2::analyzeSVG(quorvel::bench::LargeSvg());
  quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorvel::platform::ReplyText(quorvel::vector::v2::ToReplyJson(*doc)));
  }
  usage.Report(state);
}
BENCHMARK(BM_ReplyTextOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DocumentTreeText(benchmark::State& state) {
  const auto doc = quorvel::vector::v2::analyzeSVG(quorvel::bench::LargeSvg());
  quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorvel::platform::DumpJson(quorvel::vector::v2::ToJson(*doc)));
  }
  usage.Report(state);
}
BENCHMARK(BM_DocumentTreeText)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

namespace {

void BM_FillService10000Paths(benchmark::State& state) {
  quorvel::vector::v2::GenerateRequest request;
  request.document = *quorvel::vector::v2::analyzeSVG(quorvel::bench::FillSvg());
  request.mode = "fill";
  quorvel::vector::v2::FillSettings fill;
  fill.fillSpacingMm = 0.1;
  fill.bidirectional = true;
  fill.preserveHoles = true;
  request.fill = fill;
  request.general.previewQuality = "low";
  std::size_t segments = 0;
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto result = quorvel::vector::v2::Service().Generate(request);
    if (!result.ok()) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    segments = 0;
    for (const auto& op : result->operations) segments += op.segments.size();
    benchmark::DoNotOptimize(result);
  }
  usage.Report(state);
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_FillService10000Paths)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
