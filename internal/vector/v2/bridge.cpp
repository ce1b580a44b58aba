#include "internal/vector/v2/bridge.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "internal/gcode/hugepages.h"
#include "internal/gcode/power.h"
#include "internal/platform/ascii.h"

namespace quorvel::vector::v2 {

namespace gv2 = gcode::v2;

namespace {

constexpr double kEps = 1e-6;

bool SameStart(const gv2::Segment& prev, const gv2::Segment& next) {
  return std::fabs(prev.EndX - next.StartX) <= kEps && std::fabs(prev.EndY - next.StartY) <= kEps;
}

// Any motion but an arc is a straight line.
gv2::SegmentMotion MotionOf(const OperationSegment& s) {
  return s.motion == kArcCwWord || s.motion == kArcCcwWord ? s.motion : kLineWord;
}

// Only the engine's fill and edge roles pass on.
gv2::SegmentRole RoleOf(const OperationSegment& s) {
  return s.role == kEdgeWord || s.role == kHatchWord ? s.role : gv2::SegmentRole{};
}

std::int64_t TravelFeed(const GeneralLaserSettings& g) { return g.travelFeedRateMmMin > 0 ? g.travelFeedRateMmMin : 12000; }

}  // namespace

void AppendJoined(std::vector<gv2::Segment>& into, std::vector<gv2::Segment> more, std::int64_t travelFeed) {
  if (more.empty()) return;
  if (into.empty()) {
    into = std::move(more);  // the first list is taken as it is, not copied
    return;
  }
  if (!into.empty() && !SameStart(into.back(), more.front())) {
    const gv2::Segment& prev = into.back();
    gv2::Segment t = gv2::MakeTravel(prev.EndX, prev.EndY, more.front().StartX, more.front().StartY, travelFeed);
    t.Motion = gv2::kMotionLine;
    into.push_back(t);
  }
  into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

platform::Error TooManySegmentsError() {
  return platform::Error(fmt::format(
      "vector v2: the program needs more than {} segments (passes included); use a larger line spacing or fewer "
      "passes",
      kMaxProgramSegments));
}

platform::Result<std::vector<gv2::Segment>> FlattenOperationSegments(const std::vector<Operation>& operations,
                                                                     const GeneralLaserSettings& general) {
  if (operations.empty()) return platform::Error("vector v2: no operations to bridge");
  std::vector<gv2::Segment> out;
  std::size_t total = 0;
  for (const Operation& op : operations) {
    total += op.segments.size() * static_cast<std::size_t>(std::clamp<std::int64_t>(op.passes, 1, kMaxOperationPasses));
  }
  if (total > kMaxProgramSegments) return TooManySegmentsError();
  out.reserve(total + total / 4);
  // Written once from start to end: 4 KiB first-touch faults would cost more than the writes.
  gcode::AdviseHugePages(out.data(), out.capacity() * sizeof(gv2::Segment));
  const std::int64_t travelFeed = TravelFeed(general);
  const gcode::PowerPercent generalPower = general.powerPercent;
  for (const Operation& op : operations) {
    if (op.segments.empty()) continue;
    if (op.passes > kMaxOperationPasses) {
      return platform::Error(fmt::format("vector v2: operation {} asks for {} passes; at most {} are allowed",
                                         op.id.empty() ? op.kind : op.id, op.passes, kMaxOperationPasses));
    }
    const std::int64_t passes = op.passes >= 1 ? op.passes : 1;
    // An operation without a power of its own burns at the request's.
    const double powerS = (op.powerPercent > 0 ? gcode::PowerPercent(op.powerPercent) : generalPower).engineS();
    const std::int64_t burnFeed = op.feedRateMmMin > 0      ? op.feedRateMmMin
                                  : general.feedRateMmMin > 0 ? general.feedRateMmMin
                                                              : 5000;
    for (std::int64_t pass = 0; pass < passes; ++pass) {
      for (const OperationSegment& s : op.segments) {
        gv2::Segment seg;
        const bool travel = s.kind == kTravelWord;
        seg.Kind = travel ? kTravelWord : kEngraveWord;
        seg.Role = RoleOf(s);
        seg.Motion = MotionOf(s);
        seg.StartX = s.start.x;
        seg.StartY = s.start.y;
        seg.EndX = s.end.x;
        seg.EndY = s.end.y;
        seg.ArcI = s.arcI;
        seg.ArcJ = s.arcJ;
        seg.Laser.LaserOn = !travel;
        seg.Laser.PowerS = powerS;
        seg.Laser.FeedRate = travel ? travelFeed : burnFeed;
        if (!out.empty() && !SameStart(out.back(), seg)) {
          gv2::Segment t = gv2::MakeTravel(out.back().EndX, out.back().EndY, seg.StartX, seg.StartY, travelFeed);
          t.Motion = gv2::kMotionLine;
          t.Laser.PowerS = powerS;
          out.push_back(t);
        }
        out.push_back(seg);
      }
    }
  }
  if (out.empty()) return platform::Error("vector v2: no operation segments to bridge");
  return out;
}

platform::Result<gv2::Program> BuildProgramFromSegments(std::vector<gv2::Segment> segments, std::string_view dialect,
                                                        const GeneralLaserSettings& general) {
  if (segments.empty()) return platform::Error("vector v2: no segments to bridge");
  gv2::Program program;
  gv2::IntSettingsMap& ints = program.LaserSettings;
  ints["rapidFeedRate"] = TravelFeed(general);
  ints["cutFeedRate"] = general.feedRateMmMin > 0 ? general.feedRateMmMin : 5000;
  ints["laserPower"] = general.powerPercent.percent();
  ints["passes"] = general.passes > 0 ? general.passes : 1;
  if (general.controllerMaxS > 0) ints[std::string(gcode::kFullPowerSSetting)] = general.controllerMaxS;
  if (general.airAssist) ints["airAssist"] = 1;  // emission switches the air on around the moves
  if (general.useDynamicPower) {
    ints["useDynamicPower"] = 1;
    ints["minLaserPower"] = general.minPowerPercent.percent();
    ints["maxLaserPower"] = general.maxPowerPercent.percent();
  }
  const std::string_view trimmed = platform::TrimAsciiSpace(dialect);
  if (!trimmed.empty()) program.StringSettings["controllerDialect"] = std::string(trimmed);
  // The one object's list is the program's own: kept once, emitted once.
  gv2::ProgramImage image;
  image.SegmentsInProgram = true;
  program.Images.push_back(std::move(image));
  program.Segments = std::move(segments);
  return program;
}

platform::Result<gv2::Program> BuildProgramFromOperations(const std::vector<Operation>& operations,
                                                          std::string_view dialect, const GeneralLaserSettings& general) {
  platform::Result<std::vector<gv2::Segment>> segments = FlattenOperationSegments(operations, general);
  if (!segments) return segments.error();
  return BuildProgramFromSegments(std::move(*segments), dialect, general);
}

platform::Result<gv2::EmitResult> EmitSegments(std::vector<gv2::Segment> segments, std::string_view dialect,
                                               const GeneralLaserSettings& general) {
  platform::Result<gv2::Program> program = BuildProgramFromSegments(std::move(segments), dialect, general);
  if (!program) return program.error();
  return gv2::EmitProgram(*program);
}

platform::Result<gv2::EmitResult> EmitOperations(const std::vector<Operation>& operations, std::string_view dialect,
                                                 const GeneralLaserSettings& general) {
  platform::Result<std::vector<gv2::Segment>> segments = FlattenOperationSegments(operations, general);
  if (!segments) return segments.error();
  return EmitSegments(std::move(*segments), dialect, general);
}

}  // namespace quorvel::vector::v2
