// Reading emitted G-code back into moves: one pass over the text with views into it, no copy
// per line, so that multi-million-line raster programs read in a fraction of a second.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "internal/gcode/v2/modal.h"
#include "internal/gcode/v2/preview.h"
#include "internal/gcode/v2/preview_moves.h"
#include "internal/gcode/v2/text.h"
#include "internal/platform/numbers.h"

namespace quorvel::gcode::v2 {

using preview_detail::MoveView;
using preview_detail::MoveKind;
using preview_detail::MoveShape;
using preview_detail::Moves;

namespace {

enum class Command { kOther, kLaserOn3, kLaserOn4, kLaserOff, kG0, kG1, kG2, kG3, kRelative, kInches };

// The canonical command of a first word: upper-cased, G00/G01 read as G0/G1.
Command Classify(std::string_view word) {
  if (word.size() < 2 || word.size() > 3) return Command::kOther;
  char w[3] = {0, 0, 0};
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    w[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (word.size() == 2) {
    if (w[0] == 'M') {
      if (w[1] == '3') return Command::kLaserOn3;
      if (w[1] == '4') return Command::kLaserOn4;
      if (w[1] == '5') return Command::kLaserOff;
      return Command::kOther;
    }
    if (w[0] != 'G') return Command::kOther;
    switch (w[1]) {
      case '0': return Command::kG0;
      case '1': return Command::kG1;
      case '2': return Command::kG2;
      case '3': return Command::kG3;
      default: return Command::kOther;
    }
  }
  if (w[0] != 'G') return Command::kOther;
  if (w[1] == '0' && w[2] == '0') return Command::kG0;
  if (w[1] == '0' && w[2] == '1') return Command::kG1;
  if (w[1] == '9' && w[2] == '1') return Command::kRelative;
  if (w[1] == '2' && w[2] == '0') return Command::kInches;
  return Command::kOther;
}

MoveShape ShapeOf(Command c) {
  if (c == Command::kG2) return MoveShape::kArcCw;
  if (c == Command::kG3) return MoveShape::kArcCcw;
  return MoveShape::kLine;
}

// Feed cut toward zero; values beyond the integer range are held at its ends.
std::int64_t FeedOf(double f) {
  constexpr double kLimit = 9.2e18;
  if (f >= kLimit) return static_cast<std::int64_t>(kLimit);
  if (f <= -kLimit) return -static_cast<std::int64_t>(kLimit);
  return static_cast<std::int64_t>(std::trunc(f));
}

// One drawn move as read, before it becomes a Segment or a compact Move.
struct ReadMove {
  double StartX, StartY, EndX, EndY, I, J;
  MoveShape Shape;
  bool Engrave;
};

// The X, Y, F, S, I and J values of a move line, read in one pass over its words with the
// rule of parseFloatParam: the first word of each letter that parses as a number counts.
struct MoveValues {
  enum { kX, kY, kF, kS, kI, kJ, kCount };
  bool Has[kCount] = {};
  double Value[kCount] = {};

  explicit MoveValues(const std::vector<std::string_view>& words) {
    for (const std::string_view w : words) {
      if (w.size() < 2) continue;
      int slot;
      switch (w.front()) {
        case 'X': case 'x': slot = kX; break;
        case 'Y': case 'y': slot = kY; break;
        case 'F': case 'f': slot = kF; break;
        case 'S': case 's': slot = kS; break;
        case 'I': case 'i': slot = kI; break;
        case 'J': case 'j': slot = kJ; break;
        default: continue;
      }
      if (Has[slot]) continue;
      const auto v = platform::ParseDouble(w.substr(1));
      if (!v.ok()) continue;
      Has[slot] = true;
      Value[slot] = *v;
    }
  }
};

// Applies a move line to the state; true when it draws (`out` filled).
bool ApplyMove(const std::vector<std::string_view>& words, MoveShape shape,
               PreviewParseState& state, ReadMove& out) {
  const MoveValues v(words);
  if (v.Has[MoveValues::kF]) state.Feed = FeedOf(v.Value[MoveValues::kF]);
  if (v.Has[MoveValues::kS]) state.S = v.Value[MoveValues::kS];
  const double x = v.Has[MoveValues::kX] ? v.Value[MoveValues::kX] : state.X;
  const double y = v.Has[MoveValues::kY] ? v.Value[MoveValues::kY] : state.Y;
  if (std::abs(x - state.X) <= kPointEpsilon && std::abs(y - state.Y) <= kPointEpsilon) {
    state.X = x;
    state.Y = y;
    return false;
  }
  out.StartX = state.X;
  out.StartY = state.Y;
  out.EndX = x;
  out.EndY = y;
  out.I = shape != MoveShape::kLine && v.Has[MoveValues::kI] ? v.Value[MoveValues::kI] : 0;
  out.J = shape != MoveShape::kLine && v.Has[MoveValues::kJ] ? v.Value[MoveValues::kJ] : 0;
  out.Shape = shape;
  out.Engrave = state.LaserCommand != "M5" && state.S > 0;
  state.X = x;
  state.Y = y;
  return true;
}

Segment ToSegment(const ReadMove& m, const PreviewParseState& state) {
  Segment s;
  s.Kind = std::string(m.Engrave ? kKindEngrave : kKindTravel);
  s.Motion = std::string(m.Shape == MoveShape::kArcCw    ? kMotionArcCw
                         : m.Shape == MoveShape::kArcCcw ? kMotionArcCcw
                                                         : kMotionLine);
  s.StartX = m.StartX;
  s.StartY = m.StartY;
  s.EndX = m.EndX;
  s.EndY = m.EndY;
  s.ArcI = m.I;
  s.ArcJ = m.J;
  s.Laser.LaserOn = m.Engrave;
  s.Laser.PowerS = state.S;
  s.Laser.FeedRate = state.Feed;
  return s;
}

// Walks the program line by line; `emit(move, state)` gets every drawn move with the state
// after it. Fails only on inch or relative programs.
template <typename Emit>
platform::Status ReadProgram(std::string_view text, Emit&& emit) {
  PreviewParseState state;
  std::vector<std::string_view> words;
  words.reserve(16);
  ReadMove move{};
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* lineEnd = nl ? nl : end;
    std::string_view line = TrimSpaceView(std::string_view(p, static_cast<std::size_t>(lineEnd - p)));
    p = nl ? nl + 1 : end;
    if (line.empty() || line.front() == ';' || line.front() == '(') continue;
    const std::string_view code = inlineCode(line);
    if (code.empty()) continue;
    splitWordsInto(code, words);
    const Command cmd = Classify(words.front());
    switch (cmd) {
      case Command::kLaserOn3:
      case Command::kLaserOn4:
        state.LaserCommand = cmd == Command::kLaserOn3 ? "M3" : "M4";
        if (const auto s = parseFloatParam(words, 'S')) state.S = *s;
        break;
      case Command::kLaserOff:
        state.LaserCommand = "M5";
        state.S = 0;
        break;
      case Command::kG0:
      case Command::kG1:
      case Command::kG2:
      case Command::kG3:
        if (ApplyMove(words, ShapeOf(cmd), state, move)) emit(move, state);
        break;
      case Command::kRelative:
        return platform::MakeError(std::string(kPreviewRelativeError));
      case Command::kInches:
        return platform::MakeError(std::string(kPreviewInchesError));
      case Command::kOther:
        break;
    }
  }
  return platform::Status::Ok();
}

}  // namespace

std::optional<Segment> buildPreviewSegment(const std::vector<std::string_view>& words,
                                           std::string_view command, PreviewParseState& state) {
  const Command cmd = Classify(command);
  if (cmd != Command::kG0 && cmd != Command::kG1 && cmd != Command::kG2 && cmd != Command::kG3) {
    return std::nullopt;
  }
  ReadMove move{};
  if (!ApplyMove(words, ShapeOf(cmd), state, move)) return std::nullopt;
  return ToSegment(move, state);
}

platform::Result<std::vector<Segment>> parsePreviewSegments(std::string_view gcode) {
  std::vector<Segment> segments;
  const platform::Status st = ReadProgram(gcode, [&](const ReadMove& m, const PreviewParseState& s) {
    segments.push_back(ToSegment(m, s));
  });
  if (!st.ok()) return st.error();
  return segments;
}

DialectPolicy previewParseConfigForDialect(std::string_view dialect, std::int64_t controllerMaxS) {
  // policyForDialect gives grbl's record for every name it does not know, the empty one too.
  DialectPolicy policy = policyForDialect(normalizeDialect(dialect));
  if (controllerMaxS > 0) policy.OutputSMax = static_cast<double>(controllerMaxS);
  return policy;
}

platform::Result<PreviewSegments> PreviewSegmentsFromGCode(std::string_view gcode,
                                                           std::string_view dialect,
                                                           std::int64_t controllerMaxS) {
  auto segments = parsePreviewSegments(gcode);
  if (!segments.ok()) return segments.error();
  const DialectPolicy policy = previewParseConfigForDialect(dialect, controllerMaxS);
  PreviewSegments out;
  out.Segments = std::move(*segments);
  out.FullPowerS = policy.OutputSMax > 0 ? policy.OutputSMax : 1;
  return out;
}

namespace preview_detail {

platform::Result<Moves> ParsePreviewMoves(std::string_view gcode) {
  Moves moves;
  // A drawing line holds at least "G1 X1" and a line feed: never more moves than that allows.
  const std::size_t lines = static_cast<std::size_t>(std::count(gcode.begin(), gcode.end(), '\n')) + 1;
  moves.Reserve(std::min(lines, gcode.size() / 6 + 1));
  const platform::Status st = ReadProgram(gcode, [&](const ReadMove& m, const PreviewParseState& s) {
    MoveView mv;
    mv.StartX = m.StartX;
    mv.StartY = m.StartY;
    mv.EndX = m.EndX;
    mv.EndY = m.EndY;
    mv.Power = s.S;
    mv.I = m.I;
    mv.J = m.J;
    mv.Kind = m.Engrave ? MoveKind::kEngrave : MoveKind::kTravel;
    mv.Shape = m.Shape;
    moves.Add(mv);
  });
  if (!st.ok()) return st.error();
  return moves;
}

}  // namespace preview_detail
}  // namespace quorvel::gcode::v2
