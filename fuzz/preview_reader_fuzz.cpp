// G-code text read by the preview.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/gcode/v2/preview.h"

// The segments are not checked; a crash, hang or sanitizer report is the finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No NUL is promised after the bytes, so size alone bounds them.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quorvel::gcode::v2::parsePreviewSegments(text);
  return 0;
}
