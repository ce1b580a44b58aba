// The default hooks reach the real builders: no object kind silently falls back to a stub.
#include "internal/gcode/v2/hooks.h"

#include <gtest/gtest.h>

namespace quorvel::gcode::v2 {
namespace {

constexpr const char* kSquare =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10' width='10' height='10'>"
    "<rect x='1' y='1' width='8' height='8' fill='black'/></svg>";

TEST(DefaultEngineHooks, RasteriseSvgAndHatchFillAreBound) {
  const EngineHooks& hooks = DefaultEngineHooks();
  auto bitmap = hooks.loadSVG(kSquare);
  ASSERT_TRUE(bitmap.ok()) << bitmap.error().message();
  EXPECT_NE(*bitmap, nullptr);

  IntSettingsMap ints{{"laserPower", 50}};
  StringSettingsMap strings;
  TrueVectorFillResult fill =
      hooks.buildTrueVectorFillJobWithStringSettings(kSquare, ints, strings, 10, 10, 0, 0);
  ASSERT_FALSE(fill.Error.has_value()) << fill.Error->message();
  EXPECT_FALSE(fill.Segments.empty());
  EXPECT_FALSE(fill.PreviewGroups.empty());
}

}  // namespace
}  // namespace quorvel::gcode::v2
