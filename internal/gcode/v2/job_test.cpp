#include "internal/gcode/v2/job.h"

#include <gtest/gtest.h>

#include "internal/gcode/v2/plan.h"
#include "internal/image/bitmap.h"

namespace quorvel::gcode::v2 {
namespace {

// Objects count as the plan builds them: a mode word is read as planning reads it, so an alias
// or the job's own mode never lets a rasterised drawing slip past the estimate.
TEST(EstimateObjectPeakBytes, CountsEachObjectInTheModeItIsBuiltIn) {
  const IntSettingsMap dpi254{{"dpi", 254}};
  const double cells = 100.0 * 100.0;  // 10 x 10 mm at 254 DPI
  struct Case {
    const char* name;
    bool drawing;
    std::string_view override_mode;
    StringSettingsMap strings;
    double bytes;
  };
  const Case cases[] = {
      {"a drawing as true vectors", true, "fill-true", {}, 0},
      {"a drawing in the job's true-vector mode", true, "", {{"imageProcessingType", " Vector-Outline-True "}}, 0},
      {"a drawing outlined from its raster", true, "outline", {}, cells * kBitmapBytesPerCell},
      {"a drawing with no mode is outlined from its raster", true, "", {}, cells * kBitmapBytesPerCell},
      {"a picture asked for true vectors still has its grid", false, "vector-fill-true", {}, cells * kBitmapBytesPerCell},
      {"grey levels by an alias", false, "RASTER-PHOTO", {}, cells * kGreyLevelBytesPerCell},
      {"the job's raster sub-mode dithers", false, "raster", {{"imageProcessingType", "raster"}, {"rasterMode", "bayer"}}, cells * kBitmapBytesPerCell},
      {"the job's raster sub-mode keeps grey", false, "raster", {{"imageProcessingType", "raster"}, {"rasterMode", "photo"}}, cells * kGreyLevelBytesPerCell},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ObjectShape shape{10, 10, c.drawing, c.override_mode, nullptr};
    const auto needs = EstimateObjectPeakBytes({&shape, 1}, dpi254, c.strings);
    ASSERT_EQ(needs.size(), 1u);
    EXPECT_DOUBLE_EQ(needs[0].Bytes, c.bytes);
  }
}

// The object's own resolution wins over the job's; one the raster engine refuses is engraved at
// 254 DPI; passes multiply the whole.
TEST(EstimateObjectPeakBytes, ResolutionAndPasses) {
  const IntSettingsMap own{{"dpi", 508}};
  const IntSettingsMap refused{{"dpi", 5000}};
  const ObjectShape shapes[] = {
      {10, 10, false, "raster-dither", &own},
      {10, 10, false, "raster-dither", &refused},
      {10, 10, false, "raster-dither", nullptr},
  };
  const auto needs = EstimateObjectPeakBytes(shapes, {{"dpi", 127}, {"passes", 3}}, {});
  ASSERT_EQ(needs.size(), 3u);
  EXPECT_EQ(needs[0].Dpi, 508);
  EXPECT_DOUBLE_EQ(needs[0].Bytes, 200.0 * 200.0 * kBitmapBytesPerCell * 3);
  EXPECT_EQ(needs[1].Dpi, 254);
  EXPECT_EQ(needs[2].Dpi, 127);
  EXPECT_DOUBLE_EQ(needs[2].Bytes, 50.0 * 50.0 * kBitmapBytesPerCell * 3);
}

Segment Arc(std::string_view motion, double sx, double sy, double ex, double ey, double i, double j) {
  Segment s = MakeEngrave(sx, sy, ex, ey, 500, 1000);
  s.Motion = SegmentMotion(motion);
  s.ArcI = i, s.ArcJ = j;
  return s;
}

// Arcs count by the circle's extremes they pass, not only their ends.
TEST(BurnBoxOf, ArcsByTheirTrueExtent) {
  struct Case {
    const char* name;
    Segment seg;
    double minX, minY, maxX, maxY;
  };
  const Case cases[] = {
      {"quarter, counter-clockwise", Arc(kMotionArcCcw, 1, 0, 0, 1, -1, 0), 0, 0, 1, 1},
      {"three quarters, clockwise", Arc(kMotionArcCw, 1, 0, 0, 1, -1, 0), -1, -1, 1, 1},
      {"half from the top, clockwise", Arc(kMotionArcCw, 10, 12, 10, 8, 0, -2), 10, 8, 12, 12},
      {"full circle", Arc(kMotionArcCcw, 3, 0, 3, 0, -1, 0), 1, -1, 3, 1},
      {"line", MakeEngrave(-2, 5, 4, -1, 300, 1000), -2, -1, 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BurnBox b = BurnBoxOf({c.seg});
    ASSERT_FALSE(b.empty);
    EXPECT_NEAR(b.minX, c.minX, 1e-9);
    EXPECT_NEAR(b.minY, c.minY, 1e-9);
    EXPECT_NEAR(b.maxX, c.maxX, 1e-9);
    EXPECT_NEAR(b.maxY, c.maxY, 1e-9);
  }
  // Travels and unpowered moves burn nothing.
  EXPECT_TRUE(BurnBoxOf({MakeTravel(0, 0, 500, 500, 6000), MakeEngrave(0, 0, -9, -9, 0, 1000)}).empty);
}

// The job's list is left unmade only when nothing but emission reads it: one pass and no object
// lists asked for. Either form writes the same text for one pass, the observer sees the list
// exactly when it is left unmade, and the object's list is there when asked for.
TEST(JobRunner, LeavesTheListUnmadeOnlyWhenEmissionAloneReadsIt) {
  auto bmp = *image::Bitmap::Create(12, 12);
  bmp.Fill({0, 0, 12, 12}, {255, 255, 255, 255});
  bmp.Fill({3, 3, 9, 9}, {0, 0, 0, 255});
  const std::vector<ImageInput> inputs{NewImageInputWithModeOverride(
      1, std::make_shared<const image::Bitmap>(std::move(bmp)), "", 12, 12, 4, 2)};
  const PlanOutcome plan = BuildPlanWithOptions(
      inputs, {{"rapidFeedRate", 9000}, {"cutFeedRate", 3000}, {"laserPower", 60}, {"dpi", 100}},
      {{"controllerDialect", "grbl"}, {"imageProcessingType", "raster-threshold"}}, false);
  ASSERT_TRUE(plan.ok());
  struct Case {
    const char* name;
    JobOptions options;
    bool unmade;
  };
  const Case cases[] = {
      {"one pass", {.Passes = 1}, true},
      {"object lists asked for", {.Passes = 1, .ObjectLists = true}, false},
      {"two passes", {.Passes = 2}, false},
  };
  std::string onePass;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = JobRunner::Build(plan.Plan, inputs, c.options);
    ASSERT_TRUE(job.ok()) << job.error().message();
    EXPECT_EQ(job->ListLeftUnmade(), c.unmade);
    std::vector<Segment> seen;
    auto emitted = job->Emit([&](std::span<const Segment> p) { seen.insert(seen.end(), p.begin(), p.end()); });
    ASSERT_TRUE(emitted.ok()) << emitted.error().message();
    EXPECT_EQ(seen.empty(), !c.unmade);
    const std::vector<Segment>& own = job->ObjectSegments(job->program().Images[0]);
    if (c.options.ObjectLists) {
      EXPECT_FALSE(own.empty());
    }
    if (c.options.Passes > 1) continue;
    if (onePass.empty()) onePass = emitted->CombinedGCode;
    EXPECT_EQ(emitted->CombinedGCode, onePass);
  }
  // Past the bed in either form: the job fails naming the object (when built, or as the list
  // left unmade is read).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobOptions small = c.options;
    small.WorkAreaWidthMM = 10;
    small.WorkAreaHeightMM = 10;
    auto job = JobRunner::Build(plan.Plan, inputs, small);
    EXPECT_EQ(job.ok(), c.unmade);
    std::string failed = job.ok() ? "" : job.error().message();
    if (job.ok()) {
      const auto emitted = job->Emit();
      ASSERT_FALSE(emitted.ok());
      failed = emitted.error().message();
    }
    EXPECT_NE(failed.find("image 1 burns outside the machine's work area of 10 x 10 mm"), std::string::npos)
        << failed;
  }
}

}  // namespace
}  // namespace quorvel::gcode::v2
