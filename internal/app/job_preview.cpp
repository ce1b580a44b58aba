// The job road's two uses of the G-code engine's preview renderer.
#include "internal/app/job_ops.h"
#include "internal/gcode/v2/preview.h"
#include "internal/platform/files.h"

namespace quorvel::app {

// The renderer reads through a view of the kept text and hands each stretch it has read to
// DropPages through the callback, so `gcode` must stay alive and unchanged for the whole call.
Result<gcode::v2::VisualisationResult> RenderJobPreview(const platform::KeptText& gcode,
                                                        const std::string& quality,
                                                        const std::string& dialect,
                                                        std::int64_t controller_max_s) {
  return gcode::v2::GenerateGCodeVisualisationWithPNGForDialect(
      gcode.view(), quality, dialect, controller_max_s,
      [&](std::string_view read) { gcode.DropPages(read); });
}

Result<std::string> WriteObjectPreview(const std::vector<gcode::v2::Segment>& segments,
                                       const std::string& path) {
  auto preview = gcode::v2::GenerateSegmentsVisualisationWithPNG(segments, std::string(gcode::v2::kQualityFileOnly));
  if (!preview) return preview.error();
  // The write comes before the SVG is moved into the result; moved first, there would be nothing
  // left to write. When the write fails the caller gets its error and no SVG.
  if (Status s = platform::WriteFileUnsynced(path, preview->SVG); !s) return s.error();
  return std::move(preview->SVG);
}

}  // namespace quorvel::app
