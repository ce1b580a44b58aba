// The builders program assembly and planning call that live in other modules: the raster
// engine (bitmap programs, joining, SVG rasterising) and the true-vector builders (SVG path
// test, outlines, hatch fill, path optimisation, arc fitting). Bound once in
// DefaultEngineHooks(); tests pass their own set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gcode/v2/program.h"
#include "internal/platform/error.h"

namespace quorvel::gcode::v2 {

// What the true-vector hatch fill gives: segments and preview groups, or an error.
struct TrueVectorFillResult {
  std::vector<Segment> Segments;
  std::vector<PreviewFillGroup> PreviewGroups;
  // What the canvas draws that the fill does not burn, from the fill's own reading.
  std::vector<std::string> Notes;
  std::optional<platform::Error> Error;
  // The error only says the design has no closed shape to fill: assembly then cuts the
  // object's outline. Any other failure is the object's own and is reported as such.
  bool NothingToFill = false;
};

struct EngineHooks {
  // One bitmap object as raster-engine text (intSettings gains calculatedSpacing).
  std::function<platform::Result<std::string>(const image::Bitmap& image,
                                              IntSettingsMap& intSettings,
                                              const StringSettingsMap* stringSettings,
                                              double widthMM, double heightMM, double offsetX,
                                              double offsetY)>
      legacyConvertToGCode;
  // Per-object raster-engine texts joined into one program.
  std::function<std::string(const std::vector<std::string>& programs,
                            const IntSettingsMap& intSettings)>
      legacyCombineGCode;
  // The same join of a job's one text, made a part at a time from parts of about partBytes of
  // that text, never whole. The text must outlive the parts.
  std::function<TextParts(std::string_view program, const IntSettingsMap& intSettings,
                          std::size_t partBytes)>
      legacyCombineGCodeParts;
  // An SVG document rendered into a bitmap of the given pixels (0 x 0: its view-box size).
  std::function<platform::Result<std::shared_ptr<const image::Bitmap>>(
      std::string_view svg, int pixelWidth, int pixelHeight)>
      loadSVG;
  // The framing program of an object built by the engine itself, from its burns written as
  // raster-engine text (bitmap objects frame inside legacyConvertToGCode).
  std::function<std::string(std::string_view burns, const IntSettingsMap& intSettings)>
      legacyFramingProgram;
  // Whether the document holds visible, drawable path geometry; an error when the reader
  // refused the document, which then goes to no other reader either.
  std::function<platform::Result<bool>(std::string_view svg)> svgSupportsTrueVectorPathModes;
  std::function<TrueVectorFillResult(std::string_view svg, const IntSettingsMap& intSettings,
                                     const StringSettingsMap& stringSettings, double widthMM,
                                     double heightMM, double offsetX, double offsetY)>
      buildTrueVectorFillJobWithStringSettings;
  // `notes` (may be null) receives what the canvas draws that the outline does not burn.
  std::function<platform::Result<std::vector<Segment>>(std::string_view svg,
                                                       const IntSettingsMap* intSettings,
                                                       double widthMM, double heightMM,
                                                       double offsetX, double offsetY,
                                                       std::vector<std::string>* notes)>
      buildTrueVectorOutlineSegments;
  // Takes the list by value, so that assembly can hand its lists over.
  std::function<std::vector<Segment>(std::vector<Segment> segments, std::string_view mode,
                                     std::int64_t rapidFeed, bool arcFitting)>
      optimizeSegmentsByMode;
  // Runs of lines on one circle replaced by arcs.
  std::function<std::vector<Segment>(const std::vector<Segment>& segments)> fitArcRuns;
};

// The hooks bound to the real modules. Immutable after first use, so concurrent jobs share it.
const EngineHooks& DefaultEngineHooks();

}  // namespace quorvel::gcode::v2
