#include "internal/gcode/v2/emit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "internal/gcode/gcode_text.h"
#include "internal/gcode/hugepages.h"
#include "internal/gcode/v2/modal.h"
#include "internal/gcode/v2/parse.h"
#include "internal/gcode/v2/text.h"
#include "internal/platform/log.h"
#include "internal/platform/numbers.h"
#include "internal/platform/parallel.h"

namespace quorvel::gcode::v2 {

namespace {

bool Near(double a, double b) { return std::abs(a - b) <= kPointEpsilon; }

// Same bits, so -0.0 and 0.0 differ: both print differently.
bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Segments per part when large lists are compared or written on several threads.
constexpr std::size_t kPartSegments = 1 << 16;

std::size_t PartCount(std::size_t n, std::size_t part) { return n / part + (n % part != 0); }

// Segment lists that write the same text: every field equal bit for bit.
bool SameSegments(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  if (a.size() != b.size()) return false;
  if (a.data() == b.data()) return true;
  const std::size_t parts = PartCount(a.size(), kPartSegments);
  std::atomic<bool> same{true};
  platform::ParallelFor(parts, [&](std::size_t k) {
    const std::size_t end = std::min(a.size(), (k + 1) * kPartSegments);
    for (std::size_t i = k * kPartSegments; i < end; ++i) {
      if (!same.load(std::memory_order_relaxed)) return;
      if (!SameSegmentBits(a[i], b[i])) {
        same.store(false, std::memory_order_relaxed);
        return;
      }
    }
  });
  return same.load();
}

bool SegmentIsFinite(const Segment& s) {
  return std::isfinite(s.StartX) && std::isfinite(s.StartY) && std::isfinite(s.EndX) &&
         std::isfinite(s.EndY) && std::isfinite(s.ArcI) && std::isfinite(s.ArcJ) &&
         std::isfinite(s.Laser.PowerS);
}

// Coordinate text as appendCoord writes it, into a line buffer; null when it cannot be
// written. Values below a million take the raster writer's exact fixed-point path.
char* PutCoord(char* p, double v) {
  const double a = std::fabs(v);
  if (a < 1e6) {
    if (std::signbit(v)) *p++ = '-';
    p = gcode::PutFixed4(p, a);
    while (p[-1] == '0') --p;
    if (p[-1] == '.') --p;
    return p;
  }
  std::string text;
  if (!appendCoord(text, v)) return nullptr;
  return gcode::PutText(p, text.data(), text.size());
}

char* PutInt(char* p, std::int64_t v) {
  // The longest int64 has 20 characters with its sign.
  return std::to_chars(p, p + 21, v).ptr;
}

// S text of recent power values. A raster job uses a few hundred distinct powers millions of
// times: each is formatted once.
class PowerTexts {
 public:
  explicit PowerTexts(const DialectPolicy& policy) : policy_(policy) {}

  // The S text (empty: written as zero), or null when the power cannot be written.
  const std::string* Get(double power) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(power);
    Entry& e = entries_[(bits * 0x9E3779B97F4A7C15ull) >> 54];
    if (!e.used || e.bits != bits) {
      auto text = outputSText(power, policy_);
      e.used = true;
      e.bits = bits;
      e.ok = text.ok();
      e.text = e.ok ? std::move(*text) : std::string();
    }
    return e.ok ? &e.text : nullptr;
  }

 private:
  struct Entry {
    bool used = false;
    bool ok = false;
    std::uint64_t bits = 0;
    std::string text;
  };
  const DialectPolicy& policy_;
  std::array<Entry, 1024> entries_;
};

// What the writer remembers between segments; a part of a long list starts from the state the
// segments before it left.
struct WriterState {
  double X = 0;
  double Y = 0;
  bool Started = false;
  bool FeedWritten = false;
  std::int64_t LastFeed = 0;
  bool LaserOn = false;
  std::string LastS;  // S text of the last laser-on line
  // S text of the last motion line that carried one (dialects with power on motion lines):
  // S is modal, so an unchanged power is not written again.
  bool MotionSWritten = false;
  std::string MotionS;
};

// Emission state of one segment program. With Text false it only follows the state (and finds
// the segments that cannot be written) without formatting a line.
template <bool Text>
class SegmentWriter {
 public:
  SegmentWriter(const DialectPolicy& policy, std::int64_t rapid, std::int64_t cut,
                WriterState state = {})
      : policy_(policy), rapid_(rapid), cut_(cut), st_(std::move(state)), powers_(policy) {
    laserOnWord_ = policy.LaserOnCommand.empty() ? "M3" : policy.LaserOnCommand;
  }

