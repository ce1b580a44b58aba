#include "internal/gcode/v2/parse.h"

#include <algorithm>
#include <cmath>

#include "internal/gcode/v2/modal.h"
#include "internal/gcode/v2/text.h"
#include "internal/platform/numbers.h"

namespace quorvel::gcode::v2 {

namespace {

enum class Command { kOther, kLaserOn, kLaserOff, kMove };

// The word in upper case equals the (upper-case) name.
bool IsWord(std::string_view word, std::string_view name) {
  if (word.size() != name.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ToUpperAscii(word[i]) != name[i]) return false;
  }
  return true;
}

Command CommandOf(std::string_view word) {
  if (IsWord(word, "M3") || IsWord(word, "M4")) return Command::kLaserOn;
  if (IsWord(word, "M5")) return Command::kLaserOff;
  if (IsWord(word, "G0") || IsWord(word, "G1") || IsWord(word, "G00") || IsWord(word, "G01")) {
    return Command::kMove;
  }
  return Command::kOther;
}

// The values of the parameter words of one line: for each letter the first word that begins
// with it (any case) and whose remainder is a number, as parseFloatParam picks them.
struct Params {
  enum Letter { kF, kS, kX, kY, kCount };
  double value[kCount] = {};
  bool found[kCount] = {};

  // Reads the words from `from` on; a laser-on command reads its S word only.
  void Read(std::string_view code, std::size_t from, bool onlyS) {
    std::size_t i = from;
    while (i < code.size()) {
      while (i < code.size() && IsSpaceByte(code[i])) ++i;
      const std::size_t start = i;
      while (i < code.size() && !IsSpaceByte(code[i])) ++i;
      if (i - start <= 1) continue;
      int slot;
      switch (ToUpperAscii(code[start])) {
        case 'F': slot = kF; break;
        case 'S': slot = kS; break;
        case 'X': slot = kX; break;
        case 'Y': slot = kY; break;
        default: continue;
      }
      if (found[slot] || (onlyS && slot != kS)) continue;
      const auto v = platform::ParseDouble(code.substr(start + 1, i - start - 1));
      if (!v.ok()) continue;
      value[slot] = *v;
      found[slot] = true;
    }
  }
};

const SegmentKind kEngraveWord{kKindEngrave};
const SegmentKind kTravelWord{kKindTravel};

}  // namespace

std::vector<Segment> parseProgramSegments(std::string_view gcode) {
  std::vector<Segment> segments;
  // Raster text is nearly all motion lines: one segment per line spares the regrowth copies.
  segments.reserve(static_cast<std::size_t>(std::count(gcode.begin(), gcode.end(), '\n')) + 1);
  double x = 0, y = 0, power = 0;
  bool on = false;
  std::int64_t feed = 0;
  std::size_t start = 0;
  while (start < gcode.size()) {
    std::size_t end = gcode.find('\n', start);
    if (end == std::string_view::npos) end = gcode.size();
    const std::string_view line = TrimSpaceView(gcode.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == ';') continue;
    const std::string_view code = inlineCode(line);
    if (code.empty() || code.front() == '(') continue;
    std::size_t wordEnd = 0;
    while (wordEnd < code.size() && !IsSpaceByte(code[wordEnd])) ++wordEnd;
    const Command cmd = CommandOf(code.substr(0, wordEnd));
    if (cmd == Command::kOther) continue;
    if (cmd == Command::kLaserOff) {
      on = false;
      power = 0;
      continue;
    }
    Params p;
    p.Read(code, wordEnd, cmd == Command::kLaserOn);
    if (cmd == Command::kLaserOn) {
      if (p.found[Params::kS]) power = p.value[Params::kS];
      on = power > 0;
      continue;
    }
    if (p.found[Params::kF]) {
      if (const auto rounded = platform::RoundHalfAwayFromZero(p.value[Params::kF]); rounded.ok()) {
        feed = *rounded;
      }
    }
    if (p.found[Params::kS]) {
      power = p.value[Params::kS];
      on = power > 0;
    }
    const double tx = p.found[Params::kX] ? p.value[Params::kX] : x;
    const double ty = p.found[Params::kY] ? p.value[Params::kY] : y;
    if (std::abs(tx - x) > kPointEpsilon || std::abs(ty - y) > kPointEpsilon) {
      Segment s;
      s.Kind = on && power > 0 ? kEngraveWord : kTravelWord;
      s.StartX = x;
      s.StartY = y;
      s.EndX = tx;
      s.EndY = ty;
      s.Laser = LaserState{on, power, feed};
      segments.push_back(s);
    }
    x = tx;
    y = ty;
  }
  return segments;
}

}  // namespace quorvel::gcode::v2
