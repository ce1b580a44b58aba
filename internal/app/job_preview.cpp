// The job road's two uses of the G-code engine's preview renderer.
#include "internal/app/job_ops.h"
#include "internal/gcode/v2/preview.h"

namespace quorvel::app {

Result<gcode::v2::VisualisationResult> RenderJobPreview(const platform::KeptText& gcode,
                                                        const std::string& quality,
                                                        const std::string& dialect,
                                                        std::int64_t controller_max_s) {
  return gcode::v2::GenerateGCodeVisualisationWithPNGForDialect(
      gcode.view(), quality, dialect, controller_max_s,
      [&](std::string_view read) { gcode.DropPages(read); });
}

Status WriteObjectPreview(const std::vector<gcode::v2::Segment>& segments,
                          const std::string& path) {
  return gcode::v2::GenerateSegmentsVisualisation(segments, path);
}

}  // namespace quorvel::app
