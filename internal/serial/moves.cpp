#include "internal/serial/moves.h"

#include <charconv>
#include <cmath>
#include <numbers>

#include "internal/gcode/v2/program.h"
#include "internal/platform/ascii.h"

namespace quorvel::serial {

namespace {

// The number at the start of the text; its length in `used` (0 when there is none).
double ReadNumber(std::string_view text, std::size_t& used) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  double v = 0;
  const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
  if (r.ec != std::errc() || !std::isfinite(v)) {
    used = 0;
    return 0;
  }
  used = static_cast<std::size_t>(r.ptr - text.data());
  return v;
}

const GWord* Find(const std::vector<GWord>& words, char letter) {
  for (const auto& w : words) {
    if (w.letter == letter) return &w;
  }
  return nullptr;
}

std::string_view SystemCommand(std::string_view line) {
  line = platform::TrimAsciiSpace(line);
  return !line.empty() && line.front() == '$' ? line : std::string_view();
}

}  // namespace

std::vector<GWord> ParseWords(std::string_view line) {
  std::vector<GWord> words;
  if (!SystemCommand(line).empty()) return words;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ';') break;
    if (c == '(') {
      const auto close = line.find(')', i);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    const char letter = platform::ToUpperAscii(c);
    if (letter >= 'A' && letter <= 'Z') {
      std::size_t used = 0;
      const double v = ReadNumber(line.substr(i + 1), used);
      if (used > 0) {
        words.push_back(GWord{letter, v});
        i += 1 + used;
        continue;
      }
    }
    ++i;
  }
  return words;
}

bool HoldsReplyUntilMotionEnds(std::string_view line) {
  const std::string_view sys = SystemCommand(line);
  if (!sys.empty()) {
    const std::string upper = platform::ToUpperAscii(sys);
    // "$J=" jogs are planned like moves; every other "$" command that changes something
    // (settings, homing, coordinate store, reset) waits for an idle machine.
    return upper.rfind("$J=", 0) != 0 && upper.find('=') != std::string::npos;
  }
  for (const auto& w : ParseWords(line)) {
    if (w.letter == 'G') {
      const double g = w.value;
      if (g == 4 || g == 10 || g == 28 || g == 30 || std::floor(g) == 92 || std::floor(g) == 38 ||
          (g >= 54 && g <= 59)) {
        return true;
      }
    } else if (w.letter == 'M') {
      const double m = w.value;
      if (m == 0 || m == 1 || m == 2 || m == 30 || (m >= 3 && m <= 5) || (m >= 7 && m <= 9)) {
        return true;
      }
    }
  }
  return false;
}

bool CanSwitchLaserOn(std::string_view line) {
  for (const auto& w : ParseWords(line)) {
    if (w.letter == 'M' && (w.value == 3 || w.value == 4)) return true;
    if (w.letter == 'S' && w.value > 0) return true;
  }
  return false;
}

void MoveClock::SetPosition(double x, double y, double z) {
  pos_[0] = x;
  pos_[1] = y;
  pos_[2] = z;
}

Move MoveClock::Apply(std::string_view line) {
  const std::string_view sys = SystemCommand(line);
  if (sys.empty()) return ApplyWords(ParseWords(line), false);
  const std::string upper = platform::ToUpperAscii(sys);
  if (upper.rfind("$J=", 0) == 0) return ApplyWords(ParseWords(std::string_view(sys).substr(3)), true);
  Move m;
  if (upper.rfind("$H", 0) == 0) m.kind = Move::Kind::kUnknown;  // homing: no length known
  m.x = pos_[0];
  m.y = pos_[1];
  m.z = pos_[2];
  return m;
}

