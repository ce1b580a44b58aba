// The whole engine road with the real builders: plan, build, emit in every dialect, then the
// laser-state replay and (when installed) rs274 on the combined program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "internal/gcode/v2/assemble.h"
#include "internal/gcode/v2/emit.h"
#include "internal/gcode/v2/modal.h"
#include "internal/gcode/v2/parse.h"
#include "internal/gcode/v2/plan.h"
#include "internal/gcode/v2/testing/replay.h"
#include "internal/image/bitmap.h"

namespace quorvel::gcode::v2 {
namespace {

// White with a black square in the middle.
std::shared_ptr<const image::Bitmap> SquareBitmap() {
  auto bmp = *image::Bitmap::Create(12, 12);
  bmp.Fill({0, 0, 12, 12}, {255, 255, 255, 255});
  bmp.Fill({3, 3, 9, 9}, {0, 0, 0, 255});
  return std::make_shared<const image::Bitmap>(std::move(bmp));
}

constexpr const char* kTriangle =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10' width='10' height='10'>"
    "<path d='M1 1 L9 1 L5 8 Z' fill='none' stroke='black'/></svg>";

const IntSettingsMap kJobInts{{"rapidFeedRate", 9000}, {"cutFeedRate", 3000}, {"laserPower", 60},
                              {"dpi", 100}};

TEST(EnginePipeline, MixedJobBurnsOnlyItsSegments) {
  std::vector<ImageInput> inputs{
      NewImageInputWithModeOverride(1, SquareBitmap(), "raster-threshold", 12, 12, 5, 5),
      NewSVGImageInputWithModeOverride(2, kTriangle, "outline-true", 20, 20, 30, 10),
  };
  for (const char* dialect : {"grbl", "smoothie", "marlin", "generic"}) {
    SCOPED_TRACE(dialect);
    const PlanOutcome plan =
        BuildPlanWithOptions(inputs, kJobInts, {{"controllerDialect", dialect}}, false);
    ASSERT_TRUE(plan.ok()) << plan.Error->message();
    EXPECT_TRUE(plan.Plan.Warnings.empty());
    auto program = BuildProgram(plan.Plan);
    ASSERT_TRUE(program.ok()) << program.error().message();
    ASSERT_EQ(program->Images.size(), 2u);
    EXPECT_FALSE(program->Images[0].RawGCode.empty());
    EXPECT_TRUE(program->Images[1].RawGCode.empty());
    EXPECT_TRUE(program->CombinedGCode.empty());
    const auto emitted = EmitProgram(*program);
    ASSERT_TRUE(emitted.ok()) << emitted.error().message();
    const DialectPolicy policy = policyForProgram(program->StringSettings, program->LaserSettings);
    const auto faults =
        testutil::CheckBurnsMatchSegments(emitted->CombinedGCode, program->Segments, policy);
    for (const std::string& f : faults) ADD_FAILURE() << f;
    // Something burned in each object's box.
    int inBitmap = 0, inTriangle = 0;
    for (const auto& m : testutil::ReplayLaser(emitted->CombinedGCode).Moves) {
      if (!m.Burn) continue;
      if (m.EndX >= 5 - 1e-6 && m.EndX <= 17 + 1e-6 && m.EndY >= 5 - 1e-6 && m.EndY <= 17 + 1e-6) {
        ++inBitmap;
      } else if (m.EndX >= 30 - 1e-6 && m.EndX <= 50 + 1e-6 && m.EndY >= 10 - 1e-6 &&
                 m.EndY <= 30 + 1e-6) {
        ++inTriangle;
      } else {
        ADD_FAILURE() << "burn outside both objects at " << m.EndX << "," << m.EndY;
      }
    }
    EXPECT_GT(inBitmap, 0);
    EXPECT_GT(inTriangle, 0);
  }
}

TEST(EnginePipeline, BitmapJobGoesThroughModalRewrite) {
  std::vector<ImageInput> inputs{
      NewImageInputWithModeOverride(1, SquareBitmap(), "", 12, 12, 0, 0),
      NewImageInputWithModeOverride(2, SquareBitmap(), "", 12, 12, 20, 0),
  };
  for (const char* dialect : {"grbl", "smoothie", "marlin", "generic"}) {
    SCOPED_TRACE(dialect);
    const PlanOutcome plan = BuildPlanWithOptions(
        inputs, kJobInts, {{"controllerDialect", dialect}, {"imageProcessingType", "raster-dither"}},
        false);
    ASSERT_TRUE(plan.ok());
    auto program = BuildProgram(plan.Plan);
    ASSERT_TRUE(program.ok()) << program.error().message();
    ASSERT_FALSE(program->CombinedGCode.empty());
    const auto emitted = EmitProgram(*program);
    ASSERT_TRUE(emitted.ok());
    // Emission took the segment road (the combined segments exist); the per-object raw text
    // rewritten for the dialect must burn what the raw text burns.
    const DialectPolicy policy = policyForProgram(program->StringSettings, program->LaserSettings);
    for (const ProgramImage& img : program->Images) {
      const std::string modal = modalizeProgram(img.RawGCode, policy);
      for (const std::string& f :
           testutil::CheckBurnsMatchSegments(modal, parseProgramSegments(img.RawGCode), policy)) {
        ADD_FAILURE() << f;
      }
    }
    for (const std::string& f :
         testutil::CheckBurnsMatchSegments(emitted->CombinedGCode, program->Segments, policy)) {
      ADD_FAILURE() << f;
    }
  }
}

}  // namespace
}  // namespace quorvel::gcode::v2
