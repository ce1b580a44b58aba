// Reading the page's job request: a loosely typed object whose numbers arrive as doubles and
// whose members may hold any JSON type. A member of another type than expected counts as
// absent; whole-number settings are truncated toward zero.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/gcode/v2/program.h"
#include "internal/platform/error.h"
#include "internal/platform/json.h"

namespace quorvel::app {

// One placed object of the design.
struct JobObject {
  int index = 0;  // position in the request's list, counting entries that are not objects
  double width_mm = 60, height_mm = 60;  // 0 or less in the request means 60
  double offset_x_mm = 0, offset_y_mm = 0;
  std::string svg;                          // trimmed markup; not empty: an SVG object
  std::optional<std::string> image_base64;  // as received, for a bitmap object
  std::string mode_override;                // trimmed
  gcode::v2::IntSettingsMap int_overrides;
  gcode::v2::StringSettingsMap string_overrides;
  // Identity in the design, trimmed; echoed in compatibility reports.
  std::string source_image_id, source_image_name, source_channel, source_node_id,
      source_node_svg_id, source_node_label, source_node_type;
  std::vector<std::string> source_node_ancestors;
};

struct JobRequest {
  gcode::v2::IntSettingsMap ints;
  gcode::v2::StringSettingsMap strings;  // texts exactly as received
  bool strict = false;                   // strict vector mode
  std::vector<JobObject> objects;        // the entries that are objects, in order
};

// Fails with "invalid image data format" when `images` is not a list. The job-wide power and
// cut feed also become the framing power and feed, so that per-object overrides of power and
// feed never change the frame drawn around the job.
platform::Result<JobRequest> ReadJobRequest(const platform::Json& request);

// The engine input of an object: the SVG or bitmap constructor's result completed with the
// object's overrides and identity.
gcode::v2::ImageInput MakeEngineInput(const JobObject& object,
                                      std::shared_ptr<const image::Bitmap> bitmap);

}  // namespace quorvel::app