  void Header() {
    Write("G21");
    Write("G90");
    if (!policy_.PowerOnMotionLines) Write("G94");
    Write("M5");
  }

  // Air assist on or off (a line of its own, outside any move).
  void Air(bool on) { Write(on ? policy_.AirAssistOn : policy_.AirAssistOff); }

  // Writes one segment. The first written segment always gets a travel to its start, since
  // the head may be anywhere when the program begins.
  bool Segment(const v2::Segment& seg) {
    const bool first = !st_.Started;
    st_.Started = true;
    const std::string* sText = powers_.Get(seg.Laser.PowerS);
    if (sText == nullptr) return false;
    const std::string& s = *sText;  // empty: writes as zero
    const bool burning = IsBurning(seg);
    const std::int64_t burnFeed = seg.Laser.FeedRate < 1 ? cut_ : seg.Laser.FeedRate;
    const std::int64_t idleFeed = seg.Laser.FeedRate < 1 ? rapid_ : seg.Laser.FeedRate;
    static const std::string kZero = "0";
    if (policy_.PowerOnMotionLines) {
      if (burning && !s.empty()) {
        if (!st_.LaserOn) {
          Write(laserOnWord_);
          st_.LaserOn = true;
        }
        return Travel(seg.StartX, seg.StartY, &kZero, first) && Move(seg, burnFeed, &s);
      }
      if (burning) return Travel(seg.StartX, seg.StartY, &kZero, first) && Move(seg, rapid_, &kZero);
      return Travel(seg.StartX, seg.StartY, &kZero, first) && Move(seg, idleFeed, &kZero);
    }
    // M3/M5 dialects: the laser goes off before any travel to a new start.
    if (first || !Near(st_.X, seg.StartX) || !Near(st_.Y, seg.StartY)) {
      if (st_.LaserOn) Off();
      if (!Travel(seg.StartX, seg.StartY, nullptr, first)) return false;
    }
    if (burning && !s.empty()) {
      if (!(st_.LaserOn && st_.LastS == s)) {
        if constexpr (Text) {
          out_ += laserOnWord_;
          out_ += " S";
          out_ += s;
          out_ += '\n';
        }
        st_.LaserOn = true;
        st_.LastS = s;
      }
      return Move(seg, burnFeed, nullptr);
    }
    if (st_.LaserOn) Off();
    if (burning) return Travel(seg.EndX, seg.EndY, nullptr, false);
    return Move(seg, idleFeed, nullptr);
  }

  // The way home names both axes, as the first move does: text may follow the program.
  bool Finish() {
    if (st_.LaserOn) Off();
    return Travel(0, 0, nullptr, false, true);
  }

  const WriterState& State() const { return st_; }
  std::string Take() { return std::move(out_); }
  void Reserve(std::size_t bytes) { ReserveLarge(out_, bytes); }

 private:
  // A line holds at most four coordinates of 320 characters, a feed and an S text of at most
  // 400 (the widest the number formatter writes).
  static constexpr std::size_t kLineBytes = 2048;

  void Write(std::string_view line) {
    if constexpr (Text) {
      out_.append(line);
      out_ += '\n';
    }
  }

  void Off() {
    Write("M5");
    st_.LaserOn = false;
    st_.LastS.clear();
    st_.MotionSWritten = false;
  }

  // True when the feed word is due; remembers it as written.
  bool FeedDue(std::int64_t feed) {
    if (st_.FeedWritten && feed == st_.LastFeed) return false;
    st_.FeedWritten = true;
    st_.LastFeed = feed;
    return true;
  }

  char* PutFeed(char* p, std::int64_t feed) {
    if (!FeedDue(feed)) return p;
    if constexpr (Text) {
      p = gcode::PutText(p, " F", 2);
      p = PutInt(p, feed);
    }
    return p;
  }

