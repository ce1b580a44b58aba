#include "internal/vector/v2/service.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "internal/gcode/v2/arcfit.h"
#include "internal/gcode/v2/assemble.h"
#include "internal/gcode/v2/preview.h"
#include "internal/platform/ascii.h"
#include "internal/vector/v2/bridge.h"
#include "internal/vector/v2/fill.h"
#include "internal/vector/v2/fill_outline.h"
#include "internal/vector/v2/order.h"
#include "internal/vector/v2/preserve_appearance.h"
#include "internal/vector/v2/stroke.h"

namespace quorvel::vector::v2 {

namespace gv2 = gcode::v2;
using platform::TrimAsciiSpace;

namespace {

GeneratedPreview PreviewOf(gv2::VisualisationResult&& v) {
  return GeneratedPreview{std::move(v.SVG), std::move(v.ExactSVG), std::move(v.PresentationSVG),
                          std::move(v.PNGBase64), v.PathCount};
}

struct NoToolpaths {
  std::string_view code;
  std::string_view message;
};

NoToolpaths NoToolpathsFor(std::string_view mode) {
  if (mode == kModeFill) return {"fill-no-toolpaths", "Fill mode found no visible closed filled geometry to engrave."};
  if (mode == kModeFillOutline) {
    return {"fill-outline-no-toolpaths", "Fill + Outline mode found no visible fill or outline geometry to engrave."};
  }
  if (mode == kModePreserveAppearance) {
    return {"preserve-appearance-no-toolpaths",
            "Preserve Appearance found no visible painted geometry that maps to engraveable toolpaths."};
  }
  return {"line-stroke-no-toolpaths", "Line / Stroke mode found no visible stroked geometry to engrave."};
}

int SeverityRank(const Warning& w) { return w.severity == "info" ? 1 : 0; }

}  // namespace

GeneralLaserSettings normalizeGeneralSettings(GeneralLaserSettings s) {
  if (s.travelFeedRateMmMin <= 0) s.travelFeedRateMmMin = 12000;
  if (s.feedRateMmMin <= 0) s.feedRateMmMin = 5000;
  if (s.passes <= 0) s.passes = 1;
  if (TrimAsciiSpace(s.previewQuality).empty()) s.previewQuality = "medium";
  return s;
}

std::string normalizeSettingToken(std::string_view text) {
  return std::string(TrimAsciiSpace(platform::ToLowerAscii(text)));
}

void sortResultWarnings(std::vector<Warning>& warnings) {
  std::stable_sort(warnings.begin(), warnings.end(), [](const Warning& l, const Warning& r) {
    return std::make_tuple(SeverityRank(l), std::cref(l.code), std::cref(l.elementPath), std::cref(l.elementId),
                           std::cref(l.message)) < std::make_tuple(SeverityRank(r), std::cref(r.code),
                                                                   std::cref(r.elementPath), std::cref(r.elementId),
                                                                   std::cref(r.message));
  });
}

platform::Result<GenerateResult> buildGeneratedResult(std::string_view mode, std::vector<Operation> operations,
                                                      std::vector<Warning> warnings, const Document& document,
                                                      const GeneralLaserSettings& general,
                                                      std::string_view controllerDialect, bool arcFitting) {
  GenerateResult result;
  result.mode = std::string(mode);
  result.status = "generated";
  result.gcode = GeneratedGCode{};
  const std::string quality(TrimAsciiSpace(general.previewQuality));
  if (!operations.empty()) {
    platform::Result<gv2::Program> built = BuildProgramFromOperations(operations, controllerDialect, general);
    if (!built) return built.error().Wrap("vector v2: emit generated operations");
    if (arcFitting) {
      // As on the job road: only where the dialect writes arcs; a batch joins these segments.
      built->LaserSettings["arcFittingEnabled"] = 1;
      if (gv2::shouldEnableArcFitting(built->LaserSettings, built->StringSettings)) {
        built->Segments = gv2::fitArcRuns(built->Segments);
      }
    }
    platform::Result<gv2::EmitResult> emitted = gv2::EmitProgram(*built);
    if (!emitted) return emitted.error().Wrap("vector v2: emit generated operations");
    result.gcode->combined = std::move(emitted->CombinedGCode);
    result.requestSegmentEnds = {built->Segments.size()};
    result.program = std::make_shared<gv2::Program>(std::move(*built));
    platform::Result<gv2::VisualisationResult> preview = gv2::GenerateGCodeVisualisationWithPNGForDialect(
        result.gcode->combined, quality, TrimAsciiSpace(controllerDialect), general.controllerMaxS);
    if (!preview) return preview.error().Wrap("vector v2: visualize emitted g-code");
    result.preview = PreviewOf(std::move(*preview));
  } else {
    platform::Result<gv2::VisualisationResult> preview = gv2::generateSegmentsVisualisation({}, quality, 0);
    if (!preview) return preview.error().Wrap("vector v2: visualize empty generated result");
    result.preview = PreviewOf(std::move(*preview));
    const NoToolpaths none = NoToolpathsFor(mode);
    warnings.push_back(Warning{std::string(none.code), "info", std::string(none.message), "", ""});
  }
  // What the analysis could not model stays in front of the user with the toolpaths made.
  warnings.insert(warnings.end(), document.warnings.begin(), document.warnings.end());
  sortResultWarnings(warnings);
  result.operations = std::move(operations);
  result.warnings = std::move(warnings);
  return result;
}

platform::Result<GenerateResult> finishGeneration(const GenerateRequest& request, const GeneralLaserSettings& general,
                                                  std::vector<Warning> settingsWarnings,
                                                  std::vector<Operation> operations,
                                                  const std::vector<Warning>& elementWarnings) {
  settingsWarnings.insert(settingsWarnings.end(), elementWarnings.begin(), elementWarnings.end());
  return buildGeneratedResult(request.mode, std::move(operations), std::move(settingsWarnings), request.document,
                              general, request.controllerDialect, request.arcFittingEnabled);
}

platform::Result<GenerateResult> generateFill(const GenerateRequest& request) {
  const GeneralLaserSettings general = normalizeGeneralSettings(request.general);
  const ResolvedFillSettings settings = resolveFillSettings(request.fill);
  platform::Result<FillOperations> ops = buildFillOperations(settings.settings, request, general);
  if (!ops) return ops.error();
  orderOperations(ops->operations);
  return finishGeneration(request, general, settings.warnings, std::move(ops->operations), ops->warnings);
}

namespace {

// The request's mode run; the result's document is left for the caller to fill.
platform::Result<GenerateResult> GenerateWithoutDocument(const GenerateRequest& request) {
  if (!IsSupportedMode(request.mode)) return ValidationError{"mode", std::string(kErrUnsupportedMode)}.ToError();
  if (TrimAsciiSpace(request.document.sourceSvg).empty() && request.document.elements.empty()) {
    return ValidationError{"document", std::string(kErrInvalidDocument)}.ToError();
  }
  if (request.general.passes > kMaxOperationPasses) {
    return ValidationError{"general.passes",
                           fmt::format("vector v2: at most {} passes are allowed", kMaxOperationPasses)}
        .ToError();
  }
  if (request.mode == kModeFill) return generateFill(request);
  if (request.mode == kModeFillOutline) return generateFillOutline(request);
  if (request.mode == kModePreserveAppearance) return generatePreserveAppearance(request);
  return generateLineStroke(request);
}

}  // namespace

platform::Result<GenerateResult> Service::Generate(const GenerateRequest& request) const {
  platform::Result<GenerateResult> result = GenerateWithoutDocument(request);
  if (result) result->document = request.document;
  return result;
}

platform::Result<GenerateResult> Service::Generate(GenerateRequest&& request) const {
  platform::Result<GenerateResult> result = GenerateWithoutDocument(request);
  if (result) result->document = std::move(request.document);
  return result;
}

platform::Result<std::string> validateBatchRequests(const std::vector<GenerateRequest>& requests) {
  std::string reference(TrimAsciiSpace(requests.front().controllerDialect));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const std::string dialect(TrimAsciiSpace(requests[i].controllerDialect));
    if (reference.empty()) {
      reference = dialect;
    } else if (!dialect.empty() && dialect != reference) {
      return ValidationError{fmt::format("requests[{}].controllerDialect", i), std::string(kErrInconsistentBatch)}
          .ToError();
    }
  }
  return reference;
}

