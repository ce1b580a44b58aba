// The content-stream interpreter behind ConvertToSVG: graphics state, path building, painting
// into SVG elements, image placement, and the decision whether the page is usable.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "internal/pdf/pdf.h"

namespace quorvel::pdf {

// Points to millimetres.
inline constexpr double kPtToMm = 25.4 / 72;

// The PDF form [a b 0; c d 0; e f 1] acting on row vectors.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  void Transform(double x, double y, double& X, double& Y) const {
    X = a * x + c * y + e;
    Y = b * x + d * y + f;
  }
  // this × n
  Matrix Multiply(const Matrix& n) const {
    return {a * n.a + b * n.c, a * n.b + b * n.d, c * n.a + d * n.c,
            c * n.b + d * n.d, e * n.a + f * n.c + n.e, e * n.b + f * n.d + n.f};
  }
};

struct Color {
  int R = 0, G = 0, B = 0;
  std::string Hex() const;
};

// How a colour space turns sc/scn operands into a colour.
// kInk is a one-component spot colour (Separation, single DeviceN) whose operand is the ink's
// tint; kPattern paints with a pattern or gradient.
enum class SpaceKind { kGray, kRGB, kCMYK, kInk, kPattern, kOther };

struct BoundingBox {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool initialised = false;
  void Expand(double x, double y);
};

struct GraphicsState {
  Matrix CTM;
  Color StrokeColor, FillColor;
  double LineWidth = 1;
  int LineCap = 0, LineJoin = 0;
  double MiterLimit = 10;
  std::vector<double> DashArray;
  double DashPhase = 0;
  std::string StrokeSpace = "DeviceGray", FillSpace = "DeviceGray";
  SpaceKind StrokeKind = SpaceKind::kGray, FillKind = SpaceKind::kGray;
  // The pattern of a fill in a pattern space; empty when the fill is a plain colour.
  std::string FillPattern;
  // The clip in force, as far as the import follows it: a rectangle (page millimetres) when
  // every clip so far was an upright rectangle, and whether any other shape clips.
  bool ClipRect = false, ClipOther = false;
  double ClipMinX = 0, ClipMinY = 0, ClipMaxX = 0, ClipMaxY = 0;
  // Constant opacity of fills and strokes, and whether a soft mask is in force.
  double FillAlpha = 1, StrokeAlpha = 1;
  bool SoftMask = false;
};

struct PathSegment {
  char cmd;  // 'M', 'L', 'C' or 'Z'
  double coords[6];
};

class PathBuilder {
 public:
  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3);
  void CurveToV(double x2, double y2, double x3, double y3);
  void CurveToY(double x1, double y1, double x3, double y3);
  void Close();
  void Rectangle(double x, double y, double w, double h);
  void Reset();

  bool empty() const { return empty_; }
  const std::vector<PathSegment>& segments() const { return segments_; }

 private:
  std::vector<PathSegment> segments_;
  double currentX_ = 0, currentY_ = 0, startX_ = 0, startY_ = 0;
  bool empty_ = true;
};



struct ContentStats {
  int64_t vectorOps = 0, paintOps = 0, textOps = 0, imageOps = 0, imagePaintOps = 0,
          formOps = 0, shadingOps = 0;
};

class Converter {
 public:
  // Interprets a content stream (a form's) with this converter; false when it cannot be read.
  using ContentRunner = std::function<bool(QPDFObjectHandle stream)>;

  Converter(QPDFObjectHandle resources, double pageHeight);

  // Shifts page space so that it starts at the page box's lower-left corner.
  void Translate(double x, double y);
  // Turns the page clockwise by quarter turns (the page's /Rotate) on a page of the given
  // size in points, so that it is imported as it is shown.
  void Rotate(int quarterTurns, double width, double height);
  void SetContentRunner(ContentRunner runner) { runContent_ = std::move(runner); }
  // The content bound was passed while reading a stream.
  void MarkTooLarge() { tooLarge_ = true; }
  void AddWarning(std::string warning) { warnings_.push_back(std::move(warning)); }

  // One operator of the page content with the operands written before it.
  void HandleOperator(std::vector<QPDFObjectHandle>& stack, const std::string& op);

  // Refusal reasons (empty when the page is usable); appends the content warnings otherwise.
  std::vector<std::string> Validate();
  std::string AssembleSVG(double pageWidthMm, double pageHeightMm, double& viewWidth,
                          double& viewHeight) const;

