// Bitmap outline tracing: the boundary pixels of dark areas as laser-on polylines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/gcode/convert.h"

namespace quorvel::gcode {

struct Point {
  int X = 0;
  int Y = 0;
  bool operator==(const Point&) const = default;
};

struct vectorPath {
  std::vector<Point> points;
  int power = 0;
};

// Dark mask of a bitmap (1 = dark), row by row from the bounds' minimum.
struct PixelMask {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> v;
  bool At(int x, int y) const { return v[static_cast<std::size_t>(y) * width + x] != 0; }
};

PixelMask BuildDarkMask(const image::Bitmap& img, int threshold);

std::string TraceSimpleOutlinePath(const image::Bitmap& img, const IntSettings& intSettings,
                                   int threshold, double widthMM, double heightMM, double offsetX,
                                   double offsetY);

// Follows edge pixels from (sx, sy); marks them in visited (one byte per pixel).
std::vector<Point> traceConnectedEdges(const PixelMask& mask, std::vector<std::uint8_t>& visited,
                                       int sx, int sy, int width, int height);

std::vector<Point> simplifyCollinearPath(const std::vector<Point>& points);
std::vector<Point> simplifyDouglasPeucker(const std::vector<Point>& points, double tolerance);
double perpendicularDistancePoint(Point p, Point a, Point b);

std::vector<vectorPath> orderVectorPathsNearest(std::vector<vectorPath> paths, int heightPx,
                                                double mmPerPxX, double mmPerPxY, double offsetX,
                                                double offsetY);
void emitVectorPaths(std::string& out, const std::vector<vectorPath>& paths, int travelFeed,
                     int burnFeed, int heightPx, double mmPerPxX, double mmPerPxY, double offsetX,
                     double offsetY);

// S value of every traced path: laserPower percent on the S scale, full power when the
// setting is missing or out of range.
int computePathPower(const IntSettings& intSettings);

}  // namespace quorvel::gcode