GeneralLaserSettings summarizeBatchGeneral(const std::vector<GenerateRequest>& requests) {
  GeneralLaserSettings out = DefaultGeneralLaserSettings;
  bool haveQuality = false;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const GeneralLaserSettings g = normalizeGeneralSettings(requests[i].general);
    // The program's own travels go no faster than any request's: a machine held to a slower
    // feed is never sent the default one.
    out.travelFeedRateMmMin = i == 0 ? g.travelFeedRateMmMin : std::min(out.travelFeedRateMmMin, g.travelFeedRateMmMin);
    if (out.controllerMaxS <= 0 && g.controllerMaxS > 0) out.controllerMaxS = g.controllerMaxS;
    if (!haveQuality && !TrimAsciiSpace(g.previewQuality).empty()) {
      out.previewQuality = std::string(TrimAsciiSpace(g.previewQuality));
      haveQuality = true;
    }
  }
  return out;
}

namespace {

// Copies the documents' elements and warnings, or moves them when the documents are not const.
template <typename DocumentPointer>
Document CombineDocuments(const std::vector<DocumentPointer>& documents) {
  Document out;
  DocumentMetadata& m = out.metadata;
  m.analyzerVersion = std::string(kAnalyzerVersion);
  m.analysisComplete = true;
  m.rootTag = "svg";
  m.supportsUseExpansion = true;
  double maxX = 0, maxY = 0;
  bool rootSet = false, versionSet = false;
  for (const DocumentPointer d : documents) {
    if constexpr (std::is_const_v<std::remove_pointer_t<DocumentPointer>>) {
      out.elements.insert(out.elements.end(), d->elements.begin(), d->elements.end());
      out.warnings.insert(out.warnings.end(), d->warnings.begin(), d->warnings.end());
    } else if (out.elements.empty() && out.warnings.empty()) {
      out.elements = std::move(d->elements);
      out.warnings = std::move(d->warnings);
    } else {
      out.elements.insert(out.elements.end(), std::make_move_iterator(d->elements.begin()),
                          std::make_move_iterator(d->elements.end()));
      out.warnings.insert(out.warnings.end(), std::make_move_iterator(d->warnings.begin()),
                          std::make_move_iterator(d->warnings.end()));
      std::vector<Element>().swap(d->elements);  // what was moved from goes now
      std::vector<Warning>().swap(d->warnings);
    }
    out.width = std::max(out.width, d->width);
    out.height = std::max(out.height, d->height);
    const DocumentMetadata& dm = d->metadata;
    m.elementCount += dm.elementCount;
    m.geometryElementCount += dm.geometryElementCount;
    m.textElementCount += dm.textElementCount;
    m.imageElementCount += dm.imageElementCount;
    m.renderableCount += dm.renderableCount;
    m.ignoredCount += dm.ignoredCount;
    m.hiddenCount += dm.hiddenCount;
    m.degenerateCount += dm.degenerateCount;
    m.unsupportedCount += dm.unsupportedCount;
    m.hasUseElements = m.hasUseElements || dm.hasUseElements;
    m.hasExpandedUseElements = m.hasExpandedUseElements || dm.hasExpandedUseElements;
    m.hasFillRuleOverrides = m.hasFillRuleOverrides || dm.hasFillRuleOverrides;
    m.hasTransforms = m.hasTransforms || dm.hasTransforms;
    m.hasClipPaths = m.hasClipPaths || dm.hasClipPaths;
    maxX = std::max(maxX, d->viewBox.minX + d->viewBox.width);
    maxY = std::max(maxY, d->viewBox.minY + d->viewBox.height);
    if (!rootSet && !dm.rootTag.empty()) {
      m.rootTag = dm.rootTag;
      rootSet = true;
    }
    if (!versionSet && !dm.analyzerVersion.empty()) {
      m.analyzerVersion = dm.analyzerVersion;
      versionSet = true;
    }
  }
  out.viewBox = ViewBox{0, 0, maxX, maxY};
  sortWarnings(out.warnings);
  return out;
}

}  // namespace

