#include "internal/estimator/v2/calibration/benchmarks.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "internal/gcode/v2/emit.h"
#include "internal/machineprofiles/text.h"
#include "internal/platform/numbers.h"

namespace quorvel::estimator::v2::calibration {

namespace gv2 = gcode::v2;
using machineprofiles::MachineProfile;
using platform::MakeError;

namespace {

// Builds one benchmark's moves in benchmark points; each move starts where the last ended.
class MoveList {
 public:
  MoveList(const BenchmarkFeeds& feeds, const BenchmarkLayout& layout)
      : feeds_(feeds), layout_(layout) {}

  MoveList& Travel(double u, double v) { return Add(u, v, gv2::kKindTravel, "", false); }
  MoveList& Edge(double u, double v) { return Add(u, v, gv2::kKindEngrave, gv2::kRoleEdge, true); }
  MoveList& Hatch(double u, double v) {
    return Add(u, v, gv2::kKindEngrave, gv2::kRoleHatch, true);
  }

  std::vector<gv2::Segment> Take() { return std::move(segments_); }

 private:
  MoveList& Add(double u, double v, std::string_view kind, std::string_view role, bool burn) {
    gv2::Segment s;
    s.Kind = std::string(kind);
    s.Role = std::string(role);
    s.StartX = X(u_);
    s.StartY = Y(v_);
    s.EndX = X(u);
    s.EndY = Y(v);
    s.Laser.LaserOn = burn;
    s.Laser.PowerS = burn ? feeds_.powerS : 0;
    s.Laser.FeedRate = burn ? feeds_.cutFeed : feeds_.rapidFeed;
    segments_.push_back(std::move(s));
    u_ = u;
    v_ = v;
    return *this;
  }
  double X(double u) const { return layout_.x0 + u * layout_.dx; }
  double Y(double v) const { return layout_.y0 + v * layout_.dy; }

