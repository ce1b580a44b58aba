// The analysed SVG of the vector road (Document and the records inside it), the warning record
// shared by analysis and generation, and the validation error of bad input.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/affine.h"
#include "internal/platform/error.h"

namespace quorvel::vector::v2 {

inline constexpr std::string_view kAnalyzerVersion = "vector-v2-normalized-svg-v1";

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Bounds {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool operator==(const Bounds&) const = default;
};

// (+inf, +inf, -inf, -inf): holds nothing; never written to JSON.
Bounds emptyBounds();
bool isEmptyBounds(const Bounds& b);
Bounds includePoint(const Bounds& b, const Point& p);
Bounds unionBounds(const Bounds& a, const Bounds& b);

struct ViewBox {
  double minX = 0, minY = 0, width = 0, height = 0;
  bool operator==(const ViewBox&) const = default;
};

using TransformMatrix = platform::Affine;

struct PathCommand {
  std::string kind;  // "move", "line", "quad", "cubic", "close"
  std::vector<Point> points;
  bool operator==(const PathCommand&) const = default;
};

struct GeometrySubpath {
  std::int64_t index = 0;
  bool closed = false;
  bool degenerate = false;
  std::int64_t commandCount = 0;
  std::int64_t pointCount = 0;
  Bounds bounds;
  double signedArea = 0;
  std::string winding = "unknown";  // "ccw", "cw", "unknown"
  bool likelyHole = false;
  std::vector<PathCommand> commands;
  bool operator==(const GeometrySubpath&) const = default;
};

struct Geometry {
  std::string kind;
  std::string rawTag;
  std::string pathData;
  std::string sourcePathData;
  bool closed = false;
  std::int64_t openSubpathCount = 0;
  std::int64_t closedSubpathCount = 0;
  bool degenerate = false;
  bool compound = false;
  std::int64_t likelyHoleCount = 0;
  bool supportsFill = false;
  bool supportsStroke = false;
  Bounds bounds;
  std::vector<GeometrySubpath> subpaths;
  bool operator==(const Geometry&) const = default;
};

struct Paint {
  bool present = false;
  std::string color;
  double opacity = 0;
  bool operator==(const Paint&) const = default;
};

struct StrokeStyle {
  double width = 0;
  std::string lineCap;
  std::string lineJoin;
  double miterLimit = 0;
  std::string dashArray;
  double dashOffset = 0;
  bool operator==(const StrokeStyle&) const = default;
};

struct Visibility {
  bool display = false;
  bool visible = false;
  double opacity = 0;
  bool hidden = false;
  bool operator==(const Visibility&) const = default;
};

struct Element {
  std::string id;
  std::string name;
  std::string sourcePath;
  std::int64_t sourceIndex = 0;
  Geometry geometry;
  std::optional<Paint> fill;
  std::optional<Paint> stroke;
  StrokeStyle strokeStyle;
  std::string fillRule;
  Visibility visibility;
  std::string transform;
  TransformMatrix resolvedTransform;
  bool renderable = false;
  bool ignored = false;
  std::string ignoreReason;
  bool expandedFromUse = false;
  std::string useReferenceId;
  bool hasClipPath = false;
  std::vector<std::string> unsupportedReasons;
  // The viewport that shows the element (a convex polygon in document coordinates, the
  // rectangles of the nested svg elements around it intersected); none when no viewport
  // clips it, empty when nothing of it can show.
  std::optional<std::vector<Point>> viewportClip;
  bool operator==(const Element&) const = default;
};

struct Warning {
  std::string code;
  std::string severity;  // "info" or "warning"
  std::string message;
  std::string elementId;
  std::string elementPath;
  bool operator==(const Warning&) const = default;
};

struct DocumentMetadata {
  std::string analyzerVersion;
  bool analysisComplete = false;
  std::string rootTag;
  std::int64_t elementCount = 0;
  std::int64_t geometryElementCount = 0;
  std::int64_t textElementCount = 0;
  std::int64_t imageElementCount = 0;
  bool hasUseElements = false;
  bool supportsUseExpansion = false;
  bool hasExpandedUseElements = false;
  bool hasFillRuleOverrides = false;
  std::int64_t renderableCount = 0;
  std::int64_t ignoredCount = 0;
  std::int64_t hiddenCount = 0;
  std::int64_t degenerateCount = 0;
  std::int64_t unsupportedCount = 0;
  bool hasTransforms = false;
  bool hasClipPaths = false;
  bool operator==(const DocumentMetadata&) const = default;
};

struct Document {
  std::string sourceSvg;
  double width = 0;
  double height = 0;
  ViewBox viewBox;
  std::vector<Element> elements;
  std::vector<Warning> warnings;
  DocumentMetadata metadata;
  bool operator==(const Document&) const = default;
};

// Stable sort by code, then element path, then element id, then message (bytes).
void sortWarnings(std::vector<Warning>& warnings);

// The text of an analysis warning code, and its severity.
Warning makeWarning(std::string_view code, std::string message, std::string elementId = {},
                    std::string elementPath = {});
std::string_view warningSeverity(std::string_view code);
std::string_view warningMessage(std::string_view code);

// Bad input: the field that was wrong and why. Its text is "field: cause", or the cause alone
// when there is no field.
struct ValidationError {
  std::string Field;
  std::string Err;

  std::string Error() const;
  std::string_view Unwrap() const { return Err; }
  platform::Error ToError() const { return platform::Error(Error()); }
};

inline constexpr std::string_view kErrUnsupportedMode = "vector v2: unsupported mode";
inline constexpr std::string_view kErrInvalidDocument = "vector v2: document is invalid";
inline constexpr std::string_view kErrInconsistentBatch = "vector v2: batch requests are inconsistent";
inline constexpr std::string_view kErrEmptySvg = "vector v2: svg markup is empty";
inline constexpr std::string_view kErrMissingRoot = "vector v2: missing root <svg> element";

// "%q": the text in double quotes with quotes, backslashes and unprintable bytes escaped.
std::string quoteText(std::string_view text);

}  // namespace quorvel::vector::v2
