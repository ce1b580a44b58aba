// True-vector hatch fill: closed contours of an SVG design turned into horizontal burn rows,
// the span algebra that carves edge passes off them, islands and the two run strategies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gcode/v2/outline.h"
#include "internal/gcode/v2/program.h"
#include "internal/gcode/v2/svg_reader.h"
#include "internal/platform/error.h"
#include "internal/platform/svgpath.h"

namespace quorvel::gcode::v2 {

struct svgPoint {
  double X = 0;
  double Y = 0;
  bool operator==(const svgPoint&) const = default;
};

// A closed polygon of at least three points; the closing edge is implied.
struct svgContour {
  std::vector<svgPoint> Points;
  bool operator==(const svgContour&) const = default;
};

// Contours of one element, filled together under the even-odd rule, and the windows of the
// nested viewports it is seen through.
struct svgFillGroup {
  std::vector<svgContour> Contours;
  svgWindows Windows;
};

struct hatchSpan {
  double X1 = 0;
  double X2 = 0;
  bool operator==(const hatchSpan&) const = default;
};

struct hatchRow {
  double Y = 0;
  std::vector<hatchSpan> Spans;
  bool operator==(const hatchRow&) const = default;
};

using MappedGroup = std::vector<svgContour>;

inline constexpr std::string_view kStrategySmartGrouped = "smart-grouped";
inline constexpr std::string_view kStrategyRowScanLegacy = "row-scan-legacy";
// Hatch rows of one object's true-vector fill, at most (ten metres at the finest line step,
// and more).
inline constexpr std::int64_t kMaxHatchRows = 1'000'000;
// Spans one object's fill may make, hatch and edge pieces together: a comb of thousands of
// teeth stays within the row bound and would still make a program of gigabytes.
inline constexpr std::size_t kMaxHatchSpans = 2'000'000;

// What is left of an object's spans; once a take does not fit, `exceeded` stays set.
struct hatchSpanBudget {
  std::size_t left = kMaxHatchSpans;
  bool exceeded = false;
  bool take(std::size_t n) {
    if (exceeded || n > left) return !(exceeded = true);
    left -= n;
    return true;
  }
};

// The fill's error when the design holds no closed shape it could fill.
inline constexpr std::string_view kNoFillableContours = "no fillable closed contours found in SVG";

struct TrueVectorFillJob {
  std::vector<Segment> Segments;
  std::vector<PreviewFillGroup> PreviewGroups;
  // What the canvas draws of the design that the fill does not burn (unappliedDrawingNotes).
  std::vector<std::string> Notes;
};

platform::Result<TrueVectorFillJob> buildTrueVectorFillJobWithStringSettings(
    std::string_view svg, const IntSettingsMap& intSettings,
    const StringSettingsMap& stringSettings, double widthMM, double heightMM, double offsetX,
    double offsetY);

platform::Status collectSVGFillContours(const svgNode& node, std::vector<svgFillGroup>& groups,
                                        const Affine& matrix, double tolerance);
NodePathData nodePathDataForTrueFill(const svgNode& node);
// Points an object's fill contours may hold: flattening stops once they are spent, since a
// curve of a huge radius in a small view box flattens into millions of points per circle.
inline constexpr std::size_t kMaxFillContourPoints = 4'000'000;
// The contours of one path. `pointsLeft`, when given, is taken from for every point kept;
// once a point does not fit it is left at its maximum and the contours so far are returned.
std::vector<svgContour> rasterPathToClosedContours(const platform::CompiledPath& path,
                                                   const Affine& matrix, double tolerance,
                                                   std::size_t* pointsLeft = nullptr);
// `windows`, when given, receives the windows of each group returned, mapped the same way.
std::vector<MappedGroup> mapFillGroupsToMachineSpace(const std::vector<svgFillGroup>& groups,
                                                     double minX, double minY, double scaleX,
                                                     double scaleY, double heightMM,
                                                     double offsetX, double offsetY,
                                                     std::vector<svgWindows>* windows = nullptr);

double computeTrueVectorFillLineStepMM(const IntSettingsMap& settings);
int effectiveVectorFillDPI(const IntSettingsMap& settings);

struct TrueVectorEdgeSettings {
  bool Enabled = false;
  std::int64_t FeedRate = 0;
  int Passes = 1;
  double PowerS = 0;
};
// Percentages outside 0..100 are clamped (never read as full power).
TrueVectorEdgeSettings resolveTrueVectorEdgeSettings(const IntSettingsMap& settings,
                                                     std::int64_t hatchFeed,
                                                     std::int64_t hatchPercent);

// Stops, with the rows made so far, once `budget` (when given) cannot take a row's spans.
// With `within`, rows and spans wholly outside it (and a margin of a few steps, so that edge
// passes meet the same shape) are not made: they would be cut off, and count toward no bound.
std::vector<hatchRow> buildHorizontalHatchRows(const MappedGroup& group, double step,
                                               hatchSpanBudget* budget = nullptr,
                                               const ClipBox* within = nullptr);
// Crossings of the scan line y: each edge counts with its lower end in and its upper end
// out, so shapes that share an edge or touch at a vertex still pair up correctly.
std::vector<double> contourScanlineIntersections(const MappedGroup& group, double y);

std::vector<hatchSpan> normalizeHatchSpans(std::vector<hatchSpan> spans);
std::vector<hatchSpan> insetHatchSpans(const std::vector<hatchSpan>& spans, double d);
std::vector<hatchSpan> intersectHatchSpanSets(const std::vector<hatchSpan>& a,
                                              const std::vector<hatchSpan>& b);
std::vector<hatchSpan> subtractHatchSpans(const std::vector<hatchSpan>& a,
                                          const std::vector<hatchSpan>& b);
std::vector<hatchRow> subtractHatchRows(const std::vector<hatchRow>& a,
                                        const std::vector<hatchRow>& b);
std::vector<hatchRow> erodeHatchRows(const std::vector<hatchRow>& rows, double d);

std::vector<PreviewFillGroup> buildPreviewFillGroups(const std::vector<MappedGroup>& groups,
                                                     bool edgePass, int edgePasses,
                                                     double hatchPowerS, double edgePowerS);

// ---- islands and run strategies ----

struct hatchIsland {
  std::vector<hatchRow> Rows;
};

struct hatchRun {
  std::vector<Segment> segments;
};

struct hatchSpanNode {
  int ID = 0;
  int RowIndex = 0;
  int SpanIndex = 0;
  double Y = 0, X1 = 0, X2 = 0;
  std::vector<int> Neighbors;
  bool Visited = false;
};

// Fails once the spans (hatch and edge pieces) would pass kMaxHatchSpans. `windows`, when
// given, holds each group's windows (millimetres): its burns are cut to them. `within` is the
// object's box: rows far outside it are not made (see buildHorizontalHatchRows).
platform::Result<std::vector<Segment>> buildTrueVectorFillSegmentsForGroups(
    const std::vector<MappedGroup>& groups, std::int64_t hatchFeed, std::string_view strategy,
    bool edgeEnabled, std::int64_t edgeFeed, int edgePasses, double step, double hatchPowerS,
    double edgePowerS, const std::vector<svgWindows>* windows = nullptr,
    const ClipBox* within = nullptr);
std::vector<hatchRun> buildHatchRunsFromRows(const std::vector<hatchRow>& rows,
                                             std::int64_t feed, std::string_view strategy,
                                             std::string_view role, double step, double powerS);
std::vector<hatchIsland> splitRowsIntoHatchIslands(const std::vector<hatchRow>& rows);
std::vector<Segment> buildSegmentsForHatchIslandLegacy(const std::vector<hatchRow>& rows,
                                                       std::int64_t feed, std::string_view role,
                                                       double powerS);
std::vector<hatchRun> buildSmartHatchRunsForIsland(const std::vector<hatchRow>& rows,
                                                   std::int64_t feed, std::string_view role,
                                                   double step, double powerS);
std::vector<hatchSpanNode> buildHatchSpanNodes(const std::vector<hatchRow>& rows);
double computeLocalContinuationThreshold(const std::vector<hatchSpanNode>& nodes, double step);
int firstUnvisitedHatchNode(const std::vector<hatchSpanNode>& nodes);
bool chooseSeedOrientation(const std::vector<hatchSpanNode>& nodes, int index);
std::vector<Segment> walkSmartHatchRun(std::vector<hatchSpanNode>& nodes, int start,
                                       std::int64_t feed, std::string_view role,
                                       double threshold, double powerS);
struct LocalNeighborChoice {
  int Index = -1;
  bool Forward = true;
  bool Found = false;
};
LocalNeighborChoice chooseLocalNeighbor(const std::vector<hatchSpanNode>& nodes, int index,
                                        double endX, double endY, double threshold);
std::vector<Segment> orderHatchRunsNearest(std::vector<hatchRun> runs);

}  // namespace quorvel::gcode::v2
