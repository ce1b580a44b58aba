#include "internal/app/job_passes.h"

#include <cmath>

#include <fmt/format.h>

#include "internal/gcode/v2/assemble.h"
#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/emit.h"

namespace quorvel::app {

namespace v2 = gcode::v2;

namespace {

std::int64_t RapidOf(const v2::IntSettingsMap& ints) {
  const std::int64_t rapid = v2::intSetting(ints, "rapidFeedRate");
  return rapid > 0 ? rapid : v2::kDefaultRapidFeed;
}

// The list burned `passes` times. Later passes leave out the list's opening travel from the
// origin and start with a travel from where the pass before ended.
std::vector<v2::Segment> Repeated(const std::vector<v2::Segment>& once, int passes, std::int64_t rapid) {
  if (once.empty()) return once;
  const std::vector<v2::Segment> again = v2::trimInitialOriginTravel(once);
  std::vector<v2::Segment> out;
  out.reserve(once.size() + (again.size() + 1) * static_cast<std::size_t>(passes - 1));
  out.insert(out.end(), once.begin(), once.end());
  for (int p = 1; p < passes && !again.empty(); ++p) {
    const v2::Segment& last = out.back();
    const v2::Segment& first = again.front();
    if (std::abs(last.EndX - first.StartX) > v2::kPointEpsilon ||
        std::abs(last.EndY - first.StartY) > v2::kPointEpsilon) {
      out.push_back(v2::MakeTravel(last.EndX, last.EndY, first.StartX, first.StartY, rapid));
    }
    out.insert(out.end(), again.begin(), again.end());
  }
  return out;
}

}  // namespace

platform::Result<int> JobPasses(const v2::IntSettingsMap& ints) {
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

void RepeatObjectPasses(v2::Program& program, int passes) {
  if (passes <= 1) return;
  const std::int64_t rapid = RapidOf(program.LaserSettings);
  bool shared = false;
  for (v2::ProgramImage& img : program.Images) {
    if (img.SegmentsInProgram) {
      shared = true;
    } else {
      img.Segments = Repeated(img.Segments, passes, rapid);
    }
  }
  // A job of one object whose list is the job's own: that list is the one repeated.
  if (shared) {
    program.Segments = Repeated(program.Segments, passes, rapid);
    return;
  }
  if (!program.Segments.empty()) program.Segments = v2::combineImageSegments(program.Images, rapid);
}

}  // namespace quorvel::app
