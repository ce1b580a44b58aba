#include "internal/estimator/v2/estimator.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "internal/gcode/v2/dialect.h"
#include "internal/platform/ascii.h"
#include "internal/platform/numbers.h"

namespace quorvel::estimator::v2 {

namespace {


// A segment's own words are compared as numbers (millions of them per raster job).
bool IsEngrave(gcode::v2::SegmentWord kind) { return kind == gcode::v2::kEngraveWord; }
bool IsArc(gcode::v2::SegmentWord motion) {
  return motion == gcode::v2::kArcCwWord || motion == gcode::v2::kArcCcwWord;
}

// The axis a move mostly runs along ('x' or 'y') and its direction (+1, -1; 0 = none).
struct DominantAxis {
  char axis = 0;
  int direction = 0;
};

DominantAxis DominantAxisOf(double dx, double dy) {
  if (std::fabs(dx) >= std::fabs(dy)) {
    if (dx > 0) return {'x', 1};
    if (dx < 0) return {'x', -1};
    return {};
  }
  return {'y', dy > 0 ? 1 : (dy < 0 ? -1 : 0)};
}

bool Reverses(const DominantAxis& previous, const DominantAxis& current) {
  return previous.direction != 0 && current.direction != 0 && previous.axis == current.axis &&
         previous.direction != current.direction;
}

// Counts reversals: a move that comes back along the axis the head last ran on, straight after
// it or after steps across that are shorter than both runs (a raster's or a hatch's next row,
// reached by a run-out and a run-in; a U-turn).
class TurnCounter {
 public:
  bool Add(const DominantAxis& axis, double length) {
    if (axis.direction == 0) return false;
    if (!has_) {
      Start(axis, length);
      return false;
    }
    if (axis.axis != run_.axis) {
      if (across_ + length < runLength_) {
        across_ += length;
        return false;
      }
      Start(axis, length);
      return false;
    }
    const bool turn = Reverses(run_, axis) && across_ < std::min(runLength_, length);
    Start(axis, length);
    return turn;
  }

 private:
  void Start(const DominantAxis& axis, double length) {
    has_ = true;
    run_ = axis;
    runLength_ = length;
    across_ = 0;
  }
  bool has_ = false;
  DominantAxis run_;
  double runLength_ = 0;
  double across_ = 0;
};

// What a GRBL controller's planner adds to the time of moves run at their feeds: braking for
// corners (the junction deviation) and for the end of what its 15-block buffer can see, and
// the speeding up after. Moves go in as the controller's blocks (an arc as chords within the arc
// tolerance); a block is timed once the buffer behind it is known.
class CornerPlanner {
 public:
  explicit CornerPlanner(const CornerModel& m) : m_(m) {}

  void Line(double dx, double dy, double length, double feedMmMin) {
    if (!(length > 0) || !(feedMmMin > 0)) return;
    Block b;
    b.length = length;
    b.ux = dx / length;
    b.uy = dy / length;
    b.accel = AlongAxes(m_.accelerationXMmS2, m_.accelerationYMmS2, b.ux, b.uy);
    b.nominal = feedMmMin / 60;
    if (!hasLast_ || stop_) {
      b.maxEntry = 0;
      b.stopBefore = hasLast_;
    } else {
      b.maxEntry = std::min({JunctionSpeed(last_, b), b.nominal, last_.nominal});
    }
    stop_ = false;
    hasLast_ = true;
    last_ = b;
    pending_.push_back(b);
    if (pending_.size() >= kBlocks) TimeFront();
  }

