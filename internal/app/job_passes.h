// The job's passes and air assist on the mixed road: each object's burns repeated as many times
// as the laser panel asks, and the air switched on around the program.
#pragma once

#include <cstdint>

#include "internal/gcode/v2/program.h"
#include "internal/platform/error.h"

namespace quorvel::app {

// Most passes a job may ask for; more is refused rather than multiplying the program.
inline constexpr std::int64_t kMaxJobPasses = 100;

// The passes of a job from its integer settings: "passes", 1 when missing or below 1, and 1 for
// a framing run (the frame is traced once). Fails above kMaxJobPasses.
platform::Result<int> JobPasses(const gcode::v2::IntSettingsMap& ints);

// Settles the job's settings before planning: "passes" becomes JobPasses, and "airAssist" is
// 1 or 0 (always 0 for a framing run, which burns nothing worth clearing smoke from).
platform::Status SettlePassesAndAir(gcode::v2::IntSettingsMap& ints);

// Repeats every object's segments `passes` times, one pass after the other with a laser-off
// travel back to the object's start, and rebuilds the job's list from the objects' lists so
// that each object is finished before the next begins. Nothing changes for one pass.
void RepeatObjectPasses(gcode::v2::Program& program, int passes);

}  // namespace quorvel::app
