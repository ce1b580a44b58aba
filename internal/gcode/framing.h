// Framing: a closed low-power tour around everything a job program would burn.
#pragma once

#include <string>

namespace quorvel::gcode {

// Framing program for the burn positions of jobText; margin pushes the outline outward (mm).
std::string GenerateFramingFromJobGCode(const std::string& jobText, int powerPercent, int feed,
                                        int travelFeed, double margin);

}  // namespace quorvel::gcode
