// Processing modes and settings normalisation: every mode, raster, dither and fill-strategy
// word from the page, projects or older versions brought to one canonical form, and the
// settings of one object built from the job's and its own overrides. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/gcode/v2/program.h"

namespace quorvel::gcode::v2 {

// Trimmed and lower-cased.
std::string normalizeModeToken(std::string_view word);

// A canonical processing mode from a mode word and a raster sub-mode word.
ProcessingMode normalizeProcessingMode(std::string_view mode, std::string_view rasterMode);

// "floyd-steinberg", "bayer" or "atkinson": the word when recognised, else the fall-back when
// recognised, else floyd-steinberg.
std::string normalizeDitherAlgorithm(std::string_view word, std::string_view fallback);

// A normalised copy (controllerDialect, imageProcessingType, rasterMode, ditherAlgorithm,
// vectorFillStrategy); other keys pass through. Normalising twice changes nothing.
StringSettingsMap normalizeStringSettings(const StringSettingsMap* settings);
StringSettingsMap normalizeStringSettings(const StringSettingsMap& settings);

// The integer keys an object may override, in the order they are applied.
inline constexpr std::string_view kObjectIntOverrideKeys[] = {
    "cutFeedRate",        "laserPower",
    "lineThreshold",      "useCustomLineSpacing",
    "lineSpacing",        "dpi",
    "vectorFillPitchMicrons", "vectorFillEdgePass",
    "vectorFillEdgePassEnabled", "vectorFillEdgeFeedRate",
    "vectorFillEdgePower", "vectorFillEdgePasses",
    "useDynamicPower",    "minLaserPower",
    "maxLaserPower",
};
inline constexpr std::string_view kObjectStringOverrideKeys[] = {"rasterMode", "ditherAlgorithm",
                                                                 "vectorFillStrategy"};

// One object's (integer, text) settings: the job's, with the honoured overrides applied and
// imageProcessingType set to mode, text settings normalised.
std::pair<IntSettingsMap, StringSettingsMap> resolveImageSettingsForMode(
    const IntSettingsMap& jobInts, const StringSettingsMap& jobStrings,
    const IntSettingsMap& intOverrides, const StringSettingsMap& stringOverrides,
    std::string_view mode);

}  // namespace quorvel::gcode::v2