  void Arc(double startX, double startY, double endX, double endY, double i, double j, bool clockwise,
           double feedMmMin) {
    const double cx = startX + i, cy = startY + j;
    const double r0x = -i, r0y = -j;
    const double radius = std::hypot(i, j);
    const double tx = endX - cx, ty = endY - cy;
    const double sweep = gcode::v2::ArcSweep(0, std::atan2(r0x * ty - r0y * tx, r0x * tx + r0y * ty), clockwise);
    const double tol = m_.arcToleranceMm;
    const double chord = tol > 0 && radius > tol / 2 ? std::sqrt(tol * (2 * radius - tol)) : 0;
    const int pieces = chord > 0 ? static_cast<int>(std::floor(std::fabs(0.5 * sweep * radius) / chord)) : 0;
    double px = startX, py = startY;
    for (int k = 1; k <= std::max(pieces, 1); ++k) {
      double x = endX, y = endY;
      if (k < pieces) {
        const double a = sweep * k / pieces;
        x = cx + r0x * std::cos(a) - r0y * std::sin(a);
        y = cy + r0x * std::sin(a) + r0y * std::cos(a);
      }
      Line(x - px, y - py, std::hypot(x - px, y - py), feedMmMin);
      px = x;
      py = y;
    }
  }

  // The head stops before the next move (the controller waits for its planner to drain).
  void Stop() { stop_ = true; }

  double Finish() {
    while (!pending_.empty()) TimeFront();
    return extra_;
  }

 private:
  static constexpr std::size_t kBlocks = 15;
  struct Block {
    double length = 0, ux = 0, uy = 0, nominal = 0, accel = 0, maxEntry = 0;
    bool stopBefore = false;
  };

  static double AlongAxes(double limitX, double limitY, double ux, double uy) {
    double v = std::numeric_limits<double>::max();
    if (std::fabs(ux) > 1e-12) v = std::min(v, limitX / std::fabs(ux));
    if (std::fabs(uy) > 1e-12) v = std::min(v, limitY / std::fabs(uy));
    return v;
  }

  double JunctionSpeed(const Block& a, const Block& b) const {
    const double cosTheta = -(a.ux * b.ux + a.uy * b.uy);
    if (cosTheta > 0.999999) return 0;  // a reversal stops
    if (cosTheta < -0.999999) return std::numeric_limits<double>::max();
    const double jx = b.ux - a.ux, jy = b.uy - a.uy, jl = std::hypot(jx, jy);
    const double accel = AlongAxes(m_.accelerationXMmS2, m_.accelerationYMmS2, jx / jl, jy / jl);
    const double sinHalf = std::sqrt(0.5 * (1 - cosTheta));
    return std::sqrt(accel * m_.junctionDeviationMm * sinHalf / (1 - sinHalf));
  }

  // Times the oldest block: it leaves as fast as the head can still stop by the end of the
  // buffer, and as fast as it can speed up to over its own length.
  void TimeFront() {
    const Block& b = pending_.front();
    double exit = 0;
    for (std::size_t k = std::min(pending_.size(), kBlocks) - 1; k >= 1; --k) {
      const Block& n = pending_[k];
      exit = n.stopBefore ? 0 : std::min(n.maxEntry, std::sqrt(exit * exit + 2 * n.accel * n.length));
    }
    exit = std::min(exit, std::sqrt(v_ * v_ + 2 * b.accel * b.length));
    const double entry = std::min(v_, std::sqrt(exit * exit + 2 * b.accel * b.length));
    const double a = b.accel, vn = b.nominal;
    double seconds;
    const double peak2 = (2 * a * b.length + entry * entry + exit * exit) / 2;
    if (peak2 >= vn * vn) {
      const double ramps = (2 * vn * vn - entry * entry - exit * exit) / (2 * a);
      seconds = (2 * vn - entry - exit) / a + std::max(0.0, b.length - ramps) / vn;
    } else {
      const double peak = std::sqrt(std::max({peak2, entry * entry, exit * exit}));
      seconds = (2 * peak - entry - exit) / a;
    }
    extra_ += seconds - b.length / vn;
    v_ = exit;
    pending_.pop_front();
  }

  CornerModel m_;
  std::deque<Block> pending_;
  Block last_;
  bool hasLast_ = false;
  bool stop_ = false;
  double v_ = 0;
  double extra_ = 0;
};

// Times motions one after the other, so that a program's segments can be estimated without
// first copying them into motions.
class MotionTimer {
 public:
  MotionTimer(const TimingModel& model, bool powerOnTheFly)
      : model_(model), powerOnTheFly_(powerOnTheFly) {
    if (model_.corner) corner_.emplace(*model_.corner);
  }

