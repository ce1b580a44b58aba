#include "internal/app/stream_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "internal/platform/ascii.h"
#include "internal/platform/numbers.h"

namespace quorvel::app {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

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

int extractFeedValue(std::string_view command) {
  const std::string upper = platform::ToUpperAscii(command);
  const std::size_t f = upper.find('F');
  if (f == std::string::npos) return 0;
  std::size_t end = f + 1;
  while (end < upper.size() &&
         ((upper[end] >= '0' && upper[end] <= '9') || upper[end] == '.')) {
    ++end;
  }
  auto v = platform::ParseDouble(std::string_view(upper).substr(f + 1, end - f - 1));
  if (!v.ok() || *v >= 2147483647.0) return 0;
  return static_cast<int>(*v);
}

StreamPath buildStreamWaypoints(const std::vector<std::string>& commands) {
  StreamPath path;
  path.lineToWaypoint.assign(commands.size(), -1);
  bool laserOn = false;
  double lastX = 0, lastY = 0;
  int lastFeed = 0;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const std::string upper = platform::ToUpperAscii(commands[i]);
    if (StartsWith(upper, "M3") || StartsWith(upper, "M4")) {
      laserOn = true;
    } else if (StartsWith(upper, "M5")) {
      laserOn = false;
    } else if (StartsWith(upper, "G0") || StartsWith(upper, "G1")) {
      if (Has(upper, 'F')) {
        if (const int f = extractFeedValue(commands[i]); f >= 1) lastFeed = f;
      }
      const auto [x, y] = extractCoordinates(commands[i]);
      if (Has(upper, 'X')) lastX = x;
      if (Has(upper, 'Y')) lastY = y;
      if (Has(upper, 'X') || Has(upper, 'Y')) {
        path.lineToWaypoint[i] = static_cast<int>(path.waypoints.size());
        path.waypoints.push_back({lastX, lastY, lastFeed, StartsWith(upper, "G1") && laserOn});
      }
    }
  }
  path.bounds = computeWaypointBounds(path.waypoints);
  return path;
}

StreamBounds computeWaypointBounds(const std::vector<StreamWaypoint>& waypoints) {
  if (waypoints.empty()) return {};
  const bool anyEngrave = std::any_of(waypoints.begin(), waypoints.end(),
                                      [](const StreamWaypoint& w) { return w.engrave; });
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (const auto& w : waypoints) {
    if (anyEngrave && !w.engrave) continue;
    minX = std::min(minX, w.x);
    minY = std::min(minY, w.y);
    maxX = std::max(maxX, w.x);
    maxY = std::max(maxY, w.y);
  }
  StreamBounds b{minX, minY, maxX - minX, maxY - minY};
  if (!(b.width > 0)) b.width = 1;
  if (!(b.height > 0)) b.height = 1;
  return b;
}

StreamPath ThinStreamPath(StreamPath path, std::size_t maxPoints) {
  const std::size_t n = path.waypoints.size();
  if (n <= maxPoints || maxPoints == 0) return path;
  // The extent of every point, so that rapid moves outside the burn are kept in the grid too.
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (const auto& w : path.waypoints) {
    minX = std::min(minX, w.x);
    minY = std::min(minY, w.y);
    maxX = std::max(maxX, w.x);
    maxY = std::max(maxY, w.y);
  }
  const double span = std::max({maxX - minX, maxY - minY, 1e-9});
  std::vector<int> keptIndexOf(n);
  std::vector<StreamWaypoint> kept;
  for (double cells = 4096; cells >= 1; cells /= 2) {
    const double size = span / cells;
    kept.clear();
    std::int64_t lastCellX = 0, lastCellY = 0;
    bool lastEngrave = false;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& w = path.waypoints[i];
      const auto cx = static_cast<std::int64_t>((w.x - minX) / size);
      const auto cy = static_cast<std::int64_t>((w.y - minY) / size);
      // A run of points in one cell with one type is drawn as its last point.
      if (!kept.empty() && cx == lastCellX && cy == lastCellY && w.engrave == lastEngrave) {
        kept.back() = w;
      } else {
        kept.push_back(w);
        lastCellX = cx;
        lastCellY = cy;
        lastEngrave = w.engrave;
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
