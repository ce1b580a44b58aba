/*
 * Settles the pass count and air flag in the settings map. SettlePassesAndAir runs JobPasses first
 * and returns its error before writing, so a refused job leaves both entries as they were.
 */
#include "internal/app/job_passes.h"

#include <fmt/format.h>

#include "internal/gcode/v2/dialect.h"

namespace quorvel::app {

namespace v2 = gcode::v2;

platform::Result<int> JobPasses(const v2::IntSettingsMap& ints) {
  // Tested before the limit, so a framing run with passes at 500 gives 1, not an error.
  if (v2::intSetting(ints, "framingEnabled") == 1) return 1;
  const std::int64_t passes = v2::intSetting(ints, "passes");
  if (passes > kMaxJobPasses) {
    return platform::MakeError(
        fmt::format("passes {} is more than the most of {}: lower the passes", passes, kMaxJobPasses));
  }
  return passes < 1 ? 1 : static_cast<int>(passes);
}

platform::Status SettlePassesAndAir(v2::IntSettingsMap& ints) {
  auto passes = JobPasses(ints);
  if (!passes) return passes.error();
  ints["passes"] = *passes;
  const bool framing = v2::intSetting(ints, "framingEnabled") == 1;
  ints["airAssist"] = !framing && v2::intSetting(ints, "airAssist") == 1 ? 1 : 0;
  return platform::Status::Ok();
}

}  // namespace quorvel::app
