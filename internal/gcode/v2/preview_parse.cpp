// Reading emitted G-code back into moves: one pass over the text with views into it, no copy
// per line; large programs are read in line-aligned parts on several threads, so that
// multi-million-line raster programs read in a fraction of a second.
#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/gcode/v2/line_reader.h"
#include "internal/gcode/v2/modal.h"
#include "internal/gcode/v2/preview.h"
#include "internal/gcode/v2/preview_moves.h"
#include "internal/gcode/v2/text.h"
#include "internal/platform/numbers.h"
#include "internal/platform/parallel.h"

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
  for (std::size_t i = 0; i < word.size(); ++i) w[i] = ToUpperAscii(word[i]);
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

bool IsMove(Command c) {
  return c == Command::kG0 || c == Command::kG1 || c == Command::kG2 || c == Command::kG3;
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

// One line as far as it matters here: its command and the X, Y, F, S, I and J values, for
// each letter the first word that parses as a number, the rule of parseFloatParam.
struct Line {
  enum { kX, kY, kF, kS, kI, kJ, kCount };
  Command cmd = Command::kOther;
  bool found[kCount] = {};
  double value[kCount] = {};

  void Clear() { std::fill(std::begin(found), std::end(found), false); }
};

int MoveSlot(char letter) {
  switch (letter) {
    case 'X': return Line::kX;
    case 'Y': return Line::kY;
    case 'F': return Line::kF;
    case 'S': return Line::kS;
    case 'I': return Line::kI;
    case 'J': return Line::kJ;
    default: return -1;
  }
}

int LaserOnSlot(char letter) { return letter == 'S' ? Line::kS : -1; }

// Reads the line that starts at p into `line` and returns where the next line starts. Blank
// lines and comments are kOther.
const char* ReadLine(const char* p, const char* end, Line& line) {
  // Nearly every line of an emitted program is a move written as "G1 X.. Y.. S..".
  if (end - p > 3 && p[0] == 'G' && static_cast<unsigned char>(p[1] - '0') < 4 && p[2] == ' ') {
    line.Clear();
    if (const char* next = ReadPlainParams(p + 3, end, MoveSlot, line.found, line.value)) {
      constexpr Command kMoves[] = {Command::kG0, Command::kG1, Command::kG2, Command::kG3};
      line.cmd = kMoves[p[1] - '0'];
      return next;
    }
  }
  std::string_view code;
  const char* const next = NextLineCode(p, end, code);
  if (code.empty()) {
    line.cmd = Command::kOther;
    return next;
  }
  const char* const codeEnd = code.data() + code.size();
  const char* const wordEnd = WordEnd(code.data(), codeEnd);
  line.cmd = Classify(std::string_view(code.data(), static_cast<std::size_t>(wordEnd - code.data())));
  if (IsMove(line.cmd)) {
    line.Clear();
    ReadParams(wordEnd, codeEnd, MoveSlot, line.found, line.value);
  } else if (line.cmd == Command::kLaserOn3 || line.cmd == Command::kLaserOn4) {
    line.Clear();
    ReadParams(wordEnd, codeEnd, LaserOnSlot, line.found, line.value);
  }
  return next;
}

// One drawn move as read, before it becomes a Segment or a compact Move.
struct ReadMove {
  double StartX, StartY, EndX, EndY, I, J;
  MoveShape Shape;
  bool Engrave;
};

// Bits of the state a run of lines wrote.
enum : unsigned { kWroteX = 1, kWroteY = 2, kWroteS = 4, kWroteFeed = 8, kWroteLaser = 16 };

// Applies one line that is not an error; true for a move that draws (`out` filled).
bool Step(const Line& line, PreviewParseState& state, unsigned& wrote, ReadMove& out) {
  switch (line.cmd) {
    case Command::kLaserOn3:
    case Command::kLaserOn4:
      state.LaserCommand = line.cmd == Command::kLaserOn3 ? "M3" : "M4";
      wrote |= kWroteLaser;
      if (line.found[Line::kS]) {
        state.S = line.value[Line::kS];
        wrote |= kWroteS;
      }
      return false;
    case Command::kLaserOff:
      state.LaserCommand = "M5";
      state.S = 0;
      wrote |= kWroteLaser | kWroteS;
      return false;
    case Command::kG0:
    case Command::kG1:
    case Command::kG2:
    case Command::kG3:
      break;
    default:
      return false;
  }
  if (line.found[Line::kF]) {
    state.Feed = FeedOf(line.value[Line::kF]);
    wrote |= kWroteFeed;
  }
  if (line.found[Line::kS]) {
    state.S = line.value[Line::kS];
    wrote |= kWroteS;
  }
  if (line.found[Line::kX]) wrote |= kWroteX;
  if (line.found[Line::kY]) wrote |= kWroteY;
  const double x = line.found[Line::kX] ? line.value[Line::kX] : state.X;
  const double y = line.found[Line::kY] ? line.value[Line::kY] : state.Y;
  if (std::abs(x - state.X) <= kPointEpsilon && std::abs(y - state.Y) <= kPointEpsilon) {
    state.X = x;
    state.Y = y;
    return false;
  }
  const MoveShape shape = ShapeOf(line.cmd);
  out.StartX = state.X;
  out.StartY = state.Y;
  out.EndX = x;
  out.EndY = y;
  out.I = shape != MoveShape::kLine && line.found[Line::kI] ? line.value[Line::kI] : 0;
  out.J = shape != MoveShape::kLine && line.found[Line::kJ] ? line.value[Line::kJ] : 0;
  out.Shape = shape;
  out.Engrave = state.LaserCommand != "M5" && state.S > 0;
  state.X = x;
  state.Y = y;
  return true;
}

bool IsError(Command c) { return c == Command::kRelative || c == Command::kInches; }

platform::Error ErrorOf(Command c) {
  return platform::MakeError(std::string(c == Command::kRelative ? kPreviewRelativeError : kPreviewInchesError));
}

// Walks [p, end) from `state`; `emit(move, state)` gets every drawn move with the state after
// it. Stops at an inch or relative line and returns its command (kOther when there is none).
template <typename Emit>
Command Walk(const char* p, const char* end, PreviewParseState& state, Emit&& emit) {
  Line line;
  ReadMove move{};
  unsigned wrote = 0;
  while (p < end) {
    p = ReadLine(p, end, line);
    if (IsError(line.cmd)) return line.cmd;
    if (Step(line, state, wrote, move)) emit(move, state);
  }
  return Command::kOther;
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

MoveView ToMoveView(const ReadMove& m, const PreviewParseState& s) {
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
  return mv;
}

// The reading position of the move list: the state of the lines and the end of the last
// drawn move, which decides whether the next move keeps its own start.
struct Position {
  PreviewParseState state;
  Moves::Tail tail;
};

// What a part of the text does, read without knowing the state it starts from: the state
// values it writes last, where it first draws a move once its lines have set X and Y (from
// `settled` on its moves do not depend on the lines before it, but for their power and kind
// while it has not set S or the laser yet), those moves, and the first inch or relative line.
struct PartRead {
  PreviewParseState last;
  unsigned wrote = 0;
  Moves::Tail tail;  // the end of its last move drawn from a known position
  const char* settled = nullptr;
  Moves::Stretch body;            // the moves from `settled` on
  std::size_t sUnknown = 0;       // how many of them came before the part set S
  std::size_t laserUnknown = 0;   // ... before it set the laser command
  Command error = Command::kOther;
};

PartRead ReadPart(const char* p, const char* end) {
  PartRead part;
  // Until the part sets the laser command its moves are read as if the laser were on (the
  // usual case: a program turns it on once); SettleBurns mends them where it was off.
  part.last.LaserCommand = "M3";
  Line line;
  ReadMove move{};
  bool settled = false;
  while (p < end) {
    p = ReadLine(p, end, line);
    if (IsError(line.cmd)) {
      part.error = line.cmd;
      return part;
    }
    const bool known = (part.wrote & (kWroteX | kWroteY)) == (kWroteX | kWroteY);
    if (!Step(line, part.last, part.wrote, move) || !known) continue;
    const MoveView m = ToMoveView(move, part.last);
    if (settled) {
      if (!(part.wrote & kWroteS)) part.sUnknown = part.body.size() + 1;
      if (!(part.wrote & kWroteLaser)) part.laserUnknown = part.body.size() + 1;
      part.body.Add(m);
    } else {
      settled = true;
      part.settled = p;
      part.body = Moves::Stretch(Moves::Tail{true, m.EndX, m.EndY});
      // A drawing line holds at least "G1 X1" and a line feed: never more moves than that.
      part.body.Reserve(static_cast<std::size_t>(end - p) / 6 + 1);
    }
    part.tail = Moves::Tail{true, m.EndX, m.EndY};
  }
  if (!settled) part.settled = end;
  part.body.ReleaseSpare();
  return part;
}

// Gives the first moves of a part's body the power and kind of the state they were really
// read in: `at` is the state at the part's settled point. Until the part sets S its moves
// burn with the S before it; until it sets the laser command they burn only if the command
// before it does (once set, it is M3 or M4 while S is still unknown, since M5 sets S too).
// Moves read with a known S under a laser that was on are right as read.
void SettleBurns(PartRead& part, const PreviewParseState& at) {
  const bool onBefore = at.LaserCommand != "M5";
  const std::size_t n = onBefore ? part.sUnknown : std::max(part.sUnknown, part.laserUnknown);
  for (std::size_t i = 0; i < n; ++i) {
    const double s = i < part.sUnknown ? at.S : part.body.Power(i);
    const bool on = i < part.laserUnknown ? onBefore : true;
    part.body.SetBurn(i, s, on && s > 0 ? MoveKind::kEngrave : MoveKind::kTravel);
  }
}

// The position after a part from the position at its `settled` point.
Position Exit(Position at, const PartRead& sum) {
  PreviewParseState& st = at.state;
  if (sum.wrote & kWroteX) st.X = sum.last.X;
  if (sum.wrote & kWroteY) st.Y = sum.last.Y;
  if (sum.wrote & kWroteS) st.S = sum.last.S;
  if (sum.wrote & kWroteFeed) st.Feed = sum.last.Feed;
  if (sum.wrote & kWroteLaser) st.LaserCommand = sum.last.LaserCommand;
  if (sum.tail.Drawn) at.tail = sum.tail;
  return at;
}

// Texts below this size are read on one thread.
constexpr std::size_t kParallelBytes = 1u << 20;

Moves ReadMovesWhole(std::string_view gcode, platform::Status& status) {
  Moves moves;
  // A drawing line holds at least "G1 X1" and a line feed: never more moves than that allows.
  const std::size_t lines = gcode::CountNewlines(gcode) + 1;
  moves.Reserve(std::min(lines, gcode.size() / 6 + 1));
  PreviewParseState state;
  const Command error = Walk(gcode.data(), gcode.data() + gcode.size(), state,
                             [&](const ReadMove& m, const PreviewParseState& s) { moves.Add(ToMoveView(m, s)); });
  status = IsError(error) ? platform::Status(ErrorOf(error)) : platform::Status::Ok();
  return moves;
}

}  // namespace

std::optional<Segment> buildPreviewSegment(const std::vector<std::string_view>& words,
                                           std::string_view command, PreviewParseState& state) {
  Line line;
  line.cmd = Classify(command);
  if (!IsMove(line.cmd)) return std::nullopt;
  for (const std::string_view w : words) {
    ReadParams(w.data(), w.data() + w.size(), MoveSlot, line.found, line.value);
  }
  ReadMove move{};
  unsigned wrote = 0;
  if (!Step(line, state, wrote, move)) return std::nullopt;
  return ToSegment(move, state);
}

platform::Result<std::vector<Segment>> parsePreviewSegments(std::string_view gcode) {
  std::vector<Segment> segments;
  PreviewParseState state;
  const Command error = Walk(gcode.data(), gcode.data() + gcode.size(), state,
                             [&](const ReadMove& m, const PreviewParseState& s) { segments.push_back(ToSegment(m, s)); });
  if (IsError(error)) return ErrorOf(error);
  return segments;
}

DialectPolicy previewParseConfigForDialect(std::string_view dialect, std::int64_t controllerMaxS) {
  // Read as it was emitted; an unknown name, the empty one too, gets grbl's record.
  return policyWithControllerMaxS(normalizeDialect(dialect), controllerMaxS);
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

platform::Result<Moves> ParsePreviewMovesInParts(std::string_view gcode, std::size_t partBytes) {
  return ParsePreviewMovesInParts(gcode, partBytes, {});
}

platform::Result<Moves> ParsePreviewMovesInParts(std::string_view gcode, std::size_t partBytes,
                                                 const TextReadBehind& behind) {
  const std::vector<std::size_t> cuts = CutAtLines(gcode, partBytes);
  platform::Status status = platform::Status::Ok();
  if (cuts.size() <= 2) {
    Moves moves = ReadMovesWhole(gcode, status);
    if (behind) behind(gcode);
    if (!status.ok()) return status.error();
    return moves;
  }
  const std::size_t parts = cuts.size() - 1;
  const char* const base = gcode.data();
  std::vector<PartRead> reads(parts);
  platform::ParallelFor(parts, [&](std::size_t i) {
    reads[i] = ReadPart(base + cuts[i], base + cuts[i + 1]);
    // Only the lines before the settled point are read again, below.
    if (behind) behind(std::string_view(reads[i].settled, static_cast<std::size_t>(base + cuts[i + 1] - reads[i].settled)));
  });
  // The error of the earliest part wins: a line's command does not depend on the lines before.
  for (const PartRead& read : reads) {
    if (IsError(read.error)) return ErrorOf(read.error);
  }

  // In order: the lines of a part before its settled point are walked again from the true
  // entry position, then its own moves follow with the burns they really had.
  std::vector<Moves::Stretch> heads;
  heads.reserve(parts);
  std::vector<PreviewParseState> settledAt(parts);
  Position at;
  for (std::size_t i = 0; i < parts; ++i) {
    Moves::Stretch& head = heads.emplace_back(at.tail);
    Walk(base + cuts[i], reads[i].settled, at.state, [&](const ReadMove& m, const PreviewParseState& s) {
      const MoveView v = ToMoveView(m, s);
      head.Add(v);
      at.tail = Moves::Tail{true, v.EndX, v.EndY};
    });
    settledAt[i] = at.state;
    at = Exit(at, reads[i]);
  }
  platform::ParallelFor(parts, [&](std::size_t i) { SettleBurns(reads[i], settledAt[i]); });
  if (behind) behind(gcode);
  Moves moves;
  for (std::size_t i = 0; i < parts; ++i) {
    moves.Append(std::move(heads[i]));
    moves.Append(std::move(reads[i].body));
  }
  return moves;
}

namespace {

platform::Result<Moves> ParseMoves(std::string_view gcode, const TextReadBehind& behind) {
  const unsigned workers = platform::WorkerCount();
  // Several parts per thread even out the threads' shares.
  const bool whole = gcode.size() < kParallelBytes || workers < 2;
  return ParsePreviewMovesInParts(gcode, whole ? gcode.size() + 1 : gcode.size() / (workers * 4) + 1,
                                  behind);
}

}  // namespace

platform::Result<Moves> ParsePreviewMoves(std::string_view gcode) { return ParseMoves(gcode, {}); }

}  // namespace preview_detail

platform::Result<VisualisationResult> GenerateGCodeVisualisationWithPNGForDialect(
    std::string_view gcode, std::string_view quality, std::string_view dialect,
    std::int64_t controllerMaxS, const TextReadBehind& behind) {
  auto moves = preview_detail::ParseMoves(gcode, behind);
  if (!moves.ok()) return moves.error();
  const DialectPolicy policy = previewParseConfigForDialect(dialect, controllerMaxS);
  return preview_detail::VisualiseMoves(*moves, quality, policy.OutputSMax > 0 ? policy.OutputSMax : 1);
}

}  // namespace quorvel::gcode::v2
