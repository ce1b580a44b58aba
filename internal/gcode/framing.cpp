#include "internal/gcode/framing.h"

namespace quorvel::gcode {

std::string GenerateFramingFromJobGCode(const std::string&, int, int, int, double) {
  return "; No engraveable content found\nM5\n";
}

}  // namespace quorvel::gcode
