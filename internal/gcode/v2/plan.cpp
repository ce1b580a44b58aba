/*
 * Turns a job's objects and settings into a plan, or into an error with the plan left empty. The
 * job's text settings are normalised once, and each object then goes through one loop: its texts
 * are trimmed, its requested mode is worked out, the SVG hook tells whether true-vector paths are
 * possible, and its settings are resolved for the mode that remains. Sorting and the strict check
 * come after the loop, so a strict refusal lists the violations of the whole job and not just the
 * first.
 */
#include "internal/gcode/v2/plan.h"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "internal/gcode/v2/modes.h"
#include "internal/gcode/v2/text.h"

namespace quorvel::gcode::v2 {

namespace {

constexpr double kDefaultObjectSizeMM = 60;

// Orders by image index, then by channel. Warnings equal in both keep their input order, because
// the callers use a stable sort.
bool WarningBefore(const ModeCompatibilityWarning& a, const ModeCompatibilityWarning& b) {
  return std::tie(a.ImageIndex, a.SourceChannel) < std::tie(b.ImageIndex, b.SourceChannel);
}

// The view points into the map's own string, so the map must outlive it unchanged. A missing key
// and an empty value look the same to the caller.
std::string_view Get(const StringSettingsMap& m, std::string_view key) {
  const auto it = m.find(key);
  return it == m.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

ProcessingMode requestedProcessingMode(const StringSettingsMap& jobStrings,
                                       std::string_view modeOverride) {
  // A blank override normalises to an empty word, which selects the job's imageProcessingType. The
  // job's rasterMode is passed along in both cases.
  const std::string word = normalizeModeToken(modeOverride);
  const std::string_view rasterMode = Get(jobStrings, "rasterMode");
  return word.empty() ? normalizeProcessingMode(Get(jobStrings, "imageProcessingType"), rasterMode)
                      : normalizeProcessingMode(word, rasterMode);
}

PlanOutcome BuildPlanWithOptions(const std::vector<ImageInput>& inputs,
                                 const IntSettingsMap& intSettings,
                                 const StringSettingsMap& stringSettings, bool strict,
                                 const EngineHooks& hooks) {
  PlanOutcome outcome;
  if (inputs.empty()) {
    outcome.Error = platform::MakeError("no images to plan");
    return outcome;
  }
  // Must stay alive and unchanged through the loop, since jobRasterMode below is a view into it.
  const StringSettingsMap jobStrings = normalizeStringSettings(stringSettings);
  const std::string_view jobRasterMode = Get(jobStrings, "rasterMode");

  std::vector<PlannedImage> planned;
  std::vector<ModeCompatibilityWarning> warnings;
  std::vector<ModeCompatibilityWarning> violations;
  planned.reserve(inputs.size());
  for (const ImageInput& in : inputs) {
    // Markup of only whitespace counts as none, so such an object without a bitmap is refused
    // below.
    const std::string markup = TrimSpace(in.SVGMarkup);
    if (!in.Image && markup.empty()) {
      outcome.Error = platform::MakeError(fmt::format("image {} is nil", in.Index));
      return outcome;
    }
    PlannedImage p;
    // Copies the whole input first, and the lines below then overwrite single fields. Fields not
    // named there, such as SourceNodeAncestors, pass through as given.
    static_cast<ImageInput&>(p) = in;
    p.SVGMarkup = markup;
    p.SourceImageID = TrimSpace(in.SourceImageID);
    p.SourceImageName = TrimSpace(in.SourceImageName);
    p.SourceChannel = TrimSpace(in.SourceChannel);
    p.SourceNodeID = TrimSpace(in.SourceNodeID);
    p.SourceNodeSVGID = TrimSpace(in.SourceNodeSVGID);
    p.SourceNodeLabel = TrimSpace(in.SourceNodeLabel);
    p.SourceNodeType = TrimSpace(in.SourceNodeType);
    p.SourceType = ToLowerAscii(TrimSpaceView(in.SourceType));
    // The type is inferred only when the caller gave none, and markup decides even if a bitmap is
    // present too.
    if (p.SourceType.empty()) {
      p.SourceType = std::string(markup.empty() ? kSourceTypeRaster : kSourceTypeSVGVector);
    }
    const std::string overrideWord = normalizeModeToken(in.ProcessingModeOverride);
    // A blank override stays empty here, so the plan still shows that the object follows the job's
    // mode.
    p.ProcessingModeOverride =
        overrideWord.empty() ? std::string() : normalizeProcessingMode(overrideWord, jobRasterMode);
    p.RequestedProcessingMode = requestedProcessingMode(jobStrings, overrideWord);

    // Stays false without markup or without a hook, which makes a true-vector request fall back.
    // The hook runs whatever mode was requested, so an unreadable drawing stops a raster job as
    // well.
    bool supported = false;
    if (!markup.empty() && hooks.svgSupportsTrueVectorPathModes) {
      const platform::Result<bool> read = hooks.svgSupportsTrueVectorPathModes(markup);
      if (!read.ok()) {
        // Refused by the reader: not handed to the rasteriser to be read a second time.
        outcome.Error = read.error().Wrap(fmt::format("image {}: the drawing cannot be read", in.Index));
        return outcome;
      }
      supported = *read;
    }
    p.EffectiveProcessingMode = p.RequestedProcessingMode;
    if (IsTrueVectorMode(p.RequestedProcessingMode) && !supported) {
      p.EffectiveProcessingMode = std::string(p.RequestedProcessingMode == kModeVectorFillTrue
                                                  ? kModeVectorFillLegacy
                                                  : kModeVectorOutlineLegacy);
      ModeCompatibilityWarning w;
      w.ImageIndex = in.Index;
      w.RequestedMode = p.RequestedProcessingMode;
      w.EffectiveMode = p.EffectiveProcessingMode;
      w.Reason = std::string(markup.empty() ? kReasonBitmapSource : kReasonNoPathGeometry);
      w.SourceImageID = p.SourceImageID;
      w.SourceImageName = p.SourceImageName;
      w.SourceChannel = p.SourceChannel;
      w.SourceNodeID = p.SourceNodeID;
      w.SourceNodeSVGID = p.SourceNodeSVGID;
      w.SourceNodeLabel = p.SourceNodeLabel;
      w.SourceNodeType = p.SourceNodeType;
      w.SourceNodeAncestors = p.SourceNodeAncestors;
      // The copy has to come before the move on the next line.
      if (strict) violations.push_back(w);
      warnings.push_back(std::move(w));
    }
    // Resolved for the effective mode, so an object that fell back gets the settings of its legacy
    // mode.
    auto [ints, strings] =
        resolveImageSettingsForMode(intSettings, jobStrings, in.ProcessingSettingsOverride,
                                    in.ProcessingStringSettingsOverride, p.EffectiveProcessingMode);
    p.LaserSettings = std::move(ints);
    p.LaserStringSettings = std::move(strings);
    // Written as a negated comparison so that NaN also takes the default, as zero and negative
    // sizes do.
    if (!(p.WidthMM > 0)) p.WidthMM = kDefaultObjectSizeMM;
    if (!(p.HeightMM > 0)) p.HeightMM = kDefaultObjectSizeMM;
    planned.push_back(std::move(p));
  }

  // Stable, so objects sharing an index keep their input order.
  std::stable_sort(planned.begin(), planned.end(),
                   [](const PlannedImage& a, const PlannedImage& b) { return a.Index < b.Index; });
  std::stable_sort(warnings.begin(), warnings.end(), WarningBefore);
  std::stable_sort(violations.begin(), violations.end(), WarningBefore);

  if (strict && !violations.empty()) {
    StrictVectorModeError err{std::move(violations)};
    // The text is taken before err is moved into the outcome.
    outcome.Error = platform::MakeError(err.Error());
    outcome.StrictError = std::move(err);
    return outcome;
  }
  outcome.Plan.Images = std::move(planned);
  outcome.Plan.Warnings = std::move(warnings);
  outcome.Plan.LaserSettings = intSettings;
  outcome.Plan.StringSettings = jobStrings;
  return outcome;
}

}  // namespace quorvel::gcode::v2