  // An arc's start, end and centre offset come with it (the corner model cuts it into chords).
  struct ArcShape {
    double startX, startY, endX, endY, i, j;
    bool clockwise;
  };

  void Add(bool engrave, double dx, double dy, double distance, std::int64_t feedRate,
           const ArcShape* arc = nullptr) {
    if (!(distance > 0)) return;
    double feed = static_cast<double>(feedRate);
    if (model_.maxFeedMmMin > 0 && (feed <= 0 || feed > model_.maxFeedMmMin)) {
      feed = model_.maxFeedMmMin;
      ++b_.feedCappedMoveCount;
    }
    if (feed <= 0) return;
    const double seconds = distance / (feed / 60);
    const DominantAxis axis = DominantAxisOf(dx, dy);
    if (engrave) {
      b_.engraveDistanceMm += distance;
      b_.engraveMotionSeconds += model_.engraveScale * seconds;
      ++b_.engraveMoveCount;
    } else {
      b_.travelDistanceMm += distance;
      b_.travelMotionSeconds += model_.travelScale * seconds;
      ++b_.travelMoveCount;
    }
    // A controller that takes power on the fly (laser mode) burns and moves on without a
    // stop; otherwise each switch of the laser waits for the head.
    const bool toggles = !hasPrevious_ ? engrave : engrave != previousEngrave_;
    if (toggles && !powerOnTheFly_) {
      ++b_.laserToggleCount;
      if (corner_) corner_->Stop();
    }
    // The laser's first switch on (M4) is a change of the spindle state, which the controller
    // runs with the planner drained, laser mode or not.
    if (toggles && engrave && powerOnTheFly_ && !laserStarted_) {
      laserStarted_ = true;
      if (corner_) corner_->Stop();
    }
    if (turns_.Add(axis, distance)) ++b_.scanTurnCount;
    if (corner_) {
      if (arc) {
        corner_->Arc(arc->startX, arc->startY, arc->endX, arc->endY, arc->i, arc->j, arc->clockwise, feed);
      } else {
        corner_->Line(dx, dy, std::hypot(dx, dy), feed);
      }
    }
    hasPrevious_ = true;
    previousEngrave_ = engrave;
  }

  EstimateResult Finish(double dwellSeconds, std::string profileId) {
    // Switched off at the end.
    if (hasPrevious_ && previousEngrave_ && !powerOnTheFly_) ++b_.laserToggleCount;
    b_.dwellSeconds = dwellSeconds;
    b_.segmentCount = b_.travelMoveCount + b_.engraveMoveCount;
    if (corner_) b_.cornerSeconds = corner_->Finish();
    EstimateResult result;
    result.seconds = (b_.travelMotionSeconds + b_.engraveMotionSeconds + b_.dwellSeconds) +
                     static_cast<double>(b_.laserToggleCount) * model_.laserTogglePenaltySeconds +
                     static_cast<double>(b_.scanTurnCount) * model_.scanTurnPenaltySeconds +
                     b_.cornerSeconds;
    result.breakdown = b_;
    result.machineProfileId = std::move(profileId);
    return result;
  }

