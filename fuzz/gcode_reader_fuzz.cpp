// G-code text read back into segments, whole and in parts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/gcode/v2/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quorvel::gcode::v2::parseProgramSegments(text);
  (void)quorvel::gcode::v2::parse_detail::parseProgramSegmentsInParts(text, 64);
  return 0;
}
