// Douglas-Peucker thinning shared by the bitmap tracer (pixel points) and framing (mm points).
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorvel::gcode {

// Keeps the first and last point and, recursively, the interior point farthest from the
// chord when it lies more than tolerance away (the first such point on ties). Runs with an
// explicit stack so that long chains cannot exhaust the call stack.
template <typename P, typename Distance>
std::vector<P> DouglasPeucker(const std::vector<P>& pts, double tolerance, Distance distance) {
  if (pts.size() < 3) return pts;
  std::vector<std::uint8_t> keep(pts.size(), 0);
  keep.front() = keep.back() = 1;
  std::vector<std::pair<std::size_t, std::size_t>> stack;
  stack.reserve(64);  // grown only by deep splits
  stack.push_back({0, pts.size() - 1});
  while (!stack.empty()) {
    const auto [first, last] = stack.back();
    stack.pop_back();
    if (last <= first + 1) continue;
    double best = -1;
    std::size_t idx = first;
    for (std::size_t i = first + 1; i < last; ++i) {
      const double d = distance(pts[i], pts[first], pts[last]);
      if (d > best) {
        best = d;
        idx = i;
      }
    }
    if (best > tolerance) {
      keep[idx] = 1;
      stack.push_back({idx, last});
      stack.push_back({first, idx});
    }
  }
  std::vector<P> out;
  out.reserve(static_cast<std::size_t>(std::count(keep.begin(), keep.end(), std::uint8_t{1})));
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (keep[i]) out.push_back(pts[i]);
  }
  return out;
}

}  // namespace quorvel::gcode