 private:
  TimingModel model_;
  bool powerOnTheFly_;
  EstimateBreakdown b_;
  bool hasPrevious_ = false;
  bool previousEngrave_ = false;
  bool laserStarted_ = false;
  TurnCounter turns_;
  std::optional<CornerPlanner> corner_;
};

std::string MachineProfileID(const MachineProfile* profile) {
  return profile == nullptr ? std::string() : profile->id;
}

using platform::IsAsciiSpace;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The line upper-cased and trimmed, cut at ';', parenthesised comments (and stray ')')
// dropped, trimmed again. `scratch` holds the text when the view alone cannot.
std::string_view NormalizeGCodeLine(std::string_view line, std::string& scratch) {
  line = platform::TrimAsciiSpace(line);
  if (auto semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
  scratch.clear();
  bool inComment = false;
  for (char c : line) {
    if (inComment) {
      if (c == ')') inComment = false;
      continue;
    }
    if (c == '(') {
      inComment = true;
      continue;
    }
    if (c == ')') continue;
    scratch += platform::ToUpperAscii(c);
  }
  return platform::TrimAsciiSpace(scratch);
}

// The command word (up to white space or the first letter after its first character) and the
// rest of the line.
void SplitGCodeCommand(std::string_view line, std::string_view& command, std::string_view& rest) {
  while (!line.empty() && IsAsciiSpace(line.front())) line.remove_prefix(1);
  std::size_t end = line.empty() ? 0 : 1;
  while (end < line.size() && !IsAsciiSpace(line[end]) && !IsAsciiLetter(line[end])) ++end;
  command = line.substr(0, end);
  rest = line.substr(end);
}

// Whether the line can still be a dwell once comments are removed. Comments and ';' only
// remove text, so the first visible character stays first: it must be G (or a parenthesis),
// and the characters after G must be able to spell 4 or 04.
bool MayBeDwell(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && IsAsciiSpace(line[i])) ++i;
  if (i == line.size()) return false;
  const char first = line[i];
  if (first == '(' || first == ')') return true;
  if (first != 'G' && first != 'g') return false;
  auto at = [&](std::size_t k) { return i + k < line.size() ? line[i + k] : '\0'; };
  const char second = at(1);
  if (second == '4' || second == '(' || second == ')') return true;
  if (second != '0') return false;
  const char third = at(2);
  return third == '4' || third == '(' || third == ')';
}

double DwellOfLine(std::string_view line, std::string& scratch) {
  if (!MayBeDwell(line)) return 0;
  std::string_view command;
  std::string_view rest;
  SplitGCodeCommand(NormalizeGCodeLine(line, scratch), command, rest);
  if (command != "G4" && command != "G04") return 0;
  if (auto p = ParseFloatParam(rest, 'P'); p && *p > 0) return *p;
  if (auto s = ParseFloatParam(rest, 'S'); s && *s > 0) return *s;
  return 0;
}

}  // namespace

TimingModel ResolveEffectiveTimingModel(const MachineProfile* profile) {
  TimingModel model;
  if (profile == nullptr) return model;
  if (profile->controller.maxFeedRateMMMin > 0) {
    model.maxFeedMmMin = profile->controller.maxFeedRateMMMin;
  }
  const auto& estimator = profile->estimator;
  if (estimator.observedController && estimator.observedController->maxFeedRateMMMin > 0) {
    model.maxFeedMmMin = estimator.observedController->maxFeedRateMMMin;
  }
  if (const auto& c = estimator.calibration) {
    model.travelScale = c->travelScale > 0 ? c->travelScale : 1;
    model.engraveScale = c->engraveScale > 0 ? c->engraveScale : 1;
    model.laserTogglePenaltySeconds = c->laserTogglePenaltyMs >= 0 ? c->laserTogglePenaltyMs / 1000 : 0;
    model.scanTurnPenaltySeconds = c->scanTurnPenaltyMs >= 0 ? c->scanTurnPenaltyMs / 1000 : 0;
  }
  // A calibration fitted with the corner time apart adds it back, from the controller's
  // settings read with that calibration.
  if (const auto& c = estimator.calibration;
      c && c->cornerModel == kCornerModelGrbl && estimator.observedController) {
    model.corner = CornerModelFromSettings(estimator.observedController->settings);
  }
  if (const auto& t = estimator.advancedTiming) {
    if (t->travelScale && *t->travelScale > 0) model.travelScale = *t->travelScale;
    if (t->engraveScale && *t->engraveScale > 0) model.engraveScale = *t->engraveScale;
    if (t->laserTogglePenaltyMs) model.laserTogglePenaltySeconds = *t->laserTogglePenaltyMs / 1000;
    if (t->scanTurnPenaltyMs) model.scanTurnPenaltySeconds = *t->scanTurnPenaltyMs / 1000;
  }
  return model;
}

std::optional<CornerModel> CornerModelFromSettings(const std::map<std::string, double>& settings) {
  const auto value = [&](const char* key, double fallback) {
    const auto it = settings.find(key);
    return it == settings.end() ? fallback : it->second;
  };
  CornerModel m;
  m.junctionDeviationMm = value("11", 0);
  m.arcToleranceMm = value("12", 0.002);
  m.accelerationXMmS2 = value("120", 0);
  m.accelerationYMmS2 = value("121", 0);
  const bool usable = m.junctionDeviationMm > 0 && m.accelerationXMmS2 > 0 && m.accelerationYMmS2 > 0 &&
                      std::isfinite(m.junctionDeviationMm) && std::isfinite(m.accelerationXMmS2) &&
                      std::isfinite(m.accelerationYMmS2) && std::isfinite(m.arcToleranceMm);
  if (!usable) return std::nullopt;
  return m;
}

bool PowerOnTheFly(const MachineProfile* profile, std::string_view dialect) {
  if (profile != nullptr && profile->estimator.observedController) {
    const auto& settings = profile->estimator.observedController->settings;
    if (auto it = settings.find("32"); it != settings.end() && it->second == 1) return true;
  }
  return gcode::v2::policyForDialect(gcode::v2::normalizeDialect(dialect)).LaserOnCommand == "M4";
}

double SegmentDistance(const Segment& s) {
  if (IsArc(s.Motion)) {
    const double r = std::sqrt(s.ArcI * s.ArcI + s.ArcJ * s.ArcJ);
    if (r > 0) {
      const double start = std::atan2(-s.ArcJ, -s.ArcI);
      const double end = std::atan2(s.EndY - (s.StartY + s.ArcJ), s.EndX - (s.StartX + s.ArcI));
      const double sweep = std::fabs(gcode::v2::ArcSweep(start, end, s.Motion == gcode::v2::kMotionArcCw));
      if (sweep > 0) return sweep * r;
    }
  }
  const double dx = s.EndX - s.StartX;
  const double dy = s.EndY - s.StartY;
  return std::sqrt(dx * dx + dy * dy);
}

std::optional<double> ParseFloatParam(std::string_view text, char letter) {
  for (std::size_t pos = text.find(letter); pos != std::string_view::npos;
       pos = text.find(letter, pos + 1)) {
    std::size_t end = pos + 1;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '+' ||
                                 text[end] == '-' || text[end] == '.')) {
      ++end;
    }
    if (end == pos + 1) continue;
    if (auto value = platform::ParseDouble(text.substr(pos + 1, end - pos - 1)); value.ok()) {
      return *value;
    }
  }
  return std::nullopt;
}

