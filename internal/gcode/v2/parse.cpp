#include "internal/gcode/v2/parse.h"

#include <algorithm>
#include <cmath>

#include "internal/gcode/hugepages.h"
#include "internal/gcode/v2/line_reader.h"
#include "internal/gcode/v2/text.h"
#include "internal/platform/numbers.h"
#include "internal/platform/parallel.h"

namespace quorvel::gcode::v2 {

namespace {

enum class Command { kOther, kLaserOn, kLaserOff, kMove };

// M3, M4, M5, G0, G1, G00 and G01 in any case.
Command CommandOf(const char* p, const char* e) {
  const std::ptrdiff_t n = e - p;
  if (n < 2 || n > 3) return Command::kOther;
  const char letter = ToUpperAscii(p[0]);
  if (n == 2) {
    if (letter == 'M') {
      if (p[1] == '3' || p[1] == '4') return Command::kLaserOn;
      return p[1] == '5' ? Command::kLaserOff : Command::kOther;
    }
    return letter == 'G' && (p[1] == '0' || p[1] == '1') ? Command::kMove : Command::kOther;
  }
  return letter == 'G' && p[1] == '0' && (p[2] == '0' || p[2] == '1') ? Command::kMove
                                                                       : Command::kOther;
}

// One line as far as it matters here: its command and, for each parameter letter, the first
// word that begins with it (any case) and whose remainder is a number. A laser-on command
// reads its S word only.
struct Line {
  enum Letter { kF, kS, kX, kY, kCount };
  Command cmd = Command::kOther;
  bool found[kCount] = {};
  double value[kCount] = {};
};

int MoveSlot(char letter) {
  switch (letter) {
    case 'F': return Line::kF;
    case 'S': return Line::kS;
    case 'X': return Line::kX;
    case 'Y': return Line::kY;
    default: return -1;
  }
}

int LaserOnSlot(char letter) { return letter == 'S' ? Line::kS : -1; }

// Reads the line that starts at p into `line` and returns where the next line starts. Blank
// lines, comments and commands without meaning here are kOther.
const char* ReadLine(const char* p, const char* end, Line& line) {
  std::string_view code;
  const char* const next = NextLineCode(p, end, code);
  const char* const codeEnd = code.data() + code.size();
  const char* const wordEnd = WordEnd(code.data(), codeEnd);
  line.cmd = code.empty() ? Command::kOther : CommandOf(code.data(), wordEnd);
  if (line.cmd == Command::kLaserOn || line.cmd == Command::kMove) {
    line.found[Line::kF] = line.found[Line::kS] = line.found[Line::kX] = line.found[Line::kY] = false;
    if (line.cmd == Command::kMove) {
      ReadParams(wordEnd, codeEnd, MoveSlot, line.found, line.value);
    } else {
      ReadParams(wordEnd, codeEnd, LaserOnSlot, line.found, line.value);
    }
  }
  return next;
}

// The state the lines change. The laser is on exactly when the power is above 0: every line
// that sets the power sets it so.
struct State {
  double x = 0, y = 0, power = 0;
  std::int64_t feed = 0;
};

// Bits of the state a run of lines wrote.
enum : unsigned { kWroteX = 1, kWroteY = 2, kWrotePower = 4, kWroteFeed = 8 };

// Applies one line. For a move that draws, true with its start in (fromX, fromY); the state
// then holds its end and laser setting.
bool Step(const Line& line, State& st, unsigned& wrote, double& fromX, double& fromY) {
  switch (line.cmd) {
    case Command::kOther:
      return false;
    case Command::kLaserOff:
      st.power = 0;
      wrote |= kWrotePower;
      return false;
    case Command::kLaserOn:
      if (line.found[Line::kS]) {
        st.power = line.value[Line::kS];
        wrote |= kWrotePower;
      }
      return false;
    case Command::kMove:
      break;
  }
  if (line.found[Line::kF]) {
    if (const auto rounded = platform::RoundHalfAwayFromZero(line.value[Line::kF]); rounded.ok()) {
      st.feed = *rounded;
      wrote |= kWroteFeed;
    }
  }
  if (line.found[Line::kS]) {
    st.power = line.value[Line::kS];
    wrote |= kWrotePower;
  }
  const double tx = line.found[Line::kX] ? line.value[Line::kX] : st.x;
  const double ty = line.found[Line::kY] ? line.value[Line::kY] : st.y;
  if (line.found[Line::kX]) wrote |= kWroteX;
  if (line.found[Line::kY]) wrote |= kWroteY;
  fromX = st.x;
  fromY = st.y;
  st.x = tx;
  st.y = ty;
  return std::abs(tx - fromX) > kPointEpsilon || std::abs(ty - fromY) > kPointEpsilon;
}

const SegmentKind kEngraveWord{kKindEngrave};
const SegmentKind kTravelWord{kKindTravel};

Segment MakeSegment(double fromX, double fromY, const State& st) {
  Segment s;
  const bool on = st.power > 0;
  s.Kind = on ? kEngraveWord : kTravelWord;
  s.StartX = fromX;
  s.StartY = fromY;
  s.EndX = st.x;
  s.EndY = st.y;
  s.Laser = LaserState{on, st.power, st.feed};
  return s;
}

// Reads [p, end) from `st`, handing each drawn segment to `sink`; returns how many there were.
template <typename Sink>
std::size_t Walk(const char* p, const char* end, State& st, Sink&& sink) {
  Line line;
  unsigned wrote = 0;
  std::size_t count = 0;
  double fromX, fromY;
  while (p < end) {
    p = ReadLine(p, end, line);
    if (Step(line, st, wrote, fromX, fromY)) {
      sink(MakeSegment(fromX, fromY, st));
      ++count;
    }
  }
  return count;
}

// What a part of the text does, read without knowing the state it starts from: the state
// values it writes last, and how many segments it draws once its lines have set both X and Y
// (from `settled` on). Whether a move draws depends on the position alone, so the lines before
// `settled` are counted again once the entry state is known.
struct PartSummary {
  State last;
  unsigned wrote = 0;
  const char* settled = nullptr;
  std::size_t settledCount = 0;
};

PartSummary Summarise(const char* p, const char* end) {
  PartSummary sum;
  Line line;
  double fromX, fromY;
  while (p < end && (sum.wrote & (kWroteX | kWroteY)) != (kWroteX | kWroteY)) {
    p = ReadLine(p, end, line);
    Step(line, sum.last, sum.wrote, fromX, fromY);
  }
  sum.settled = p;
  while (p < end) {
    p = ReadLine(p, end, line);
    if (Step(line, sum.last, sum.wrote, fromX, fromY)) ++sum.settledCount;
  }
  return sum;
}

// The state after a part that started in `entry`.
State Exit(const State& entry, const PartSummary& sum) {
  State st = entry;
  if (sum.wrote & kWroteX) st.x = sum.last.x;
  if (sum.wrote & kWroteY) st.y = sum.last.y;
  if (sum.wrote & kWrotePower) st.power = sum.last.power;
  if (sum.wrote & kWroteFeed) st.feed = sum.last.feed;
  return st;
}

std::vector<Segment> ReadWhole(std::string_view gcode) {
  std::vector<Segment> segments;
  // Raster text is nearly all motion lines: one segment per line spares the regrowth copies.
  const std::size_t lines = static_cast<std::size_t>(std::count(gcode.begin(), gcode.end(), '\n')) + 1;
  segments.reserve(lines);
  AdviseHugePages(segments.data(), lines * sizeof(Segment));
  State st;
  Walk(gcode.data(), gcode.data() + gcode.size(), st, [&](const Segment& s) { segments.push_back(s); });
  return segments;
}

// Texts below this size are read on one thread.
constexpr std::size_t kParallelBytes = 1u << 20;

}  // namespace

namespace parse_detail {

std::vector<Segment> parseProgramSegmentsInParts(std::string_view gcode, std::size_t partBytes) {
  const std::vector<std::size_t> cuts = CutAtLines(gcode, partBytes);
  if (cuts.size() <= 2) return ReadWhole(gcode);
  const std::size_t parts = cuts.size() - 1;
  const char* const base = gcode.data();
  std::vector<PartSummary> sums(parts);
  platform::ParallelFor(parts, [&](std::size_t i) { sums[i] = Summarise(base + cuts[i], base + cuts[i + 1]); });

  // Entry states in order; the lines of a part before it knows its position are walked again
  // from the true entry state to complete the count.
  std::vector<State> entry(parts);
  std::vector<std::size_t> offset(parts + 1, 0);
  State st;
  for (std::size_t i = 0; i < parts; ++i) {
    entry[i] = st;
    State head = st;
    const std::size_t headCount = Walk(base + cuts[i], sums[i].settled, head, [](const Segment&) {});
    offset[i + 1] = offset[i] + headCount + sums[i].settledCount;
    st = Exit(st, sums[i]);
  }

  std::vector<Segment> segments;
  const std::size_t total = offset[parts];
  segments.reserve(total);
  AdviseHugePages(segments.data(), total * sizeof(Segment));
  PrefaultParallel(segments.data(), total * sizeof(Segment));
  segments.resize(total);
  Segment* const out = segments.data();
  platform::ParallelFor(parts, [&](std::size_t i) {
    State from = entry[i];
    Segment* at = out + offset[i];
    Walk(base + cuts[i], base + cuts[i + 1], from, [&](const Segment& s) { *at++ = s; });
  });
  return segments;
}

}  // namespace parse_detail

std::vector<Segment> parseProgramSegments(std::string_view gcode) {
  const unsigned workers = platform::WorkerCount();
  if (gcode.size() < kParallelBytes || workers < 2) return ReadWhole(gcode);
  // Several parts per thread even out the threads' shares.
  return parse_detail::parseProgramSegmentsInParts(gcode, gcode.size() / (workers * 4) + 1);
}

}  // namespace quorvel::gcode::v2
