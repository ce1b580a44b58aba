// Test helpers: short constructors for segments and expected program text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "internal/gcode/v2/program.h"

namespace quorvel::gcode::v2::testutil {

// Lines joined with a newline after each, as emitted programs end.
inline std::string Lines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

inline Segment Burn(double x0, double y0, double x1, double y1, double power,
                    std::int64_t feed = 0) {
  return MakeEngrave(x0, y0, x1, y1, power, feed);
}

inline Segment Move(double x0, double y0, double x1, double y1, std::int64_t feed = 0) {
  return MakeTravel(x0, y0, x1, y1, feed);
}

inline Segment Arc(double x0, double y0, double x1, double y1, double i, double j, bool cw,
                   double power, std::int64_t feed = 0) {
  Segment s = Burn(x0, y0, x1, y1, power, feed);
  s.Motion = cw ? "arc-cw" : "arc-ccw";
  s.ArcI = i;
  s.ArcJ = j;
  return s;
}

}  // namespace quorvel::gcode::v2::testutil
