// An SVG document through the engine's reader: the XML tree, use expansion and the viewport.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/gcode/v2/svg_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quorvel::gcode::v2::openSVGDocument(text);
  return 0;
}
