// From vector operations to the G-code engine: segments on the engine's power scale, a one-image
// program, and its emission in the controller's dialect.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/gcode/v2/emit.h"
#include "internal/gcode/v2/program.h"
#include "internal/platform/error.h"
#include "internal/vector/v2/requests.h"

namespace quorvel::vector::v2 {

// Most passes of one operation; more is refused rather than multiplying the program.
inline constexpr std::int64_t kMaxOperationPasses = 100;
// Most engine segments of one program (a generation or a whole batch, passes included): the
// fill's span bound times the passes would still make gigabytes.
inline constexpr std::size_t kMaxProgramSegments = 10'000'000;
platform::Error TooManySegmentsError();

// Engine segments of the operations, each operation's segments repeated for its passes. Where
// a segment does not start at the point the previous one ended, a laser-off travel to its start
// comes first, so no gap between elements, operations or passes is ever burned.
platform::Result<std::vector<gcode::v2::Segment>> FlattenOperationSegments(const std::vector<Operation>& operations,
                                                                           const GeneralLaserSettings& general);
platform::Result<gcode::v2::Program> BuildProgramFromSegments(std::vector<gcode::v2::Segment> segments,
                                                              std::string_view dialect,
                                                              const GeneralLaserSettings& general);
platform::Result<gcode::v2::Program> BuildProgramFromOperations(const std::vector<Operation>& operations,
                                                                std::string_view dialect,
                                                                const GeneralLaserSettings& general);
platform::Result<gcode::v2::EmitResult> EmitSegments(std::vector<gcode::v2::Segment> segments,
                                                     std::string_view dialect, const GeneralLaserSettings& general);
platform::Result<gcode::v2::EmitResult> EmitOperations(const std::vector<Operation>& operations,
                                                       std::string_view dialect, const GeneralLaserSettings& general);

// Joins flattened lists: a laser-off travel at `travelFeed` (that of the list it leads into)
// goes between them where the second does not start where the first ended.
void AppendJoined(std::vector<gcode::v2::Segment>& into, std::vector<gcode::v2::Segment> more,
                  std::int64_t travelFeed);

}  // namespace quorvel::vector::v2
