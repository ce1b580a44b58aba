// The engine's plain records: objects handed in for a job, the plan, the built program made of
// segments, the emitted text per object and the preview. Values only: copied freely, no locks.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::image {
class Bitmap;
}

namespace quorvel::gcode::v2 {

// Job settings: integer settings and text settings, keyed by their setting names (the same
// map types as the raster engine's, so settings pass between the engines without copies).
using IntSettingsMap = std::map<std::string, std::int64_t, std::less<>>;
using StringSettingsMap = std::map<std::string, std::string, std::less<>>;

// Processing modes (canonical values after normalisation).
using ProcessingMode = std::string;
inline constexpr std::string_view kModeRasterThreshold = "raster-threshold";
inline constexpr std::string_view kModeRasterDither = "raster-dither";
inline constexpr std::string_view kModeRasterGrayscale = "raster-grayscale";
inline constexpr std::string_view kModeVectorFillLegacy = "vector-fill-legacy";
inline constexpr std::string_view kModeVectorOutlineLegacy = "vector-outline-legacy";
inline constexpr std::string_view kModeVectorFillTrue = "vector-fill-true";
inline constexpr std::string_view kModeVectorOutlineTrue = "vector-outline-true";

// True for the two modes built from SVG path geometry by this engine.
bool IsTrueVectorMode(std::string_view mode);

inline constexpr std::string_view kKindEngrave = "engrave";  // the laser may burn
inline constexpr std::string_view kKindTravel = "travel";    // laser off

inline constexpr std::string_view kRoleHatch = "hatch";  // fill rows
inline constexpr std::string_view kRoleEdge = "edge";    // edge passes of a true-vector fill

inline constexpr std::string_view kMotionLine = "line";
inline constexpr std::string_view kMotionArcCw = "arc-cw";    // G2
inline constexpr std::string_view kMotionArcCcw = "arc-ccw";  // G3

// The words the engine itself writes, numbered from 1 (0 is the empty word).
inline constexpr std::array<std::string_view, 8> kBuiltinSegmentWords = {
    "", kKindEngrave, kKindTravel, kRoleHatch, kRoleEdge, kMotionLine, kMotionArcCw, kMotionArcCcw};

// A short word of a segment (its kind, role or motion), kept as a two-byte number standing for
// the text: a segment then copies as plain bytes, and a raster job holds millions of them. Any
// text can be stored; equal texts are equal numbers. Reads like a string_view.
class SegmentWord {
 public:
  constexpr SegmentWord() = default;
  SegmentWord(std::string_view text) : id_(IdOf(text)) {}
  SegmentWord(const std::string& text) : id_(IdOf(text)) {}
  SegmentWord(const char* text) : id_(IdOf(text)) {}

  // The word of one of the engine's own texts, numbered at compile time.
  static consteval SegmentWord Builtin(std::string_view text) {
    SegmentWord w;
    std::size_t i = 0;
    while (kBuiltinSegmentWords[i] != text) ++i;  // past the end: not a constant expression
    w.id_ = static_cast<std::uint16_t>(i);
    return w;
  }

  std::string_view view() const {
    return id_ < kBuiltinSegmentWords.size() ? kBuiltinSegmentWords[id_] : OtherView();
  }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  bool empty() const { return id_ == 0; }
  void clear() { id_ = 0; }

  friend bool operator==(SegmentWord a, SegmentWord b) { return a.id_ == b.id_; }
  friend bool operator==(SegmentWord a, std::string_view b) { return a.view() == b; }
  friend bool operator==(SegmentWord a, const std::string& b) { return a.view() == b; }
  friend bool operator==(SegmentWord a, const char* b) { return a.view() == b; }