Move MoveClock::ApplyWords(const std::vector<GWord>& words, bool jog) {
  // A jog keeps its own distance mode and units; the program's modal state stays as it was.
  const bool savedAbsolute = absolute_;
  const double savedUnit = unit_;
  const double savedFeed = feed_;
  Move m;
  bool dwell = false, setOrigin = false, unknownTarget = false, coordinateData = false;
  int motion = jog ? 1 : motion_;
  for (const auto& w : words) {
    if (w.letter != 'G') continue;
    const double g = w.value;
    if (g == 0 || g == 1 || g == 2 || g == 3) motion = static_cast<int>(g);
    else if (g == 4) dwell = true;
    else if (g == 20) unit_ = 25.4;
    else if (g == 21) unit_ = 1;
    else if (g == 90) absolute_ = true;
    else if (g == 91) absolute_ = false;
    else if (g == 92) setOrigin = true;
    else if (g == 10 || g == 43.1) coordinateData = true;  // axis words are data, not a move
    else if (g == 28 || g == 30 || g == 53 || std::floor(g) == 38) unknownTarget = true;
  }
  if (const GWord* f = Find(words, 'F')) feed_ = f->value * unit_;
  const double feed = feed_;

  double target[3] = {pos_[0], pos_[1], pos_[2]};
  bool axis = false;
  for (int a = 0; a < 3; ++a) {
    if (const GWord* w = Find(words, static_cast<char>('X' + a))) {
      axis = true;
      const double v = w->value * unit_;
      target[a] = (absolute_ || setOrigin) ? v : pos_[a] + v;
    }
  }
  if (jog) {
    absolute_ = savedAbsolute;
    unit_ = savedUnit;
    feed_ = savedFeed;
  } else {
    motion_ = motion;
  }

  if (dwell) {
    m.kind = Move::Kind::kDwell;
    if (const GWord* p = Find(words, 'P')) m.seconds = std::max(0.0, p->value);
  } else if (coordinateData) {
    // Stored offsets or tool lengths: nothing moves.
  } else if (setOrigin) {
    for (int a = 0; a < 3; ++a) pos_[a] = target[a];
  } else if (unknownTarget) {
    m.kind = Move::Kind::kUnknown;
  } else if (axis) {
    const double dx = target[0] - pos_[0], dy = target[1] - pos_[1], dz = target[2] - pos_[2];
    double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (motion == 2 || motion == 3) {
      m.kind = Move::Kind::kArc;
      const GWord* i = Find(words, 'I');
      const GWord* j = Find(words, 'J');
      const GWord* r = Find(words, 'R');
      const double chord = std::hypot(dx, dy);
      double sweep = 0, radius = 0;
      if (i != nullptr || j != nullptr) {
        const double cx = pos_[0] + (i ? i->value * unit_ : 0);
        const double cy = pos_[1] + (j ? j->value * unit_ : 0);
        radius = std::hypot(pos_[0] - cx, pos_[1] - cy);
        const double a0 = std::atan2(pos_[1] - cy, pos_[0] - cx);
        const double a1 = std::atan2(target[1] - cy, target[0] - cx);
        sweep = std::fabs(gcode::v2::ArcSweep(a0, a1, motion == 2));
      } else if (r != nullptr && chord > 0) {
        radius = std::fabs(r->value * unit_);
        const double half = std::min(1.0, chord / (2 * radius));
        sweep = 2 * std::asin(half);
        if (r->value < 0) sweep = 2 * std::numbers::pi - sweep;
      }
      if (radius > 0) length = std::hypot(radius * sweep, dz);
    } else {
      m.kind = motion == 0 ? Move::Kind::kRapid : Move::Kind::kFeed;
    }
    const double rate = m.kind == Move::Kind::kRapid ? rapid_ : feed;
    m.length = length;
    m.feed = rate;
    if (rate > 0) {
      m.seconds = length / rate * 60.0;
    } else {
      m.kind = Move::Kind::kUnknown;
    }
    for (int a = 0; a < 3; ++a) pos_[a] = target[a];
  }
  m.x = pos_[0];
  m.y = pos_[1];
  m.z = pos_[2];
  return m;
}

}  // namespace quorvel::serial
