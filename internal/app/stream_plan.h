// The plan of a streamed job: progress weights per command (longer and burning moves weigh
// more), and the path that the page draws while a GRBL job runs, thinned to a bounded number of
// way points that keeps the drawing's shape. Pure functions of the command list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/json.h"

namespace quorvel::app {

// The program's commands: lines trimmed, blank and ";" lines skipped, a ";" comment cut off.
std::vector<std::string> BuildStreamCommands(std::string_view program);

struct StreamWeights {
  std::vector<double> weights;  // one per command
  double total = 0;
};
StreamWeights ComputeStreamWeights(const std::vector<std::string>& commands);

struct StreamWaypoint {
  double x = 0, y = 0;
  int feed = 0;
  bool engrave = false;  // "engrave", else "rapid"
};

struct StreamBounds {
  double minX = 0, minY = 0, width = 1, height = 1;
};

struct StreamPath {
  std::vector<StreamWaypoint> waypoints;
  std::vector<int> lineToWaypoint;  // per command: its way point's index, or -1
  StreamBounds bounds;
};

// The moves (G0 to G3, arcs to their end points) read as the controller reads them: words in
// either case, "( )" comments skipped, a number that does not read leaving its axis as it was,
// the motion and G90/G91 kept from line to line, and a G92 moving the program's coordinates
// (not the drawing) so that the moves after it are drawn where they burn.
StreamPath buildStreamWaypoints(const std::vector<std::string>& commands);
StreamBounds computeWaypointBounds(const std::vector<StreamWaypoint>& waypoints);
std::pair<double, double> extractCoordinates(std::string_view command);
int extractFeedValue(std::string_view command);

// The path with at most `maxPoints` way points: points that fall into one cell of a grid over
// the bounds in a row (same type) become one, the grid coarsening until the count fits; each
// command then points at the way point that stands for its own. Bounds stay those of the
// whole path.
inline constexpr std::size_t kMaxStreamWaypoints = 20000;
StreamPath ThinStreamPath(StreamPath path, std::size_t maxPoints = kMaxStreamWaypoints);
// ThinStreamPath(buildStreamWaypoints(commands), maxPoints), made without the full path: a
// program of millions of moves never holds a way point for each.
StreamPath BuildThinStreamPath(const std::vector<std::string>& commands,
                               std::size_t maxPoints = kMaxStreamWaypoints);

// The line map in the compact form the page reads: for each way point, in order, the 0-based
// index of the first command that produced it. Way points follow program order, so "the way
// point of the latest command up to line n" reads the same from this as from the per-command
// list, which for a 5-million-line raster job would be megabytes of JSON for one event.
std::vector<std::int64_t> WaypointFirstLines(const StreamPath& path);

// The "stream-path" payload: waypoints, waypointLines (the compact line map), totalLines, bounds.
platform::Json StreamPathJson(const StreamPath& path, std::size_t lineCount);

}  // namespace quorvel::app
