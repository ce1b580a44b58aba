// Geometry of the vector road: basic shapes as path data, path data compiled into transformed
// and flattened subpaths with bounds, closure, orientation and likely holes.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/svgpath.h"
#include "internal/vector/v2/document.h"
#include "internal/vector/v2/svg_node.h"
#include "internal/vector/v2/values.h"

namespace quorvel::vector::v2 {

// Flattening tolerances in millimetres: the analysis, and the fill contours of generation.
inline constexpr double kAnalysisTolerance = 0.25;
inline constexpr double kFillTolerance = 0.05;
// Points closer than this on both axes coincide; areas and lengths below it are nothing.
inline constexpr double kCoincidence = 1e-6;

bool pointsCoincide(const Point& a, const Point& b);

// "group", "use", "rect", ..., "text", "image", "foreignObject" or "unknown".
std::string geometryKindForTag(std::string_view tag);

// What reading a shape's attributes found wrong: the first attribute whose number is not
// finite, and whether a length used a unit that is read as plain user units.
struct LengthIssues {
  std::string nonFiniteAttr;
  bool unitNotModeled = false;
};

std::string rectPathData(const AttrMap& attrs, LengthIssues* issues = nullptr);
std::string circlePathData(const AttrMap& attrs, LengthIssues* issues = nullptr);
std::string ellipsePathData(const AttrMap& attrs, LengthIssues* issues = nullptr);
std::string linePathData(const AttrMap& attrs, LengthIssues* issues = nullptr);
std::string pointsPathData(std::string_view points, bool closed, LengthIssues* issues = nullptr);

struct CanonicalPathData {
  std::string pathData;
  std::string sourcePathData;  // only for "path"
};
CanonicalPathData canonicalPathDataForNode(const svgNode& node, LengthIssues* issues = nullptr);

struct compiledSubpath {
  std::vector<PathCommand> commands;
  std::vector<Point> points;  // flattened outline, transformed
  bool closed = false;
  bool degenerate = false;
};

// Limits of one compilation: points it may still make, and what went wrong.
struct CompileGuard {
  std::size_t remainingPoints = std::numeric_limits<std::size_t>::max();
  bool exceeded = false;   // more points than remainingPoints were needed
  bool nonFinite = false;  // a transformed coordinate is not finite
};

// Without `keepCommands` the subpaths hold their flattened points only (what toolpaths read).
std::vector<compiledSubpath> compileSubpaths(const platform::CompiledPath& path, const Affine& transform,
                                             double tolerance, CompileGuard* guard = nullptr,
                                             bool keepCommands = true);

double pointLineDistance(const Point& p, const Point& a, const Point& b);
bool cubicFlatEnough(const Point& p0, const Point& p1, const Point& p2, const Point& p3, double tolerance);
void flattenQuadPoints(int depth, std::vector<Point>& out, const Point& p0, const Point& p1, const Point& p2,
                       double tolerance);
void flattenCubicPoints(int depth, std::vector<Point>& out, const Point& p0, const Point& p1, const Point& p2,
                        const Point& p3, double tolerance);

std::vector<Point> compactSubpathPoints(const std::vector<Point>& points, bool closed);
bool closesImplicitly(const std::vector<Point>& points);
double polylineLength(const std::vector<Point>& points);
double shoelaceArea(const std::vector<Point>& points);

// Whether a closed outline fills nothing under the fill rule ("evenodd", else nonzero): its
// edges cancel out wherever they run.
bool fillsNothing(const std::vector<Point>& points, std::string_view fillRule);

// A closed subpath is degenerate when it fills nothing under `fillRule` and, where the element
// draws its line (`drawsLine`), has no length either; an open one when it has no length.
GeometrySubpath deriveGeometrySubpath(std::int64_t index, std::vector<PathCommand> commands,
                                      const std::vector<Point>& points, bool closed,
                                      std::string_view fillRule = "nonzero", bool drawsLine = false);

std::vector<Point> commandsToPolygon(const std::vector<PathCommand>& commands);
// The crossing rule over a closed polygon (no repeated last point); false below three points.
bool pointInPolygonPoints(const std::vector<Point>& polygon, double x, double y);
bool pointInPolygon(const std::vector<PathCommand>& commands, double x, double y);
void assignLikelyHoles(std::string_view fillRule, Geometry& geometry, const std::string& elementId,
                       const std::string& sourcePath, std::vector<Warning>& warnings);

struct NormalizedGeometry {
  Geometry geometry;
  std::vector<Warning> warnings;
  std::optional<ValidationError> error;  // a number that is not finite, or a limit reached
};

// `guard` carries the document's remaining point budget across elements.
NormalizedGeometry normalizeGeometry(const svgNode& node, std::string_view fillRule, const std::string& sourcePath,
                                     const std::string& elementId, const Affine& transform,
                                     CompileGuard* guard = nullptr, bool drawsLine = false);

// Most flattened points one analysis makes before it is refused.
inline constexpr std::size_t kMaxFlattenedPoints = 5'000'000;

}  // namespace quorvel::vector::v2