  bool Tail(char* line, char* p, const std::string* s) {
    const bool sDue = policy_.PowerOnMotionLines && s && !(st_.MotionSWritten && st_.MotionS == *s);
    if (sDue) {
      st_.MotionSWritten = true;
      st_.MotionS = *s;
    }
    if constexpr (Text) {
      if (sDue) {
        p = gcode::PutText(p, " S", 2);
        p = gcode::PutText(p, s->data(), s->size());
      }
      *p++ = '\n';
      out_.append(line, static_cast<std::size_t>(p - line));
    }
    return true;
  }

  // The X and Y words of a straight move to (x, y). Positions are modal: an axis whose value is
  // the one last written (the row's Y along a scan line) is left out, unless `both`.
  char* PutTarget(char* p, double x, double y, bool both) {
    if constexpr (Text) {
      if (both || !SameBits(st_.X, x)) {
        p = gcode::PutText(p, " X", 2);
        if (!(p = PutCoord(p, x))) return nullptr;
      }
      if (both || !SameBits(st_.Y, y)) {
        p = gcode::PutText(p, " Y", 2);
        if (!(p = PutCoord(p, y))) return nullptr;
      }
    }
    return p;
  }

  // The first move of a program names both axes: the head may be anywhere.
  bool Travel(double x, double y, const std::string* s, bool force, bool both = false) {
    if (!force && Near(st_.X, x) && Near(st_.Y, y)) return true;
    char line[kLineBytes];
    char* p = line;
    if constexpr (Text) p = gcode::PutText(p, "G1", 2);
    p = PutFeed(p, rapid_);
    if (!(p = PutTarget(p, x, y, force || both))) return false;
    st_.X = x;
    st_.Y = y;
    return Tail(line, p, s);
  }

  bool Move(const v2::Segment& seg, std::int64_t feed, const std::string* s) {
    if (Near(st_.X, seg.EndX) && Near(st_.Y, seg.EndY)) return true;
    if (feed < 1) feed = rapid_;
    const bool arc = policy_.SupportsArcs &&
                     (seg.Motion == kArcCwWord || seg.Motion == kArcCcwWord) &&
                     (std::abs(seg.ArcI) > 1e-9 || std::abs(seg.ArcJ) > 1e-9);
    char line[kLineBytes];
    char* p = line;
    if constexpr (Text) p = gcode::PutText(p, arc ? (seg.Motion == kArcCwWord ? "G2" : "G3") : "G1", 2);
    p = PutFeed(p, feed);
    if (!(p = PutTarget(p, seg.EndX, seg.EndY, arc))) return false;
    if constexpr (Text) {
      if (arc) {
        p = gcode::PutText(p, " I", 2);
        if (!(p = PutCoord(p, seg.ArcI))) return false;
        p = gcode::PutText(p, " J", 2);
        if (!(p = PutCoord(p, seg.ArcJ))) return false;
      }
    }
    st_.X = seg.EndX;
    st_.Y = seg.EndY;
    return Tail(line, p, s);
  }

  const DialectPolicy& policy_;
  const std::int64_t rapid_;
  const std::int64_t cut_;
  std::string laserOnWord_;
  std::string out_;
  WriterState st_;
  PowerTexts powers_;
};

platform::Error SegmentFault(std::size_t index, bool finite) {
  return platform::MakeError(finite ? fmt::format("segment {} cannot be written", index + 1)
                                    : fmt::format("segment {} holds a non-finite number", index + 1));
}

// Bytes reserved per segment: a raster row averages about 21, a travel, laser-on and move
// about 60; untouched reserve costs no memory.
constexpr std::size_t kReservePerSegment = 32;

}  // namespace