  std::vector<std::string>& warnings() { return warnings_; }
  const ContentStats& stats() const { return stats_; }
  // Total bytes of SVG elements written so far (bounded by the caller).
  size_t outputBytes() const { return outputBytes_; }
  // A path grew past the bound on segments.
  bool tooLarge() const { return tooLarge_; }

 private:
  void TransformPt(double x, double y, double& X, double& Y) const;
  void FlushPath(bool stroke, bool fill, bool evenOdd);
  // Takes the path just ended as the new clip, when a W or W* asked for it.
  void TakePendingClip(const BoundingBox& box, bool rectangle);
  // Counts a shape painted over `box` (page millimetres) that the clip in force would cut, or
  // that is drawn partly transparent: the import applies neither.
  void NoteUnappliedDrawing(const BoundingBox& box, bool fill, bool stroke);
  void ApplyExtGState(const std::string& name);
  void HandleXObject(const std::string& name);
  bool DrawForm(QPDFObjectHandle form);
  void HandleImageXObject(QPDFObjectHandle image);
  void EmitImageElement(const std::string& bytes, const char* mime);
  // The image as the page draws it (a PNG), when its dictionary changes what its stored pixels
  // show: a decode array on a JPEG, a stencil image, a soft, stencil or colour-key mask.
  // Nothing when the stored pixels are the drawing, or when they cannot be changed (warned).
  // `bytes` is the JPEG, or the fax image already as a grey PNG (`decodeInverted`: turned
  // round by its decode array).
  // `samplesDone`: the picture was made from the stream's samples with its decode array and
  // colour-key mask already applied, so only the other masks remain.
  std::optional<std::string> ImageAsDrawn(QPDFObjectHandle dict, const std::string& bytes, bool jpeg,
                                          bool decodeInverted, bool samplesDone = false);
  SpaceKind ResolveSpace(const std::string& name) const;
  void SetColorInSpace(bool fill, std::vector<QPDFObjectHandle>& operands);
  void AppendElement(std::string element);

  double pageHeight_;
  GraphicsState state_;
  std::vector<GraphicsState> stateStack_;
  PathBuilder path_;
  std::vector<std::string> svgElements_;
  std::vector<std::string> warnings_;
  ContentStats stats_;
  BoundingBox bbox_;
  QPDFObjectHandle resources_;
  ContentRunner runContent_;
  int formDepth_ = 0;
  int64_t formsDrawn_ = 0, formRuns_ = 0;
  // Pattern-filled paths: their number among the painted paths and the pattern's name.
  std::vector<std::pair<int64_t, std::string>> patternFills_;
  size_t outputBytes_ = 0;
  int64_t skippedOutOfRange_ = 0;
  bool pendingClip_ = false;
  int64_t clippedShapes_ = 0, transparentShapes_ = 0, inlineImages_ = 0, picturesNotImported_ = 0;
  int64_t droppedSaves_ = 0;
  bool tooLarge_ = false;
};

// The name without its leading slash; empty when h is not a name.
std::string PlainName(QPDFObjectHandle h);
// The single filter of a stream: a name, or an array holding exactly one name; else empty.
std::string SingleFilter(QPDFObjectHandle filter);

// Image helpers (images.cpp).

// Decodes CCITT Group 3 (k >= 0) or Group 4 (k < 0) fax data into an 8-bit grey PNG.
platform::Result<std::string> DecodeCCITTToPNG(std::string_view data, int64_t width,
                                               int64_t height, int64_t k, bool blackIs1,
                                               bool byteAlign);

// A CCITT fax image stream (its DecodeParms and a [1 0] decode array honoured) as a grey PNG;
// `inverted` says whether the decode array turned it round.
platform::Result<std::string> DecodeCCITTImage(QPDFObjectHandle image, int64_t width, int64_t height,
                                               bool& inverted);

// Encodes 8-bit grey rows, produced one at a time by `row`, as a PNG.
platform::Result<std::string> EncodeGrayPNG(uint32_t width, uint32_t height,
                                            const std::function<bool(uint32_t y, uint8_t* out)>& row);

// A picture stored as samples (uncompressed, or Flate, LZW, run-length or ASCII coded) as an
// RGBA PNG: its colour space (grey, RGB, CMYK, ICC-based, indexed, one-ink), bits a sample,
// decode array and colour-key mask applied. The error says why it cannot be read.
platform::Result<std::string> DecodeSampledImage(QPDFObjectHandle image);

// Largest image the importer decodes, in pixels and per side.
inline constexpr int64_t kMaxImagePixels = 150'000'000;
inline constexpr int64_t kMaxImageSide = 65'535;

}  // namespace quorvel::pdf
