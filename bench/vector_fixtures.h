// The vector road's bench fixtures: drawings the speed goals are measured on, shared by the
// benchmarks and the output hashes that speed work compares before and after a change.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace quorvel::bench {

// A closed staircase ring around (cx, cy): radius wobbling with the angle, snapped to a
// 0.1 mm pixel grid, clockwise when `hole`.
inline void AppendBlob(std::string& d, double cx, double cy, double radius, int seed, bool hole) {
  const int n = 48;
  double px = 0, py = 0;
  bool first = true;
  for (int k = 0; k <= n; ++k) {
    const int i = hole ? n - k : k;
    const double a = 2 * std::numbers::pi * (i % n) / n;
    const double r = radius * (1 + 0.18 * std::sin(3 * a + seed) + 0.07 * std::cos(7 * a + 2 * seed));
    const double x = std::round((cx + r * std::cos(a)) * 10) / 10;
    const double y = std::round((cy + r * std::sin(a)) * 10) / 10;
    if (first) {
      d += fmt::format("M{:.1f} {:.1f}", x, y);
      first = false;
    } else {
      // Pixel edges: across, then up or down.
      if (x != px) d += fmt::format(" H{:.1f}", x);
      if (y != py) d += fmt::format(" V{:.1f}", y);
    }
    px = x;
    py = y;
  }
  d += " Z";
}

inline std::string TracedPhotoSvg() {
  std::string d;
  int seed = 0;
  for (int row = 0; row < 50; ++row) {
    for (int col = 0; col < 50; ++col, ++seed) {
      const double cx = 3 + col * 6, cy = 3 + row * 6;
      AppendBlob(d, cx, cy, 2.4, seed, false);
      AppendBlob(d, cx, cy, 1.0, seed + 1, true);
    }
  }
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"300\" viewBox=\"0 0 300 300\"><path d=\"" +
         d + "\"/></svg>";
}

// 10 000 closed paths (squares and circles alternating, 2 mm across) over 300 x 300 mm.
inline std::string FillSvg() {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"300\" viewBox=\"0 0 300 300\">";
  for (int row = 0; row < 100; ++row) {
    for (int col = 0; col < 100; ++col) {
      const double x = col * 3.0 + 0.5, y = row * 3.0 + 0.5;
      if ((row + col) % 2 == 0) {
        svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"2\" height=\"2\"/>", x, y);
      } else {
        svg += fmt::format("<circle cx=\"{}\" cy=\"{}\" r=\"1\"/>", x + 1, y + 1);
      }
    }
  }
  return svg + "</svg>";
}

// 50 000 small closed paths with lines and curves, grouped in rows with their own transforms,
// padded with attributes to about 10 MB as drawing programs write them.
inline std::string LargeSvg() {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\" width=\"400\" height=\"400\" viewBox=\"0 0 400 400\">\n";
  for (int row = 0; row < 250; ++row) {
    svg += fmt::format("<g id=\"row{}\" transform=\"translate(0 {:.3f})\">\n", row, row * 1.6);
    for (int col = 0; col < 200; ++col) {
      const double x = col * 2.0 + 0.137, y = 0.25;
      svg += fmt::format(
          "<path id=\"p{}-{}\" style=\"fill:#1a2b3c;fill-opacity:0.85;stroke:none\" inkscape:label=\"shape {} {}\" "
          "d=\"M{:.4f} {:.4f} L{:.4f} {:.4f} C{:.4f} {:.4f} {:.4f} {:.4f} {:.4f} {:.4f} Q{:.4f} {:.4f} {:.4f} {:.4f} "
          "L{:.4f} {:.4f} Z\"/>\n",
          row, col, row, col, x, y, x + 1.2, y, x + 1.5, y + 0.3, x + 1.5, y + 0.9, x + 1.2, y + 1.2, x + 0.6,
          y + 1.5, x, y + 1.2, x - 0.1, y + 0.6);
    }
    svg += "</g>\n";
  }
  svg += "</svg>\n";
  return svg;
}

// 12 600 closed shapes (every third with a hole) in 105 rows of 120 over 360 x 315 mm, one path
// each: in rows, or shuffled as a drawing exported by layer or by creation lists them.
inline std::string ShapesSvg(bool shuffled) {
  std::vector<std::string> paths;
  int seed = 0;
  for (int row = 0; row < 105; ++row) {
    for (int col = 0; col < 120; ++col, ++seed) {
      std::string d;
      const double cx = 1.5 + col * 3, cy = 1.5 + row * 3;
      AppendBlob(d, cx, cy, 1.1, seed, false);
      if (seed % 3 == 0) AppendBlob(d, cx, cy, 0.45, seed + 1, true);
      paths.push_back("<path d=\"" + d + "\"/>");
    }
  }
  if (shuffled) std::shuffle(paths.begin(), paths.end(), std::mt19937(12600));
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"360\" height=\"315\" viewBox=\"0 0 360 315\">";
  for (const std::string& p : paths) svg += p;
  return svg + "</svg>";
}

}  // namespace quorvel::bench
