// The vector road's round trip as the page makes it on a large SVG: the analysis and its reply
// text, the page reading that reply and writing the batch call (naming the document the backend
// kept, or, when it is gone, carrying the SVG text; or around the whole document the page asked
// for), the backend reading the call, and the generation with its reply text (the summary the
// page asks for, or the whole result). When node is on the PATH, the page's own reading of the
// two replies is timed in a JavaScript engine as well.
#include <malloc.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// How the page's call carries the design: naming the document the analysis kept, carrying the
// SVG text (the page's way back when the backend no longer keeps it), or around the whole
// document, asked for with its analysis.
enum class Design { kNamed, kSvg, kDocument };

// What the page sends for one object (its vectorRequest) around `design`, asking for the
// result's summary (as the page does) or the whole result.
Json PageRequest(Json design, const std::string& mode, bool summary) {
  Json r{{"mode", mode},
         {"general",
          {{"powerPercent", 60}, {"feedRateMmMin", 3000}, {"travelFeedRateMmMin", 9000}, {"passes", 1},
           {"airAssist", false}, {"useDynamicPower", false}, {"minPowerPercent", 0}, {"maxPowerPercent", 60},
           {"controllerMaxS", 1000}, {"previewQuality", "medium"}}},
         {"controllerDialect", "grbl"},
         {"arcFittingEnabled", false}};
  if (summary) r[std::string(quorvel::app::kReplyFormKey)] = quorvel::app::kSummaryReply;
  r.update(std::move(design));
  if (mode == "fill") {
    r["fill"] = Json{{"fillSpacingMm", 0.1}, {"fillAngleDegrees", 0}, {"bidirectional", true}, {"preserveHoles", true}};
  } else {
    r["lineStroke"] = Json{{"curveToleranceMm", 0.05}, {"minimumSegmentLengthMm", 0.01}};
  }
  return r;
}

// The document of one request as the bound operation finds it: carried, named, or analysed.
bool RequestDocument(const Json& request, vv2::GenerateRequest& parsed, quorvel::app::AnalyzedDocuments& kept,
                     benchmark::State& state) {
  if (request.contains("document")) return true;
  if (const auto id = request.find(quorvel::app::kDocumentIdKey); id != request.end()) {
    std::optional<vv2::Document> document = kept.Take(id->get<std::string>());
    if (!document) {
      state.SkipWithError("the analysed document is no longer kept");
      return false;
    }
    parsed.document = std::move(*document);
    return true;
  }
  auto document = vv2::analyzeSVG(request.at(std::string(quorvel::app::kSourceSvgKey)).get_ref<const std::string&>());
  if (!document) {
    state.SkipWithError(document.error().message().c_str());
    return false;
  }
  parsed.document = std::move(*document);
  return true;
}

// The generation of a batch call's requests as the bound operation runs it, to its reply text.
std::optional<std::string> GenerateFromCall(const Json& requests, quorvel::app::AnalyzedDocuments& kept,
                                            benchmark::State& state) {
  std::vector<vv2::GenerateRequest> parsed(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (quorvel::platform::Status s = vv2::DecodeJson(requests[i], parsed[i], "requests"); !s) {
      state.SkipWithError(s.error().message().c_str());
      return std::nullopt;
    }
    if (!RequestDocument(requests[i], parsed[i], kept, state)) return std::nullopt;
  }
  auto result = vv2::generateBatchMovingDocuments(parsed);
  if (!result) {
    state.SkipWithError(result.error().message().c_str());
    return std::nullopt;
  }
  result->estimate = quorvel::app::estimateVectorV2Result("grbl", *result, parsed.front().general,
                                                          result->program.get());
  result->program.reset();  // as the bound operation does before its reply
  const bool summary = requests[0].value(std::string(quorvel::app::kReplyFormKey), std::string()) ==
                       quorvel::app::kSummaryReply;
  const quorvel::platform::ReplyText reply(summary ? vv2::ToSummaryJson(*result) : vv2::ToReplyJson(*result));
  return std::string(reply.c_str());
}

// The page's reading of reply texts in a JavaScript engine: milliseconds of JSON.parse for each,
// and the most its heap grew by one of them. Nothing when node cannot be run.
struct PageParse {
  std::vector<double> ms;
  double heapMB = 0;
};
std::optional<PageParse> ParseInJavaScript(const std::vector<const std::string*>& replies) {
  std::vector<std::string> files;
  std::string command =
      "node --expose-gc -e '"
      "const fs = require(\"fs\"); let most = 0; const ms = [];"
      "for (const f of process.argv.slice(1)) {"
      "  const text = fs.readFileSync(f, \"utf8\"); gc(); const h0 = process.memoryUsage().heapUsed;"
      "  const t0 = process.hrtime.bigint(); const v = JSON.parse(text); const t1 = process.hrtime.bigint();"
      "  most = Math.max(most, process.memoryUsage().heapUsed - h0); ms.push(Number(t1 - t0) / 1e6);"
      "  if (typeof v !== \"object\") process.exit(1);"
      "}"
      "console.log(ms.join(\" \"), most / 1e6);' --";
  for (const std::string* reply : replies) {
    char name[] = "/tmp/vector-trip-replyXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return std::nullopt;
    close(fd);
    std::ofstream(name, std::ios::binary) << *reply;
    files.emplace_back(name);
    command += " ";
    command += name;
  }
  std::optional<PageParse> parsed;
  if (FILE* out = popen((command + " 2>/dev/null").c_str(), "r")) {
    PageParse p;
    double v = 0;
    std::vector<double> values;
    while (std::fscanf(out, "%lf", &v) == 1) values.push_back(v);
    if (pclose(out) == 0 && values.size() == replies.size() + 1) {
      p.ms.assign(values.begin(), values.end() - 1);
      p.heapMB = values.back();
      parsed = p;
    }
  }
  for (const std::string& f : files) std::remove(f.c_str());
  return parsed;
}

