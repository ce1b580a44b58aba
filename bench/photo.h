// The photograph the job benchmarks engrave: soft shapes and shading with a fine grain of a
// grey level or two, as a photograph has.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "internal/image/bitmap.h"

namespace quorvel::bench {

inline image::Bitmap Photo(int side) {
  auto bmp = image::Bitmap::Create(side, side);
  std::uint32_t noise = 12345;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const double u = x / double(side), v = y / double(side);
      const double shade = 0.5 + 0.3 * std::sin(u * 9.0) * std::cos(v * 7.0) + 0.2 * (u - v);
      const int g = std::clamp(static_cast<int>(shade * 255) + static_cast<int>(noise >> 30) - 1, 0, 255);
      const auto c = static_cast<std::uint8_t>(g);
      bmp->Set(x, y, {c, c, c, 255});
    }
  }
  return std::move(bmp).value();
}

}  // namespace quorvel::bench
