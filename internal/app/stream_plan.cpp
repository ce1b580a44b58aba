#include "internal/app/stream_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "internal/gcode/v2/line_reader.h"
#include "internal/platform/ascii.h"
#include "internal/platform/numbers.h"

namespace quorvel::app {

namespace {

double NumberOr0(std::string_view text) {
  auto v = platform::ParseDouble(platform::TrimAsciiSpace(text));
  return v.ok() ? *v : 0.0;
}

// The text after the first `letter` up to its next occurrence, cut at the first blank.
std::string_view WordAfter(std::string_view command, char letter) {
  const std::size_t at = command.find(letter);
  if (at == std::string_view::npos) return {};
  std::string_view rest = command.substr(at + 1);
  rest = rest.substr(0, rest.find(letter));
  const std::size_t blank = rest.find_first_of(" \t");
  return rest.substr(0, blank);
}

bool Has(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

}  // namespace

std::vector<std::string> BuildStreamCommands(std::string_view program) {
  std::vector<std::string> commands;
  std::size_t start = 0;
  while (start < program.size()) {
    std::size_t end = program.find('\n', start);
    if (end == std::string_view::npos) end = program.size();
    std::string_view line = platform::TrimAsciiSpace(program.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (const std::size_t semi = line.find(';'); semi != std::string_view::npos) {
      line = platform::TrimAsciiSpace(line.substr(0, semi));
    }
    commands.emplace_back(line);
  }
  return commands;
}

StreamWeights ComputeStreamWeights(const std::vector<std::string>& commands) {
  StreamWeights out;
  out.weights.reserve(commands.size());
  bool known = false, laserOn = false;
  double lastX = 0, lastY = 0;
  for (const std::string& c : commands) {
    const std::string_view head = std::string_view(c).substr(0, 2);
    double w = 0.3;
    if (head == "G0" || head == "G1") {
      auto [x, y] = extractCoordinates(c);
      if (!Has(c, 'X')) x = lastX;
      if (!Has(c, 'Y')) y = lastY;
      const double d = std::hypot(x - lastX, y - lastY);
      if (head == "G0") {
        w = known ? 0.5 + 0.01 * d : 0.6;
        laserOn = false;
      } else if (!known) {
        w = 1.2;
      } else {
        w = laserOn ? 1.5 + 0.08 * d : 1.2 + 0.06 * d;
      }
      lastX = x;
      lastY = y;
      known = true;
    } else if (head == "M3") {
      w = 0.4;
      laserOn = true;
    } else if (head == "M5") {
      w = 0.4;
      laserOn = false;
    }
    out.weights.push_back(w);
    out.total += w;
  }
  return out;
}

std::pair<double, double> extractCoordinates(std::string_view command) {
  double x = 0, y = 0;
  if (Has(command, 'X')) {
    std::string_view word = WordAfter(command, 'X');
    word = word.substr(0, word.find('Y'));
    x = NumberOr0(word);
  }
  if (Has(command, 'Y')) y = NumberOr0(WordAfter(command, 'Y'));
  return {x, y};
}

namespace {
// The F word's value of an upper-cased command, 0 without one.
int FeedOfUpper(std::string_view upper) {
  const std::size_t f = upper.find('F');
  if (f == std::string::npos) return 0;
  std::size_t end = f + 1;
  while (end < upper.size() &&
         ((upper[end] >= '0' && upper[end] <= '9') || upper[end] == '.')) {
    ++end;
  }
  auto v = platform::ParseDouble(upper.substr(f + 1, end - f - 1));
  if (!v.ok() || *v >= 2147483647.0) return 0;
  return static_cast<int>(*v);
}
}  // namespace

int extractFeedValue(std::string_view command) { return FeedOfUpper(platform::ToUpperAscii(command)); }

namespace {

// The words of one command that the drawn path needs, read as the controller reads them: a
// letter in either case, then its number (blanks between them allowed); "( )" comments skipped.
// The first word of a letter whose number reads counts; a word whose number does not read (Xfoo)
// counts as absent, so the axis stays where it was.
struct MoveWords {
  static constexpr int kNoMotion = -2;  // G80 or a probe: the axes of later lines draw nothing
  int motion = -1;    // 0 to 3 for a G0, G1, G2 or G3 word (G00 ... G03 too), kNoMotion, else -1
  int distance = -1;  // 90 or 91 for such a G word, else -1
  int units = -1;     // 20 (inches) or 21 (millimetres) for such a G word, else -1
  // G10, G28, G30 or G92: the axis words are that command's, no move. G92.1 clears the offset.
  bool axesTaken = false, setOrigin = false, clearOrigin = false;
  int spindle = -1;  // 3, 4 or 5 for such an M word, else -1
  bool hasX = false, hasY = false, hasF = false;
  double x = 0, y = 0, f = 0;
};

MoveWords ReadMoveWords(std::string_view c, bool readFeed) {
  MoveWords w;
  const auto isNumberChar = [](char ch) { return (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '+'; };
  std::size_t i = 0;
  while (i < c.size()) {
    const char ch = c[i];
    if (ch == '(') {
      const std::size_t close = c.find(')', i);
      i = close == std::string_view::npos ? c.size() : close + 1;
      continue;
    }
    const char letter = platform::ToUpperAscii(ch);
    ++i;
    if (letter < 'A' || letter > 'Z') continue;
    while (i < c.size() && (c[i] == ' ' || c[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < c.size() && isNumberChar(c[i])) ++i;
    double value = 0;
    if (i == start || !gcode::v2::ReadDecimal(c.data() + start, c.data() + i, value)) {
      // Not a number: the rest of this word is no word of its own.
      while (i < c.size() && c[i] != ' ' && c[i] != '\t' && c[i] != '(') ++i;
      continue;
    }
    switch (letter) {
      case 'G':
        if (value == 0 || value == 1 || value == 2 || value == 3) {
          if (w.motion == -1) w.motion = static_cast<int>(value);
        } else if (value == 90 || value == 91) {
          if (w.distance < 0) w.distance = static_cast<int>(value);
        } else if (value == 20 || value == 21) {
          if (w.units < 0) w.units = static_cast<int>(value);
        } else if (value == 92) {
          w.axesTaken = w.setOrigin = true;
        } else if (std::abs(value - 92.1) < 1e-9) {
          w.clearOrigin = true;
        } else if (value == 10 || value == 28 || value == 30) {
          w.axesTaken = true;
        } else if (value == 80 || (value >= 38 && value < 39)) {
          if (w.motion == -1) w.motion = MoveWords::kNoMotion;
        }
        break;
      case 'M':
        if (w.spindle < 0 && (value == 3 || value == 4 || value == 5)) w.spindle = static_cast<int>(value);
        break;
      case 'X':
        if (!w.hasX) w.hasX = true, w.x = value;
        break;
      case 'Y':
        if (!w.hasY) w.hasY = true, w.y = value;
        break;
      case 'F':
        if (readFeed && !w.hasF) w.hasF = true, w.f = value;
        break;
      default:
        break;
    }
  }
  return w;
}

// Each way point of the commands in order, with the index of the command that made it; its
// feed is read only when `kFeed`. An arc is drawn to its end point. The motion, the distance
// and the unit mode hold from line to line as in the controller, which starts in G0, G90 and
// G21; after a G20 the axes, offsets and feeds read in inches (on their own line too). Points are
// drawn where the program started: a G92 shifts the coordinates of the lines after it, not the
// drawing, so their moves land where they burn.
template <bool kFeed = true, typename Fn>
void ForEachWaypoint(const std::vector<std::string>& commands, Fn&& fn) {
  bool laserOn = false, relative = false, inches = false;
  int motion = 0;
  double lastX = 0, lastY = 0;
  double shiftX = 0, shiftY = 0;  // where the program's 0 is since a G92
  int lastFeed = 0;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const MoveWords w = ReadMoveWords(commands[i], kFeed);
    if (w.units >= 0) inches = w.units == 20;
    // 254 / 10 rather than 25.4: whole tenths of an inch give the nearest millimetres.
    const auto mm = [inches](double v) { return inches ? v * 254 / 10 : v; };
    // The controller switches the laser before it moves on the same line.
    if (w.spindle == 3 || w.spindle == 4) laserOn = true;
    if (w.spindle == 5) laserOn = false;
    if (const double feed = mm(w.f); kFeed && w.hasF && feed >= 1 && feed < 2147483647.0) lastFeed = static_cast<int>(feed);
    if (w.distance >= 0) relative = w.distance == 91;
    if (w.motion != -1) motion = w.motion;
    if (w.clearOrigin) shiftX = shiftY = 0;
    if (w.setOrigin) {
      // The head stays; the named axes read as the given values from now on.
      if (w.hasX) shiftX = lastX - mm(w.x);
      if (w.hasY) shiftY = lastY - mm(w.y);
    }
    if (w.axesTaken || motion < 0 || !(w.hasX || w.hasY)) continue;
    if (w.hasX) lastX = relative ? lastX + mm(w.x) : mm(w.x) + shiftX;
    if (w.hasY) lastY = relative ? lastY + mm(w.y) : mm(w.y) + shiftY;
    fn(i, StreamWaypoint{lastX, lastY, lastFeed, motion != 0 && laserOn});
  }
}

// The extent of way points seen one at a time: of all of them, and of the burning ones, which
// are the bounds when there are any.
struct WaypointExtent {
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  double burnMinX = INFINITY, burnMinY = INFINITY, burnMaxX = -INFINITY, burnMaxY = -INFINITY;
  bool any = false, anyEngrave = false;

  void Add(const StreamWaypoint& w) {
    any = true;
    minX = std::min(minX, w.x), minY = std::min(minY, w.y);
    maxX = std::max(maxX, w.x), maxY = std::max(maxY, w.y);
    if (!w.engrave) return;
    anyEngrave = true;
    burnMinX = std::min(burnMinX, w.x), burnMinY = std::min(burnMinY, w.y);
    burnMaxX = std::max(burnMaxX, w.x), burnMaxY = std::max(burnMaxY, w.y);
  }
  StreamBounds Bounds() const {
    if (!any) return {};
    StreamBounds b = anyEngrave ? StreamBounds{burnMinX, burnMinY, burnMaxX - burnMinX, burnMaxY - burnMinY}
                                : StreamBounds{minX, minY, maxX - minX, maxY - minY};
    if (!(b.width > 0)) b.width = 1;
    if (!(b.height > 0)) b.height = 1;
    return b;
  }
};

// Thinning's grid of `cells` cells a side over the extent of every point: a run of points in
// one cell with one type is drawn as its last point.
class ThinGrid {
 public:
  ThinGrid(const WaypointExtent& e, double cells)
      : minX_(e.minX), minY_(e.minY),
        size_(std::max({e.maxX - e.minX, e.maxY - e.minY, 1e-9}) / cells) {}
  // Whether w starts a new run (and so a new kept point).
  bool Starts(const StreamWaypoint& w) {
    const auto cx = static_cast<std::int64_t>((w.x - minX_) / size_);
    const auto cy = static_cast<std::int64_t>((w.y - minY_) / size_);
    if (started_ && cx == cellX_ && cy == cellY_ && w.engrave == engrave_) return false;
    started_ = true, cellX_ = cx, cellY_ = cy, engrave_ = w.engrave;
    return true;
  }

 private:
  double minX_, minY_, size_;
  bool started_ = false;
  std::int64_t cellX_ = 0, cellY_ = 0;
  bool engrave_ = false;
};

}  // namespace

StreamPath buildStreamWaypoints(const std::vector<std::string>& commands) {
  StreamPath path;
  path.lineToWaypoint.assign(commands.size(), -1);
  // At most one way point a command: reserved whole, the list never doubles into a copy of
  // itself (pages are only touched as points are written).
  path.waypoints.reserve(commands.size());
  ForEachWaypoint(commands, [&](std::size_t i, const StreamWaypoint& w) {
    path.lineToWaypoint[i] = static_cast<int>(path.waypoints.size());
    path.waypoints.push_back(w);
  });
  path.bounds = computeWaypointBounds(path.waypoints);
  return path;
}

StreamPath BuildThinStreamPath(const std::vector<std::string>& commands, std::size_t maxPoints) {
  // The commands are read three times and no full list of way points is made: first the
  // extent, then how many points each grid keeps, then the points of the finest grid that
  // keeps few enough.
  WaypointExtent extent;
  std::size_t n = 0;
  ForEachWaypoint<false>(commands, [&](std::size_t, const StreamWaypoint& w) {
    extent.Add(w);
    ++n;
  });
  if (n <= maxPoints || maxPoints == 0) return buildStreamWaypoints(commands);
  constexpr int kGrids = 13;  // 4096 cells a side, halved down to 1
  std::vector<ThinGrid> grids;
  for (int g = 0; g < kGrids; ++g) grids.emplace_back(extent, std::ldexp(4096.0, -g));
  // A grid past the bound is counted no further: neither it nor a finer one is the one (a
  // coarser grid keeps a part of a finer one's points). The coarsest is always counted whole.
  std::size_t kept[kGrids] = {};
  int chosen = 0;
  ForEachWaypoint<false>(commands, [&](std::size_t, const StreamWaypoint& w) {
    for (int g = chosen; g < kGrids; ++g) kept[g] += grids[g].Starts(w) ? 1 : 0;
    while (chosen < kGrids - 1 && kept[chosen] > maxPoints) ++chosen;
  });
  // Alternating types in one cell (a dithered row) can still be too many: of the coarsest
  // grid's points, evenly spaced ones are kept, each standing for the points up to the next.
  const bool even = kept[chosen] > maxPoints;
  const double step = even ? static_cast<double>(kept[chosen]) / static_cast<double>(maxPoints) : 1;
  StreamPath path;
  path.lineToWaypoint.assign(commands.size(), -1);
  path.bounds = extent.Bounds();
  path.waypoints.reserve(std::min(kept[chosen], maxPoints));
  ThinGrid grid(extent, std::ldexp(4096.0, -chosen));
  std::size_t run = 0;  // the grid's kept points so far
  ForEachWaypoint(commands, [&](std::size_t i, const StreamWaypoint& w) {
    if (grid.Starts(w)) ++run;
    const auto slot = even ? static_cast<std::size_t>(static_cast<double>(run - 1) / step) : run - 1;
    if (slot >= path.waypoints.size()) {
      path.waypoints.push_back(w);
    } else {
      path.waypoints.back() = w;
    }
    path.lineToWaypoint[i] = static_cast<int>(path.waypoints.size()) - 1;
  });
  return path;
}

StreamBounds computeWaypointBounds(const std::vector<StreamWaypoint>& waypoints) {
  WaypointExtent extent;
  for (const auto& w : waypoints) extent.Add(w);
  return extent.Bounds();
}

StreamPath ThinStreamPath(StreamPath path, std::size_t maxPoints) {
  const std::size_t n = path.waypoints.size();
  if (n <= maxPoints || maxPoints == 0) return path;
  // The extent of every point, so that rapid moves outside the burn are kept in the grid too.
  WaypointExtent extent;
  for (const auto& w : path.waypoints) extent.Add(w);
  std::vector<int> keptIndexOf(n);
  std::vector<StreamWaypoint> kept;
  for (double cells = 4096; cells >= 1; cells /= 2) {
    ThinGrid grid(extent, cells);
    kept.clear();
    // A grid that keeps too many points is left at once for the coarser one (the kept list
    // only grows), so it never holds more than the bound; the coarsest is gone through whole.
    const bool last = cells / 2 < 1;
    for (std::size_t i = 0; i < n && (last || kept.size() <= maxPoints); ++i) {
      const auto& w = path.waypoints[i];
      if (grid.Starts(w)) {
        kept.push_back(w);
      } else {
        kept.back() = w;
      }
      keptIndexOf[i] = static_cast<int>(kept.size()) - 1;
    }
    if (kept.size() <= maxPoints) break;
  }
  if (kept.size() > maxPoints) {
    // Alternating types in one cell (a dithered row) can still be too many: keep evenly spaced
    // points.
    const double step = static_cast<double>(kept.size()) / static_cast<double>(maxPoints);
    std::vector<StreamWaypoint> even;
    std::vector<int> evenOf(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const auto slot = static_cast<std::size_t>(static_cast<double>(k) / step);
      if (slot >= even.size()) even.push_back(kept[k]);
      even.back() = kept[k];
      evenOf[k] = static_cast<int>(even.size()) - 1;
    }
    for (auto& idx : keptIndexOf) idx = evenOf[static_cast<std::size_t>(idx)];
    kept = std::move(even);
  }
  for (int& line : path.lineToWaypoint) {
    if (line >= 0) line = keptIndexOf[static_cast<std::size_t>(line)];
  }
  path.waypoints = std::move(kept);
  return path;
}

std::vector<std::int64_t> WaypointFirstLines(const StreamPath& path) {
  std::vector<std::int64_t> first(path.waypoints.size(), -1);
  for (std::size_t i = 0; i < path.lineToWaypoint.size(); ++i) {
    const int k = path.lineToWaypoint[i];
    if (k >= 0 && static_cast<std::size_t>(k) < first.size() && first[static_cast<std::size_t>(k)] < 0) {
      first[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(i);
    }
  }
  return first;
}

platform::Json StreamPathJson(const StreamPath& path, std::size_t lineCount) {
  platform::Json points = platform::Json::array();
  for (const auto& w : path.waypoints) {
    points.push_back(platform::Json{{"x", w.x}, {"y", w.y}, {"feed", w.feed},
                                    {"type", w.engrave ? "engrave" : "rapid"}});
  }
  return platform::Json{{"waypoints", std::move(points)},
                        {"waypointLines", WaypointFirstLines(path)},
                        {"totalLines", lineCount},
                        {"bounds", platform::Json{{"minX", path.bounds.minX},
                                                  {"minY", path.bounds.minY},
                                                  {"width", path.bounds.width},
                                                  {"height", path.bounds.height}}}};
}

}  // namespace quorvel::app
