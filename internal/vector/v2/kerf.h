// Kerf compensation of closed contours (offset by half the beam width with round and miter
// joins, refused when it would collapse or cross itself) and the classification of contours
// into outlines and holes that chooses the offset's direction.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"
#include "internal/vector/v2/document.h"

namespace quorvel::vector::v2 {

struct compiledSubpath;

struct fillContour {
  std::int64_t Index = 0;
  std::vector<Point> Points;  // closed polygon without a repeated last point
  Bounds bounds;
  bool LikelyHole = false;
};

inline constexpr std::string_view kErrInvalidKerfContour = "invalid kerf contour";

// Buffers the self-intersection test reuses from one contour to the next: a traced photo
// offsets thousands of contours, and fresh buffers for each made the allocator hand memory
// back to the system and fault it in again. Holds nothing between calls that matters.
struct KerfScratch {
  std::vector<Bounds> boxes;
  std::vector<std::array<std::uint16_t, 4>> ranges;  // each box's cells: x0, y0, x1, y1
  std::vector<std::size_t> starts;                   // cell c holds items[starts[c], starts[c + 1])
  std::vector<std::uint32_t> items;
};

// Round joins of the offset stray at most this far (mm) from the true arc.
inline constexpr double kKerfArcToleranceMm = 0.002;

// Moves a closed contour by delta millimetres, outward when positive and inward when negative
// whatever its orientation, as a true polygon offset (Clipper, round joins): where the offset
// closes a part narrower than the kerf, that part goes and the rest is still moved. So the
// result may be several contours (a neck cut through, a mouth closed into a hole, whose
// contour runs the other way) or none (the whole contour vanished), the largest first.
// Contours keep the input's orientation. Fails with "invalid kerf contour" for fewer than three points, no area, or
// coordinates that are not finite or too large to offset.
platform::Result<std::vector<std::vector<Point>>> offsetClosedContour(const std::vector<Point>& points, double delta);

// Half the kerf, signed: outward for an outline, into the hole for a hole.
double kerfOffsetDelta(double kerfWidth, bool likelyHole);

// Marks each contour that lies inside another as a hole (odd nesting under "evenodd",
// opposite orientation to its closest container otherwise).
std::vector<fillContour> classifyLikelyHoleContours(std::vector<fillContour> contours, std::string_view fillRule);

// The hole flags of an element's closed subpaths, by subpath index.
std::map<std::int64_t, bool> resolveStrokeSubpathLikelyHoles(const std::vector<compiledSubpath>& subpaths,
                                                             const Element& element);

double signedContourArea(const std::vector<Point>& points);
Point contourInteriorSample(const std::vector<Point>& points);
std::optional<Point> polygonCentroid(const std::vector<Point>& points);
std::optional<Point> normalizedVector(const Point& from, const Point& to);
std::optional<Point> lineIntersection(const Point& p1, const Point& p2, const Point& p3, const Point& p4);
void appendRoundJoin(std::vector<Point>& list, bool counterClockwise, const Point& c, const Point& o1,
                     const Point& o2);
void appendUniquePoint(std::vector<Point>& list, const Point& q);
bool contourSelfIntersects(const std::vector<Point>& points);
bool contourSelfIntersects(const std::vector<Point>& points, KerfScratch& scratch);
bool segmentsIntersect(const Point& a, const Point& b, const Point& c, const Point& d);
bool onSegment(const Point& p, const Point& q, const Point& r);
double minimumDistanceToContourEdges(const std::vector<Point>& points, const Point& q);
double distancePointToSegment(const Point& q, const Point& a, const Point& b);

}  // namespace quorvel::vector::v2
