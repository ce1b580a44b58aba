#include "internal/gcode/v2/parse.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <optional>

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
  // Nearly every line of a raster text is a move written as "G1 X.. S..".
  if (end - p > 3 && p[0] == 'G' && (p[1] == '0' || p[1] == '1') && p[2] == ' ') {
    line.found[Line::kF] = line.found[Line::kS] = line.found[Line::kX] = line.found[Line::kY] = false;
    if (const char* next = ReadPlainParams(p + 3, end, MoveSlot, line.found, line.value)) {
      line.cmd = Command::kMove;
      return next;
    }
  }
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

// Walk for a sink that returns false to stop early.
template <typename Sink>
void WalkWhile(const char* p, const char* end, State& st, Sink&& sink) {
  Line line;
  unsigned wrote = 0;
  double fromX, fromY;
  while (p < end) {
    p = ReadLine(p, end, line);
    if (Step(line, st, wrote, fromX, fromY) && !sink(MakeSegment(fromX, fromY, st))) return;
  }
}

// What a part of the text does, read without knowing the state it starts from: the state
// values it writes last, and how many segments it draws once its lines have set both X and Y
// (from `settled` on). Whether a move draws depends on the position alone, so the lines before
// `settled` are counted again once the entry state is known.
struct PartSummary {
  State last;
  unsigned wrote = 0;
  std::size_t settledAt = 0;  // bytes into the part
  std::size_t settledCount = 0;
  std::string head;  // the lines before settledAt, for a part that is made, not a view
};

PartSummary Summarise(const char* const begin, const char* end) {
  PartSummary sum;
  const char* p = begin;
  Line line;
  double fromX, fromY;
  while (p < end && (sum.wrote & (kWroteX | kWroteY)) != (kWroteX | kWroteY)) {
    p = ReadLine(p, end, line);
    Step(line, sum.last, sum.wrote, fromX, fromY);
  }
  sum.settledAt = static_cast<std::size_t>(p - begin);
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
  const std::size_t lines = gcode::CountNewlines(gcode) + 1;
  segments.reserve(lines);
  AdviseHugePages(segments.data(), lines * sizeof(Segment));
  State st;
  Walk(gcode.data(), gcode.data() + gcode.size(), st, [&](const Segment& s) { segments.push_back(s); });
  return segments;
}

// Texts below this size are read on one thread.
constexpr std::size_t kParallelBytes = 1u << 20;


constexpr std::size_t kWholePart = static_cast<std::size_t>(-1);

// The parts a text is read in: stretches of a whole text cut at line starts, or the parts a
// TextParts makes on request.
class PartSource {
 public:
  PartSource(std::string_view text, std::size_t partBytes)
      : text_(text), cuts_(CutAtLines(text, partBytes)) {}
  PartSource(std::string_view text, std::vector<std::size_t> cuts)
      : text_(text), cuts_(std::move(cuts)) {}
  explicit PartSource(TextParts made) : made_(std::move(made)) {}

  std::size_t Count() const { return Made() ? made_.Count : cuts_.size() - 1; }
  bool Made() const { return static_cast<bool>(made_.Append); }

  // Part k; with a limit, perhaps only its first lines (*whole says which). A made part is
  // written into `buf`, which the view then points into, unless it lies somewhere already.
  std::string_view Part(std::size_t k, std::string& buf, std::size_t limit = kWholePart,
                        bool* whole = nullptr) const {
    if (whole) *whole = true;
    if (!Made()) return text_.substr(cuts_[k], cuts_[k + 1] - cuts_[k]);
    if (made_.View) {
      if (const std::optional<std::string_view> lying = made_.View(k)) return *lying;
    }
    buf.clear();
    if (limit == kWholePart && made_.Count > 0) buf.reserve(made_.Bytes / made_.Count + 4096);
    const bool all = made_.Append(k, buf, limit);
    if (whole) *whole = all;
    return buf;
  }
  // Where a whole text's parts start (and its end); empty for made parts.
  const std::vector<std::size_t>& Cuts() const { return cuts_; }

 private:
  std::string_view text_;
  std::vector<std::size_t> cuts_;
  TextParts made_;
};

const char* Begin(std::string_view s) { return s.data(); }
const char* End(std::string_view s) { return s.data() + s.size(); }

// How a text is read in parts at the same time: the state each part starts in and the number
// of its first segment (the last number is the total).
struct PartPlan {
  std::vector<State> entry;
  std::vector<std::size_t> offset;
};