double SumDwellSeconds(std::string_view text) {
  DwellCounter counter;
  counter.Add(text);
  return counter.Total();
}

void DwellCounter::Add(std::string_view piece) {
  while (!piece.empty()) {
    const std::size_t newline = piece.find('\n');
    if (newline == std::string_view::npos) {
      carry_.append(piece);
      return;
    }
    if (carry_.empty()) {
      total_ += DwellOfLine(piece.substr(0, newline), scratch_);
    } else {
      carry_.append(piece.substr(0, newline));
      total_ += DwellOfLine(carry_, scratch_);
      carry_.clear();
    }
    piece.remove_prefix(newline + 1);
  }
}

double DwellCounter::Total() {
  if (!carry_.empty()) {
    total_ += DwellOfLine(carry_, scratch_);
    carry_.clear();
  }
  return total_;
}

ExecutionProgram BuildExecutionProgram(const Program& program) {
  ExecutionProgram out;
  out.motions.reserve(program.Segments.size());
  for (const Segment& s : program.Segments) {
    const double distance = SegmentDistance(s);
    if (!(distance > 0)) continue;
    out.motions.push_back(ExecutionMotion{s.Kind, s.Role, s.Motion, s.StartX, s.StartY, s.EndX,
                                          s.EndY, distance, s.Laser.FeedRate});
  }
  out.dwellSeconds = SumDwellSeconds(program.CombinedGCode);
  return out;
}

