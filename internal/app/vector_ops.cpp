// The vector road's bound operations: analysing one SVG text into a Document, and generating
// one request or a batch of them with the run-time estimate, keeping the program and its
// preview for export and sending.
#include "internal/app/vector_ops.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "internal/app/job_ops.h"
#include "internal/app/job_power.h"
#include "internal/app/vector_documents.h"
#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/job.h"
#include "internal/platform/ascii.h"
#include "internal/serial/manager.h"
#include "internal/vector/v2/analyze.h"
#include "internal/vector/v2/bridge.h"
#include "internal/vector/v2/document_json.h"
#include "internal/vector/v2/service.h"

namespace quorvel::app {

namespace vv2 = vector::v2;
namespace gv2 = gcode::v2;

namespace {

bool IsBlank(std::string_view s) { return platform::TrimAsciiSpace(s).empty(); }

// The kept program and preview change together: a result without a program clears both, so
// export and send never use an earlier job behind this job's empty preview.
void KeepOutput(App& app, const vv2::GenerateResult& result) {
  const std::string gcode = result.gcode ? result.gcode->combined : std::string();
  if (IsBlank(gcode)) {
    app.SetLastOutput("", std::string());
    return;
  }
  std::string svg;
  if (result.preview) svg = !IsBlank(result.preview->exactSvg) ? result.preview->exactSvg : result.preview->svg;
  app.SetLastOutput(gcode, IsBlank(svg) ? std::string() : svg);
}

// A request carries its document, names one the analysis kept (and hands it over), or carries
// the SVG text to analyse here. `whose` names the request's object in a batch.
Result<vv2::GenerateRequest> ReadRequest(const Json& value, const std::string& path, AnalyzedDocuments* kept,
                                         std::string_view whose = {}) {
  vv2::GenerateRequest request;
  if (!value.is_object()) return Error(path + ": a generation request must be an object");
  if (Status s = vv2::DecodeJson(value, request, path, whose); !s) return s.error();
  if (value.contains("document")) return request;
  if (const auto named = value.find(kDocumentIdKey); named != value.end()) {
    const std::string where = fmt::format("{}.{}", path, kDocumentIdKey);
    if (!named->is_string()) return Error(where + ": expected the text of an analysed document's id");
    const std::string id = named->get<std::string>();
    std::optional<vv2::Document> document = kept != nullptr ? kept->Take(id) : std::nullopt;
    if (!document) {
      std::string quoted;
      platform::AppendJsonString(quoted, id);
      return Error(fmt::format("{}: vector v2: the analysed document {} {}", where, quoted, kDocumentGone));
    }
    request.document = std::move(*document);
    return request;
  }
  if (const auto svg = value.find(kSourceSvgKey); svg != value.end()) {
    if (!svg->is_string()) return Error(fmt::format("{}.{}: expected the SVG text of a design", path, kSourceSvgKey));
    Result<vv2::Document> document = vv2::analyzeSVG(svg->get_ref<const std::string&>());
    if (!document) return document.error();
    request.document = std::move(*document);
  }
  return request;
}

bool AsksForSummary(const Json& request) {
  if (!request.is_object()) return false;
  const auto form = request.find(kReplyFormKey);
  return form != request.end() && form->is_string() && form->get<std::string>() == kSummaryReply;
}

// The laser must never be sent past the bed: each request's burns (the program's segments of
// that request, passes and joins included) must stay on the active profile's work area. A
// profile without a work area checks nothing.
Status CheckVectorWorkArea(const VectorContext& context, const vv2::GenerateResult& result, bool batch) {
  if (result.program == nullptr) return Status::Ok();
  const std::optional<machineprofiles::MachineProfile> profile = context.active_profile();
  if (!profile || !(profile->workArea.widthMM > 0) || !(profile->workArea.heightMM > 0)) return Status::Ok();
  const std::span<const gv2::Segment> segments(result.program->Segments);
  std::size_t begin = 0;
  for (std::size_t i = 0; i < result.requestSegmentEnds.size(); ++i) {
    const std::size_t end = std::min(result.requestSegmentEnds[i], segments.size());
    const std::string name = batch ? fmt::format("vector object {}", i + 1) : std::string("the vector design");
    if (Status fits = gv2::CheckBurnBoxInWorkArea(gv2::BurnBoxOf(segments.subspan(begin, end - begin)), name,
                                             profile->workArea.widthMM, profile->workArea.heightMM);
        !fits) {
      return fits;
    }
    begin = end;
  }
  return Status::Ok();
}

// Feeds past what the machine moves at are held to its limits, as the job page holds them
// (HoldFeed); each feed held is a warning of the result.
std::vector<vv2::Warning> HoldRequestFeeds(vv2::GenerateRequest& request, double maxFeed, std::string_view name) {
  std::vector<vv2::Warning> warnings;
  const auto hold = [&](std::int64_t& feed, FeedKind kind, const char* what, std::string_view unsetUses = {}) {
    if (std::optional<std::string> held = HoldFeed(feed, kind, fmt::format("{}{}", name, what), maxFeed, unsetUses)) {
      warnings.push_back(vv2::Warning{"feed-rate-clamped", "warning", *held + ".", "", ""});
    }
  };
  hold(request.general.feedRateMmMin, FeedKind::kEngrave, "Engraving feed");
  hold(request.general.travelFeedRateMmMin, FeedKind::kTravel, "Travel feed");
  if (request.fillOutline) {
    hold(request.fillOutline->outline.feedRateMmMin, FeedKind::kEngrave, "Outline feed", "the engraving feed");
  }
  return warnings;
}

double MachineMaxFeed(const VectorContext& context) {
  const std::optional<machineprofiles::MachineProfile> profile = context.active_profile();
  return app::MachineMaxFeed(context.link, profile ? &*profile : nullptr);
}

void AddWarnings(vv2::GenerateResult& result, std::vector<vv2::Warning> warnings) {
  if (warnings.empty()) return;
  result.warnings.insert(result.warnings.end(), warnings.begin(), warnings.end());
  vv2::sortResultWarnings(result.warnings);
}

}  // namespace

Result<PowerRange> ResolveVectorPowerRange(const VectorContext& context, std::string_view dialect) {
  const gv2::StringSettingsMap named{{"controllerDialect", std::string(platform::TrimAsciiSpace(dialect))}};
  const std::optional<machineprofiles::MachineProfile> profile = context.active_profile();
  return ChoosePowerRange(gv2::resolveDialect(named), ReportedControllerMaxS(context.link), profile ? &*profile : nullptr);
}

estimator::v2::EstimateResult estimateVectorV2Result(std::string_view dialect, const vv2::GenerateResult& result,
                                                     const vv2::GeneralLaserSettings& general,
                                                     const gv2::Program* built) {
  estimator::v2::EstimateResult empty;
  if (result.operations.empty()) {
    if (const auto profile = ResolveEstimateMachineProfile()) empty.machineProfileId = profile->id;
    return empty;
  }
  const std::string emitted = result.gcode ? result.gcode->combined : std::string();
  if (built != nullptr && !built->Segments.empty()) return EstimateProgram(*built, emitted);
  Result<gv2::Program> program = vv2::BuildProgramFromOperations(result.operations, dialect, general);
  if (!program) {
    std::fprintf(stderr, "[ESTIMATOR] warning: failed to build vector v2 program for estimate: %s\n",
                 program.error().message().c_str());
    if (const auto profile = ResolveEstimateMachineProfile()) empty.machineProfileId = profile->id;
    return empty;
  }
  return EstimateProgram(*program, emitted);
}

namespace {

Result<Json> GenerateOne(App& app, const VectorContext& context, const Json& requestJson) {
  Result<vv2::GenerateRequest> request = ReadRequest(requestJson, "request", context.documents);
  if (!request) return request.error();
  Result<PowerRange> power = ResolveVectorPowerRange(context, request->controllerDialect);
  if (!power) return power.error();
  request->general.controllerMaxS = power->maxS;
  std::vector<vv2::Warning> held = HoldRequestFeeds(*request, MachineMaxFeed(context), "");
  const std::string dialect = request->controllerDialect;
  const vv2::GeneralLaserSettings general = request->general;
  // The parsed request is this call's own: its document moves into the result.
  Result<vv2::GenerateResult> result = vv2::Service().Generate(std::move(*request));
  if (!result) return result.error();
  AddWarnings(*result, std::move(held));
  result->powerRange = ToJson(*power);
  if (Status fits = CheckVectorWorkArea(context, *result, false); !fits) return fits.error();
  result->estimate = estimateVectorV2Result(dialect, *result, general, result->program.get());
  KeepOutput(app, *result);
  // The program served the estimate and the work-area check; it is no part of the reply, whose
  // text is as large again.
  result->program.reset();
  return AsksForSummary(requestJson) ? vv2::ToSummaryJson(*result) : vv2::ToReplyJson(*result);
}

Result<Json> GenerateBatch(App& app, const VectorContext& context, const Json& requestsJson) {
  if (!requestsJson.is_array()) return Error("requests: expected a list of generation requests");
  if (requestsJson.size() > vv2::kMaxBatchRequests) {
    return vv2::ValidationError{"requests",
                                "vector v2: at most " + std::to_string(vv2::kMaxBatchRequests) +
                                    " requests fit in one batch"}
        .ToError();
  }
  std::vector<vv2::GenerateRequest> requests;
  for (std::size_t i = 0; i < requestsJson.size(); ++i) {
    Result<vv2::GenerateRequest> r = ReadRequest(requestsJson[i], "requests[" + std::to_string(i) + "]", context.documents,
                                                 fmt::format("vector object {}: its ", i + 1));
    if (!r) return r.error();
    requests.push_back(std::move(*r));
  }
  // Every request is emitted in the batch's one dialect, so all take that dialect's S range.
  std::optional<PowerRange> power;
  if (!requests.empty()) {
    Result<std::string> dialect = vv2::validateBatchRequests(requests);
    if (!dialect) return dialect.error();
    Result<PowerRange> chosen = ResolveVectorPowerRange(context, *dialect);
    if (!chosen) return chosen.error();
    power = std::move(*chosen);
    for (vv2::GenerateRequest& r : requests) r.general.controllerMaxS = power->maxS;
  }
  std::vector<vv2::Warning> held;
  const double maxFeed = MachineMaxFeed(context);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    for (vv2::Warning& w : HoldRequestFeeds(requests[i], maxFeed, fmt::format("Vector object {}: ", i + 1))) {
      held.push_back(std::move(w));
    }
  }
  // The parsed requests are this call's own: their documents move into the result.
  Result<vv2::GenerateResult> result = vv2::generateBatchMovingDocuments(requests);
  if (!result) return result.error();
  AddWarnings(*result, std::move(held));
  if (power) result->powerRange = ToJson(*power);
  if (Status fits = CheckVectorWorkArea(context, *result, true); !fits) return fits.error();
  const vv2::GenerateRequest& first = requests.front();
  result->estimate = estimateVectorV2Result(first.controllerDialect, *result, first.general, result->program.get());
  KeepOutput(app, *result);
  // The program served the estimate and the work-area check; it is no part of the reply, whose
  // text is as large again.
  result->program.reset();
  return AsksForSummary(requestsJson[0]) ? vv2::ToSummaryJson(*result) : vv2::ToReplyJson(*result);
}

}  // namespace

