// Line-stroke mode of the vector road, and the stroke-subpath pieces the other stroke-like
// phases share: an element's path as subpaths, one operation per subpath with its kerf
// offset, and a polyline turned into engrave segments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"
#include "internal/vector/v2/geometry.h"
#include "internal/vector/v2/requests.h"

namespace quorvel::vector::v2 {


inline constexpr double kMaxKerfWidthMm = 0.5;

struct ResolvedLineStrokeSettings {
  LineStrokeSettings settings;
  std::vector<Warning> warnings;
};
ResolvedLineStrokeSettings resolveLineStrokeSettings(const std::optional<LineStrokeSettings>& requested);

struct LineStrokeEligibility {
  bool eligible = false;
  bool strokeVisible = false;
};
LineStrokeEligibility resolveLineStrokePaintEligibility(const Element& element);
bool hasVisibleStroke(const Element& element);

std::string operationID(std::string_view prefix, std::int64_t sourceIndex, std::int64_t ordinal);

// Consecutive points as engrave lines. A piece shorter than the minimum length is merged into
// its neighbour rather than dropped, so short chords of a curve leave no gap.
std::vector<OperationSegment> buildLineStrokeSegments(const std::vector<Point>& points, bool closed,
                                                      double minimumSegmentLength);
std::optional<Operation> buildPathOperation(std::string id, std::string kind, const std::vector<Point>& points,
                                            bool closed, std::int64_t powerPercent, double minimumSegmentLengthMm,
                                            std::int64_t feedRateMmMin, std::int64_t passes, bool airAssist,
                                            std::string_view role);
// One operation cutting every contour (each closed), with a laser-off travel from one to the
// next: the pieces a kerf offset leaves of one contour. None when no contour yields a segment.
std::optional<Operation> buildContoursOperation(std::string id, std::string kind,
                                                const std::vector<std::vector<Point>>& contours,
                                                std::int64_t powerPercent, double minimumSegmentLengthMm,
                                                std::int64_t feedRateMmMin, std::int64_t passes, bool airAssist,
                                                std::string_view role);

platform::Result<std::vector<compiledSubpath>> resolveLineStrokeSubpaths(double curveTolerance, const Element& element);
struct StrokeSubpaths {
  std::vector<compiledSubpath> subpaths;
  std::optional<Warning> warning;  // the path could not be rebuilt
};
StrokeSubpaths resolveStrokeSubpathsWithWarning(std::string_view code, std::string_view message, double curveTolerance,
                                                const Element& element);
bool hasDashedStroke(const Element& element);
void appendDashedStrokeWarning(std::vector<Warning>& warnings, std::string_view code, std::string_view message,
                               const Element& element);

struct strokeOperationConfig {
  std::string idPrefix;
  std::string closedKind = "outline";
  std::string closedRole;
  std::int64_t powerPercent = 100;
  std::int64_t feedRateMmMin = 5000;
  std::int64_t passes = 1;
  bool airAssist = false;
  double minimumSegmentLength = 0;
  bool skipClosed = false;
  double kerfWidth = 0;
  bool likelyHole = false;
};

struct StrokeSubpathOperation {
  std::optional<Operation> operation;
  bool kerfSkipped = false;   // the offset failed: the operation follows the drawn line
  bool kerfVanished = false;  // the contour is narrower than the kerf: nothing of it is cut
};
StrokeSubpathOperation buildStrokeSubpathOperation(std::int64_t subpathIndex, const compiledSubpath& subpath,
                                                   const Element& element, const strokeOperationConfig& config);

// What a mode says when a contour's kerf offset failed (`code`, ending in
// "kerf-compensation-skipped") or left nothing of it (the same code ending in
// "kerf-contour-vanished").
struct KerfSkipText {
  std::string_view code;
  std::string_view modeName;
  std::string_view contourWord;
};

// Every subpath of an element (open ones only with `includeOpen`) as one operation of the
// configuration, with its hole flag; a contour whose offset failed is cut on its drawn line
// and reported.
void appendStrokeSubpathOperations(const std::vector<compiledSubpath>& subpaths, const Element& element,
                                   strokeOperationConfig config, bool includeOpen, const KerfSkipText& kerf,
                                   std::vector<Operation>& operations, std::vector<Warning>& warnings);

// The requested kerf width held to 0 to kMaxKerfWidthMm; past it, a warning of the mode's.
double clampKerfWidth(double requested, std::string_view code, std::string_view modeName,
                      std::vector<Warning>& warnings);

// The warning for a contour that its kerf offset leaves nothing of, so it is not cut; its code
// is `skippedCode` with "kerf-compensation-skipped" turned into "kerf-contour-vanished".
Warning kerfVanishedWarning(std::string_view skippedCode, std::string_view modeName, std::string_view contourWord,
                            std::int64_t contourNumber, std::string_view operationId, const Element& element);

// The warning for a contour whose kerf offset failed and that is cut on its drawn line.
Warning kerfSkippedWarning(std::string_view code, std::string_view modeName, std::string_view contourWord,
                           std::int64_t contourNumber, std::string_view operationId, const Element& element);

Warning elementWarning(std::string_view code, std::string message, const Element& element,
                       std::string_view severity = "warning");
Warning settingWarning(std::string_view code, std::string message);

struct StrokeOperations {
  std::vector<Operation> operations;
  std::vector<Warning> warnings;
};
StrokeOperations buildLineStrokeOperations(const Document& document, const GeneralLaserSettings& general,
                                           const LineStrokeSettings& settings);
platform::Result<GenerateResult> generateLineStroke(const GenerateRequest& request);

}  // namespace quorvel::vector::v2
