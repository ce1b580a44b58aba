#include "internal/platform/window_fit.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

TEST(FitWindow, ShrinksToTheWorkAreaAndCentres) {
  struct Case {
    const char* name;
    int width, height;
    WindowRect area, want;
  };
  const Case cases[] = {
      {"small screen", 1920, 1080, {0, 0, 1366, 768}, {0, 0, 1366, 768}},
      {"panel at the top", 1920, 1080, {0, 27, 1366, 741}, {0, 27, 1366, 741}},
      {"large screen", 1920, 1080, {0, 0, 2560, 1440}, {320, 180, 1920, 1080}},
      {"second monitor", 1920, 1080, {1920, 0, 1600, 900}, {1920, 0, 1600, 900}},
      {"nothing known", 1920, 1080, {0, 0, 0, 0}, {0, 0, 1920, 1080}},
  };
  for (const Case& c : cases) {
    const WindowRect r = FitWindow(c.width, c.height, c.area);
    EXPECT_EQ(r.x, c.want.x) << c.name;
    EXPECT_EQ(r.y, c.want.y) << c.name;
    EXPECT_EQ(r.width, c.want.width) << c.name;
    EXPECT_EQ(r.height, c.want.height) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::platform
