// Generation requests and results of the vector road, with their defaults and their JSON form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/estimator/v2/estimator.h"
#include "internal/gcode/power.h"
#include "internal/gcode/v2/program.h"
#include "internal/platform/json.h"
#include "internal/vector/v2/document.h"

namespace quorvel::vector::v2 {

using platform::Json;
using platform::Status;

inline constexpr std::string_view kModeLineStroke = "line-stroke";
inline constexpr std::string_view kModeFill = "fill";
inline constexpr std::string_view kModeFillOutline = "fill-outline";
inline constexpr std::string_view kModePreserveAppearance = "preserve-appearance";
bool IsSupportedMode(std::string_view mode);

// The percents are held to 0..100 as the request is read (gcode::PowerPercent); the S value of
// full power is the application's to set (the page sends 0: it does not choose it).
struct GeneralLaserSettings {
  gcode::PowerPercent powerPercent = 100;
  std::int64_t feedRateMmMin = 5000;
  std::int64_t travelFeedRateMmMin = 12000;
  std::int64_t passes = 1;
  bool airAssist = false;
  bool useDynamicPower = false;
  gcode::PowerPercent minPowerPercent = 100;
  gcode::PowerPercent maxPowerPercent = 100;
  std::int64_t controllerMaxS = 0;
  std::string previewQuality = "medium";
};
inline const GeneralLaserSettings DefaultGeneralLaserSettings{};

// How line-stroke orders its paths: nearest start from the head's position, each shape after
// the shapes inside it. Designs saved before carry "preserve-order", the name of the only order
// there was, and are read as asking for this one.
inline constexpr std::string_view kLineStrokePathSorting = "nearest-start";
inline constexpr std::string_view kEarlierLineStrokePathSorting = "preserve-order";

struct LineStrokeSettings {
  double curveToleranceMm = 0.05;
  double minimumSegmentLengthMm = 0.01;
  double kerfWidthMm = 0;
  std::string startPointStrategy = "natural";
  std::string pathSortingMode = std::string(kLineStrokePathSorting);
  bool joinNearbySegments = false;
};

struct FillSettings {
  double fillSpacingMm = 0.1;
  double fillAngleDegrees = 0;
  bool crossHatch = false;
  double secondAngleDegrees = 90;
  bool bidirectional = true;
  double overscanMm = 0;
  bool preserveHoles = true;
  bool mergeOverlappingFills = false;
  std::string fillRule = "nonzero";
  double minimumAreaMm2 = 0;
  double edgeClippingToleranceMm = 0.01;
};
inline const FillSettings DefaultFillSettings{};

struct OutlineSettings {
  bool enabled = true;
  std::int64_t powerPercent = 100;
  std::int64_t feedRateMmMin = 5000;
  std::int64_t passes = 1;
  double kerfWidthMm = 0;
  double curveToleranceMm = 0.05;
  double minimumSegmentLengthMm = 0.01;
  // Whether `enabled` was given; a record of zeros read from the page without it stands for
  // one left empty.
  bool enabledSet = true;
};

struct FillOutlineSettings {
  FillSettings fill;
  OutlineSettings outline;
};

struct PreserveAppearanceSettings {
  FillSettings fill;
  LineStrokeSettings stroke;
  bool preserveVisualPaint = false;
};

struct GenerateRequest {
  Document document;
  std::string mode;
  GeneralLaserSettings general;
  std::optional<LineStrokeSettings> lineStroke;
  std::optional<FillSettings> fill;
  std::optional<FillOutlineSettings> fillOutline;
  std::optional<PreserveAppearanceSettings> preserveAppearance;
  std::string controllerDialect;
  // Runs of short lines on one circle are written as arcs (where the dialect writes arcs).
  bool arcFittingEnabled = false;
};

// The words are the engine's (two bytes each, written as their text): a traced photo makes
// millions of segments, and three strings each tripled the toolpaths' memory.
struct OperationSegment {
  gcode::v2::SegmentKind kind;      // "engrave" or "travel"
  gcode::v2::SegmentRole role;      // "hatch", "edge" or empty
  gcode::v2::SegmentMotion motion;  // "line", "arc-cw", "arc-ccw" or empty
  Point start;
  Point end;
  double arcI = 0;
  double arcJ = 0;
  bool operator==(const OperationSegment&) const = default;
};

// The words the generators write, made once: making a word from its text looks the text up.
inline const gcode::v2::SegmentWord kEngraveWord{gcode::v2::kKindEngrave};
inline const gcode::v2::SegmentWord kTravelWord{gcode::v2::kKindTravel};
inline const gcode::v2::SegmentWord kHatchWord{gcode::v2::kRoleHatch};
inline const gcode::v2::SegmentWord kEdgeWord{gcode::v2::kRoleEdge};
inline const gcode::v2::SegmentWord kLineWord{gcode::v2::kMotionLine};
inline const gcode::v2::SegmentWord kArcCwWord{gcode::v2::kMotionArcCw};
inline const gcode::v2::SegmentWord kArcCcwWord{gcode::v2::kMotionArcCcw};

struct Operation {
  std::string id;
  std::string kind;  // "fill", "outline" or "stroke"
  std::int64_t powerPercent = 0;
  std::int64_t feedRateMmMin = 0;
  std::int64_t passes = 1;
  bool airAssist = false;
  std::vector<OperationSegment> segments;
};

struct GeneratedPreview {
  std::string svg;
  std::string exactSvg;
  std::string presentationSvg;
  std::string pngBase64;
  std::int64_t pathCount = 0;
};

struct GeneratedGCode {
  std::string combined;
};

struct GenerateResult {
  Document document;
  std::string mode;
  std::string status;
  std::vector<Operation> operations;
  std::optional<GeneratedPreview> preview;
  std::optional<GeneratedGCode> gcode;
  std::optional<estimator::v2::EstimateResult> estimate;
  std::vector<Warning> warnings;
  // The S range the program's power was mapped onto, as the application that chose it names it
  // (for the page, which keeps what a program was made for); none from the engine itself.
  std::optional<Json> powerRange;
  // Not part of the reply: the program that was emitted (none when nothing was), whose
  // segments keep each request's own feeds, for the run-time estimate and the work-area
  // check; request i's segments end before requestSegmentEnds[i] (one entry per request).
  std::shared_ptr<gcode::v2::Program> program;
  std::vector<std::size_t> requestSegmentEnds;
};

Json ToJson(const GeneralLaserSettings& g);
Json ToJson(const Operation& o);
Json ToJson(const GenerateResult& r);
// The same result for a reply to the page: DumpJson writes the text of ToJson, but the
// segment lists are written ahead as raw parts (on several threads) instead of as a tree.
Json ToReplyJson(const GenerateResult& r);
// The result as far as a page reads it (its mode, status, preview, gcode, estimate and
// warnings, as ToJson writes them), without the document and the operations: the program and
// its preview already hold the toolpaths, which make most of a large design's reply.
Json ToSummaryJson(const GenerateResult& r);

Status DecodeJson(const Json& value, GeneralLaserSettings& out, std::string_view path);
Status DecodeJson(const Json& value, LineStrokeSettings& out, std::string_view path);
Status DecodeJson(const Json& value, FillSettings& out, std::string_view path);
Status DecodeJson(const Json& value, OutlineSettings& out, std::string_view path);
Status DecodeJson(const Json& value, FillOutlineSettings& out, std::string_view path);
Status DecodeJson(const Json& value, PreserveAppearanceSettings& out, std::string_view path);
Status DecodeJson(const Json& value, OperationSegment& out, std::string_view path);
Status DecodeJson(const Json& value, Operation& out, std::string_view path);
// `whose` names the request's object in a refusal of its powers ("vector object 2: its "); empty
// for a lone request.
Status DecodeJson(const Json& value, GenerateRequest& out, std::string_view path, std::string_view whose = {});

}  // namespace quorvel::vector::v2
