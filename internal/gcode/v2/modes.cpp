/*
 * Brings mode, raster, dither and fill-strategy words to canonical values and keeps the settings
 * map consistent with the mode they select. The mode is settled first, from the mode word and,
 * where that is not decisive, the raster word; it then determines which dependent keys are written
 * and which are erased. Settings for one object are built by laying a fixed list of overrides over
 * the job's values, forcing the mode and running the same normalisation.
 */
#include "internal/gcode/v2/modes.h"

#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/text.h"

namespace quorvel::gcode::v2 {

namespace {

// These raster words select the dither mode; the algorithm is looked up separately. "bayer" serves
// both purposes, while "dither" names no algorithm.
bool IsDitherWord(std::string_view w) {
  return w == "bayer" || w == "detail" || w == "dither" || w == "atkinson" ||
         w == "floyd-steinberg";
}

// An empty result means the word was not recognised. The views returned point at string literals,
// so they outlive the argument.
std::string_view DitherAlgorithmOf(std::string_view w) {
  if (w == "fs" || w == "floyd" || w == "detail" || w == "floyd-steinberg") {
    return "floyd-steinberg";
  }
  if (w == "bayer" || w == "ordered" || w == "ordered-bayer") return "bayer";
  if (w == "atkinson") return "atkinson";
  return {};
}

// A missing key and an empty value look the same to callers. The view points into the map and must
// not be used after that entry is changed or erased.
std::string_view Get(const StringSettingsMap& m, std::string_view key) {
  const auto it = m.find(key);
  return it == m.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

std::string normalizeModeToken(std::string_view word) { return ToLowerAscii(TrimSpaceView(word)); }

ProcessingMode normalizeProcessingMode(std::string_view modeWord, std::string_view rasterWord) {
  const std::string mode = normalizeModeToken(modeWord);
  const std::string raster = normalizeModeToken(rasterWord);
  // An empty mode decides at once, so a raster word alone does not switch to raster: "" with
  // "threshold" is still a legacy outline.
  if (mode.empty()) return ProcessingMode(kModeVectorOutlineLegacy);
  if (mode == "shape" || mode == "vector-fill" || mode == "vector-fill-legacy") {
    return ProcessingMode(kModeVectorFillLegacy);
  }
  if (mode == "outline" || mode == "vector-outline" || mode == "vector-outline-legacy") {
    return ProcessingMode(kModeVectorOutlineLegacy);
  }
  if (mode == "fill-true" || mode == "vector-fill-true") return ProcessingMode(kModeVectorFillTrue);
  if (mode == "outline-true" || mode == "vector-outline-true") {
    return ProcessingMode(kModeVectorOutlineTrue);
  }
  if (mode == "raster-photo" || mode == "raster-grayscale") {
    return ProcessingMode(kModeRasterGrayscale);
  }
  if (mode == "raster-detail" || mode == "raster-dither") return ProcessingMode(kModeRasterDither);
  if (mode == "raster-threshold") return ProcessingMode(kModeRasterThreshold);
  // Plain "raster" leaves the choice to the raster word and falls back to grayscale. The more
  // specific raster modes above ignore that word: "raster-photo" with "threshold" stays grayscale.
  if (mode == "raster") {
    if (IsDitherWord(raster)) return ProcessingMode(kModeRasterDither);
    if (raster == "threshold") return ProcessingMode(kModeRasterThreshold);
    return ProcessingMode(kModeRasterGrayscale);
  }
  // An unrecognised mode still follows a known raster word, but its last resort is the legacy
  // outline, not grayscale.
  if (IsDitherWord(raster)) return ProcessingMode(kModeRasterDither);
  if (raster == "photo" || raster == "grayscale") return ProcessingMode(kModeRasterGrayscale);
  if (raster == "threshold") return ProcessingMode(kModeRasterThreshold);
  return ProcessingMode(kModeVectorOutlineLegacy);
}

std::string normalizeDitherAlgorithm(std::string_view word, std::string_view fallback) {
  // The temporary token dies at the end of this statement; the view stays valid because it refers
  // to a literal.
  std::string_view a = DitherAlgorithmOf(normalizeModeToken(word));
  if (a.empty()) a = DitherAlgorithmOf(normalizeModeToken(fallback));
  if (a.empty()) a = "floyd-steinberg";
  return std::string(a);
}

StringSettingsMap normalizeStringSettings(const StringSettingsMap* settings) {
  StringSettingsMap out = settings ? *settings : StringSettingsMap{};
  out["controllerDialect"] = resolveDialect(out);
  const ProcessingMode mode =
      normalizeProcessingMode(Get(out, "imageProcessingType"), Get(out, "rasterMode"));
  out["imageProcessingType"] = mode;
  // Copied because rasterMode is overwritten next, and its old word may name the algorithm:
  // "raster" with "bayer" and no ditherAlgorithm ends as mode raster-dither, rasterMode "dither",
  // ditherAlgorithm "bayer".
  const std::string previousRasterMode(Get(out, "rasterMode"));
  if (mode == kModeRasterDither) {
    out["rasterMode"] = "dither";
    out["ditherAlgorithm"] = normalizeDitherAlgorithm(Get(out, "ditherAlgorithm"), previousRasterMode);
  } else if (mode == kModeRasterGrayscale) {
    out["rasterMode"] = "grayscale";
    out.erase("ditherAlgorithm");
  } else if (mode == kModeRasterThreshold) {
    out["rasterMode"] = "threshold";
    out.erase("ditherAlgorithm");
  } else {
    // Vector modes carry no raster keys, so leftovers from an earlier mode go.
    out.erase("rasterMode");
    out.erase("ditherAlgorithm");
  }
  if (mode == kModeVectorFillTrue) {
    const std::string strategy = normalizeModeToken(Get(out, "vectorFillStrategy"));
    // The canonical "row-scan-legacy" is among the accepted words, so a second pass keeps it;
    // other words, or none, give "smart-grouped".
    const bool row = strategy == "row" || strategy == "scan" || strategy == "legacy" ||
                     strategy == "row-scan-legacy";
    out["vectorFillStrategy"] = row ? "row-scan-legacy" : "smart-grouped";
  } else {
    out.erase("vectorFillStrategy");
  }
  return out;
}

StringSettingsMap normalizeStringSettings(const StringSettingsMap& settings) {
  return normalizeStringSettings(&settings);
}

std::pair<IntSettingsMap, StringSettingsMap> resolveImageSettingsForMode(
    const IntSettingsMap& jobInts, const StringSettingsMap& jobStrings,
    const IntSettingsMap& intOverrides, const StringSettingsMap& stringOverrides,
    std::string_view mode) {
  IntSettingsMap ints = jobInts;
  // Walking the fixed list, not the overrides, means a key outside it, such as rapidFeedRate, has
  // no effect.
  for (std::string_view key : kObjectIntOverrideKeys) {
    const auto it = intOverrides.find(key);
    if (it != intOverrides.end()) ints[std::string(key)] = it->second;
  }
  StringSettingsMap strings = jobStrings;
  for (std::string_view key : kObjectStringOverrideKeys) {
    const auto it = stringOverrides.find(key);
    if (it != stringOverrides.end()) strings[std::string(key)] = it->second;
  }
  // Set after the overrides, so the mode argument wins over the job's own. Normalising comes last,
  // since it drops overrides that do not suit the mode, such as a ditherAlgorithm on a vector
  // object.
  strings["imageProcessingType"] = std::string(mode);
  return {std::move(ints), normalizeStringSettings(strings)};
}

}  // namespace quorvel::gcode::v2