EstimateResult EstimateExecutionProgram(const std::vector<ExecutionMotion>& motions,
                                        const MachineProfile* profile, double dwellSeconds) {
  // Without a program the profile's dialect tells how the laser is switched; with neither,
  // every switch counts.
  const bool onTheFly = profile != nullptr && PowerOnTheFly(profile, profile->controller.dialect);
  MotionTimer timer(ResolveEffectiveTimingModel(profile), onTheFly);
  for (const ExecutionMotion& m : motions) {
    timer.Add(IsEngrave(m.kind), m.endX - m.startX, m.endY - m.startY, m.distanceMM,
              m.feedRateMmMin);
  }
  return timer.Finish(dwellSeconds, MachineProfileID(profile));
}

namespace {

std::optional<MotionTimer::ArcShape> ArcOf(const Segment& s) {
  if (!IsArc(s.Motion) || !(std::hypot(s.ArcI, s.ArcJ) > 0)) return std::nullopt;
  return MotionTimer::ArcShape{s.StartX, s.StartY, s.EndX, s.EndY, s.ArcI, s.ArcJ,
                               s.Motion == gcode::v2::kArcCwWord};
}

EstimateResult EstimateWithModel(const MachineProfile* profile, const Program& program,
                                 const TimingModel& model) {
  // The same steps as BuildExecutionProgram followed by EstimateExecutionProgram, without
  // holding a copy of every move (programs reach millions of segments).
  MotionTimer timer(model, PowerOnTheFly(profile, gcode::v2::resolveDialect(program.StringSettings)));
  for (const Segment& s : program.Segments) {
    const auto arc = ArcOf(s);
    timer.Add(IsEngrave(s.Kind), s.EndX - s.StartX, s.EndY - s.StartY, SegmentDistance(s),
              s.Laser.FeedRate, arc ? &*arc : nullptr);
  }
  return timer.Finish(SumDwellSeconds(program.CombinedGCode), MachineProfileID(profile));
}

}  // namespace

EstimateResult EstimateProgram(const MachineProfile* profile, const Program& program) {
  return EstimateWithModel(profile, program, ResolveEffectiveTimingModel(profile));
}

EstimateResult EstimateProgramWithCorners(const MachineProfile* profile, const Program& program,
                                          const CornerModel& corner) {
  TimingModel model = ResolveEffectiveTimingModel(profile);
  model.corner = corner;
  return EstimateWithModel(profile, program, model);
}

struct EmittedProgramTimer::State {
  explicit State(const MachineProfile* p, const Program& program)
      : profile(p),
        timer(ResolveEffectiveTimingModel(p), PowerOnTheFly(p, gcode::v2::resolveDialect(program.StringSettings))) {
    const auto feedSetting = [&](std::string_view key, std::int64_t fallback) {
      const auto it = program.LaserSettings.find(key);
      return it != program.LaserSettings.end() && it->second >= 1 ? it->second : fallback;
    };
    rapid = feedSetting("rapidFeedRate", 12000);
    cut = feedSetting("cutFeedRate", 5000);
    // A dialect without arcs writes an arc as a straight move to its end.
    arcs = gcode::v2::policyForProgram(program.StringSettings, program.LaserSettings).SupportsArcs;
  }

  // Emission's test of "the head is already there".
  static constexpr double kSamePlace = 1e-9;

  void TravelTo(double tx, double ty) {
    if (std::fabs(tx - x) <= kSamePlace && std::fabs(ty - y) <= kSamePlace) return;
    timer.Add(false, tx - x, ty - y, std::hypot(tx - x, ty - y), rapid);
    x = tx;
    y = ty;
  }

