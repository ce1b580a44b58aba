/*
 * Turns a document's elements into hatch, boundary and stroke operations, then orders them and
 * hands them on to be finished. Settings are resolved once; each eligible element is then
 * prepared, hatched, outlined and traced in turn, with one span budget running through the whole
 * document. The operations go into one growing list, and clipping, opacity warnings and leaders
 * find an element's share by the index where it starts, so the steps for an element depend on
 * their order. Trouble with a single element becomes a warning, while a generation-wide limit ends
 * the run with an error.
 */
#include "internal/vector/v2/fill_outline.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/vector/v2/kerf.h"
#include "internal/vector/v2/order.h"
#include "internal/vector/v2/service.h"
#include "internal/vector/v2/stroke.h"
#include "internal/vector/v2/viewport.h"

namespace quorvel::vector::v2 {

ResolvedOutlineSettings resolveOutlineSettings(const std::optional<OutlineSettings>& requested) {
  ResolvedOutlineSettings out;
  if (!requested) return out;
  const OutlineSettings& r = *requested;
  // A record of zeros stands for one that was not filled in, unless it says outright that the
  // outline is off.
  if (!r.enabled && !r.enabledSet && r.powerPercent == 0 && r.feedRateMmMin == 0 && r.passes == 0 &&
      r.curveToleranceMm == 0 && r.minimumSegmentLengthMm == 0) {
    return out;
  }
  OutlineSettings& s = out.settings;
  // Taken as sent, with no fallback: a record that names a power but leaves this false turns the
  // outline off.
  s.enabled = r.enabled;
  s.powerPercent = r.powerPercent > 0 ? r.powerPercent : 100;
  s.feedRateMmMin = r.feedRateMmMin > 0 ? r.feedRateMmMin : 5000;
  s.passes = r.passes > 0 ? r.passes : 1;
  s.kerfWidthMm = clampKerfWidth(r.kerfWidthMm, "fill-outline-kerf-width-clamped", "Fill + Outline", out.warnings);
  s.curveToleranceMm = r.curveToleranceMm > 0 ? r.curveToleranceMm : 0.05;
  s.minimumSegmentLengthMm = r.minimumSegmentLengthMm > 0 ? r.minimumSegmentLengthMm : 0.01;
  return out;
}

// The two halves are resolved independently, so a missing outline record still gets its defaults
// beside a fill that was sent.
ResolvedFillOutlineSettings resolveFillOutlineSettings(const std::optional<FillOutlineSettings>& requested) {
  ResolvedFillOutlineSettings out;
  if (!requested) return out;
  ResolvedFillSettings fill = resolveFillSettings(requested->fill);
  ResolvedOutlineSettings outline = resolveOutlineSettings(requested->outline);
  out.fill = fill.settings;
  out.outline = outline.settings;
  out.warnings = std::move(fill.warnings);
  out.warnings.insert(out.warnings.end(), outline.warnings.begin(), outline.warnings.end());
  return out;
}

// The fill phase asks for a closed subpath but not for a fill paint, so a closed shape that is
// only stroked is hatched too.
FillOutlineEligibility resolveFillOutlinePaintEligibility(const Element& e) {
  const Geometry& g = e.geometry;
  const bool usable = e.renderable && !e.ignored && !e.visibility.hidden && !g.degenerate;
  FillOutlineEligibility out;
  out.fillPhase = usable && g.supportsFill && g.closedSubpathCount > 0;
  // Set without regard to `usable`, so it can be true for a hidden or ignored element; callers
  // must test `eligible` before they trust the phases.
  out.strokePhase = hasVisibleStroke(e);
  out.eligible = out.fillPhase || (out.strokePhase && usable && (g.supportsFill || g.supportsStroke));
  return out;
}

// Makes at most one operation per boundary contour. The id joins the element's sourceIndex and the
// contour's Index plus one: Index 0 of element 3 becomes fill-outline-edge-3-1.
FillOutlineOperations buildFillBoundaryOperations(const std::vector<fillContour>& boundary,
                                                  const OutlineSettings& outline, const Element& element,
                                                  const GeneralLaserSettings& general) {
  FillOutlineOperations out;
  for (const fillContour& c : boundary) {
    const std::string id = fmt::format("fill-outline-edge-{}-{}", element.sourceIndex, c.Index + 1);
    constexpr std::string_view kSkipped = "fill-outline-boundary-kerf-compensation-skipped";
    // Starts with the contour as it is, which is what gets traced when there is no kerf or when
    // the offset fails.
    std::vector<std::vector<Point>> contours{c.Points};
    if (outline.kerfWidthMm > 0) {
      platform::Result<std::vector<std::vector<Point>>> offset =
          offsetClosedContour(c.Points, kerfOffsetDelta(outline.kerfWidthMm, c.LikelyHole));
      // A successful but empty offset means the kerf consumed the whole contour, so nothing is
      // traced. This differs from a failed offset, which falls back to the uncompensated contour.
      if (offset && offset->empty()) {
        out.warnings.push_back(
            kerfVanishedWarning(kSkipped, "Fill + Outline", "outline contour", c.Index + 1, id, element));
        continue;
      }
      if (offset) {
        // One contour can come back as several pieces; they stay together in a single operation
        // under the same id.
        contours = std::move(*offset);
      } else {
        out.warnings.push_back(kerfSkippedWarning(kSkipped, "Fill + Outline", "outline contour", c.Index + 1, id, element));
      }
    }
    std::optional<Operation> op =
        buildContoursOperation(id, "outline", contours, outline.powerPercent, outline.minimumSegmentLengthMm,
                               outline.feedRateMmMin, outline.passes, general.airAssist, "edge");
    if (op) out.operations.push_back(std::move(*op));
  }
  return out;
}

// Traces the element's own subpaths rather than the filled region's edges. A path that cannot be
// rebuilt gives its warning and no operations.
FillOutlineOperations buildFillOutlineStrokeOperations(const OutlineSettings& outline, bool skipClosed,
                                                       const Element& element, const GeneralLaserSettings& general) {
  FillOutlineOperations out;
  StrokeSubpaths subpaths = resolveStrokeSubpathsWithWarning(
      "fill-outline-path-rebuild-failed", "Fill + Outline could not rebuild this normalized path for outline generation.",
      outline.curveToleranceMm, element);
  if (subpaths.warning) {
    out.warnings.push_back(std::move(*subpaths.warning));
    return out;
  }
  // Only a warning: the operations below are built the same way with or without dashes.
  appendDashedStrokeWarning(out.warnings, "fill-outline-dasharray-ignored",
                            "Fill + Outline follows the base path geometry and does not model SVG dashed strokes yet. "
                            "The stroke will engrave as a continuous path.",
                            element);
  strokeOperationConfig config;
  config.idPrefix = "fill-outline-stroke";
  // The same role as the boundary operations use, so a closed contour is labelled alike whichever
  // phase traces it.
  config.closedRole = "edge";
  config.powerPercent = outline.powerPercent;
  config.feedRateMmMin = outline.feedRateMmMin;
  config.passes = outline.passes;
  config.airAssist = general.airAssist;
  config.minimumSegmentLength = outline.minimumSegmentLengthMm;
  config.skipClosed = skipClosed;
  config.kerfWidth = outline.kerfWidthMm;
  appendStrokeSubpathOperations(subpaths.subpaths, element, config, true,
                                {"fill-outline-kerf-compensation-skipped", "Fill + Outline", "closed contour"},
                                out.operations, out.warnings);
  return out;
}

// Walks the elements in document order and leaves the operations in that order, with `leaders`
// parallel to them for the later sorting.
platform::Result<FillOutlineOperations> buildFillOutlineOperations(const Document& document,
                                                                   const GeneralLaserSettings& general,
                                                                   const FillSettings& fill,
                                                                   const OutlineSettings& outline) {
  FillOutlineOperations out;
  // Shared by all elements: spans made for one leave fewer for those after it.
  std::size_t budget = kMaxFillSpans;
  auto append = [&out](FillOutlineOperations part) {
    for (Operation& op : part.operations) out.operations.push_back(std::move(op));
    for (Warning& w : part.warnings) out.warnings.push_back(std::move(w));
  };
  for (const Element& e : document.elements) {
    const FillOutlineEligibility eligibility = resolveFillOutlinePaintEligibility(e);
    if (!eligibility.eligible) continue;
    const std::size_t first = out.operations.size();
    // The lowest opacity of the paints burned: the hatch and its boundary stand for the fill
    // (for the stroke of a shape that has no fill), the traced stroke for the stroke.
    double burnedOpacity = 1;
    // `before` must be the list size taken just ahead of the phase, so that a phase which added
    // nothing has no say. With a fill at 0.8 and a stroke at 0.3, the result is 0.3 if the stroke
    // is traced and 0.8 if it is not.
    const auto burned = [&](std::size_t before, double opacity) {
      if (out.operations.size() > before) burnedOpacity = std::min(burnedOpacity, opacity);
    };
    const double fillPaint = e.fill ? e.fill->opacity : e.stroke ? e.stroke->opacity : 1;
    bool hasFillContours = false;
    bool trimmed = false;  // part of the fill was left unmade outside the viewport
    if (eligibility.fillPhase) {
      if (e.geometry.openSubpathCount > 0) {
        out.warnings.push_back(elementWarning("fill-outline-open-subpaths-ignored-for-fill",
                                              "Fill + Outline ignored open subpaths for the fill phase and used only "
                                              "closed contours for fill-boundary generation.",
                                              e, "info"));
      }
      PreparedFill prepared = resolvePreparedFillGeometry(fill, e, &budget);
      if (prepared.error) {
        // Gives up the whole generation, including operations already made for earlier elements.
        if (prepared.error->limit) return platform::Error(prepared.error->message);
        // The hatch is lost, but a visible stroke of the element is still traced below.
        out.warnings.push_back(
            prepared.error->tooLarge
                ? fillTooLargeWarning("fill-outline-element-too-large", "Fill + Outline", e, prepared.error->spans)
                : elementWarning("fill-outline-path-rebuild-failed",
                                 "Fill + Outline could not rebuild this normalized path for generation.", e));
      } else {
        // Stays false after a preparation error, which lets the stroke phase trace the closed
        // subpaths as well.
        hasFillContours = !prepared.geometry.contours.empty();
        trimmed = prepared.geometry.trimmed;
      }
      if (hasFillContours) {
        const std::size_t before = out.operations.size();
        Operation hatch;
        // The hatch has to be pushed before any edge, because the leader step below looks for it
        // at index `first`. Without rows there is no hatch, but the boundary can still be
        // outlined.
        if (buildFillOperation(prepared.geometry.rows, fill, e, general, hatch)) {
          out.operations.push_back(std::move(hatch));
        }
        if (outline.enabled) {
          if (!prepared.geometry.boundaryContours.empty()) {
            append(buildFillBoundaryOperations(prepared.geometry.boundaryContours, outline, e, general));
          } else {
            out.warnings.push_back(elementWarning("fill-outline-boundary-ambiguous",
                                                  "Fill + Outline could not determine a conservative filled-region "
                                                  "boundary for this element, so the outline phase was skipped.",
                                                  e));
          }
        }
        burned(before, fillPaint);
      }
    }
    if (outline.enabled && eligibility.strokePhase) {
      const std::size_t before = out.operations.size();
      // Closed subpaths are skipped once the fill phase had contours, so that an edge is not
      // burned a second time; open ones are still traced.
      append(buildFillOutlineStrokeOperations(outline, hasFillContours, e, general));
      burned(before, e.stroke ? e.stroke->opacity : 1);
    }
    clipOperationsToViewport(e, out.operations, first, out.warnings, trimmed);
    warnFaintPaint(e, burnedOpacity, out.operations, first, out.warnings);
    // The element's hatch goes before its outlines and strokes, wherever the head is.
    const auto hatch = static_cast<std::uint32_t>(first);
    const bool hatched = first < out.operations.size() && out.operations[first].kind == "fill";
    // Done after clipping so that the entries match the list as it now stands. New entries start
    // without a leader, then those behind a hatch point to it: with the hatch at 3 and two edges,
    // entries 4 and 5 hold 3 and entry 3 holds kNoLeader.
    out.leaders.resize(out.operations.size(), kNoLeader);
    for (std::size_t i = first + 1; hatched && i < out.operations.size(); ++i) out.leaders[i] = hatch;
  }
  return out;
}

// Settings warnings and operation warnings are passed on separately, and an error from building
// the operations is returned before any ordering.
platform::Result<GenerateResult> generateFillOutline(const GenerateRequest& request) {
  const GeneralLaserSettings general = normalizeGeneralSettings(request.general);
  const ResolvedFillOutlineSettings settings = resolveFillOutlineSettings(request.fillOutline);
  platform::Result<FillOutlineOperations> ops =
      buildFillOutlineOperations(request.document, general, settings.fill, settings.outline);
  if (!ops) return ops.error();
  // The leaders are indices into the list as it was built, so nothing may reorder or drop
  // operations between building and this call.
  orderOperations(ops->operations, OrderRules{std::move(ops->leaders)});
  return finishGeneration(request, general, settings.warnings, std::move(ops->operations), ops->warnings);
}

}  // namespace quorvel::vector::v2
