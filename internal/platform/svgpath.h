// SVG path-data compiler: the whole path grammar to absolute move/line/quadratic/cubic/close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"

namespace quorvel::platform {

enum class PathVerb : std::uint8_t {
  kMoveTo = 0,   // 1 point
  kLineTo = 1,   // 1 point
  kQuadTo = 2,   // control, end
  kCubicTo = 3,  // first control, second control, end
  kClose = 4,    // no point
};

// Points each verb carries in CompiledPath::points.
constexpr int PathVerbPointCount(PathVerb verb) {
  switch (verb) {
    case PathVerb::kMoveTo:
    case PathVerb::kLineTo:
      return 1;
    case PathVerb::kQuadTo:
      return 2;
    case PathVerb::kCubicTo:
      return 3;
    case PathVerb::kClose:
      return 0;
  }
  return 0;
}

struct PathPoint {
  double x = 0;
  double y = 0;
  bool operator==(const PathPoint&) const = default;
};

// Absolute coordinates in the path's own user units, full double precision. A close may be
// followed directly by a drawing command (it then starts from the closed subpath's start);
// a move-to appears only where the path data has one.
struct CompiledPath {
  std::vector<PathVerb> verbs;
  std::vector<PathPoint> points;  // the verbs' points in order

  bool empty() const { return verbs.empty(); }
};

// Compiles path data ("M10-5.5.5L1e1,2 a1 1 0 00 1 1z"). Relative, horizontal/vertical,
// smooth and arc commands are resolved; elliptical arcs become cubic curves of at most pi/8
// each (arcs with a zero radius become lines; arcs to the current point vanish). The whole
// text either compiles or fails with the offset of the first fault. Blank data compiles to
// an empty path.
Result<CompiledPath> CompilePathData(std::string_view data);

// Appends the cubic curves that approximate an elliptical arc from (x1, y1) to (x2, y2) with
// SVG arc parameters (rotation in degrees), each spanning at most pi/8; a zero radius gives
// a line, equal end points nothing.
void AppendSvgArc(CompiledPath& path, double x1, double y1, double rx, double ry,
                  double rotation_degrees, bool large_arc, bool sweep, double x2, double y2);

}  // namespace quorvel::platform
