/*
 * Turns the painted outlines of a document into cutting operations for line-stroke mode, and holds
 * stroke and kerf helpers with external linkage. For each eligible element the path is flattened
 * to points, split into subpaths, offset for the kerf where it is closed, and made into engrave
 * segments; the result is clipped to the viewport before all operations are ordered and finished
 * together. A problem with one element or contour becomes a warning, and the rest of the document
 * is still generated. Settings are resolved before any geometry is built, since the steps after
 * that take tolerances and kerf width as already checked.
 */
#include "internal/vector/v2/stroke.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/gcode/power.h"
#include "internal/platform/ascii.h"
#include "internal/platform/svgpath.h"
#include "internal/vector/v2/kerf.h"
#include "internal/vector/v2/order.h"
#include "internal/vector/v2/service.h"
#include "internal/vector/v2/viewport.h"

namespace quorvel::vector::v2 {

namespace {

using platform::TrimAsciiSpace;

// A plain line without a role and with zero arc offsets; buildPathOperation adds the role later,
// when it is given one.
OperationSegment Engrave(const Point& a, const Point& b) { return OperationSegment{kEngraveWord, {}, kLineWord, a, b, 0, 0}; }

}  // namespace

// The element's id and source path travel with the warning, so a reader can trace it back to the
// drawing.
Warning elementWarning(std::string_view code, std::string message, const Element& e, std::string_view severity) {
  return Warning{std::string(code), std::string(severity), std::move(message), e.id, e.sourcePath};
}

// The id and path stay empty because a setting concerns the whole request, not one element.
Warning settingWarning(std::string_view code, std::string message) {
  return Warning{std::string(code), "warning", std::move(message), "", ""};
}

Warning kerfVanishedWarning(std::string_view skippedCode, std::string_view modeName, std::string_view contourWord,
                            std::int64_t contourNumber, std::string_view operationId, const Element& element) {
  constexpr std::string_view kSkipped = "kerf-compensation-skipped";
  std::string code(skippedCode);
  // Callers pass one code for both kerf outcomes, and the ending is swapped here:
  // line-stroke-kerf-compensation-skipped becomes line-stroke-kerf-contour-vanished. A code with
  // another ending is used unchanged.
  if (code.ends_with(kSkipped)) code.replace(code.size() - kSkipped.size(), kSkipped.size(), "kerf-contour-vanished");
  return elementWarning(code,
                        fmt::format("{} left out {} {} ({}): it is narrower than the kerf and vanishes when offset by "
                                    "half of it, so it is not cut.",
                                    modeName, contourWord, contourNumber, operationId),
                        element);
}

// Unlike a vanished contour, this one is still cut, but on its drawn line, so the finished part
// differs in size by the uncorrected kerf.
Warning kerfSkippedWarning(std::string_view code, std::string_view modeName, std::string_view contourWord,
                           std::int64_t contourNumber, std::string_view operationId, const Element& element) {
  return elementWarning(code,
                        fmt::format("{} could not offset {} {} ({}) by half the kerf without collapsing or "
                                    "self-intersecting the path: kerf compensation skipped; contour cut on its drawn "
                                    "line.",
                                    modeName, contourWord, contourNumber, operationId),
                        element);
}

// Zero means no compensation, and negative widths and NaN end there as well, since neither
// compares greater than 0. A width of exactly the maximum passes without a warning.
double clampKerfWidth(double requested, std::string_view code, std::string_view modeName,
                      std::vector<Warning>& warnings) {
  if (requested > kMaxKerfWidthMm) {
    warnings.push_back(settingWarning(code, fmt::format("{} kerf width {:.3f} mm exceeds the maximum ({:.3f} mm) and "
                                                        "was clamped.",
                                                        modeName, requested, kMaxKerfWidthMm)));
    return kMaxKerfWidthMm;
  }
  return requested > 0 ? requested : 0;
}

ResolvedLineStrokeSettings resolveLineStrokeSettings(const std::optional<LineStrokeSettings>& requested) {
  ResolvedLineStrokeSettings out;
  // Without settings in the request the defaults of the result type apply, and there is nothing to
  // warn about.
  if (!requested) return out;
  const LineStrokeSettings& r = *requested;
  LineStrokeSettings& s = out.settings;
  s.curveToleranceMm = r.curveToleranceMm > 0 ? r.curveToleranceMm : 0.05;
  // Zero is a valid minimum and switches the joining of short pieces off, whereas a curve
  // tolerance of zero is replaced by 0.05. Negative values and NaN fall back in both.
  s.minimumSegmentLengthMm = r.minimumSegmentLengthMm >= 0 ? r.minimumSegmentLengthMm : 0.01;
  s.kerfWidthMm = clampKerfWidth(r.kerfWidthMm, "line-stroke-kerf-width-clamped", "Line / Stroke", out.warnings);
  const std::string start = normalizeSettingToken(r.startPointStrategy);
  if (!start.empty() && start != "natural") {
    out.warnings.push_back(settingWarning("line-stroke-start-point-strategy-unsupported",
                                          "Line / Stroke mode currently supports only the natural start point "
                                          "strategy. The request was normalized to natural."));
  }
  const std::string sorting = normalizeSettingToken(r.pathSortingMode);
  // The earlier sorting name is accepted without a warning, yet it is replaced by the current one
  // below like any other value.
  if (!sorting.empty() && sorting != kLineStrokePathSorting && sorting != kEarlierLineStrokePathSorting) {
    out.warnings.push_back(settingWarning("line-stroke-path-sorting-unsupported",
                                          "Line / Stroke mode cuts its paths nearest start first, each shape after the "
                                          "shapes inside it. Other path sorting modes are not applied."));
  }
  if (r.joinNearbySegments) {
    out.warnings.push_back(settingWarning("line-stroke-join-nearby-unsupported",
                                          "Line / Stroke mode does not join nearby segments yet. The request was "
                                          "generated without segment joining."));
  }
  // The resolved settings hold what is really done, whatever was asked; the warnings above tell
  // the user about the difference.
  s.startPointStrategy = "natural";
  s.pathSortingMode = kLineStrokePathSorting;
  s.joinNearbySegments = false;
  return out;
}

bool hasVisibleStroke(const Element& e) {
  return e.stroke && e.stroke->present && e.stroke->opacity > 0 && e.strokeStyle.width > 0;
}

// The stroke is tried first because it admits open and closed subpaths alike. An element with only
// a fill is cut along its closed subpaths, so it needs at least one; the second value of the
// result tells the caller whether open ones are included. An element that is hidden, ignored or
// degenerate gives neither.
LineStrokeEligibility resolveLineStrokePaintEligibility(const Element& e) {
  const Geometry& g = e.geometry;
  if (!e.renderable || e.ignored || e.visibility.hidden || g.degenerate || !g.supportsStroke) return {};
  if (hasVisibleStroke(e)) return {true, true};
  if (e.fill && e.fill->present && e.fill->opacity > 0 && g.closedSubpathCount > 0) return {true, false};
  return {};
}

// For example, prefix line-stroke, source index 4 and ordinal 1 give line-stroke-4-1. Warnings
// rebuild the same id to point at an operation, so both must use this function.
std::string operationID(std::string_view prefix, std::int64_t sourceIndex, std::int64_t ordinal) {
  return fmt::format("{}-{}-{}", prefix, sourceIndex, ordinal);
}

// Walks the points with an anchor that moves only when a line is written. Fewer than two points,
// or points that all coincide, give an empty list, which buildPathOperation turns into no
// operation.
std::vector<OperationSegment> buildLineStrokeSegments(const std::vector<Point>& points, bool closed,
                                                      double minimumSegmentLength) {
  std::vector<OperationSegment> out;
  if (points.size() < 2) return out;
  const double minimum = std::max(minimumSegmentLength, 0.0);
  std::vector<Point> path;
  path.reserve(points.size() + 1);
  path = points;
  // The closing line back to the start is added as a point. Two points get none, as it would burn
  // the same line again; if the path already ends on its start, the repeated point is skipped in
  // the loop.
  if (closed && points.size() > 2) path.push_back(points.front());
  out.reserve(path.size());
  // A piece shorter than the minimum joins the next one (the anchor waits for a point far
  // enough away); a short tail extends the last line to the path's end.
  Point anchor = path.front();
  for (std::size_t i = 1; i < path.size(); ++i) {
    const Point& p = path[i];
    if (pointsCoincide(anchor, p)) continue;
    // With a minimum of 0.5 and points at x 0, 0.3, 0.6 and 0.7, the point at 0.3 is passed over,
    // a line from 0 to 0.6 is written, and 0.7 is too near. The tail step below then moves that
    // line's end to 0.7.
    if (std::hypot(p.x - anchor.x, p.y - anchor.y) < minimum) continue;
    out.push_back(Engrave(anchor, p));
    anchor = p;
  }
  if (!pointsCoincide(anchor, path.back())) {
    if (!out.empty()) {
      out.back().end = path.back();
    } else {
      // No point was far enough from the start, but the path ends elsewhere: one straight line
      // joins its ends, and the points between them are dropped.
      out.push_back(Engrave(anchor, path.back()));
    }
  }
  if (out.empty()) {
    // The whole path is shorter than the minimum (a tiny closed curve): keep its own lines
    // rather than burning nothing.
    for (std::size_t i = 1; i < path.size(); ++i) {
      if (!pointsCoincide(path[i - 1], path[i])) out.push_back(Engrave(path[i - 1], path[i]));
    }
  }
  return out;
}

std::optional<Operation> buildPathOperation(std::string id, std::string kind, const std::vector<Point>& points,
                                            bool closed, std::int64_t powerPercent, double minimumSegmentLengthMm,
                                            std::int64_t feedRateMmMin, std::int64_t passes, bool airAssist,
                                            std::string_view role) {
  std::vector<OperationSegment> segments = buildLineStrokeSegments(points, closed, minimumSegmentLengthMm);
  // No segments means no operation, so every operation returned here has a first and a last
  // segment. buildContoursOperation relies on that.
  if (segments.empty()) return std::nullopt;
  if (!role.empty()) {
    const gcode::v2::SegmentRole word(role);
    for (OperationSegment& s : segments) {
      if (s.kind == kEngraveWord) s.role = word;
    }
  }
  Operation op;
  op.id = std::move(id);
  op.kind = std::move(kind);
  op.powerPercent = gcode::PowerPercent(powerPercent).percent();
  op.feedRateMmMin = feedRateMmMin;
  // Zero or negative passes would leave the path uncut, so one pass is the least.
  op.passes = std::max<std::int64_t>(passes, 1);
  op.airAssist = airAssist;
  op.segments = std::move(segments);
  return op;
}

// One operation for all the contours that an offset produced. Two contours of four lines each give
// nine segments: four burns, a travel, four burns. Contours that yield no segments are left out,
// and with none remaining the result is empty.
std::optional<Operation> buildContoursOperation(std::string id, std::string kind,
                                                const std::vector<std::vector<Point>>& contours,
                                                std::int64_t powerPercent, double minimumSegmentLengthMm,
                                                std::int64_t feedRateMmMin, std::int64_t passes, bool airAssist,
                                                std::string_view role) {
  std::optional<Operation> out;
  for (const std::vector<Point>& contour : contours) {
    std::optional<Operation> piece = buildPathOperation(id, kind, contour, true, powerPercent, minimumSegmentLengthMm,
                                                        feedRateMmMin, passes, airAssist, role);
    if (!piece) continue;
    if (!out) {
      out = std::move(piece);
      continue;
    }
    std::vector<OperationSegment>& segments = out->segments;
    // The travel must be built before the piece is appended, because it starts at the current last
    // point. It keeps the laser off between contours, so no burn joins them.
    segments.push_back(OperationSegment{kTravelWord, {}, kLineWord, segments.back().end, piece->segments.front().start,
                                        0, 0});
    segments.insert(segments.end(), piece->segments.begin(), piece->segments.end());
  }
  return out;
}

// The element's transform is applied during flattening, so the tolerance and the resulting points
// are in the document's coordinates, not the path's own.
platform::Result<std::vector<compiledSubpath>> resolveLineStrokeSubpaths(double curveTolerance, const Element& element) {
  const std::string_view data = TrimAsciiSpace(element.geometry.pathData);
  if (data.empty()) return platform::Error("missing normalized path data");
  platform::Result<platform::CompiledPath> compiled = platform::CompilePathData(data);
  if (!compiled) return compiled.error();
  CompileGuard guard{kMaxFlattenedPoints};
  std::vector<compiledSubpath> subpaths = compileSubpaths(*compiled, element.resolvedTransform,
                                                          curveTolerance > 0 ? curveTolerance : 0.05, &guard,
                                                          /*keepCommands=*/false);
  // The guard's flags mean something only after compileSubpaths has run. Either one rejects the
  // whole path, so a half-flattened outline is never cut.
  if (guard.nonFinite) return platform::Error("transformed coordinates are not finite");
  if (guard.exceeded) {
    return platform::Error(fmt::format("path needs more than {} flattened points", kMaxFlattenedPoints));
  }
  return subpaths;
}

// The detailed error is dropped in favour of the caller's message, which names the mode. Either
// the warning or the subpaths are filled in, so callers test the warning first.
StrokeSubpaths resolveStrokeSubpathsWithWarning(std::string_view code, std::string_view message, double curveTolerance,
                                                const Element& element) {
  StrokeSubpaths out;
  platform::Result<std::vector<compiledSubpath>> r = resolveLineStrokeSubpaths(curveTolerance, element);
  if (!r) {
    out.warning = elementWarning(code, std::string(message), element);
    return out;
  }
  out.subpaths = std::move(*r);
  return out;
}

// An empty value and none both mean a solid stroke; the value is normalized before it is compared.
bool hasDashedStroke(const Element& element) {
  const std::string dash = normalizeSettingToken(element.strokeStyle.dashArray);
  return !dash.empty() && dash != "none";
}

void appendDashedStrokeWarning(std::vector<Warning>& warnings, std::string_view code, std::string_view message,
                               const Element& element) {
  if (hasDashedStroke(element)) warnings.push_back(elementWarning(code, std::string(message), element));
}

StrokeSubpathOperation buildStrokeSubpathOperation(std::int64_t subpathIndex, const compiledSubpath& subpath,
                                                   const Element& element, const strokeOperationConfig& config) {
  StrokeSubpathOperation out;
  // A path that returns to its start without a close command counts as closed, so it too gets the
  // closed kind, the role and the kerf offset.
  const bool closed = subpath.closed || closesImplicitly(subpath.points);
  if (closed && config.skipClosed) return out;
  std::vector<Point> points = compactSubpathPoints(subpath.points, closed);
  // Too few distinct points leave the result empty with neither kerf flag set, so such a subpath
  // is dropped without a warning.
  if (points.size() < 2) return out;
  // The ordinal is the subpath's place plus one. Subpaths that are left out leave gaps in the
  // numbers rather than shifting the ids of later ones.
  std::string id = operationID(config.idPrefix, element.sourceIndex, subpathIndex + 1);
  const std::string kind = closed ? config.closedKind : "stroke";
  const std::string role = closed ? config.closedRole : "";
  // The offset has three outcomes: no contours, when the shape is narrower than the kerf; one or
  // more contours, which are cut as one operation; or an error, which falls through to the drawn
  // line. The empty result must be tested first, or it would end as a missing operation without
  // its warning.
  if (closed && config.kerfWidth > 0) {
    platform::Result<std::vector<std::vector<Point>>> offset =
        offsetClosedContour(points, kerfOffsetDelta(config.kerfWidth, config.likelyHole));
    if (offset && offset->empty()) {
      out.kerfVanished = true;
      return out;
    }
    if (offset) {
      out.operation = buildContoursOperation(std::move(id), kind, *offset, config.powerPercent,
                                             config.minimumSegmentLength, config.feedRateMmMin, config.passes,
                                             config.airAssist, role);
      return out;
    }
    // The contour is still cut, on its drawn line; the caller says so.
    out.kerfSkipped = true;
  }
  out.operation = buildPathOperation(std::move(id), kind, points, closed, config.powerPercent,
                                     config.minimumSegmentLength, config.feedRateMmMin, config.passes,
                                     config.airAssist, role);
  return out;
}

// The configuration is taken by value because the hole flag is rewritten for each subpath, and the
// caller's copy should not change.
void appendStrokeSubpathOperations(const std::vector<compiledSubpath>& subpaths, const Element& element,
                                   strokeOperationConfig config, bool includeOpen, const KerfSkipText& kerf,
                                   std::vector<Operation>& operations, std::vector<Warning>& warnings) {
  // Holes are looked up by the subpath's place in the full list, so the loop counts skipped
  // subpaths too. The answer matters for the kerf: it decides which way the contour is offset.
  const std::map<std::int64_t, bool> holes = resolveStrokeSubpathLikelyHoles(subpaths, element);
  for (std::size_t i = 0; i < subpaths.size(); ++i) {
    const compiledSubpath& s = subpaths[i];
    if (!includeOpen && !s.closed && !closesImplicitly(s.points)) continue;
    const auto index = static_cast<std::int64_t>(i);
    const auto hole = holes.find(index);
    // A subpath missing from the map is treated as an outer contour.
    config.likelyHole = hole != holes.end() && hole->second;
    StrokeSubpathOperation built = buildStrokeSubpathOperation(index, s, element, config);
    if (built.kerfSkipped || built.kerfVanished) {
      const std::string id = operationID(config.idPrefix, element.sourceIndex, index + 1);
      warnings.push_back(built.kerfVanished
                             ? kerfVanishedWarning(kerf.code, kerf.modeName, kerf.contourWord, index + 1, id, element)
                             : kerfSkippedWarning(kerf.code, kerf.modeName, kerf.contourWord, index + 1, id, element));
    }
    if (built.operation) operations.push_back(std::move(*built.operation));
  }
}

StrokeOperations buildLineStrokeOperations(const Document& document, const GeneralLaserSettings& general,
                                           const LineStrokeSettings& settings) {
  StrokeOperations out;
  for (const Element& e : document.elements) {
    const LineStrokeEligibility eligibility = resolveLineStrokePaintEligibility(e);
    if (!eligibility.eligible) continue;
    appendDashedStrokeWarning(out.warnings, "line-stroke-dasharray-ignored",
                              "Line / Stroke mode follows the base path geometry and does not model SVG dashed "
                              "strokes yet. The stroke will engrave as a continuous path.",
                              e);
    StrokeSubpaths subpaths = resolveStrokeSubpathsWithWarning(
        "line-stroke-path-rebuild-failed", "Line / Stroke mode could not rebuild this normalized path for generation.",
        settings.curveToleranceMm, e);
    if (subpaths.warning) {
      out.warnings.push_back(std::move(*subpaths.warning));
      continue;
    }
    strokeOperationConfig config;
    config.idPrefix = "line-stroke";
    config.powerPercent = general.powerPercent.percent();
    config.feedRateMmMin = general.feedRateMmMin;
    config.passes = general.passes;
    config.airAssist = general.airAssist;
    config.minimumSegmentLength = settings.minimumSegmentLengthMm;
    config.kerfWidth = settings.kerfWidthMm;
    // Remembers where this element's operations begin, so that the clipping below touches only
    // them. An index stays valid when the vector grows, where an iterator might not.
    const std::size_t first = out.operations.size();
    appendStrokeSubpathOperations(subpaths.subpaths, e, config, eligibility.strokeVisible,
                                  {"line-stroke-kerf-compensation-skipped", "Line / Stroke", "closed contour"},
                                  out.operations, out.warnings);
    clipOperationsToViewport(e, out.operations, first, out.warnings);
  }
  return out;
}

// Ordering comes after every element has been built and clipped, since it needs the final start
// and end points of all the operations. Warnings about settings and about elements are handed on
// as separate lists.
platform::Result<GenerateResult> generateLineStroke(const GenerateRequest& request) {
  const GeneralLaserSettings general = normalizeGeneralSettings(request.general);
  const ResolvedLineStrokeSettings settings = resolveLineStrokeSettings(request.lineStroke);
  StrokeOperations ops = buildLineStrokeOperations(request.document, general, settings.settings);
  orderOperations(ops.operations);
  return finishGeneration(request, general, settings.warnings, std::move(ops.operations), ops.warnings);
}

}  // namespace quorvel::vector::v2
