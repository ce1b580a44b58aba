/*
 * Turns a document's visible fill and stroke paint into laser operations. The request's settings
 * are resolved first; then each element, in document order, is tested for eligibility and goes
 * through a fill phase, a stroke phase or both, its hatch being appended before its stroke
 * operations. Clipping and the faint-paint check then run on that element's stretch of the shared
 * operation list. Most problems become warnings beside the result, but a fill that reports the
 * limit error ends the whole generation.
 */
#include "internal/vector/v2/preserve_appearance.h"

#include <algorithm>
#include <cmath>

#include "internal/vector/v2/fill.h"
#include "internal/vector/v2/kerf.h"
#include "internal/vector/v2/service.h"
#include "internal/vector/v2/stroke.h"
#include "internal/vector/v2/viewport.h"

namespace quorvel::vector::v2 {

// Without a request the defaults come back with no warnings. Otherwise the fill warnings come
// first, then the stroke warnings, then the paint notice.
ResolvedPreserveAppearanceSettings resolvePreserveAppearanceSettings(
    const std::optional<PreserveAppearanceSettings>& requested) {
  ResolvedPreserveAppearanceSettings out;
  if (!requested) return out;
  ResolvedFillSettings fill = resolveFillSettings(requested->fill);
  ResolvedLineStrokeSettings stroke = resolveLineStrokeSettings(requested->stroke);
  out.fill = fill.settings;
  out.stroke = stroke.settings;
  out.warnings = std::move(fill.warnings);
  out.warnings.insert(out.warnings.end(), stroke.warnings.begin(), stroke.warnings.end());
  // Turning the flag off changes nothing but the warnings: the resolved settings keep no trace of
  // it, so paint is honoured either way.
  if (!requested->preserveVisualPaint) {
    out.warnings.push_back(settingWarning("preserve-appearance-visual-paint-required",
                                          "Preserve Appearance is paint-aware by definition in v1. The request was "
                                          "normalized to preserve visible fill and stroke paint."));
  }
  return out;
}

// Decides from paint and geometry which phases an element gets. Every rejection returns a
// default-constructed value, so a caller never sees phase flags set on an ineligible element.
PreserveAppearanceEligibility resolvePreserveAppearancePaintEligibility(const Element& e) {
  const Geometry& g = e.geometry;
  PreserveAppearanceEligibility out;
  if (e.visibility.hidden || g.degenerate || (!g.supportsFill && !g.supportsStroke)) return out;
  out.strokeWidth = e.strokeStyle.width;
  out.fillVisible = e.fill && e.fill->present && e.fill->opacity > 0;
  // One closed subpath is enough, so a path mixing closed and open subpaths still gets a fill
  // phase. fillVisible can be true while this is false, which is how the builder recognises paint
  // it has to skip.
  out.fillPhase = out.fillVisible && g.supportsFill && g.closedSubpathCount > 0;
  out.strokePhase = e.stroke && e.stroke->present && e.stroke->opacity > 0 && e.strokeStyle.width > 0 &&
                    g.supportsStroke;
  // An element ignored for this reason is let through so that the builder can warn about it. With
  // visible fill, one open subpath, no closed one and no stroke, both phases are false yet the
  // element is eligible: it yields a warning and no operations.
  const bool openFill = e.ignoreReason == "open-fill-without-stroke" && out.fillVisible &&
                        g.openSubpathCount > 0 && g.closedSubpathCount == 0;
  if ((e.ignored || !e.renderable) && !openFill) return PreserveAppearanceEligibility{};
  out.eligible = openFill || out.fillPhase || out.strokePhase;
  if (!out.eligible) return PreserveAppearanceEligibility{};
  return out;
}

// The square root of the determinant's size is the geometric mean of the scales along the two
// axes: a = 2, d = 8, b = c = 0 gives 4, so a width of 0.5 becomes 2. The absolute value keeps
// mirrored transforms, whose determinant is negative, from producing NaN.
double transformedStrokeWidth(const Element& e) {
  const TransformMatrix& m = e.resolvedTransform;
  return e.strokeStyle.width * std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
}

// Does not look at the stroke's paint itself; the builder calls it only when strokePhase is set. A
// path that cannot be rebuilt returns its warning and no operations.
PreserveAppearanceOperations buildPreserveAppearanceStrokeOperations(const LineStrokeSettings& stroke,
                                                                     const Element& element,
                                                                     const GeneralLaserSettings& general) {
  PreserveAppearanceOperations out;
  StrokeSubpaths subpaths = resolveStrokeSubpathsWithWarning(
      "preserve-appearance-stroke-path-rebuild-failed",
      "Preserve Appearance could not rebuild this normalized path for stroke generation.", stroke.curveToleranceMm,
      element);
  if (subpaths.warning) {
    out.warnings.push_back(std::move(*subpaths.warning));
    return out;
  }
  appendDashedStrokeWarning(out.warnings, "preserve-appearance-dasharray-ignored",
                            "Preserve Appearance v1 follows the base path geometry and does not model SVG dashed "
                            "strokes yet. The stroke will engrave as a continuous path.",
                            element);
  strokeOperationConfig config;
  config.idPrefix = "preserve-appearance-stroke";
  config.powerPercent = general.powerPercent.percent();
  config.feedRateMmMin = general.feedRateMmMin;
  config.passes = general.passes;
  config.airAssist = general.airAssist;
  config.minimumSegmentLength = stroke.minimumSegmentLengthMm;
  config.kerfWidth = stroke.kerfWidthMm;
  appendStrokeSubpathOperations(
      subpaths.subpaths, element, config, true,
      {"preserve-appearance-kerf-compensation-skipped", "Preserve Appearance", "closed stroke contour"},
      out.operations, out.warnings);
  return out;
}

platform::Result<PreserveAppearanceOperations> buildPreserveAppearanceOperations(const Document& document,
                                                                                 const GeneralLaserSettings& general,
                                                                                 const FillSettings& fill,
                                                                                 const LineStrokeSettings& stroke) {
  PreserveAppearanceOperations out;
  // Declared outside the loop and passed by pointer, so the fills of all elements draw on one
  // allowance instead of each getting its own.
  std::size_t budget = kMaxFillSpans;
  for (const Element& e : document.elements) {
    const PreserveAppearanceEligibility eligibility = resolvePreserveAppearancePaintEligibility(e);
    if (!eligibility.eligible) continue;
    // An index, not an iterator, because the appends below may reallocate the list.
    const std::size_t first = out.operations.size();
    // Lowered only by a phase that made operations: a hatch at 0.3 and a stroke at 0.8 leave 0.3,
    // while a fill that produced nothing does not count.
    double burnedOpacity = 1;  // the faintest paint a phase burned
    bool trimmed = false;      // part of the fill was left unmade outside the viewport
    if (eligibility.fillVisible && !eligibility.fillPhase) {
      out.warnings.push_back(elementWarning("preserve-appearance-open-fill-unsupported",
                                            "Preserve Appearance v1 does not convert open filled paths into implicit "
                                            "closed fill regions yet. Visible fill paint on this element was skipped.",
                                            e));
    }
    if (eligibility.fillPhase) {
      if (e.geometry.openSubpathCount > 0) {
        out.warnings.push_back(elementWarning("preserve-appearance-open-subpaths-ignored-for-fill",
                                              "Preserve Appearance filled only the closed contours of this element. "
                                              "Open subpaths remained stroke-only geometry.",
                                              e, "info"));
      }
      PreparedFill prepared = resolvePreparedFillGeometry(fill, e, &budget);
      if (prepared.error) {
        // This return drops the operations and warnings gathered so far. The other errors cost
        // only this element's fill, and its stroke phase still runs.
        if (prepared.error->limit) return platform::Error(prepared.error->message);
        out.warnings.push_back(
            prepared.error->tooLarge
                ? fillTooLargeWarning("preserve-appearance-element-too-large", "Preserve Appearance", e, prepared.error->spans)
                : elementWarning("preserve-appearance-fill-path-rebuild-failed",
                                 "Preserve Appearance could not rebuild this normalized path for fill generation.",
                                 e));
      } else {
        // Set before the hatch is built, so the clipping call learns of it even when no hatch
        // results.
        trimmed = prepared.geometry.trimmed;
        Operation hatch;
        if (buildFillOperation(prepared.geometry.rows, fill, e, general, hatch)) {
          out.operations.push_back(std::move(hatch));
          if (e.fill) burnedOpacity = std::min(burnedOpacity, e.fill->opacity);
        }
      }
    }
    if (eligibility.strokePhase) {
      // Compares the width after the transform: 0.5 under a uniform scale of 3 is 1.5 and warns,
      // while exactly 1 does not. The stroke is traced in either case.
      if (transformedStrokeWidth(e) > 1) {
        out.warnings.push_back(elementWarning("preserve-appearance-thick-stroke-centreline",
                                              "Preserve Appearance v1 traces wide strokes on the path centerline "
                                              "only. The generated result may appear narrower than the original SVG "
                                              "stroke.",
                                              e));
      }
      PreserveAppearanceOperations part = buildPreserveAppearanceStrokeOperations(stroke, e, general);
      if (!part.operations.empty() && e.stroke) burnedOpacity = std::min(burnedOpacity, e.stroke->opacity);
      for (Operation& op : part.operations) out.operations.push_back(std::move(op));
      for (Warning& w : part.warnings) out.warnings.push_back(std::move(w));
    }
    // Has to follow both phases to cover everything from `first` on, and to precede the
    // faint-paint check, which then gets the list as clipping left it.
    clipOperationsToViewport(e, out.operations, first, out.warnings, trimmed);
    warnFaintPaint(e, burnedOpacity, out.operations, first, out.warnings);
  }
  return out;
}

platform::Result<GenerateResult> generatePreserveAppearance(const GenerateRequest& request) {
  const GeneralLaserSettings general = normalizeGeneralSettings(request.general);
  const ResolvedPreserveAppearanceSettings settings = resolvePreserveAppearanceSettings(request.preserveAppearance);
  platform::Result<PreserveAppearanceOperations> ops =
      buildPreserveAppearanceOperations(request.document, general, settings.fill, settings.stroke);
  if (!ops) return ops.error();
  return finishGeneration(request, general, settings.warnings, std::move(ops->operations), ops->warnings);
}

}  // namespace quorvel::vector::v2
