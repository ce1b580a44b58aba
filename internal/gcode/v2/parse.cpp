#include "internal/gcode/v2/parse.h"

#include <algorithm>
#include <cmath>

#include "internal/gcode/v2/modal.h"
#include "internal/gcode/v2/text.h"
#include "internal/platform/numbers.h"

namespace quorvel::gcode::v2 {

std::vector<Segment> parseProgramSegments(std::string_view gcode) {
  std::vector<Segment> segments;
  // Raster text is nearly all motion lines: one segment per line spares the regrowth copies.
  segments.reserve(static_cast<std::size_t>(std::count(gcode.begin(), gcode.end(), '\n')) + 1);
  double x = 0, y = 0, power = 0;
  bool on = false;
  std::int64_t feed = 0;
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < gcode.size()) {
    std::size_t end = gcode.find('\n', start);
    if (end == std::string_view::npos) end = gcode.size();
    const std::string_view line = TrimSpaceView(gcode.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == ';') continue;
    const std::string_view code = inlineCode(line);
    if (code.empty() || code.front() == '(') continue;
    splitWordsInto(code, words);
    const std::string cmd = ToUpperAscii(words.front());
    if (cmd == "M3" || cmd == "M4") {
      if (const auto s = parseFloatParam(words, 'S')) power = *s;
      on = power > 0;
    } else if (cmd == "M5") {
      on = false;
      power = 0;
    } else if (cmd == "G0" || cmd == "G1" || cmd == "G00" || cmd == "G01") {
      if (const auto f = parseFloatParam(words, 'F')) {
        if (const auto rounded = platform::RoundHalfAwayFromZero(*f); rounded.ok()) feed = *rounded;
      }
      if (const auto s = parseFloatParam(words, 'S')) {
        power = *s;
        on = power > 0;
      }
      const double tx = parseFloatParam(words, 'X').value_or(x);
      const double ty = parseFloatParam(words, 'Y').value_or(y);
      if (std::abs(tx - x) > kPointEpsilon || std::abs(ty - y) > kPointEpsilon) {
        Segment s;
        s.Kind = std::string(on && power > 0 ? kKindEngrave : kKindTravel);
        s.StartX = x;
        s.StartY = y;
        s.EndX = tx;
        s.EndY = ty;
        s.Laser = LaserState{on, power, feed};
        segments.push_back(std::move(s));
      }
      x = tx;
      y = ty;
    }
  }
  return segments;
}

}  // namespace quorvel::gcode::v2
