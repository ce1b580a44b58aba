// Program assembly: a Plan built into a Program. True-vector objects are built from their SVG
// paths here; every other object goes through the raster engine and is parsed back into
// segments. Arcs are fitted once, on each final segment list.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/gcode/v2/emit.h"
#include "internal/gcode/v2/hooks.h"
#include "internal/gcode/v2/program.h"
#include "internal/platform/error.h"

namespace quorvel::gcode::v2 {

// Errors: "plan has no images", "no valid image programs were produced", "combined segments
// are empty", "combined gcode is empty", and "image %d: ..." when the raster engine or the
// SVG rasteriser fails on an object (the first failing object in object order). The plan is
// not changed. The raster engine, the joiner, the optimiser and the arc fitter are called from
// several threads at once (each call on its own data); SVG rasterising and the true-vector
// builders only from the calling thread.
platform::Result<Program> BuildProgram(const Plan& plan,
                                       const EngineHooks& hooks = DefaultEngineHooks());

struct BuildOptions {
  // A job of one raster object (grey levels, threshold, dither) whose text reads as the job's
  // list keeps no list: BuiltProgram::list is set and the list is read from the combined text
  // when emitted (a photograph's list takes hundreds of megabytes). Only for callers that
  // read the list through emission alone.
  bool streamRasterList = false;
};
// A built program, and how its job's list is read when it holds none.
struct BuiltProgram {
  Program program;
  std::optional<TextList> list;
};
platform::Result<BuiltProgram> BuildProgram(const Plan& plan, const EngineHooks& hooks,
                                            const BuildOptions& options);

// A copy; for the true-vector modes with dynamic power off and min = max = laserPower (0..100).
IntSettingsMap sanitizeLaserSettingsForProgramMode(const IntSettingsMap& settings,
                                                   std::string_view mode);

// arcFittingEnabled is exactly 1 and the dialect writes arcs (not marlin or generic).
bool shouldEnableArcFitting(const IntSettingsMap& intSettings,
                            const StringSettingsMap& stringSettings);

// The objects' segments one after another, each leading origin travel dropped and one direct
// travel (laser off, at rapidFeed) inserted where an object does not start at the cursor.
std::vector<Segment> combineImageSegments(const std::vector<ProgramImage>& images,
                                          std::int64_t rapidFeed);

// The list without its first segment when that is a travel starting at the origin.
std::vector<Segment> trimInitialOriginTravel(const std::vector<Segment>& segments);

}  // namespace quorvel::gcode::v2