namespace {

bool SameState(const WriterState& a, const WriterState& b) {
  return SameBits(a.X, b.X) && SameBits(a.Y, b.Y) && a.Started == b.Started &&
         a.FeedWritten == b.FeedWritten && a.LastFeed == b.LastFeed && a.LaserOn == b.LaserOn &&
         a.LastS == b.LastS && a.MotionSWritten == b.MotionSWritten && a.MotionS == b.MotionS;
}

// Segments followed before a part to guess the state it starts from.
constexpr std::size_t kGuessWindow = 32;

// The state after `before` (the segments just ahead of a part), from a start that has
// written something when `started`.
WriterState GuessFrom(std::span<const Segment> before, bool started, const DialectPolicy& policy,
                      std::int64_t rapid, std::int64_t cut) {
  WriterState start;
  start.Started = started;
  SegmentWriter<false> follow(policy, rapid, cut, std::move(start));
  for (const Segment& seg : before) {
    if (!SegmentIsFinite(seg) || IsZeroLength(seg)) continue;
    follow.Segment(seg);
  }
  return follow.State();
}

WriterState GuessState(const std::vector<Segment>& segments, std::size_t begin,
                       const DialectPolicy& policy, std::int64_t rapid, std::int64_t cut) {
  const std::size_t from = begin > kGuessWindow ? begin - kGuessWindow : 0;
  return GuessFrom(std::span<const Segment>(segments).subspan(from, begin - from), from > 0,
                   policy, rapid, cut);
}

// One part of a long list: its segments, the state it starts from, its text and end state,
// and its first segment that cannot be written (the list's size when none).
struct PartText {
  std::size_t Begin = 0;
  std::size_t End = 0;
  WriterState Start;
  WriterState Finish;
  std::string Text;
  std::size_t Failed = 0;
};

void WritePart(const std::vector<Segment>& segments, const DialectPolicy& policy,
               std::int64_t rapid, std::int64_t cut, PartText& part) {
  part.Failed = segments.size();
  SegmentWriter<true> writer(policy, rapid, cut, part.Start);
  writer.Reserve((part.End - part.Begin) * kReservePerSegment + 64);
  for (std::size_t i = part.Begin; i < part.End; ++i) {
    const Segment& seg = segments[i];
    if (!SegmentIsFinite(seg) || (!IsZeroLength(seg) && !writer.Segment(seg))) {
      part.Failed = i;
      break;
    }
  }
  part.Finish = writer.State();
  part.Text = writer.Take();
}

// The program text, or the fault without the component prefix (the callers add it).
platform::Result<std::string> EmitSegments(const std::vector<Segment>& segments,
                                           const IntSettingsMap& intSettings,
                                           const DialectPolicy& policy, std::size_t part) {
  if (segments.empty()) return std::string();
  std::int64_t rapid = intSetting(intSettings, "rapidFeedRate");
  if (rapid < 1) rapid = kDefaultRapidFeed;
  std::int64_t cut = intSetting(intSettings, "cutFeedRate");
  if (cut < 1) cut = kDefaultCutFeed;
  const bool air = intSetting(intSettings, "airAssist") == 1;
  const std::size_t n = segments.size();
  if (part < 1) part = 1;
  const std::size_t parts = PartCount(n, part);

  if (parts == 1) {
    SegmentWriter<true> writer(policy, rapid, cut);
    writer.Reserve(n * kReservePerSegment + 64);
    writer.Header();
    if (air) writer.Air(true);
    for (std::size_t i = 0; i < n; ++i) {
      const Segment& seg = segments[i];
      if (!SegmentIsFinite(seg)) return SegmentFault(i, false);
      if (IsZeroLength(seg)) continue;
      if (!writer.Segment(seg)) return SegmentFault(i, true);
    }
    if (!writer.Finish()) return platform::MakeError("final move cannot be written");
    if (air) writer.Air(false);
    return writer.Take();
  }

  // Each part starts from a state guessed from the few segments before it and records the
  // state it ends in; the writer forgets quickly, so the guess is nearly always the state the
  // earlier parts really leave. A part whose guess was wrong is written again from the real
  // state, so the text is the one-piece text whatever the guesses were.
  std::vector<PartText> texts(parts);
  platform::ParallelFor(parts, [&](std::size_t k) {
    PartText& t = texts[k];
    t.Begin = k * part;
    t.End = std::min(n, t.Begin + part);
    t.Start = k == 0 ? WriterState{} : GuessState(segments, t.Begin, policy, rapid, cut);
    WritePart(segments, policy, rapid, cut, t);
  });
  for (const PartText& t : texts) {
    if (t.Failed < n) return SegmentFault(t.Failed, SegmentIsFinite(segments[t.Failed]));
  }
  for (std::size_t k = 1; k < parts; ++k) {
    if (SameState(texts[k].Start, texts[k - 1].Finish)) continue;
    texts[k].Start = texts[k - 1].Finish;
    WritePart(segments, policy, rapid, cut, texts[k]);
    if (texts[k].Failed < n) return SegmentFault(texts[k].Failed, true);
  }

  SegmentWriter<true> head(policy, rapid, cut);
  head.Header();
  if (air) head.Air(true);
  SegmentWriter<true> tail(policy, rapid, cut, texts.back().Finish);
  if (!tail.Finish()) return platform::MakeError("final move cannot be written");
  if (air) tail.Air(false);
  const std::string headText = head.Take(), tailText = tail.Take();
  std::size_t total = headText.size() + tailText.size();
  for (const PartText& t : texts) total += t.Text.size();
  std::string out;
  ReserveLarge(out, total);
  out += headText;
  for (PartText& t : texts) {
    out += t.Text;
    std::string().swap(t.Text);
  }
  out += tailText;
  return out;
}

// Text read per part when a list is emitted as it is read from its text (about 50 000 raster
// segments): a few parts per worker are held at a time.
constexpr std::size_t kTextPartBytes = 1u << 20;

// Where emitted text goes: kept in `text`, or handed to a sink as it is written.
struct TextOut {
  const TextSink* sink = nullptr;
  std::string text;
  std::size_t sent = 0;  // bytes handed to the sink

