// Framing: a closed low-power tour around everything a job program would burn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::gcode {

// Millimetres, or mask columns and rows while tracing.
struct GCodePoint {
  double X = 0;
  double Y = 0;
  bool operator==(const GCodePoint&) const = default;
};

struct BinaryMask {
  std::vector<std::uint8_t> Data;  // row by row, row 0 first
  int Width = 0;
  int Height = 0;

  bool Get(int x, int y) const {
    return x >= 0 && y >= 0 && x < Width && y < Height &&
           Data[static_cast<std::size_t>(y) * Width + x] != 0;
  }
  void Set(int x, int y) {
    if (x >= 0 && y >= 0 && x < Width && y < Height) Data[static_cast<std::size_t>(y) * Width + x] = 1;
  }
  BinaryMask Clone() const { return *this; }
};

BinaryMask NewBinaryMask(int width, int height);

inline constexpr int kFramingMaskSize = 300;
inline constexpr double kFramingMarginMM = 5;
inline constexpr int kFramingClosingRadius = 2;
inline constexpr int kFramingMinPoints = 3;
inline constexpr double kFramingTolerance = 0.5;
inline constexpr double kFramingCoordinateLimit = 10000;
// Highest framing power in percent: the most the page lets the user choose.
inline constexpr int kFramingMaxPowerPercent = 50;

// Framing program for the burn positions of jobText; margin pushes the outline outward (mm).
std::string GenerateFramingFromJobGCode(std::string_view jobText, int powerPercent, int feed,
                                        int travelFeed, double margin);
std::optional<std::vector<GCodePoint>> DeriveFrameFromGCode(std::string_view jobText);
std::vector<GCodePoint> ParseGCodeForLaserOnPoints(std::string_view jobText);
std::optional<std::vector<GCodePoint>> DeriveContourFromPoints(const std::vector<GCodePoint>& points,
                                                               int closingRadius, int minPoints,
                                                               double tolerance);
BinaryMask BuildMaskFromPointPairs(const std::vector<GCodePoint>& points, int width, int height,
                                   double minX, double minY, double pxPerMMX, double pxPerMMY);
void drawLineOnMask(BinaryMask& mask, int x0, int y0, int x1, int y1);
BinaryMask DilateMask(const BinaryMask& mask, int radius);
BinaryMask ErodeMask(const BinaryMask& mask, int radius);
BinaryMask CloseMask(const BinaryMask& mask, int radius);
std::vector<GCodePoint> TraceOuterContour(const BinaryMask& mask);
std::vector<GCodePoint> SimplifyContour(const std::vector<GCodePoint>& points, double tolerance);
double perpendicularDistance(double px, double py, double x1, double y1, double x2, double y2);
bool ValidateContour(const std::vector<GCodePoint>& points);
// Minimum X, minimum Y, maximum X, maximum Y; all 0 for no points.
struct BoundingBox {
  double MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
};
BoundingBox ComputeBoundingBox(const std::vector<GCodePoint>& points);
std::vector<GCodePoint> ConvexHull(std::vector<GCodePoint> points);
std::vector<GCodePoint> expandHull(const std::vector<GCodePoint>& points, double margin);
std::string GenerateFrameGCode(std::vector<GCodePoint> points, int powerPercent, int feed,
                               int travelFeed, double margin);

}  // namespace quorvel::gcode
