// Douglas-Peucker thinning shared by the bitmap tracer (pixel points) and framing (mm points).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorvel::gcode {

// Working buffers of a thinning, kept by callers that thin many short runs so that each one
// does not allocate them again.
struct DouglasPeuckerScratch {
  std::vector<std::uint8_t> keep;
  std::vector<std::pair<std::size_t, std::size_t>> stack;
};

// Keeps the first and last point and, recursively, the interior point farthest from the
// chord when it lies more than tolerance away (the first such point on ties). Runs with an
// explicit stack so that long chains cannot exhaust the call stack. The kept points replace
// the contents of out (not pts itself). chord(a, b) makes the distance from the chord a-b to a
// point, so that what depends on the chord alone is worked out once for all its points.
template <typename P, typename Chord>
void DouglasPeuckerChordsInto(const std::vector<P>& pts, double tolerance, const Chord& chord,
                              std::vector<P>& out, DouglasPeuckerScratch& scratch) {
  out.clear();
  if (pts.size() < 3) {
    out.assign(pts.begin(), pts.end());
    return;
  }
  std::vector<std::uint8_t>& keep = scratch.keep;
  keep.assign(pts.size(), 0);
  keep.front() = keep.back() = 1;
  auto& stack = scratch.stack;
  stack.clear();
  stack.push_back({0, pts.size() - 1});
  std::size_t kept = 2;
  while (!stack.empty()) {
    const auto [first, last] = stack.back();
    stack.pop_back();
    if (last <= first + 1) continue;
    double best = -1;
    std::size_t idx = first;
    const auto distance = chord(pts[first], pts[last]);
    for (std::size_t i = first + 1; i < last; ++i) {
      const double d = distance(pts[i]);
      if (d > best) {
        best = d;
        idx = i;
      }
    }
    if (best > tolerance) {
      keep[idx] = 1;
      ++kept;
      stack.push_back({idx, last});
      stack.push_back({first, idx});
    }
  }
  out.reserve(kept);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (keep[i]) out.push_back(pts[i]);
  }
}

// The same with distance(p, a, b) from point p to the chord a-b.
template <typename P, typename Distance>
std::vector<P> DouglasPeucker(const std::vector<P>& pts, double tolerance, Distance distance) {
  std::vector<P> out;
  DouglasPeuckerScratch scratch;
  scratch.stack.reserve(64);  // grown only by deep splits
  DouglasPeuckerChordsInto(
      pts, tolerance,
      [&distance](const P& a, const P& b) {
        return [&distance, &a, &b](const P& p) { return distance(p, a, b); };
      },
      out, scratch);
  return out;
}

}  // namespace quorvel::gcode