 private:
  static std::uint16_t IdOf(std::string_view text);
  std::string_view OtherView() const;
  std::uint16_t id_ = 0;
};

std::ostream& operator<<(std::ostream& out, SegmentWord word);

using SegmentKind = SegmentWord;
using SegmentRole = SegmentWord;
// Empty motion means a straight line (parsed-back segments, optimiser travels, benchmarks).
using SegmentMotion = SegmentWord;

// The engine's own words as segment words: comparing with these is comparing two numbers.
inline constexpr SegmentWord kEngraveWord = SegmentWord::Builtin(kKindEngrave);
inline constexpr SegmentWord kTravelWord = SegmentWord::Builtin(kKindTravel);
inline constexpr SegmentWord kLineWord = SegmentWord::Builtin(kMotionLine);
inline constexpr SegmentWord kArcCwWord = SegmentWord::Builtin(kMotionArcCw);
inline constexpr SegmentWord kArcCcwWord = SegmentWord::Builtin(kMotionArcCcw);

// Points closer than this (mm, per axis) are the same point.
inline constexpr double kPointEpsilon = 1e-9;

// The signed sweep in radians of a G2 (clockwise: negative) or G3 arc about its centre, from the
// angle of its start to that of its end: in (0, 2π] counter-clockwise, [-2π, 0) clockwise. Ends
// at the same angle, to within what the controller tells apart, make a whole circle, as the
// firmware reads them. Every reader of arcs (estimate, preview, burn box, link) measures with this.
inline double ArcSweep(double start_angle, double end_angle, bool clockwise) {
  constexpr double kTurn = 2 * std::numbers::pi;
  constexpr double kSameAngle = 5e-7;
  double d = end_angle - start_angle;
  if (!std::isfinite(d)) return d;
  d = std::fmod(d, kTurn);
  if (clockwise) {
    while (d >= -kSameAngle) d -= kTurn;
  } else {
    while (d <= kSameAngle) d += kTurn;
  }
  return d;
}

// Laser setting of one move. PowerS is on the fixed scale 0..10000 (percent times 100) and is
// mapped to the controller's S range only at emission. FeedRate below 1 means the emitter's
// default: the cut feed for a burning move, the rapid feed otherwise.
struct LaserState {
  bool LaserOn = false;
  double PowerS = 0;
  std::int64_t FeedRate = 0;

  bool operator==(const LaserState&) const = default;
};

// One planar move in machine millimetres. ArcI/ArcJ are centre minus start (G2/G3 I and J).
struct Segment {
  SegmentKind Kind;
  SegmentRole Role;
  SegmentMotion Motion;
  double StartX = 0;
  double StartY = 0;
  double EndX = 0;
  double EndY = 0;
  double ArcI = 0;
  double ArcJ = 0;
  LaserState Laser;

  bool operator==(const Segment&) const = default;
};

// Every field the same bits (so -0.0 and 0.0 differ: they print differently): both write the
// same text.
bool SameSegmentBits(const Segment& a, const Segment& b);
// Burning: an engrave segment with power above 0.
inline bool IsBurning(const Segment& s) { return s.Kind == kEngraveWord && s.Laser.PowerS > 0; }
// Start and end agree within kPointEpsilon on both axes; such a segment writes nothing.
bool IsZeroLength(const Segment& s);
// A straight segment with the laser off, the form every inserted travel takes.
Segment MakeTravel(double fromX, double fromY, double toX, double toY, std::int64_t feed);
// A straight segment with the laser on at powerS, the form every generated burn takes.
Segment MakeEngrave(double fromX, double fromY, double toX, double toY, double powerS,
                    std::int64_t feed, std::string_view role = {});

// One placed object handed to planning. Made by the two constructors below, completed by the
// caller (override maps and identity fields).
struct ImageInput {
  int Index = 0;
  std::shared_ptr<const image::Bitmap> Image;  // decoded bitmap of a raster object, or none
  double WidthMM = 0;                           // 0 or less means 60
  double HeightMM = 0;
  double OffsetX = 0;
  double OffsetY = 0;
  std::string SVGMarkup;  // trimmed SVG document of a vector object; empty for a bitmap
  std::string SourceType;  // "raster" or "svg-vector"
  std::string ProcessingModeOverride;
  IntSettingsMap ProcessingSettingsOverride;
  StringSettingsMap ProcessingStringSettingsOverride;
  std::string SourceImageID;
  std::string SourceImageName;
  std::string SourceChannel;
  std::string SourceNodeID;
  std::string SourceNodeSVGID;
  std::string SourceNodeLabel;
  std::string SourceNodeType;
  std::vector<std::string> SourceNodeAncestors;
};

inline constexpr std::string_view kSourceTypeRaster = "raster";
inline constexpr std::string_view kSourceTypeSVGVector = "svg-vector";

ImageInput NewImageInputWithModeOverride(int index, std::shared_ptr<const image::Bitmap> image,
                                         std::string_view modeOverride, double widthMM,
                                         double heightMM, double offsetX, double offsetY);
ImageInput NewSVGImageInputWithModeOverride(int index, std::string_view svgMarkup,
                                            std::string_view modeOverride, double widthMM,
                                            double heightMM, double offsetX, double offsetY);

// An object as planned: its input fields normalised, then the modes and resolved settings.
struct PlannedImage : ImageInput {
  ProcessingMode RequestedProcessingMode;
  ProcessingMode EffectiveProcessingMode;
  IntSettingsMap LaserSettings;
  StringSettingsMap LaserStringSettings;
};

// Why an object's requested mode was replaced.
struct ModeCompatibilityWarning {
  int ImageIndex = 0;
  ProcessingMode RequestedMode;
  ProcessingMode EffectiveMode;
  std::string Reason;
  std::string SourceImageID;
  std::string SourceImageName;
  std::string SourceChannel;
  std::string SourceNodeID;
  std::string SourceNodeSVGID;
  std::string SourceNodeLabel;
  std::string SourceNodeType;
  std::vector<std::string> SourceNodeAncestors;
};

struct Plan {
  std::vector<PlannedImage> Images;                // ascending by Index
  std::vector<ModeCompatibilityWarning> Warnings;  // by ImageIndex, then SourceChannel
  IntSettingsMap LaserSettings;
  StringSettingsMap StringSettings;
};

// Planning refused in strict vector mode; Violations sorted like Plan::Warnings.
struct StrictVectorModeError {
  std::vector<ModeCompatibilityWarning> Violations;