void BM_VectorRoundTrip(benchmark::State& state, const std::string& mode, Design design, bool summary = true) {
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
  std::string analysisReply, generateReply;
  const auto partPeak = [](double& into) {
    into = std::max(into, quorvel::bench::PeakMemoryMB());
    quorvel::bench::ResetPeakMemory();
  };
  for (auto _ : state) {
    std::string call;
    {
      // Backend: the analysis and the text the page receives, written before the document is
      // kept (moved away), as the bound operations do: the summary, or the whole document.
      auto doc = vv2::analyzeSVG(svg);
      if (!doc) {
        state.SkipWithError(doc.error().message().c_str());
        return;
      }
      Json replyJson = design == Design::kDocument ? vv2::ToReplyJson(*doc) : vv2::ToSummaryJson(*doc);
      std::string keptId = kept.Keep(std::move(*doc), svg.size());
      analysisReply = quorvel::platform::ReplyText(quorvel::app::WithDocumentId(std::move(replyJson), keptId)).c_str();
      partPeak(analysisMB);
      // Page: the reply read, the batch call written naming the document, carrying its SVG
      // (the kept one gone: the refused call naming it is a few hundred bytes each way), or
      // around the whole document.
      Json reply = *quorvel::platform::ParseJson(analysisReply);
      Json carried;
      if (design == Design::kNamed) {
        carried = Json{{std::string(quorvel::app::kDocumentIdKey), reply[std::string(quorvel::app::kDocumentIdKey)]}};
      } else if (design == Design::kSvg) {
        kept.Take(keptId);
        carried = Json{{std::string(quorvel::app::kSourceSvgKey), svg}};
      } else {
        carried = Json{{"document", std::move(reply)}};
      }
      Json message{{"kind", "call"}, {"id", 2}, {"name", "GenerateVectorV2Batch"}};
      message["args"] = Json::array({Json::array({PageRequest(std::move(carried), mode, summary)})});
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
    std::optional<std::string> generated = GenerateFromCall(request->args[0], kept, state);
    if (!generated) return;
    generateCpu += quorvel::bench::ProcessCpuSeconds() - cpu0;
    partPeak(generateMB);
    generateReply = std::move(*generated);
  }
  usage.Report(state);
  state.counters["peak_MB"] = std::max(analysisMB, generateMB);
  state.counters["analysis_MB"] = analysisMB;
  state.counters["page_MB"] = pageMB;
  state.counters["generate_MB"] = generateMB;
  state.counters["generate_cpu_s"] = benchmark::Counter(generateCpu, benchmark::Counter::kAvgIterations);
  state.counters["svgMB"] = static_cast<double>(svg.size()) / 1e6;
  state.counters["callMB"] = static_cast<double>(callBytes) / 1e6;
  state.counters["analysisReplyMB"] = static_cast<double>(analysisReply.size()) / 1e6;
  state.counters["generateReplyMB"] = static_cast<double>(generateReply.size()) / 1e6;
  // Outside the timed loop: the page's reading of both replies in a JavaScript engine.
  if (std::optional<PageParse> js = ParseInJavaScript({&analysisReply, &generateReply})) {
    state.counters["js_analysis_parse_ms"] = js->ms[0];
    state.counters["js_generate_parse_ms"] = js->ms[1];
    state.counters["js_heap_MB"] = js->heapMB;
  }
}
// The page's road: naming the document the analysis kept.
BENCHMARK_CAPTURE(BM_VectorRoundTrip, line_stroke_named, std::string("line-stroke"), Design::kNamed)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_VectorRoundTrip, fill_named, std::string("fill"), Design::kNamed)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// Its way back when the backend no longer keeps the document: the SVG text, analysed again.
BENCHMARK_CAPTURE(BM_VectorRoundTrip, line_stroke_svg, std::string("line-stroke"), Design::kSvg)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_VectorRoundTrip, fill_svg, std::string("fill"), Design::kSvg)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// The whole document asked for with the analysis and sent back.
BENCHMARK_CAPTURE(BM_VectorRoundTrip, line_stroke_document, std::string("line-stroke"), Design::kDocument)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_VectorRoundTrip, fill_document, std::string("fill"), Design::kDocument)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// Asking for the whole result, document and toolpaths included.
BENCHMARK_CAPTURE(BM_VectorRoundTrip, line_stroke_named_whole_reply, std::string("line-stroke"), Design::kNamed, false)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_VectorRoundTrip, fill_named_whole_reply, std::string("fill"), Design::kNamed, false)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
