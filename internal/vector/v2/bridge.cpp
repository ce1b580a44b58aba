#include "internal/vector/v2/bridge.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/platform/ascii.h"

namespace quorvel::vector::v2 {

namespace gv2 = gcode::v2;

namespace {

constexpr double kEps = 1e-6;

bool SameStart(const gv2::Segment& prev, const gv2::Segment& next) {
  return std::fabs(prev.EndX - next.StartX) <= kEps && std::fabs(prev.EndY - next.StartY) <= kEps;
}

// The segment words, made once: making one from its text looks the text up.
const gv2::SegmentWord kTravelWord(gv2::kKindTravel);
const gv2::SegmentWord kEngraveWord(gv2::kKindEngrave);
const gv2::SegmentWord kLineWord(gv2::kMotionLine);
const gv2::SegmentWord kArcCwWord(gv2::kMotionArcCw);
const gv2::SegmentWord kArcCcwWord(gv2::kMotionArcCcw);
const gv2::SegmentWord kEdgeWord(gv2::kRoleEdge);
const gv2::SegmentWord kHatchWord(gv2::kRoleHatch);

struct Words {
  bool travel = false;
  gv2::SegmentWord role;
  gv2::SegmentWord motion;
};

Words WordsOf(const OperationSegment& s) {
  Words w;
  w.travel = s.kind == "travel";
  if (s.role == gv2::kRoleEdge) w.role = kEdgeWord;
  if (s.role == gv2::kRoleHatch) w.role = kHatchWord;
  w.motion = s.motion == gv2::kMotionArcCw ? kArcCwWord : s.motion == gv2::kMotionArcCcw ? kArcCcwWord : kLineWord;
  return w;
}

std::int64_t TravelFeed(const GeneralLaserSettings& g) { return g.travelFeedRateMmMin > 0 ? g.travelFeedRateMmMin : 12000; }

}  // namespace

void AppendJoined(std::vector<gv2::Segment>& into, std::vector<gv2::Segment> more, std::int64_t travelFeed) {
  if (more.empty()) return;
  if (!into.empty() && !SameStart(into.back(), more.front())) {
    const gv2::Segment& prev = into.back();
    gv2::Segment t = gv2::MakeTravel(prev.EndX, prev.EndY, more.front().StartX, more.front().StartY, travelFeed);
    t.Motion = gv2::kMotionLine;
    into.push_back(t);
  }
  into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

platform::Result<std::vector<gv2::Segment>> FlattenOperationSegments(const std::vector<Operation>& operations,
                                                                     const GeneralLaserSettings& general) {
  if (operations.empty()) return platform::Error("vector v2: no operations to bridge");
  std::vector<gv2::Segment> out;
  std::size_t total = 0;
  for (const Operation& op : operations) {
    total += op.segments.size() * static_cast<std::size_t>(std::clamp<std::int64_t>(op.passes, 1, kMaxOperationPasses));
  }
  out.reserve(total + total / 4);
  const std::int64_t travelFeed = TravelFeed(general);
  const double generalPercent = static_cast<double>(std::clamp<std::int64_t>(general.powerPercent, 0, 100));
  for (const Operation& op : operations) {
    if (op.segments.empty()) continue;
    if (op.passes > kMaxOperationPasses) {
      return platform::Error(fmt::format("vector v2: operation {} asks for {} passes; at most {} are allowed",
                                         op.id.empty() ? op.kind : op.id, op.passes, kMaxOperationPasses));
    }
    const std::int64_t passes = op.passes >= 1 ? op.passes : 1;
    const double percent = op.powerPercent > 0 ? static_cast<double>(std::min<std::int64_t>(op.powerPercent, 100))
                                               : generalPercent;
    const std::int64_t burnFeed = op.feedRateMmMin > 0      ? op.feedRateMmMin
                                  : general.feedRateMmMin > 0 ? general.feedRateMmMin
                                                              : 5000;
    for (std::int64_t pass = 0; pass < passes; ++pass) {
      for (const OperationSegment& s : op.segments) {
        gv2::Segment seg;
        const Words words = WordsOf(s);
        const bool travel = words.travel;
        seg.Kind = travel ? kTravelWord : kEngraveWord;
        seg.Role = words.role;
        seg.Motion = words.motion;
        seg.StartX = s.start.x;
        seg.StartY = s.start.y;
        seg.EndX = s.end.x;
        seg.EndY = s.end.y;
        seg.ArcI = s.arcI;
        seg.ArcJ = s.arcJ;
        seg.Laser.LaserOn = !travel;
        seg.Laser.PowerS = percent * 100;
        seg.Laser.FeedRate = travel ? travelFeed : burnFeed;
        if (!out.empty() && !SameStart(out.back(), seg)) {
          gv2::Segment t = gv2::MakeTravel(out.back().EndX, out.back().EndY, seg.StartX, seg.StartY, travelFeed);
          t.Motion = gv2::kMotionLine;
          t.Laser.PowerS = percent * 100;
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
  ints["laserPower"] = std::clamp<std::int64_t>(general.powerPercent, 0, 100);
  ints["passes"] = general.passes > 0 ? general.passes : 1;
  if (general.controllerMaxS > 0) ints["controllerMaxS"] = general.controllerMaxS;
  if (general.airAssist) ints["airAssist"] = 1;  // emission switches the air on around the moves
  if (general.useDynamicPower) {
    ints["useDynamicPower"] = 1;
    ints["minLaserPower"] = std::clamp<std::int64_t>(general.minPowerPercent, 0, 100);
    ints["maxLaserPower"] = std::clamp<std::int64_t>(general.maxPowerPercent, 0, 100);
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