PartPlan PlanParts(const PartSource& src) {
  PartPlan plan;
  const std::size_t parts = src.Count();
  std::vector<PartSummary> sums(parts);
  platform::ParallelFor(parts, [&](std::size_t i) {
    std::string buf;
    const std::string_view text = src.Part(i, buf);
    sums[i] = Summarise(Begin(text), End(text));
    if (src.Made()) sums[i].head.assign(text.substr(0, sums[i].settledAt));
  });

  // Entry states in order; the lines of a part before it knows its position are walked again
  // from the true entry state to complete the count.
  plan.entry.resize(parts);
  plan.offset.assign(parts + 1, 0);
  State st;
  std::string buf;
  for (std::size_t i = 0; i < parts; ++i) {
    plan.entry[i] = st;
    State head = st;
    const std::string_view lines =
        src.Made() ? std::string_view(sums[i].head) : src.Part(i, buf).substr(0, sums[i].settledAt);
    const std::size_t headCount = Walk(Begin(lines), End(lines), head, [](const Segment&) {});
    plan.offset[i + 1] = plan.offset[i] + headCount + sums[i].settledCount;
    st = Exit(st, sums[i]);
  }
  return plan;
}

// Walks every part of the plan at the same time, handing part i's segments to sink(i, n, s)
// with n the segment's number in the whole text.
template <typename Sink>
void WalkParts(const PartSource& src, const PartPlan& plan, const Sink& sink) {
  platform::ParallelFor(plan.entry.size(), [&](std::size_t i) {
    State from = plan.entry[i];
    std::size_t n = plan.offset[i];
    std::string buf;
    const std::string_view text = src.Part(i, buf);
    Walk(Begin(text), End(text), from, [&](const Segment& s) { sink(i, n++, s); });
  });
}

// Whether a and b read as the same segments, given the plans of both.
bool PartsMatch(const PartSource& a, const PartSource& b, const PartPlan& pa, const PartPlan& pb) {
  if (pa.offset.back() != pb.offset.back()) return false;
  const std::size_t partsB = pb.entry.size();
  std::atomic<bool> same{true};
  platform::ParallelFor(pa.entry.size(), [&](std::size_t i) {
    std::vector<Segment> mine;
    mine.reserve(pa.offset[i + 1] - pa.offset[i]);
    State st = pa.entry[i];
    {
      std::string buf;
      const std::string_view text = a.Part(i, buf);
      Walk(Begin(text), End(text), st, [&](const Segment& s) { mine.push_back(s); });
    }
    if (mine.empty()) return;
    // b is walked from the part that holds segment n onwards, as far as this part reaches.
    std::size_t n = pa.offset[i], used = 0;
    std::size_t j = static_cast<std::size_t>(
        std::upper_bound(pb.offset.begin(), pb.offset.end(), n) - pb.offset.begin() - 1);
    std::string buf;
    for (; j < partsB && used < mine.size() && same.load(std::memory_order_relaxed); ++j) {
      State sb = pb.entry[j];
      std::size_t at = pb.offset[j];
      const std::string_view text = b.Part(j, buf);
      WalkWhile(Begin(text), End(text), sb, [&](const Segment& s) {
        if (at++ < n) return true;
        if (!SameSegmentBits(s, mine[used])) {
          same.store(false, std::memory_order_relaxed);
          return false;
        }
        ++used;
        ++n;
        return used < mine.size();
      });
    }
  });
  return same.load();
}

bool PartsMatch(const PartSource& a, const PartSource& b) {
  return PartsMatch(a, b, PlanParts(a), PlanParts(b));
}

bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool SameState(const State& a, const State& b) {
  return SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.power, b.power) && a.feed == b.feed;
}

// When a and b are cut at matching lines (a program and its join, made from it part by part),
// part i of each holds the same segments: each pair is then compared once (as text when the
// lines are the same, else walked), a's part from the state b's plan gives, so a needs no plan
// of its own. That state is a's true one as long as a's part before it left a in it, which is
// checked; so true is exact, and false only says that this way does not decide.
bool AlignedPartsMatch(const PartSource& a, const PartSource& b, const PartPlan& pb) {
  const std::size_t parts = pb.entry.size();
  if (a.Count() != parts) return false;
  std::atomic<bool> same{true};
  platform::ParallelFor(parts, [&](std::size_t i) {
    if (!same.load(std::memory_order_relaxed)) return;
    std::string buf, bufB;
    const std::string_view textA = a.Part(i, buf);
    const std::string_view textB = b.Part(i, bufB);
    // The same lines read from the same state draw the same and leave the same state: a part
    // the join kept whole needs no reading at all (nor comparing, when it is the same text).
    if (textA.data() == textB.data() && textA.size() == textB.size()) return;
    if (textA == textB) return;
    const std::size_t count = pb.offset[i + 1] - pb.offset[i];
    std::vector<Segment> mine;
    mine.reserve(count);
    State st = pb.entry[i];
    Walk(Begin(textA), End(textA), st, [&](const Segment& s) { mine.push_back(s); });
    if (mine.size() != count || (i + 1 < parts && !SameState(st, pb.entry[i + 1]))) {
      same.store(false, std::memory_order_relaxed);
      return;
    }
    State sb = pb.entry[i];
    std::size_t used = 0;
    WalkWhile(Begin(textB), End(textB), sb, [&](const Segment& s) {
      if (used >= mine.size() || !SameSegmentBits(s, mine[used])) {
        same.store(false, std::memory_order_relaxed);
        return false;
      }
      ++used;
      return true;
    });
  });
  return same.load();
}