  std::string Error() const;
};

// The error text, also for an absent record.
std::string StrictVectorModeErrorText(const StrictVectorModeError* err);

// How messages name an object: by its name in the design when it has one ("object \"Logo\""),
// else by its place in the job ("image 2").
std::string objectLabel(int index, std::string_view name);

struct PreviewPoint {
  double X = 0;
  double Y = 0;
  bool operator==(const PreviewPoint&) const = default;
};

struct PreviewContour {
  std::vector<PreviewPoint> Points;  // a closed outline in millimetres
  bool operator==(const PreviewContour&) const = default;
};

// Fill preview of one SVG element of a true-vector fill.
struct PreviewFillGroup {
  std::vector<PreviewContour> Contours;
  double PowerS = 0;
  bool EdgePass = false;
  double EdgePowerS = 0;
  int EdgePassCount = 0;
  bool operator==(const PreviewFillGroup&) const = default;
};

// One object's built program.
struct ProgramImage {
  int SourceIndex = 0;
  ProcessingMode RequestedMode;
  ProcessingMode EffectiveMode;
  std::string RawGCode;  // bitmap-built objects only: trimmed, one final newline
  std::vector<Segment> Segments;
  // The object's list is the program's own list (the job has this object alone), kept there
  // only: Segments stays empty. ObjectSegments reads the right one.
  bool SegmentsInProgram = false;
  std::vector<PreviewFillGroup> FillPreviewGroups;  // vector-fill-true only
  std::string SourceImageID;
  std::string SourceImageName;
  std::string SourceChannel;
};

// A text handed out a part at a time, never held whole (the joined program of a one-object
// job). Every part but the last ends after a newline; the parts one after another are the text.
struct TextParts {
  std::size_t Count = 0;
  std::size_t Bytes = 0;  // about how long the whole text is
  // Appends part k to `out`. With a limit other than the largest it may append the part's
  // first lines only (about `limit` bytes) and return false; true when the whole part was
  // appended. Safe to call from several threads at once.
  std::function<bool(std::size_t k, std::string& out, std::size_t limit)> Append;
  // When set: part k as it already lies somewhere, when it does (then Append need not copy
  // it), else empty. Safe to call from several threads at once.
  std::function<std::optional<std::string_view>(std::size_t k)> View;
};

// What one object's program does not burn that the canvas shows, or why the object burns
// nothing; the job goes on without a word of it in the program.
struct ObjectNote {
  int SourceIndex = 0;
  std::string Text;
};

// The built job.
struct Program {
  std::vector<ProgramImage> Images;
  std::vector<ObjectNote> Notes;  // in object order
  std::string CombinedGCode;  // only when no object is true-vector
  // Empty when the job's list is left unmade and read from the text as it is emitted (TextList).
  std::vector<Segment> Segments;
  IntSettingsMap LaserSettings;
  StringSettingsMap StringSettings;
};

// The segments of one object of the program.
const std::vector<Segment>& ObjectSegments(const Program& program, const ProgramImage& image);

// One object's emitted program in the job's dialect.
struct EmittedImage {
  int SourceIndex = 0;
  std::string GCode;
  // The text is the whole job's (CombinedGCode), kept there only: GCode stays empty.
  bool IsCombined = false;
};

// The preview of a program.
struct VisualisationResult {
  std::string SVG;
  std::string ExactSVG;
  std::string PresentationSVG;
  std::string PNGBase64;  // a PNG as a data URL
  int PathCount = 0;
};

}  // namespace quorvel::gcode::v2
