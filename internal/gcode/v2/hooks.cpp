/*
 * Binds the engine's replaceable operations to their real implementations. MakeDefaultHooks fills
 * an EngineHooks object with small lambdas that pass their arguments on to the converter, image
 * loader, hatch, outline, optimizer and arc fitting code; a few also reshape the result into the
 * type the hook promises. DefaultEngineHooks hands out one shared constant instance, so callers
 * can reach these operations through the table without naming the functions behind it.
 */
#include "internal/gcode/v2/hooks.h"

#include <utility>

#include "internal/gcode/convert.h"
#include "internal/gcode/v2/arcfit.h"
#include "internal/gcode/v2/hatch.h"
#include "internal/gcode/v2/optimize.h"
#include "internal/gcode/v2/outline.h"
#include "internal/gcode/v2/svg_reader.h"
#include "internal/image/load.h"

namespace quorvel::gcode::v2 {

namespace {

EngineHooks MakeDefaultHooks() {
  EngineHooks h;
  // The integer settings come as a mutable reference, so changes the converter makes reach the
  // caller's map.
  h.legacyConvertToGCode = [](const image::Bitmap& img, IntSettingsMap& ints,
                              const StringSettingsMap* strings, double w, double hgt, double x,
                              double y) {
    return gcode::ConvertToGCode(img, ints, strings, w, hgt, x, y);
  };
  h.legacyCombineGCode = [](const std::vector<std::string>& programs, const IntSettingsMap& ints) {
    return gcode::CombineGCode(programs, ints);
  };
  h.legacyCombineGCodeParts = [](std::string_view program, const IntSettingsMap& ints,
                                 std::size_t partBytes) {
    // Both closures below hold this shared pointer, so the part table lives as long as any copy of
    // either one does.
    auto parts = std::make_shared<const gcode::CombinedProgramParts>(program, ints, partBytes);
    TextParts out;
    out.Count = parts->PartCount();
    out.Bytes = program.size() + 256;
    out.Append = [parts](std::size_t k, std::string& text, std::size_t limit) {
      return parts->AppendPart(k, text, limit);
    };
    out.View = [parts](std::size_t k) { return parts->VerbatimPart(k); };
    return out;
  };
  // The return type is spelled out because the two returns have different types, an error and a
  // shared pointer, and a lambda cannot deduce one from both.
  h.loadSVG = [](std::string_view svg, int w,
                 int hgt) -> platform::Result<std::shared_ptr<const image::Bitmap>> {
    auto bitmap = image::LoadSVGAtSize(svg, w, hgt);
    if (!bitmap.ok()) return bitmap.error();
    return std::make_shared<const image::Bitmap>(std::move(bitmap).value());
  };
  h.legacyFramingProgram = [](std::string_view burns, const IntSettingsMap& ints) {
    return gcode::FramingProgram(burns, ints);
  };
  h.svgSupportsTrueVectorPathModes = [](std::string_view svg) {
    return svgTrueVectorPathSupport(svg);
  };
  h.buildTrueVectorFillJobWithStringSettings =
      [](std::string_view svg, const IntSettingsMap& ints, const StringSettingsMap& strings,
         double w, double hgt, double x, double y) {
        TrueVectorFillResult r;
        auto job = buildTrueVectorFillJobWithStringSettings(svg, ints, strings, w, hgt, x, y);
        if (!job.ok()) {
          r.Error = job.error();
          // An empty drawing is told apart from a real failure by its message text alone, so the
          // constant and the error raised by the hatch code must stay identical.
          r.NothingToFill = job.error().message() == kNoFillableContours;
          return r;
        }
        r.Segments = std::move(job->Segments);
        r.PreviewGroups = std::move(job->PreviewGroups);
        r.Notes = std::move(job->Notes);
        return r;
      };
  h.buildTrueVectorOutlineSegments = [](std::string_view svg, const IntSettingsMap* ints,
                                         double w, double hgt, double x, double y,
                                         std::vector<std::string>* notes) {
    return buildTrueVectorOutlineSegments(svg, ints, w, hgt, x, y, notes);
  };
  h.optimizeSegmentsByMode = [](std::vector<Segment> segs, std::string_view mode,
                                std::int64_t rapidFeed, bool arcFitting) {
    return optimizeSegmentsByMode(std::move(segs), mode, rapidFeed, arcFitting);
  };
  h.fitArcRuns = [](const std::vector<Segment>& segs) { return fitArcRuns(segs); };
  return h;
}

}  // namespace

const EngineHooks& DefaultEngineHooks() {
  // A function-local static is built on first use, once even with several threads, and the
  // returned reference stays valid until the program ends.
  static const EngineHooks hooks = MakeDefaultHooks();
  return hooks;
}

}  // namespace quorvel::gcode::v2
