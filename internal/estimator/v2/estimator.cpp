#include "internal/estimator/v2/estimator.h"

#include <cmath>

#include "internal/gcode/v2/dialect.h"
#include "internal/platform/ascii.h"
#include "internal/platform/numbers.h"

namespace quorvel::estimator::v2 {

namespace {

constexpr double kTwoPi = 6.283185307179586;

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

bool IsScanTurn(const DominantAxis& previous, const DominantAxis& current) {
  return previous.direction != 0 && current.direction != 0 && previous.axis == current.axis &&
         previous.direction != current.direction;
}

// Times motions one after the other, so that a program's segments can be estimated without
// first copying them into motions.
class MotionTimer {
 public:
  explicit MotionTimer(const TimingModel& model) : model_(model) {}

  void Add(bool engrave, double dx, double dy, double distance, std::int64_t feedRate) {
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
    if (!hasPrevious_) {
      if (engrave) ++b_.laserToggleCount;
    } else {
      if (engrave != previousEngrave_) ++b_.laserToggleCount;
      if (engrave && previousEngrave_ && IsScanTurn(previousAxis_, axis)) ++b_.scanTurnCount;
    }
    hasPrevious_ = true;
    previousEngrave_ = engrave;
    previousAxis_ = axis;
  }

  EstimateResult Finish(double dwellSeconds, std::string profileId) {
    if (hasPrevious_ && previousEngrave_) ++b_.laserToggleCount;  // switched off at the end
    b_.dwellSeconds = dwellSeconds;
    b_.segmentCount = b_.travelMoveCount + b_.engraveMoveCount;
    EstimateResult result;
    result.seconds = (b_.travelMotionSeconds + b_.engraveMotionSeconds + b_.dwellSeconds) +
                     static_cast<double>(b_.laserToggleCount) * model_.laserTogglePenaltySeconds +
                     static_cast<double>(b_.scanTurnCount) * model_.scanTurnPenaltySeconds;
    result.breakdown = b_;
    result.machineProfileId = std::move(profileId);
    return result;
  }

 private:
  TimingModel model_;
  EstimateBreakdown b_;
  bool hasPrevious_ = false;
  bool previousEngrave_ = false;
  DominantAxis previousAxis_;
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
  if (const auto& t = estimator.advancedTiming) {
    if (t->travelScale && *t->travelScale > 0) model.travelScale = *t->travelScale;
    if (t->engraveScale && *t->engraveScale > 0) model.engraveScale = *t->engraveScale;
    if (t->laserTogglePenaltyMs) model.laserTogglePenaltySeconds = *t->laserTogglePenaltyMs / 1000;
    if (t->scanTurnPenaltyMs) model.scanTurnPenaltySeconds = *t->scanTurnPenaltyMs / 1000;
  }
  return model;
}

double NormalizeArcSweep(double sweep, std::string_view motion) {
  if (motion == gcode::v2::kMotionArcCw) {
    while (sweep >= 0) sweep -= kTwoPi;
    return std::fabs(sweep);
  }
  while (sweep <= 0) sweep += kTwoPi;
  return sweep;
}

double SegmentDistance(const Segment& s) {
  if (IsArc(s.Motion)) {
    const double r = std::sqrt(s.ArcI * s.ArcI + s.ArcJ * s.ArcJ);
    if (r > 0) {
      const double start = std::atan2(-s.ArcJ, -s.ArcI);
      const double end = std::atan2(s.EndY - (s.StartY + s.ArcJ), s.EndX - (s.StartX + s.ArcI));
      const double sweep = NormalizeArcSweep(end - start, s.Motion);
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
  MotionTimer timer(ResolveEffectiveTimingModel(profile));
  for (const ExecutionMotion& m : motions) {
    timer.Add(IsEngrave(m.kind), m.endX - m.startX, m.endY - m.startY, m.distanceMM,
              m.feedRateMmMin);
  }
  return timer.Finish(dwellSeconds, MachineProfileID(profile));
}

EstimateResult EstimateProgram(const MachineProfile* profile, const Program& program) {
  // The same steps as BuildExecutionProgram followed by EstimateExecutionProgram, without
  // holding a copy of every move (programs reach millions of segments).
  MotionTimer timer(ResolveEffectiveTimingModel(profile));
  for (const Segment& s : program.Segments) {
    timer.Add(IsEngrave(s.Kind), s.EndX - s.StartX, s.EndY - s.StartY, SegmentDistance(s),
              s.Laser.FeedRate);
  }
  return timer.Finish(SumDwellSeconds(program.CombinedGCode), MachineProfileID(profile));
}

struct EmittedProgramTimer::State {
  explicit State(const MachineProfile* p, const Program& program)
      : profile(p), timer(ResolveEffectiveTimingModel(p)) {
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
    st.timer.Add(IsEngrave(s.Kind), dx, dy, st.arcs ? SegmentDistance(s) : std::hypot(dx, dy), feed);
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
  return Json{{"travelDistanceMm", b.travelDistanceMm},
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
}

Json ToJson(const EstimateResult& r) {
  Json json = Json::object();
  json["seconds"] = r.seconds;
  json["breakdown"] = ToJson(r.breakdown);
  if (!r.machineProfileId.empty()) json["machineProfileId"] = r.machineProfileId;
  return json;
}

}  // namespace quorvel::estimator::v2
