/*
 * Tests job planning through BuildPlanWithOptions, with a hook that replaces the real SVG reader.
 * A table checks the fallback of one object at a time. The other tests plan several objects
 * together to check strict refusal, sorting, size defaults and per-object overrides, and finally
 * the errors that end planning early. Results are guarded with ASSERT where later lines would
 * otherwise index into a missing entry.
 */
#include "internal/gcode/v2/plan.h"

#include <gtest/gtest.h>

#include <memory>

#include "internal/image/bitmap.h"

namespace quorvel::gcode::v2 {
namespace {

// Planning only asks whether a document has drawable paths; this stand-in says yes for any
// markup holding a path element.
EngineHooks PathTestHooks() {
  EngineHooks h;
  h.svgSupportsTrueVectorPathModes = [](std::string_view svg) {
    return svg.find("<path") != std::string_view::npos;
  };
  return h;
}

std::shared_ptr<const image::Bitmap> SmallBitmap() {
  // The 2 x 2 size is arbitrary, as planning only tests whether the pointer is set.
  return std::make_shared<const image::Bitmap>(*image::Bitmap::Create(2, 2));
}

// The two drawings differ in what the test hook looks for: this one has a path element, the next
// has only text and so cannot keep a true-vector mode.
constexpr const char* kPathSVG = "<svg><path d='M0 0L1 1'/></svg>";
constexpr const char* kTextSVG = "<svg><text>hi</text></svg>";

// Some rows ask with short words, so the table also covers normalisation: "fill-true" must be read
// as vector-fill-true before it can fall back to vector-fill-legacy. The last two rows ask for
// modes that need no paths and expect no warning.
TEST(BuildPlan, ModeCompatibilityTable) {
  const struct {
    const char* name;
    bool bitmap;
    const char* svg;
    const char* requested;
    const char* wantEffective;
    std::string_view wantReason;  // empty: no warning
  } cases[] = {
      {"bitmap asks outline-true", true, "", "vector-outline-true", "vector-outline-legacy",
       kReasonBitmapSource},
      {"bitmap asks fill-true", true, "", "fill-true", "vector-fill-legacy", kReasonBitmapSource},
      {"text-only svg asks fill-true", false, kTextSVG, "vector-fill-true", "vector-fill-legacy",
       kReasonNoPathGeometry},
      {"path svg asks outline-true", false, kPathSVG, "outline-true", "vector-outline-true", ""},
      {"svg asks grayscale", false, kTextSVG, "raster-grayscale", "raster-grayscale", ""},
      {"bitmap asks fill-legacy", true, "", "vector-fill-legacy", "vector-fill-legacy", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bitmap flag picks the constructor, so the svg column is not used in bitmap rows.
    ImageInput in = c.bitmap ? NewImageInputWithModeOverride(1, SmallBitmap(), c.requested, 10, 10, 0, 0)
                             : NewSVGImageInputWithModeOverride(1, c.svg, c.requested, 10, 10, 0, 0);
    // Padded on purpose: the warning must carry the trimmed "red".
    in.SourceChannel = " red ";
    const PlanOutcome out = BuildPlanWithOptions({in}, {}, {}, false, PathTestHooks());
    ASSERT_TRUE(out.ok()) << out.Error->message();
    ASSERT_EQ(out.Plan.Images.size(), 1u);
    EXPECT_EQ(out.Plan.Images[0].EffectiveProcessingMode, c.wantEffective);
    // The resolved settings must name the effective mode too, not the one requested.
    EXPECT_EQ(out.Plan.Images[0].LaserStringSettings.at("imageProcessingType"), c.wantEffective);
    if (c.wantReason.empty()) {
      EXPECT_TRUE(out.Plan.Warnings.empty());
    } else {
      ASSERT_EQ(out.Plan.Warnings.size(), 1u);
      EXPECT_EQ(out.Plan.Warnings[0].Reason, c.wantReason);
      EXPECT_EQ(out.Plan.Warnings[0].EffectiveMode, c.wantEffective);
      EXPECT_EQ(out.Plan.Warnings[0].SourceChannel, "red");
    }
  }
}

TEST(BuildPlan, StrictVectorMode) {
  // Given in the order 2, 1, 3. The bitmap and the text-only drawing cannot keep their modes,
  // while the path drawing can, so two violations are expected, sorted to 1, 2.
  std::vector<ImageInput> inputs{
      NewImageInputWithModeOverride(2, SmallBitmap(), "outline-true", 10, 10, 0, 0),
      NewSVGImageInputWithModeOverride(1, kTextSVG, "fill-true", 10, 10, 0, 0),
      NewSVGImageInputWithModeOverride(3, kPathSVG, "fill-true", 10, 10, 0, 0),
  };
  const PlanOutcome out = BuildPlanWithOptions(inputs, {}, {}, true, PathTestHooks());
  ASSERT_FALSE(out.ok());
  ASSERT_TRUE(out.StrictError.has_value());
  EXPECT_EQ(out.Error->message(),
            "strict vector mode blocked generation for 2 image compatibility issue(s)");
  ASSERT_EQ(out.StrictError->Violations.size(), 2u);
  EXPECT_EQ(out.StrictError->Violations[0].ImageIndex, 1);
  EXPECT_EQ(out.StrictError->Violations[1].ImageIndex, 2);
  // A strict refusal returns before the plan is filled, so not even the object that was fine
  // appears.
  EXPECT_TRUE(out.Plan.Images.empty());

  // The same job without strict mode plans, with the two warnings.
  const PlanOutcome lax = BuildPlanWithOptions(inputs, {}, {}, false, PathTestHooks());
  ASSERT_TRUE(lax.ok());
  EXPECT_EQ(lax.Plan.Warnings.size(), 2u);
}

TEST(BuildPlan, OrderDefaultsAndOverrides) {
  // After sorting by index, inputs[1] and inputs[2] come first, then inputs[3], then inputs[0].
  // The checks below use these new positions.
  std::vector<ImageInput> inputs{
      NewSVGImageInputWithModeOverride(3, kTextSVG, "fill-true", 0, -5, 1, 2),
      NewSVGImageInputWithModeOverride(1, kTextSVG, "outline-true", 10, 10, 0, 0),
      NewSVGImageInputWithModeOverride(1, kTextSVG, "outline-true", 10, 10, 0, 0),
      NewImageInputWithModeOverride(2, SmallBitmap(), "   ", 10, 10, 0, 0),
  };
  // Both objects have index 1 and arrive as "b", "a", so their warnings must swap places to come
  // out by channel.
  inputs[1].SourceChannel = "b";
  inputs[2].SourceChannel = "a";
  // Only dpi may be overridden per object here: the plan is expected to hold 600 for dpi but the
  // job's 12000 for rapidFeedRate.
  inputs[3].ProcessingSettingsOverride = {{"dpi", 600}, {"rapidFeedRate", 1}};
  // Ancestors are not trimmed, unlike the other source texts, so the padding must reach the
  // warning intact.
  inputs[0].SourceNodeAncestors = {" g1 ", "svg"};
  const IntSettingsMap ints{{"dpi", 254}, {"rapidFeedRate", 12000}};
  const StringSettingsMap strings{{"imageProcessingType", "raster"}, {"rasterMode", "threshold"}};
  const PlanOutcome out = BuildPlanWithOptions(inputs, ints, strings, false, PathTestHooks());
  ASSERT_TRUE(out.ok());
  const auto& imgs = out.Plan.Images;
  ASSERT_EQ(imgs.size(), 4u);
  EXPECT_EQ(imgs[0].Index, 1);
  EXPECT_EQ(imgs[1].Index, 1);
  EXPECT_EQ(imgs[2].Index, 2);
  EXPECT_EQ(imgs[3].Index, 3);
  // Sizes of 0 or less become 60 mm.
  EXPECT_EQ(imgs[3].WidthMM, 60);
  EXPECT_EQ(imgs[3].HeightMM, 60);
  EXPECT_EQ(imgs[3].OffsetX, 1);
  // A blank override means the job mode; the job's rasterMode picks the raster flavour.
  EXPECT_EQ(imgs[2].RequestedProcessingMode, "raster-threshold");
  EXPECT_EQ(imgs[2].ProcessingModeOverride, "");
  EXPECT_EQ(imgs[2].LaserSettings.at("dpi"), 600);
  EXPECT_EQ(imgs[2].LaserSettings.at("rapidFeedRate"), 12000);
  EXPECT_EQ(imgs[2].SourceType, "raster");
  EXPECT_EQ(imgs[3].ProcessingModeOverride, "vector-fill-true");
  EXPECT_EQ(imgs[3].SourceType, "svg-vector");
  // Warnings by index, then by channel.
  ASSERT_EQ(out.Plan.Warnings.size(), 3u);
  EXPECT_EQ(out.Plan.Warnings[0].SourceChannel, "a");
  EXPECT_EQ(out.Plan.Warnings[1].SourceChannel, "b");
  EXPECT_EQ(out.Plan.Warnings[2].ImageIndex, 3);
  EXPECT_EQ(out.Plan.Warnings[2].SourceNodeAncestors, (std::vector<std::string>{" g1 ", "svg"}));
  EXPECT_EQ(out.Plan.LaserSettings, ints);
  // Normalising folds "raster" and the rasterMode "threshold" into one word.
  EXPECT_EQ(out.Plan.StringSettings.at("imageProcessingType"), "raster-threshold");
  // The job never set this key, so the value comes from normalisation.
  EXPECT_EQ(out.Plan.StringSettings.at("controllerDialect"), "grbl");
}

TEST(BuildPlan, OverrideRasterFollowsJobRasterMode) {
  // If planning read rasterMode from the raw settings, "bayer" would show up in the requested mode
  // below.
  const StringSettingsMap strings{{"imageProcessingType", "outline"}, {"rasterMode", "bayer"}};
  const PlanOutcome out = BuildPlanWithOptions(
      {NewImageInputWithModeOverride(0, SmallBitmap(), "raster", 1, 1, 0, 0)}, {}, strings, false,
      PathTestHooks());
  ASSERT_TRUE(out.ok());
  // The job is an outline job, so its normalised text settings carry no rasterMode: "raster"
  // alone then means grey levels.
  EXPECT_EQ(out.Plan.Images[0].RequestedProcessingMode, "raster-grayscale");
}

TEST(BuildPlan, Errors) {
  EXPECT_EQ(BuildPlanWithOptions({}, {}, {}, false, PathTestHooks()).Error->message(),
            "no images to plan");
  // The first object is valid and the second has only whitespace as markup. The message must name
  // its Index, 7, and not its position in the list.
  const PlanOutcome nil = BuildPlanWithOptions(
      {NewSVGImageInputWithModeOverride(1, kPathSVG, "", 1, 1, 0, 0),
       NewSVGImageInputWithModeOverride(7, "  \n ", "", 1, 1, 0, 0)},
      {}, {}, false, PathTestHooks());
  ASSERT_FALSE(nil.ok());
  EXPECT_EQ(nil.Error->message(), "image 7 is nil");
  // StrictError is set only by a strict-mode refusal, so callers can tell the two kinds of failure
  // apart.
  EXPECT_FALSE(nil.StrictError.has_value());
}

}  // namespace
}  // namespace quorvel::gcode::v2
