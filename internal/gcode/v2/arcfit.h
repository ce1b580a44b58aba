// Arc fitting: runs of short lines that lie on one circle become one or two G2/G3 arcs.
#pragma once

#include <array>
#include <vector>

#include "internal/gcode/v2/program.h"

namespace quorvel::gcode::v2 {

struct Point {
  double X = 0;
  double Y = 0;
  bool operator==(const Point&) const = default;
};

// The run's first start, then every piece's end; with closeRing, the first point once more
// when the last lies farther than 1e-4 mm from it. Pieces are segments or anything else with
// StartX/StartY/EndX/EndY. The points replace the contents of pts.
template <typename Piece = Segment>
void runPointsInto(const std::vector<Piece>& run, bool closeRing, std::vector<Point>& pts) {
  pts.clear();
  if (run.empty()) return;
  pts.reserve(run.size() + 2);
  pts.push_back({run.front().StartX, run.front().StartY});
  for (const Piece& s : run) pts.push_back({s.EndX, s.EndY});
  if (closeRing) {
    const double dx = pts.back().X - pts.front().X, dy = pts.back().Y - pts.front().Y;
    if (dx * dx + dy * dy > 1e-8) pts.push_back(pts.front());
  }
}

template <typename Piece = Segment>
std::vector<Point> runPoints(const std::vector<Piece>& run, bool closeRing) {
  std::vector<Point> pts;
  runPointsInto(run, closeRing, pts);
  return pts;
}

// Replaces each run of at least 8 consecutive lines on one circle by one or two arcs. Every arc
// has both ends exactly equidistant from its centre, so controllers that check the radius
// (GRBL: 0.005 mm or 0.1 % of r) accept it.
std::vector<Segment> fitArcRuns(const std::vector<Segment>& segments);

// next is a laser-on line of prev's power and feed that starts where prev ends: an arc is
// never drawn across a gap.
bool canExtendArcRun(const Segment& prev, const Segment& next);

struct ArcFit {
  std::vector<Segment> Arcs;  // one or two
  bool Ok = false;
};
ArcFit fitRunToArcSegments(const std::vector<Segment>& run);

struct UnwrappedAngles {
  std::vector<double> Angles;
  bool Monotonic = false;
  double Sweep = 0;
};
UnwrappedAngles unwrapPointAngles(const std::vector<Point>& points, double cx, double cy);

struct CircleFit {
  bool Ok = false;
  double CX = 0, CY = 0, R = 0;
};
CircleFit fitCircleKasa(const std::vector<Point>& points);

struct Solve3 {
  bool Ok = false;
  std::array<double, 3> X{};
};
Solve3 solve3x3(const std::array<std::array<double, 3>, 3>& a, const std::array<double, 3>& b);

}  // namespace quorvel::gcode::v2
