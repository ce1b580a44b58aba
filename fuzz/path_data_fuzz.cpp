// SVG path data, compiled into verbs and points.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/platform/svgpath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto path = quorvel::platform::CompilePathData(text);
  if (!path.ok()) return 0;
  // A compiled path holds only finite points.
  for (const auto& p : path->points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) std::abort();
  }
  return 0;
}