  BenchmarkFeeds feeds_;
  BenchmarkLayout layout_;
  double u_ = 0;
  double v_ = 0;
  std::vector<gv2::Segment> segments_;
};

void TravelLoop(MoveList& m) {
  for (int lap = 0; lap < 5; ++lap) m.Travel(18, 0).Travel(18, 10).Travel(0, 10).Travel(0, 0);
}

void OutlineTrace(MoveList& m) {
  m.Travel(0, 1);
  m.Edge(18, 1).Edge(18, 3).Edge(2, 3).Edge(2, 6).Edge(16, 6).Edge(16, 8).Edge(0, 8).Edge(0, 2)
      .Edge(18, 2);
  m.Travel(0, 0);
}

void ToggleBursts(MoveList& m) {
  for (double v : {1.0, 5.0}) {
    for (double u : {0.0, 3.0, 6.0, 9.0, 12.0}) m.Travel(u, v).Edge(u + 2, v);
  }
  m.Travel(0, 0);
}

void HatchFill(MoveList& m) {
  m.Travel(0, 7);
  for (int pass = 0; pass < 14; ++pass) m.Hatch(pass % 2 == 0 ? 18 : 0, 7);
  m.Travel(0, 0);
}

void FillOutline(MoveList& m) {
  m.Travel(1, 1.5);
  for (int row = 0; row < 7; ++row) {
    const double v = 1.5 + row;
    const double end = row % 2 == 0 ? 17 : 1;
    m.Hatch(end, v);
    if (row < 6) m.Travel(end, v + 1);
  }
  m.Travel(0, 0);
  m.Edge(18, 0).Edge(18, 10).Edge(0, 10).Edge(0, 0);
}

void MixedTrace(MoveList& m) {
  m.Travel(4, 1).Edge(14, 1).Travel(14, 4).Hatch(4, 4).Travel(4, 7).Hatch(14, 7).Hatch(4, 7)
      .Travel(0, 0);
}

bool NearZero(double v) { return std::fabs(v) <= gv2::kPointEpsilon; }

// The emitter ends every program with a travel to (0, 0). A benchmark already ends where the
// head stood when it began, so that return is cut off: the head stays beside the benchmark
// area, and the program makes exactly the moves that its estimate times.
std::string WithoutReturnToOrigin(std::string_view emitted, const BenchmarkLayout& layout) {
  std::string text = machineprofiles::TrimSpace(emitted);
  if (NearZero(layout.x0) && NearZero(layout.y0)) return text;  // nothing was added
  const std::size_t newline = text.rfind('\n');
  const std::string_view last =
      newline == std::string::npos ? std::string_view(text) : std::string_view(text).substr(newline + 1);
  if (last.rfind("G1 ", 0) != 0 && last.rfind("G0 ", 0) != 0) return text;
  const auto x = ParseFloatParam(last.substr(2), 'X');
  const auto y = ParseFloatParam(last.substr(2), 'Y');
  if (!x || !y || !NearZero(*x) || !NearZero(*y)) return text;
  return machineprofiles::TrimSpace(newline == std::string::npos ? std::string_view()
                                                                 : std::string_view(text).substr(0, newline));
}

// +1 or -1 for the side of the head with room for `needed` millimetres, or nothing.
std::optional<double> SideOf(double extent, double head, double needed) {
  const double room = extent - head;
  if (room >= needed && room >= head) return 1.0;
  if (head >= needed) return -1.0;
  return std::nullopt;
}

std::int64_t RoundedFeed(double value, std::int64_t low, std::int64_t high) {
  auto rounded = platform::RoundHalfAwayFromZero(value);
  const std::int64_t feed = rounded.ok() ? *rounded : high;
  return std::clamp(feed, low, high);
}

}  // namespace

platform::Result<BenchmarkLayout> ResolveBenchmarkLayout(const MachineStatus& status,
                                                         const MachineProfile& profile) {
  if (profile.workArea.widthMM <= 0 || profile.workArea.heightMM <= 0) {
    return MakeError("machine profile work area is not configured");
  }
  BenchmarkLayout layout;
  layout.x0 = status.x;
  layout.y0 = status.y;
  const auto dx = SideOf(profile.workArea.widthMM, status.x, kBenchmarkWidthMM);
  if (!dx) return MakeError("not enough X travel near current position for calibration benchmark");
  const auto dy = SideOf(profile.workArea.heightMM, status.y, kBenchmarkHeightMM);
  if (!dy) return MakeError("not enough Y travel near current position for calibration benchmark");
  layout.dx = *dx;
  layout.dy = *dy;
  return layout;
}

BenchmarkFeeds ResolveBenchmarkFeeds(std::int64_t controllerMaxS, const MachineProfile& profile) {
  double maxFeed = profile.controller.maxFeedRateMMMin;
  if (const auto& observed = profile.estimator.observedController;
      observed && observed->maxFeedRateMMMin > 0) {
    maxFeed = observed->maxFeedRateMMMin;
  }
  if (!(maxFeed > 0)) maxFeed = 12000;
  BenchmarkFeeds feeds;
  feeds.rapidFeed = RoundedFeed(0.6 * maxFeed, 2500, 12000);
  feeds.cutFeed = RoundedFeed(0.32 * maxFeed, 800, 5000);
  feeds.controllerMaxS = controllerMaxS > 0 ? controllerMaxS : profile.controller.powerScale.maxS;
  return feeds;
}

gv2::Program BuildBenchmarkProgram(std::string_view id, const BenchmarkFeeds& feeds,
                                   std::string_view dialect, const BenchmarkLayout& layout) {
  MoveList moves(feeds, layout);
  if (id == "travel-loop") TravelLoop(moves);
  else if (id == "outline-trace") OutlineTrace(moves);
  else if (id == "toggle-bursts") ToggleBursts(moves);
  else if (id == "hatch-fill") HatchFill(moves);
  else if (id == "fill-outline") FillOutline(moves);
  else if (id == "mixed-trace") MixedTrace(moves);

  gv2::Program program;
  gv2::ProgramImage image;
  image.SourceIndex = 0;
  image.EffectiveMode = std::string(gv2::kModeVectorOutlineTrue);
  image.Segments = moves.Take();
  program.Segments = image.Segments;
  program.Images.push_back(std::move(image));
  program.LaserSettings = {{"rapidFeedRate", feeds.rapidFeed},
                           {"cutFeedRate", feeds.cutFeed},
                           {"controllerMaxS", feeds.controllerMaxS}};
  program.StringSettings = {{"controllerDialect", std::string(dialect)}};
  return program;
}

platform::Result<std::vector<BenchmarkJob>> BuildBenchmarkJobs(std::string_view dialect,
                                                               std::int64_t controllerMaxS,
                                                               const MachineStatus& status,
                                                               const MachineProfile& profile) {
  auto layout = ResolveBenchmarkLayout(status, profile);
  if (!layout) return layout.error();
  const BenchmarkFeeds feeds = ResolveBenchmarkFeeds(controllerMaxS, profile);
  std::optional<CornerModel> corner;
  if (const auto& observed = profile.estimator.observedController) {
    corner = CornerModelFromSettings(observed->settings);
  }
  std::vector<BenchmarkJob> jobs;
  for (std::string_view id : kBenchmarkIDs) {
    const gv2::Program program = BuildBenchmarkProgram(id, feeds, dialect, *layout);
    auto emitted = gv2::EmitProgram(program);
    if (!emitted) return emitted.error().Wrap("emit benchmark " + std::string(id));
    BenchmarkJob job;
    job.id = std::string(id);
    job.gcode = std::string(kBenchmarkCommentPrefix) + job.id + "\n" +
                WithoutReturnToOrigin(emitted->CombinedGCode, *layout);
    job.estimate = EstimateProgram(&profile, program);
    if (corner) job.cornerSeconds = EstimateProgramWithCorners(&profile, program, *corner).breakdown.cornerSeconds;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

}  // namespace quorvel::estimator::v2::calibration
