// 2-D affine matrices in the SVG convention, shared by both SVG readers.
#pragma once

#include <cmath>

namespace quorvel::platform {

// (a, b, c, d, e, f) maps (x, y) to (a*x + c*y + e, b*x + d*y + f).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static constexpr Affine Identity() { return {}; }
  static constexpr Affine Translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  static constexpr Affine Scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

  // Rotation by an angle in radians (counter-clockwise in a Y-up frame).
  static Affine Rotate(double radians) {
    const double cs = std::cos(radians), sn = std::sin(radians);
    return {cs, sn, -sn, cs, 0, 0};
  }
  static Affine SkewX(double radians) { return {1, 0, std::tan(radians), 1, 0, 0}; }
  static Affine SkewY(double radians) { return {1, std::tan(radians), 0, 1, 0, 0}; }

  // m * t applies t to a point first, then m; a transform list "A B" is A * B.
  static constexpr Affine Multiply(const Affine& m, const Affine& t) {
    return {m.a * t.a + m.c * t.b,       m.b * t.a + m.d * t.b,
            m.a * t.c + m.c * t.d,       m.b * t.c + m.d * t.d,
            m.a * t.e + m.c * t.f + m.e, m.b * t.e + m.d * t.f + m.f};
  }

  friend constexpr Affine operator*(const Affine& m, const Affine& t) { return Multiply(m, t); }

  constexpr double MapX(double x, double y) const { return a * x + c * y + e; }
  constexpr double MapY(double x, double y) const { return b * x + d * y + f; }

  constexpr bool operator==(const Affine&) const = default;
};

}  // namespace quorvel::platform