  platform::Status Add(std::string_view piece) {
    if (!sink) {
      text += piece;
      return platform::Status::Ok();
    }
    if (piece.empty()) return platform::Status::Ok();
    sent += piece.size();
    return (*sink)(piece);
  }
};

// The same text as EmitSegments of the program's list, for a list read from its text: each wave
// of parts is read and optimised on several threads, written from the states the parts before
// it leave (guessed, then checked as EmitSegments does), handed to `observe` in order and
// dropped. Only the text is kept, or not even that when `out` has a sink. Nothing at all is
// written for a list without segments.
platform::Status EmitTextSegments(const Program& program, const TextList& list,
                                  const DialectPolicy& policy, std::size_t partBytes,
                                  const SegmentPartObserver& observe, TextOut& out) {
  std::int64_t rapid = intSetting(program.LaserSettings, "rapidFeedRate");
  if (rapid < 1) rapid = kDefaultRapidFeed;
  std::int64_t cut = intSetting(program.LaserSettings, "cutFeedRate");
  if (cut < 1) cut = kDefaultCutFeed;
  const bool air = intSetting(program.LaserSettings, "airAssist") == 1;
  // The job's text, or the object's text joined a part at a time as it is read.
  std::string_view objectText;
  for (const ProgramImage& image : program.Images) {
    if (image.SegmentsInProgram) objectText = image.RawGCode;
  }
  // Where the object's text was found to read as exactly the joined text's segments, it is
  // read itself, with the plan that comparison made of it: the same segments, without making
  // the join or planning a text again.
  const bool joinParts = static_cast<bool>(list.JoinedParts);
  const SegmentTextReader reader =
      joinParts && list.ObjectTextPlan
          ? SegmentTextReader(objectText, *list.ObjectTextPlan, partBytes)
      : joinParts ? SegmentTextReader(list.JoinedParts(objectText, partBytes))
                  : SegmentTextReader(program.CombinedGCode, partBytes);
  const std::size_t textBytes = joinParts ? objectText.size() : program.CombinedGCode.size();
  const std::size_t parts = reader.PartCount();
  const std::size_t wave = std::max<std::size_t>(1, platform::WorkerCount());

  // The program is about as long as the text it is read from; untouched reserve costs nothing.
  if (!out.sink) ReserveLarge(out.text, textBytes + textBytes / 2 + 4096);
  SegmentWriter<true> head(policy, rapid, cut);
  head.Header();
  if (air) head.Air(true);
  std::string headText = head.Take();  // written with the first segment

  WriterState state;           // what the text so far leaves
  std::size_t before = 0;      // segments written so far
  for (std::size_t w0 = 0; w0 < parts; w0 += wave) {
    const std::size_t n = std::min(wave, parts - w0);
    std::vector<std::vector<Segment>> lists(n);
    platform::ParallelFor(n, [&](std::size_t i) {
      lists[i] = list.OptimisePart(reader.ReadPart(w0 + i));
    });
    std::vector<std::size_t> first(n, before);  // number of each part's first segment
    for (std::size_t i = 1; i < n; ++i) first[i] = first[i - 1] + lists[i - 1].size();
    std::vector<PartText> texts(n);
    const auto write = [&](std::size_t i, WriterState start) {
      PartText& t = texts[i];
      t.Begin = 0;
      t.End = lists[i].size();
      t.Start = std::move(start);
      WritePart(lists[i], policy, rapid, cut, t);
    };
    platform::ParallelFor(n, [&](std::size_t i) {
      if (i == 0) return write(0, state);
      const std::vector<Segment>& prev = lists[i - 1];
      const std::size_t from = prev.size() > kGuessWindow ? prev.size() - kGuessWindow : 0;
      write(i, GuessFrom(std::span<const Segment>(prev).subspan(from), first[i] > 0, policy, rapid, cut));
    });
    const auto fault = [&](std::size_t i) -> std::optional<platform::Error> {
      const PartText& t = texts[i];
      if (t.Failed >= lists[i].size()) return std::nullopt;
      return SegmentFault(first[i] + t.Failed, SegmentIsFinite(lists[i][t.Failed]));
    };
    for (std::size_t i = 0; i < n; ++i) {
      if (auto f = fault(i)) return *f;
    }
    for (std::size_t i = 1; i < n; ++i) {
      if (SameState(texts[i].Start, texts[i - 1].Finish)) continue;
      write(i, texts[i - 1].Finish);
      if (auto f = fault(i)) return *f;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!headText.empty() && before + lists[i].size() > 0) {
        if (platform::Status s = out.Add(headText); !s) return s;
        std::string().swap(headText);
      }
      if (platform::Status s = out.Add(texts[i].Text); !s) return s;
      std::string().swap(texts[i].Text);
      if (observe) observe(lists[i]);
      before += lists[i].size();
      std::vector<Segment>().swap(lists[i]);
    }
    state = texts[n - 1].Finish;
  }
  if (before == 0) return platform::Status::Ok();
  SegmentWriter<true> tail(policy, rapid, cut, state);
  if (!tail.Finish()) return platform::MakeError("final move cannot be written");
  if (air) tail.Air(false);
  return out.Add(tail.Take());
}