  const MachineProfile* profile;
  MotionTimer timer;
  std::int64_t rapid = 0, cut = 0;
  bool arcs = false;
  bool any = false;
  double x = 0, y = 0;
  DwellCounter dwell;
};

EmittedProgramTimer::EmittedProgramTimer(const MachineProfile* profile, const Program& program)
    : state_(std::make_unique<State>(profile, program)) {}

EmittedProgramTimer::~EmittedProgramTimer() = default;

void EmittedProgramTimer::Add(std::span<const Segment> segments) {
  State& st = *state_;
  constexpr double kSamePlace = State::kSamePlace;
  st.any = st.any || !segments.empty();
  for (const Segment& s : segments) {
    if (std::fabs(s.EndX - s.StartX) <= kSamePlace && std::fabs(s.EndY - s.StartY) <= kSamePlace) {
      continue;  // emission skips it, full circles included
    }
    st.TravelTo(s.StartX, s.StartY);
    const bool burns = IsEngrave(s.Kind) && s.Laser.PowerS > 0;
    const std::int64_t feed = s.Laser.FeedRate >= 1 ? s.Laser.FeedRate : (burns ? st.cut : st.rapid);
    const double dx = s.EndX - s.StartX, dy = s.EndY - s.StartY;
    const auto arc = st.arcs ? ArcOf(s) : std::nullopt;
    st.timer.Add(IsEngrave(s.Kind), dx, dy, st.arcs ? SegmentDistance(s) : std::hypot(dx, dy), feed,
                 arc ? &*arc : nullptr);
    st.x = s.EndX;
    st.y = s.EndY;
  }
}

void EmittedProgramTimer::AddText(std::string_view piece) { state_->dwell.Add(piece); }

EstimateResult EmittedProgramTimer::Finish() {
  State& st = *state_;
  if (st.any) st.TravelTo(0, 0);
  return st.timer.Finish(st.dwell.Total(), MachineProfileID(st.profile));
}

EstimateResult EmittedProgramTimer::Finish(std::string_view emittedGCode) {
  AddText(emittedGCode);
  return Finish();
}

EstimateResult EstimateEmittedProgram(const MachineProfile* profile, const Program& program,
                                      std::string_view emittedGCode) {
  EmittedProgramTimer timer(profile, program);
  timer.Add(program.Segments);
  return timer.Finish(emittedGCode);
}

Json ToJson(const ExecutionMotion& m) {
  Json json = Json::object();
  json["kind"] = m.kind;
  if (!m.role.empty()) json["role"] = m.role;
  if (!m.motion.empty()) json["motion"] = m.motion;
  json["startX"] = m.startX;
  json["startY"] = m.startY;
  json["endX"] = m.endX;
  json["endY"] = m.endY;
  json["distanceMM"] = m.distanceMM;
  json["feedRateMmMin"] = m.feedRateMmMin;
  return json;
}

Json ToJson(const EstimateBreakdown& b) {
  Json json = Json{{"travelDistanceMm", b.travelDistanceMm},
              {"engraveDistanceMm", b.engraveDistanceMm},
              {"travelMotionSeconds", b.travelMotionSeconds},
              {"engraveMotionSeconds", b.engraveMotionSeconds},
              {"dwellSeconds", b.dwellSeconds},
              {"travelMoveCount", b.travelMoveCount},
              {"engraveMoveCount", b.engraveMoveCount},
              {"laserToggleCount", b.laserToggleCount},
              {"scanTurnCount", b.scanTurnCount},
              {"segmentCount", b.segmentCount},
              {"feedCappedMoveCount", b.feedCappedMoveCount}};
  if (b.cornerSeconds != 0) json["cornerSeconds"] = b.cornerSeconds;
  return json;
}

Json ToJson(const EstimateResult& r) {
  Json json = Json::object();
  json["seconds"] = r.seconds;
  json["breakdown"] = ToJson(r.breakdown);
  if (!r.machineProfileId.empty()) json["machineProfileId"] = r.machineProfileId;
  return json;
}

}  // namespace quorvel::estimator::v2
