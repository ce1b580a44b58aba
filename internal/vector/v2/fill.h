// Hatch fill of the vector road: the closed contours of an analysed element cut by parallel
// scan lines into spans, and the fill mode that turns the spans into operations.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"
#include "internal/vector/v2/document.h"
#include "internal/vector/v2/kerf.h"
#include "internal/vector/v2/requests.h"

namespace quorvel::vector::v2 {

struct fillIntersection {
  double X = 0;
  int WindingDelta = 0;
};

struct fillSpan {
  Point Start;
  Point End;
};

struct fillRow {
  std::vector<fillSpan> Spans;
};

struct preparedFillGeometry {
  const Element* element = nullptr;  // as received; owned by the caller's request
  std::string fillRule;  // empty without contours
  std::vector<fillContour> contours;
  std::vector<fillRow> rows;
  std::vector<fillContour> boundaryContours;
  bool trimmed = false;  // rows or spans outside the element's viewport were left unmade
};

// Bounds on what one element may make: scan lines, and spans across a whole generation.
inline constexpr std::size_t kMaxFillRows = 1'000'000;
inline constexpr std::size_t kMaxFillSpans = 4'000'000;

Bounds contourBounds(const std::vector<Point>& points);
Point rotatePoint(double x, double y, double angle);
bool pointInPolygonContour(const std::vector<Point>& polygon, double x, double y);
int contourWindingNumber(const std::vector<Point>& polygon, double x, double y);
bool pointInFilledContours(const std::vector<fillContour>& contours, std::string_view fillRule, double x, double y);

platform::Result<std::vector<fillContour>> resolveFillContours(const Element& element);

std::vector<fillIntersection> contourIntersectionsForScanline(const std::vector<Point>& polygon, double y);
std::vector<fillIntersection> normalizeFillIntersections(const std::vector<fillIntersection>& sorted,
                                                         std::string_view fillRule, double tolerance);
std::vector<fillSpan> nonZeroFillSpans(const std::vector<fillIntersection>& merged, double tolerance);
std::vector<fillSpan> fillSpansForScanline(const std::vector<std::vector<Point>>& rotated, std::string_view fillRule,
                                           double y, double tolerance);

// Which bound refused a fill: the element's own scan lines, or the generation's spans.
enum class FillBound { kNone, kRows, kSpans };

// The rows of the filled region; fails past kMaxFillRows scan lines or when the spans would
// pass `spanBudget` (decreased by the spans made), saying which in `refused`. With `within` (the
// polygon the element is seen through) only the rows and spans near it are made and counted:
// what lies far outside would be cut off anyway.
platform::Result<std::vector<fillRow>> buildFillRows(const std::vector<std::vector<Point>>& polygons,
                                                     std::string_view fillRule, const FillSettings& settings,
                                                     std::size_t* spanBudget = nullptr,
                                                     FillBound* refused = nullptr,
                                                     const std::vector<Point>* within = nullptr,
                                                     bool* trimmed = nullptr);

bool isFillBoundaryContour(const fillContour& contour, const std::vector<fillContour>& all, std::string_view fillRule,
                           double edgeTolerance);
std::vector<fillContour> selectFillBoundaryContours(const std::vector<fillContour>& contours,
                                                    std::string_view fillRule, double edgeTolerance);

// The error says why the element could not be prepared. An element past a bound (its own
// rows, or the spans the generation has left: `spans`) is `tooLarge`: it is skipped with
// fillTooLargeWarning, its spans given back, and the other elements go on. `limit` is kept for
// a bound that fails the whole generation.
struct FillPrepareError {
  std::string message;
  bool limit = false;
  bool tooLarge = false;
  bool spans = false;
};
Warning fillTooLargeWarning(std::string_view code, std::string_view modeName, const Element& element,
                            bool spans = false);
struct PreparedFill {
  preparedFillGeometry geometry;
  std::optional<FillPrepareError> error;
};
PreparedFill resolvePreparedFillGeometry(const FillSettings& settings, const Element& element,
                                         std::size_t* spanBudget = nullptr);

// Fill mode.
double normalizeFillAngleDegrees(double angle);
struct ResolvedFillSettings {
  FillSettings settings;
  std::vector<Warning> warnings;
};
ResolvedFillSettings resolveFillSettings(const std::optional<FillSettings>& requested);
std::vector<OperationSegment> buildFillSegments(const std::vector<fillRow>& rows, bool bidirectional);
bool buildFillOperation(const std::vector<fillRow>& rows, const FillSettings& settings, const Element& element,
                        const GeneralLaserSettings& general, Operation& out);

struct FillOperations {
  std::vector<Operation> operations;
  std::vector<Warning> warnings;
};
platform::Result<FillOperations> buildFillOperations(const FillSettings& settings, const GenerateRequest& request,
                                                     const GeneralLaserSettings& general);

}  // namespace quorvel::vector::v2
