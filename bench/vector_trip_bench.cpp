// The vector road's round trip as the page makes it on a large SVG: the analysis and its reply
// text, the page reading that reply and writing the batch call (around the document, or
// naming the one the backend kept), the backend reading the call, and the generation with its
// reply text (the summary the page asks for, or the whole result).
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/usage.h"
#include "bench/vector_fixtures.h"
#include "internal/app/vector_documents.h"
#include "internal/app/vector_ops.h"
#include "internal/platform/bridge.h"
#include "internal/platform/json.h"
#include "internal/vector/v2/analyze.h"
#include "internal/vector/v2/document_json.h"
#include "internal/vector/v2/service.h"

namespace {

namespace vv2 = quorvel::vector::v2;
using quorvel::platform::Json;

// What the page sends for one object (its vectorRequest), around the document it was given or
// naming it by its id, asking for the result's summary (as the page does) or the whole result.
Json PageRequest(Json document, const std::string& mode, bool named, bool summary) {
  Json r{{"mode", mode},
         {"general",
          {{"powerPercent", 60}, {"feedRateMmMin", 3000}, {"travelFeedRateMmMin", 9000}, {"passes", 1},
           {"airAssist", false}, {"useDynamicPower", false}, {"minPowerPercent", 0}, {"maxPowerPercent", 60},
           {"controllerMaxS", 1000}, {"previewQuality", "medium"}}},
         {"controllerDialect", "grbl"},
         {"arcFittingEnabled", false}};
  if (summary) r[std::string(quorvel::app::kReplyFormKey)] = quorvel::app::kSummaryReply;
  if (named) {
    r[std::string(quorvel::app::kDocumentIdKey)] = document[std::string(quorvel::app::kDocumentIdKey)];
  } else {
    r["document"] = std::move(document);
  }
  if (mode == "fill") {
    r["fill"] = Json{{"fillSpacingMm", 0.1}, {"fillAngleDegrees", 0}, {"bidirectional", true}, {"preserveHoles", true}};
  } else {
    r["lineStroke"] = Json{{"curveToleranceMm", 0.05}, {"minimumSegmentLengthMm", 0.01}};
  }
  return r;
}

// The generation of a batch call's requests as the bound operation runs it, to its reply text.
bool GenerateFromCall(const Json& requests, quorvel::app::AnalyzedDocuments& kept, benchmark::State& state) {
  std::vector<vv2::GenerateRequest> parsed(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (quorvel::platform::Status s = vv2::DecodeJson(requests[i], parsed[i], "requests"); !s) {
      state.SkipWithError(s.error().message().c_str());
      return false;
    }
    if (const auto id = requests[i].find(quorvel::app::kDocumentIdKey); id != requests[i].end()) {
      std::optional<vv2::Document> document = kept.Take(id->get<std::string>());
      if (!document) {
        state.SkipWithError("the analysed document is no longer kept");
        return false;
      }
      parsed[i].document = std::move(*document);
    }
  }
  auto result = vv2::generateBatchMovingDocuments(parsed);
  if (!result) {
    state.SkipWithError(result.error().message().c_str());
    return false;
  }
  result->estimate = quorvel::app::estimateVectorV2Result("grbl", *result, parsed.front().general,
                                                          result->program.get());
  result->program.reset();  // as the bound operation does before its reply
  const bool summary = requests[0].value(std::string(quorvel::app::kReplyFormKey), std::string()) ==
                       quorvel::app::kSummaryReply;
  const quorvel::platform::ReplyText reply(summary ? vv2::ToSummaryJson(*result) : vv2::ToReplyJson(*result));
  benchmark::DoNotOptimize(reply);
  return true;
}

void BM_VectorRoundTrip(benchmark::State& state, const std::string& mode, bool named, bool summary = true) {
  const std::string svg = quorvel::bench::LargeSvg();
  std::size_t callBytes = 0;
  quorvel::app::AnalyzedDocuments kept;
  quorvel::bench::UsageCounters usage;
  // Each part's peak of resident memory (what the earlier parts left resident included): the
  // backend's analysis and reply, the page's read and call (another process in the application,
  // reported apart), and the backend's read of the call and generation. The run's peak is the
  // backend's: the higher of its two parts.
  double analysisMB = 0, pageMB = 0, generateMB = 0;
  double generateCpu = 0;  // the backend's read of the call and generation, all threads
  const auto partPeak = [](double& into) {
    into = std::max(into, quorvel::bench::PeakMemoryMB());
    quorvel::bench::ResetPeakMemory();
  };
  for (auto _ : state) {
    std::string call;
    {
      // Backend: the analysis and the text the page receives.
      auto doc = vv2::analyzeSVG(svg);
      if (!doc) {
        state.SkipWithError(doc.error().message().c_str());
        return;
      }
      // The reply is written before the document is kept (moved away), as the bound operation does.
      Json replyJson = vv2::ToReplyJson(*doc);
      std::string keptId = kept.Keep(std::move(*doc), svg.size());
      const quorvel::platform::ReplyText reply(
          quorvel::app::WithDocumentId(std::move(replyJson), keptId));
      partPeak(analysisMB);
      // Page: the reply read, the batch call written with the document in it.
      Json document = *quorvel::platform::ParseJson(reply.c_str());
      Json message{{"kind", "call"}, {"id", 2}, {"name", "GenerateVectorV2Batch"}};
      message["args"] = Json::array({Json::array({PageRequest(std::move(document), mode, named, summary)})});
      call = *quorvel::platform::DumpJson(message);
    }
    partPeak(pageMB);
    // The page reads and writes in its own process: what it freed goes back to the system here,
    // so that the backend's generation is not measured on top of the page's heap.
    malloc_trim(0);
    quorvel::bench::ResetPeakMemory();
    callBytes = call.size();
    // Backend: the call read and generated.
    const double cpu0 = quorvel::bench::ProcessCpuSeconds();
    auto request = quorvel::platform::ParseCallRequest(call);
    call = std::string();
    if (!request) {
      state.SkipWithError(request.error().message().c_str());
      return;
    }
    if (!GenerateFromCall(request->args[0], kept, state)) return;
    generateCpu += quorvel::bench::ProcessCpuSeconds() - cpu0;
    partPeak(generateMB);
  }
  usage.Report(state);
  state.counters["peak_MB"] = std::max(analysisMB, generateMB);
  state.counters["analysis_MB"] = analysisMB;
  state.counters["page_MB"] = pageMB;
  state.counters["generate_MB"] = generateMB;
  state.counters["generate_cpu_s"] = benchmark::Counter(generateCpu, benchmark::Counter::kAvgIterations);
  state.counters["svgMB"] = static_cast<double>(svg.size()) / 1e6;
  state.counters["callMB"] = static_cast<double>(callBytes) / 1e6;
}
BENCHMARK_CAPTURE(BM_VectorRoundTrip, line_stroke, std::string("line-stroke"), false)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_VectorRoundTrip, fill, std::string("fill"), false)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// The page naming the document the analysis kept.
BENCHMARK_CAPTURE(BM_VectorRoundTrip, line_stroke_named, std::string("line-stroke"), true)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_VectorRoundTrip, fill_named, std::string("fill"), true)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// Asking for the whole result, document and toolpaths included.
BENCHMARK_CAPTURE(BM_VectorRoundTrip, line_stroke_named_whole_reply, std::string("line-stroke"), true, false)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_VectorRoundTrip, fill_named_whole_reply, std::string("fill"), true, false)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
