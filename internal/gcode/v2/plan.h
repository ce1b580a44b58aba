// Job planning: for every object the mode it asked for, the mode it will be built in and its
// settings; objects whose true-vector mode cannot be honoured are reported, or in strict
// vector mode stop the job.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "internal/gcode/v2/hooks.h"
#include "internal/gcode/v2/program.h"
#include "internal/platform/error.h"

namespace quorvel::gcode::v2 {

inline constexpr std::string_view kReasonBitmapSource =
    "Path modes require SVG path geometry; bitmap sources are not path-compatible.";
inline constexpr std::string_view kReasonNoPathGeometry =
    "Path modes require visible SVG path geometry; this channel contains only text/images or "
    "hidden/defs-only geometry.";

// A plan, or an error. A strict-vector-mode refusal also carries its violations in
// StrictError (Error then holds its text).
struct PlanOutcome {
  v2::Plan Plan;
  std::optional<platform::Error> Error;
  std::optional<StrictVectorModeError> StrictError;

  bool ok() const { return !Error.has_value(); }
};

// The mode an object asks for: its own override when it has one, else the job's. `jobStrings`
// as normalizeStringSettings leaves them.
ProcessingMode requestedProcessingMode(const StringSettingsMap& jobStrings,
                                       std::string_view modeOverride);

// Errors: "no images to plan", "image %d is nil", or the strict-vector-mode error. The
// caller's maps and lists are never changed.
PlanOutcome BuildPlanWithOptions(const std::vector<ImageInput>& inputs,
                                 const IntSettingsMap& intSettings,
                                 const StringSettingsMap& stringSettings, bool strict,
                                 const EngineHooks& hooks = DefaultEngineHooks());

}  // namespace quorvel::gcode::v2