// b's plan when a and b read as the same segments.
std::optional<PartPlan> PlanIfPartsMatch(const PartSource& a, const PartSource& b) {
  PartPlan pb = PlanParts(b);
  if (AlignedPartsMatch(a, b, pb) || PartsMatch(a, b, PlanParts(a), pb)) return pb;
  return std::nullopt;
}

}  // namespace

namespace parse_detail {

std::vector<Segment> parseProgramSegmentsInParts(std::string_view gcode, std::size_t partBytes) {
  if (CutAtLines(gcode, partBytes).size() <= 2) return ReadWhole(gcode);
  const PartSource src(gcode, partBytes);
  const PartPlan plan = PlanParts(src);
  std::vector<Segment> segments;
  const std::size_t total = plan.offset.back();
  segments.reserve(total);
  AdviseHugePages(segments.data(), total * sizeof(Segment));
  PrefaultParallel(segments.data(), total * sizeof(Segment));
  segments.resize(total);
  Segment* const out = segments.data();
  WalkParts(src, plan, [&](std::size_t, std::size_t n, const Segment& s) { out[n] = s; });
  return segments;
}

bool parseMatchesSegmentsInParts(std::string_view gcode, const std::vector<Segment>& segments,
                                 std::size_t partBytes) {
  if (CutAtLines(gcode, partBytes).size() <= 2) {
    State st;
    std::size_t n = 0;
    bool same = true;
    Walk(gcode.data(), gcode.data() + gcode.size(), st, [&](const Segment& s) {
      same = same && n < segments.size() && SameSegmentBits(s, segments[n]);
      ++n;
    });
    return same && n == segments.size();
  }
  const PartSource src(gcode, partBytes);
  const PartPlan plan = PlanParts(src);
  if (plan.offset.back() != segments.size()) return false;
  std::atomic<bool> same{true};
  WalkParts(src, plan, [&](std::size_t, std::size_t n, const Segment& s) {
    if (!SameSegmentBits(s, segments[n])) same.store(false, std::memory_order_relaxed);
  });
  return same.load();
}

bool parsedTextsMatchInParts(std::string_view a, std::string_view b, std::size_t partBytes) {
  return PartsMatch(PartSource(a, partBytes), PartSource(b, partBytes));
}

}  // namespace parse_detail

struct TextReadPlan {
  std::vector<std::size_t> cuts;  // where the text's parts start, and its end
  PartPlan plan;
};

struct SegmentTextReader::Parts {
  explicit Parts(PartSource s) : src(std::move(s)), plan(PlanParts(src)) {}
  Parts(PartSource s, PartPlan p) : src(std::move(s)), plan(std::move(p)) {}
  PartSource src;
  PartPlan plan;
};

SegmentTextReader::SegmentTextReader(std::string_view gcode, std::size_t partBytes)
    : parts_(std::make_unique<const Parts>(PartSource(gcode, partBytes))) {}

SegmentTextReader::SegmentTextReader(TextParts gcode)
    : parts_(std::make_unique<const Parts>(PartSource(std::move(gcode)))) {}

SegmentTextReader::SegmentTextReader(std::string_view gcode, const TextReadPlan& made,
                                     std::size_t partBytes) {
  const std::vector<std::size_t>& cuts = made.cuts;
  if (cuts.empty() || cuts.back() != gcode.size()) {  // a plan of another text: read afresh
    parts_ = std::make_unique<const Parts>(PartSource(gcode, partBytes));
    return;
  }
  // Neighbouring parts of the plan joined until each is about partBytes long: the plan knows
  // the state and first segment at every cut, so any of its cuts can start a part.
  const std::size_t finer = cuts.size() - 1;
  std::vector<std::size_t> kept;
  PartPlan plan;
  for (std::size_t i = 0; i < finer; ++i) {
    if (i > 0 && cuts[i] - kept.back() < partBytes) continue;
    kept.push_back(cuts[i]);
    plan.entry.push_back(made.plan.entry[i]);
    plan.offset.push_back(made.plan.offset[i]);
  }
  kept.push_back(cuts[finer]);
  plan.offset.push_back(made.plan.offset[finer]);
  parts_ = std::make_unique<const Parts>(PartSource(gcode, std::move(kept)), std::move(plan));
}

SegmentTextReader::~SegmentTextReader() = default;
SegmentTextReader::SegmentTextReader(SegmentTextReader&&) noexcept = default;
SegmentTextReader& SegmentTextReader::operator=(SegmentTextReader&&) noexcept = default;

