#include "internal/gcode/v2/hooks.h"

#include "internal/gcode/convert.h"
#include "internal/gcode/v2/arcfit.h"
#include "internal/gcode/v2/optimize.h"
#include "internal/gcode/v2/outline.h"
#include "internal/gcode/v2/svg_reader.h"

namespace quorvel::gcode::v2 {

namespace {

EngineHooks MakeDefaultHooks() {
  EngineHooks h;
  h.legacyConvertToGCode = [](const image::Bitmap& img, IntSettingsMap& ints,
                              const StringSettingsMap* strings, double w, double hgt, double x,
                              double y) {
    return gcode::ConvertToGCode(img, ints, strings, w, hgt, x, y);
  };
  h.legacyCombineGCode = [](const std::vector<std::string>& programs, const IntSettingsMap& ints) {
    return gcode::CombineGCode(programs, ints);
  };
  h.loadSVG = [](std::string_view) -> platform::Result<std::shared_ptr<const image::Bitmap>> {
    return platform::MakeError("svg rasterising is not available");
  };
  h.svgSupportsTrueVectorPathModes = [](std::string_view svg) {
    return svgSupportsTrueVectorPathModes(svg);
  };
  h.buildTrueVectorFillJobWithStringSettings = [](std::string_view, const IntSettingsMap&,
                                                  const StringSettingsMap&, double, double,
                                                  double, double) {
    TrueVectorFillResult r;
    r.Error = platform::MakeError("true-vector fill is not available");
    return r;
  };
  h.buildTrueVectorOutlineSegments = [](std::string_view svg, const IntSettingsMap* ints,
                                         double w, double hgt, double x, double y) {
    return buildTrueVectorOutlineSegments(svg, ints, w, hgt, x, y);
  };
  h.optimizeSegmentsByMode = [](const std::vector<Segment>& segs, std::string_view mode,
                                std::int64_t rapidFeed, bool arcFitting) {
    return optimizeSegmentsByMode(segs, mode, rapidFeed, arcFitting);
  };
  h.fitArcRuns = [](const std::vector<Segment>& segs) { return fitArcRuns(segs); };
  return h;
}

}  // namespace

const EngineHooks& DefaultEngineHooks() {
  static const EngineHooks hooks = MakeDefaultHooks();
  return hooks;
}

}  // namespace quorvel::gcode::v2
