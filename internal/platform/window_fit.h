// Where the first window goes: its asked-for size, shrunk to the monitor's work area (the
// screen less panels and docks) and centred in it, so that no part of it starts off-screen.
#pragma once

#include <algorithm>

namespace quorvel::platform {

struct WindowRect {
  int x = 0, y = 0, width = 0, height = 0;
};

inline WindowRect FitWindow(int width, int height, const WindowRect& area) {
  if (area.width <= 0 || area.height <= 0) return {0, 0, width, height};
  WindowRect r;
  r.width = std::clamp(width, 1, area.width);
  r.height = std::clamp(height, 1, area.height);
  r.x = area.x + (area.width - r.width) / 2;
  r.y = area.y + (area.height - r.height) / 2;
  return r;
}

}  // namespace quorvel::platform