std::size_t SegmentTextReader::PartCount() const { return parts_->plan.entry.size(); }

// A made part read only for its head is first made this far: a raster row or two.
constexpr std::size_t kHeadBytes = 16u << 10;

std::vector<Segment> SegmentTextReader::ReadPart(std::size_t k) const {
  const PartPlan& plan = parts_->plan;
  const PartSource& src = parts_->src;
  const std::size_t parts = plan.entry.size();
  std::vector<Segment> out;
  if (k >= parts) return out;
  std::string buf;
  SegmentKind last;
  bool seen = false;
  // Part j's head, its segments up to its first change of kind, appended to `to`; true when
  // the change lies in part j. A head depends on its part alone (its first segment always
  // belongs to it).
  const auto readHead = [&](std::size_t j, std::vector<Segment>& to) {
    const auto walkHead = [&](std::string_view lines) {
      bool changed = false;
      seen = false;
      State sj = plan.entry[j];
      WalkWhile(Begin(lines), End(lines), sj, [&](const Segment& s) {
        if (seen && s.Kind != last) {
          changed = true;
          return false;
        }
        seen = true;
        last = s.Kind;
        to.push_back(s);
        return true;
      });
      return changed;
    };
    const std::size_t mark = to.size();
    bool whole = true;
    bool changed = walkHead(src.Part(j, buf, kHeadBytes, &whole));
    if (!changed && !whole) {  // the change lies further in: the whole part is read
      to.resize(mark);
      changed = walkHead(src.Part(j, buf));
    }
    return changed;
  };
  // The next part's head is read first, so this part's list is made at its final size and
  // not moved while it grows (a head can be a long raster run).
  std::vector<Segment> tail;
  std::size_t next = k + 1;  // the first part whose head is still to be read
  bool headsDone = next >= parts;
  if (!headsDone) headsDone = readHead(next++, tail);
  // This part's own segments from its first change of kind (the first part from its start);
  // those before it belong to the part before, and then so do the heads after it.
  out.reserve(plan.offset[k + 1] - plan.offset[k] + tail.size());
  bool take = k == 0;
  seen = false;
  State st = plan.entry[k];
  const std::string_view text = src.Part(k, buf);
  Walk(Begin(text), End(text), st, [&](const Segment& s) {
    if (!take && seen && s.Kind != last) take = true;
    seen = true;
    last = s.Kind;
    if (take) out.push_back(s);
  });
  if (!take) return out;
  out.insert(out.end(), tail.begin(), tail.end());
  // Parts without a change of kind inside: the heads run on into the parts after them.
  for (; !headsDone && next < parts; ++next) headsDone = readHead(next, out);
  return out;
}

namespace {

// Parts of about this size keep every thread busy: several per thread even out their shares.
std::size_t PartBytesFor(std::string_view gcode) {
  const unsigned workers = platform::WorkerCount();
  if (gcode.size() < kParallelBytes || workers < 2) return gcode.size() + 1;
  return gcode.size() / (workers * 4) + 1;
}

}  // namespace

std::vector<Segment> parseProgramSegments(std::string_view gcode) {
  return parse_detail::parseProgramSegmentsInParts(gcode, PartBytesFor(gcode));
}

bool parseMatchesSegments(std::string_view gcode, const std::vector<Segment>& segments) {
  return parse_detail::parseMatchesSegmentsInParts(gcode, segments, PartBytesFor(gcode));
}

}  // namespace quorvel::gcode::v2

namespace quorvel::gcode::v2 {

SegmentTextReader::SegmentTextReader(std::string_view gcode)
    : SegmentTextReader(gcode, PartBytesFor(gcode)) {}

// Each part's segments are held while it is compared: parts are kept small.
constexpr std::size_t kMatchPartBytes = 1u << 19;

bool parsedTextsMatch(std::string_view a, std::string_view b) {
  return parse_detail::parsedTextsMatchInParts(
      a, b, std::min(kMatchPartBytes, PartBytesFor(a.size() >= b.size() ? a : b)));
}

bool parsedTextsMatch(std::string_view a, const TextParts& b) {
  // The made parts are walked whole once each; the text's views are walked in their stead.
  return PartsMatch(PartSource(b), PartSource(a, std::min(kMatchPartBytes, PartBytesFor(a))));
}

std::shared_ptr<const TextReadPlan> planIfTextsMatch(std::string_view a, const TextParts& b,
                                                     std::size_t partBytes) {
  PartSource viewed(a, partBytes);
  std::optional<PartPlan> plan = PlanIfPartsMatch(PartSource(b), viewed);
  if (!plan) return nullptr;
  return std::make_shared<const TextReadPlan>(TextReadPlan{viewed.Cuts(), std::move(*plan)});
}

}  // namespace quorvel::gcode::v2
