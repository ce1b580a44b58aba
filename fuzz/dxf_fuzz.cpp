// A DXF drawing converted to SVG.
#include <cstddef>
#include <cstdint>
#include <span>

#include "internal/dxf/dxf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)quorvel::dxf::ConvertToSVG(std::span<const uint8_t>(data, size));
  return 0;
}