// A refused request leaves nothing current: the earlier program is not what the page asked for.
Result<Json> GenerateVectorV2(App& app, const VectorContext& context, const Json& request) {
  return app.ForgetOnFailure(GenerateOne(app, context, request));
}

Result<Json> GenerateVectorV2Batch(App& app, const VectorContext& context, const Json& requests) {
  return app.ForgetOnFailure(GenerateBatch(app, context, requests));
}

void RegisterVectorOperations(App& app, platform::OperationTable& ops) {
  // The analysis touches nothing of the application but the documents it keeps for a
  // generation to name; its errors reach the page as they are.
  auto kept = std::make_shared<AnalyzedDocuments>();
  // The page reads what it shows of the analysis and the id that names the kept document;
  // the document itself, several times its SVG as text, only when asked for.
  const auto analysis = [kept](Json (*form)(const vv2::Document&)) {
    return [kept, form](std::string svg) -> Result<Json> {
      Result<vv2::Document> doc = vv2::analyzeSVG(svg);
      if (!doc) return doc.error();
      Json reply = form(*doc);
      return WithDocumentId(std::move(reply), kept->Keep(std::move(*doc), svg.size()));
    };
  };
  ops.Add("AnalyzeVectorV2", analysis(vv2::ToSummaryJson));
  ops.Add("AnalyzeVectorV2Document", analysis(vv2::ToReplyJson));
  ops.Add("GenerateVectorV2", [&app, kept](const Json& request) {
    return GenerateVectorV2(app, VectorContext{serial::GetManager(), ResolveEstimateMachineProfile, kept.get()}, request);
  });
  ops.Add("GenerateVectorV2Batch", [&app, kept](const Json& requests) {
    return GenerateVectorV2Batch(app, VectorContext{serial::GetManager(), ResolveEstimateMachineProfile, kept.get()},
                                 requests);
  });
}

}  // namespace quorvel::app