// Segments per part for a list of n: one part for short lists, else a few parts per worker.
std::size_t PartSize(std::size_t n) {
  const std::size_t workers = platform::WorkerCount();
  if (workers < 2 || n < 2 * kPartSegments) return n;
  return std::max(kPartSegments, PartCount(n, workers * 4));
}

}  // namespace

platform::Result<std::string> emitSegmentsProgram(const std::vector<Segment>& segments,
                                                  const IntSettingsMap& intSettings,
                                                  const DialectPolicy& policy) {
  return emitSegmentsProgramInParts(segments, intSettings, policy, PartSize(segments.size()));
}

platform::Result<std::string> emitSegmentsProgramInParts(const std::vector<Segment>& segments,
                                                         const IntSettingsMap& intSettings,
                                                         const DialectPolicy& policy,
                                                         std::size_t partSegments) {
  auto text = EmitSegments(segments, intSettings, policy, partSegments);
  if (!text.ok()) return text.error().Wrap("emit");
  return text;
}

namespace emit_detail {

platform::Result<std::string> emitTextSegmentsInParts(const Program& program, const TextList& list,
                                                      std::size_t partBytes,
                                                      const SegmentPartObserver& observe,
                                                      const TextSink& sink) {
  TextOut out;
  if (sink) out.sink = &sink;
  if (platform::Status s = EmitTextSegments(
          program, list, policyForProgram(program.StringSettings, program.LaserSettings),
          partBytes, observe, out);
      !s) {
    return s.error();
  }
  return std::move(out.text);
}

}  // namespace emit_detail

const std::string& EmittedText(const EmitResult& result, const EmittedImage& image) {
  return image.IsCombined ? result.CombinedGCode : image.GCode;
}

