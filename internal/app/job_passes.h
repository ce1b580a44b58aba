// The job's passes and air assist on the mixed road, settled from the laser panel's settings
// before planning (the G-code engine repeats each object's burns: gcode/v2/job.h).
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

}  // namespace quorvel::app
