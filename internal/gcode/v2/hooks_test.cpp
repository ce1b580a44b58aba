// The default hooks reach the real builders: no object kind silently falls back to a stub.
#include "internal/gcode/v2/hooks.h"

#include <gtest/gtest.h>

#include "internal/image/bitmap.h"

namespace quorvel::gcode::v2 {
namespace {

constexpr const char* kSquare =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10' width='10' height='10'>"
    "<rect x='1' y='1' width='8' height='8' fill='black'/></svg>";

IntSettingsMap ints() { return {{"laserPower", 50}}; }

TEST(DefaultEngineHooks, RasteriseSvgFramingAndHatchFillAreBound) {
  const EngineHooks& hooks = DefaultEngineHooks();
  auto bitmap = hooks.loadSVG(kSquare, 40, 20);
  ASSERT_TRUE(bitmap.ok()) << bitmap.error().message();
  ASSERT_NE(*bitmap, nullptr);
  EXPECT_EQ((*bitmap)->width(), 40);
  EXPECT_EQ((*bitmap)->height(), 20);
  EXPECT_FALSE(hooks.legacyFramingProgram("M3 S10000\nG1 X5 Y0\nG1 X5 Y5\nM5\n", ints()).empty());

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