Document combineBatchDocuments(const std::vector<const Document*>& documents) { return CombineDocuments(documents); }

Document combineBatchDocuments(const std::vector<Document*>& documents) { return CombineDocuments(documents); }

namespace {

// The batch; `documents` makes the result's combined document from the requests once they are
// generated.
template <typename CombineFn>
platform::Result<GenerateResult> GenerateBatchWith(const std::vector<GenerateRequest>& requests, CombineFn&& documents) {
  if (requests.empty()) return ValidationError{"requests", std::string(kErrInvalidDocument)}.ToError();
  if (requests.size() > kMaxBatchRequests) {
    return ValidationError{"requests", fmt::format("vector v2: at most {} requests fit in one batch", kMaxBatchRequests)}
        .ToError();
  }
  platform::Result<std::string> dialect = validateBatchRequests(requests);
  if (!dialect) return dialect.error();
  std::vector<Operation> operations;
  std::vector<Warning> warnings;
  std::vector<gv2::Segment> segments;
  std::vector<std::string> modes;
  std::vector<std::size_t> requestEnds;
  bool air = false;  // any operation asks for air assist: it runs for the whole program
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // The batch combines the requests' documents itself.
    platform::Result<GenerateResult> r = GenerateWithoutDocument(requests[i]);
    if (!r) return r.error().Wrap(fmt::format("vector v2: generate batch item {}", i));
    modes.push_back(r->mode);
    for (Operation& op : r->operations) {
      air |= op.airAssist;
      op.id = fmt::format("batch-{}-{}", i + 1, TrimAsciiSpace(op.id));
      operations.push_back(std::move(op));
    }
    // The request's own result already carries its document's warnings.
    warnings.insert(warnings.end(), r->warnings.begin(), r->warnings.end());
    // The request's own program holds its operations flattened with its own settings.
    if (r->program != nullptr) {
      const GeneralLaserSettings general = normalizeGeneralSettings(requests[i].general);
      AppendJoined(segments, std::move(r->program->Segments), general.travelFeedRateMmMin);
      if (segments.size() > kMaxProgramSegments) return TooManySegmentsError();
    }
    requestEnds.push_back(segments.size());
  }