platform::Result<EmitResult> EmitProgram(const Program& program, const TextList* list,
                                         const SegmentPartObserver& observe,
                                         const TextSink& combined) {
  if (program.Images.empty()) return platform::MakeError("program has no images");
  const DialectPolicy policy = policyForProgram(program.StringSettings, program.LaserSettings);

  std::string smax;
  if (!platform::AppendFixed(smax, policy.OutputSMax, 0)) smax.assign(1, '0');
  platform::Logf(platform::kTagGCode,
                 "EmitProgram: dialect={} OutputSMax={} useDynamicPower={} minPower={} maxPower={}",
                 policy.Dialect, smax, intSetting(program.LaserSettings, "useDynamicPower"),
                 intSetting(program.LaserSettings, "minLaserPower"),
                 intSetting(program.LaserSettings, "maxLaserPower"));

  EmitResult result;
  // A single object's list often is the combined list itself: its text is then written once.
  std::optional<std::string> combinedText;
  bool combinedSent = false;  // the combined text went to `combined` as it was written
  for (const ProgramImage& image : program.Images) {
    std::string text;
    if (image.SegmentsInProgram && list && combined && !combinedText &&
        !combinedSent) {
      // Written once, straight to where the job's text goes.
      TextOut out;
      out.sink = &combined;
      if (platform::Status s = EmitTextSegments(program, *list, policy, kTextPartBytes, observe, out); !s) {
        return s.error().Wrap(fmt::format("emit: image {}", image.SourceIndex));
      }
      if (out.sent == 0) continue;
      combinedSent = true;
      result.Images.push_back(EmittedImage{image.SourceIndex, std::string(), true});
      continue;
    }
    if (image.SegmentsInProgram) {
      // The object's text is the job's: written once, and kept as the combined text only.
      auto emitted = list
                         ? emit_detail::emitTextSegmentsInParts(program, *list, kTextPartBytes, observe)
                         : EmitSegments(program.Segments, program.LaserSettings, policy,
                                        PartSize(program.Segments.size()));
      if (!emitted.ok()) {
        return emitted.error().Wrap(fmt::format("emit: image {}", image.SourceIndex));
      }
      if (IsBlank(*emitted)) continue;
      if (!combinedText && !combinedSent) {
        combinedText = std::move(*emitted);
        result.Images.push_back(EmittedImage{image.SourceIndex, std::string(), true});
      } else {
        result.Images.push_back(EmittedImage{image.SourceIndex, std::move(*emitted)});
      }
      continue;
    }
    if (!image.Segments.empty()) {
      auto emitted = EmitSegments(image.Segments, program.LaserSettings, policy,
                                  PartSize(image.Segments.size()));
      if (!emitted.ok()) {
        return emitted.error().Wrap(fmt::format("emit: image {}", image.SourceIndex));
      }
      text = std::move(*emitted);
      if (!combinedText && SameSegments(image.Segments, program.Segments)) {
        combinedText.emplace();
        ReserveLarge(*combinedText, text.size());
        *combinedText += text;
      }
    } else if (!IsBlank(image.RawGCode)) {
      text = modalizeProgram(image.RawGCode, policy);
    }
    if (IsBlank(text)) continue;
    result.Images.push_back(EmittedImage{image.SourceIndex, std::move(text)});
  }
  if (result.Images.empty()) return platform::MakeError("no valid image programs were emitted");

  if (combinedSent) {
    return result;
  } else if (combinedText) {
    result.CombinedGCode = std::move(*combinedText);
  } else if (!program.Segments.empty()) {
    auto combined = EmitSegments(program.Segments, program.LaserSettings, policy,
                                 PartSize(program.Segments.size()));
    if (!combined.ok()) return combined.error().Wrap("emit: combined program");
    result.CombinedGCode = std::move(*combined);
  } else {
    result.CombinedGCode = modalizeProgram(program.CombinedGCode, policy);
  }
  if (combined) {
    if (platform::Status s = combined(result.CombinedGCode); !s) return s.error().Wrap("emit");
    std::string().swap(result.CombinedGCode);
  }
  return result;
}

}  // namespace quorvel::gcode::v2