  GenerateResult result;
  result.mode = modes.front();
  for (const std::string& m : modes) {
    if (m != result.mode) {
      result.mode.clear();
      warnings.push_back(Warning{"batch-mixed-modes", "info",
                                 "Vector V2 batch combined requests from different modes. The generated preview and "
                                 "emitted G-code are authoritative, but the batch result has no single mode summary.",
                                 "", ""});
      break;
    }
  }
  const GeneralLaserSettings general = summarizeBatchGeneral(requests);
  result.document = documents();
  result.status = "generated";
  result.operations = std::move(operations);
  result.preview = GeneratedPreview{};
  result.gcode = GeneratedGCode{};
  const std::string quality(TrimAsciiSpace(general.previewQuality));
  if (!segments.empty()) {
    platform::Result<gv2::Program> built = BuildProgramFromSegments(std::move(segments), *dialect, general);
    if (!built) return built.error().Wrap("vector v2: emit batch result");
    if (air) built->LaserSettings["airAssist"] = 1;
    platform::Result<gv2::EmitResult> emitted = gv2::EmitProgram(*built);
    if (!emitted) return emitted.error().Wrap("vector v2: emit batch result");
    result.gcode->combined = std::move(emitted->CombinedGCode);
    result.program = std::make_shared<gv2::Program>(std::move(*built));
    result.requestSegmentEnds = std::move(requestEnds);
    platform::Result<gv2::VisualisationResult> preview = gv2::GenerateGCodeVisualisationWithPNGForDialect(
        result.gcode->combined, quality, *dialect, general.controllerMaxS);
    if (!preview) return preview.error().Wrap("vector v2: visualize emitted batch g-code");
    result.preview = PreviewOf(std::move(*preview));
  } else {
    platform::Result<gv2::VisualisationResult> preview = gv2::GenerateSegmentsVisualisationWithPNG({}, quality);
    if (!preview) return preview.error().Wrap("vector v2: visualize empty batch result");
    result.preview = PreviewOf(std::move(*preview));
  }
  sortResultWarnings(warnings);
  result.warnings = std::move(warnings);
  return result;
}

}  // namespace

platform::Result<GenerateResult> generateBatch(const std::vector<GenerateRequest>& requests) {
  return GenerateBatchWith(requests, [&] {
    std::vector<const Document*> documents;
    for (const GenerateRequest& r : requests) documents.push_back(&r.document);
    return combineBatchDocuments(documents);
  });
}

platform::Result<GenerateResult> generateBatchMovingDocuments(std::vector<GenerateRequest>& requests) {
  return GenerateBatchWith(requests, [&] {
    std::vector<Document*> documents;
    for (GenerateRequest& r : requests) documents.push_back(&r.document);
    return combineBatchDocuments(documents);
  });
}

}  // namespace quorvel::vector::v2
