// The whole engine road with the real builders: plan, build, emit in every dialect, then the
// laser-state replay and (when installed) rs274 on the combined program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "internal/gcode/v2/assemble.h"
#include "internal/gcode/v2/emit.h"
#include "internal/gcode/v2/modal.h"
#include "internal/gcode/v2/optimize.h"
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

// Ten levels of ten references each: ten billion copies once expanded.
std::string UseBomb() {
  std::string s = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><defs>"
                  "<rect id='l0' width='1' height='1'/>";
  for (int level = 1; level <= 10; ++level) {
    s += "<g id='l" + std::to_string(level) + "'>";
    for (int k = 0; k < 10; ++k) s += "<use href='#l" + std::to_string(level - 1) + "'/>";
    s += "</g>";
  }
  return s + "</defs><use href='#l10'/></svg>";
}

// One path of near-full circles whose radius dwarfs the view box: millions of points each.
std::string HugeCircles() {
  std::string d = "M0 5";
  for (int i = 0; i < 2000; ++i) d += i % 2 ? " A1e9 1e9 0 1 0 0 5" : " A1e9 1e9 0 1 0 1 5";
  return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><path d='" + d +
         " Z' fill='black' stroke='black'/></svg>";
}

TEST(EnginePipeline, RefusedDrawingsFailForTheirObject) {
  // Each fails naming the object; none is burned another way (a fill as its edges) or handed
  // to a second reader (the rasteriser) once the first refused it.
  const std::string tinyPng =
      "iVBORw0KGgoAAAANSUhEUgAAdTAAAHUwCAYAAABmJ/i6AAAAAElFTkSuQmCC";  // claims 30000 x 30000
  const std::string picture =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><image width='10' height='10' "
      "href='data:image/png;base64," + tinyPng + "'/></svg>";
  struct Case {
    const char* name;
    std::string svg;
    const char* mode;
    std::string want;  // the message's start
  } cases[] = {
      {"huge circles filled", HugeCircles(), "fill-true",
       "image 2: vector fill failed: SVG fill needs more than 4000000 contour points"},
      {"huge circles outlined", HugeCircles(), "outline-true",
       "image 2: vector outline failed: SVG outline needs more than 4000000 line segments"},
      {"use bomb outlined", UseBomb(), "outline-true",
       "image 2: the drawing cannot be read: SVG has more than 500000 elements with use references expanded"},
      {"use bomb rasterised", UseBomb(), "raster-threshold", "image 2: the drawing cannot be read: SVG has more"},
      {"huge picture inside", picture, "outline-true",
       "image 2: svg rasterising failed: svg: a picture inside the drawing: image: bitmap of 30000x30000 "
       "pixels exceeds the limit of 100000000 pixels"},
  };
  for (const Case& c : cases) {
    const std::vector<ImageInput> inputs{NewSVGImageInputWithModeOverride(2, c.svg, c.mode, 20, 20, 30, 10)};
    const PlanOutcome plan = BuildPlanWithOptions(inputs, kJobInts, {}, false);
    if (!plan.ok()) {
      EXPECT_THAT(plan.Error->message(), ::testing::StartsWith(c.want)) << c.name;
      continue;
    }
    auto program = BuildProgram(plan.Plan);
    ASSERT_FALSE(program.ok()) << c.name;
    EXPECT_THAT(program.error().message(), ::testing::StartsWith(c.want)) << c.name;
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

// A disk with one-pixel white columns through it and a lone dark pixel: its rows turn round
// within the chaining distance and its runs are cut by gaps far below it.
std::shared_ptr<const image::Bitmap> SlottedDiskBitmap() {
  auto bmp = *image::Bitmap::Create(60, 60);
  bmp.Fill({0, 0, 60, 60}, {255, 255, 255, 255});
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 60; ++x) {
      const double dx = x + 0.5 - 30, dy = y + 0.5 - 30;
      if (dx * dx + dy * dy <= 25.0 * 25.0 && x % 9 != 4) bmp.Set(x, y, {0, 0, 0, 255});
    }
  }
  bmp.Set(57, 2, {0, 0, 0, 255});
  return std::make_shared<const image::Bitmap>(std::move(bmp));
}

// The raw engine output of a built program: every object's raster-engine text.
std::vector<testutil::BurnPiece> RawBurns(const Program& program) {
  std::vector<testutil::BurnPiece> raw;
  for (const ProgramImage& img : program.Images) {
    const auto b = testutil::BurnsOfText(img.RawGCode);
    raw.insert(raw.end(), b.begin(), b.end());
  }
  return raw;
}

// Containment, for every bitmap mode in every dialect: each burn of the emitted program lies
// within a burn of the raster engine's own text for the object (not of an already optimised
// list). Rows keep their rows; nothing bridges the white columns or the row turn-arounds
// (0.15 mm, pixels of 0.15 mm). Arcs are left out here: their own tolerance would hide such
// gaps.
TEST(EnginePipeline, BitmapBurnsLieWithinTheRawEngineBurns) {
  struct Case {
    const char* name;
    const char* mode;
    double tol;  // output rounding; outlines also their simplification tolerance of 0.05 mm
  };
  const Case cases[] = {
      {"threshold", "raster-threshold", 0.002},
      {"dither", "raster-dither", 0.002},
      {"grey levels", "raster-grayscale", 0.002},
      {"bitmap hatch", "vector-fill-legacy", 0.002},
      {"bitmap hatch of fill", "vector-fill-true", 0.002},
      {"bitmap trace", "vector-outline-legacy", 0.052},
  };
  IntSettingsMap ints = kJobInts;
  ints["dpi"] = 254;
  for (const Case& c : cases) {
    for (const char* dialect : {"grbl", "smoothie", "marlin", "generic"}) {
      SCOPED_TRACE(std::string(c.name) + " / " + dialect);
      // Two objects, so that the joined program is optimised once more as a whole.
      const std::vector<ImageInput> inputs{
          NewImageInputWithModeOverride(1, SlottedDiskBitmap(), c.mode, 9, 9, 5, 5),
          NewImageInputWithModeOverride(2, SlottedDiskBitmap(), c.mode, 9, 9, 16, 5),
      };
      const PlanOutcome plan = BuildPlanWithOptions(
          inputs, ints, {{"controllerDialect", dialect}, {"imageProcessingType", c.mode}}, false);
      ASSERT_TRUE(plan.ok()) << plan.Error->message();
      auto program = BuildProgram(plan.Plan);
      ASSERT_TRUE(program.ok()) << program.error().message();
      const auto emitted = EmitProgram(*program);
      ASSERT_TRUE(emitted.ok()) << emitted.error().message();
      const auto raw = RawBurns(*program);
      ASSERT_FALSE(raw.empty());
      for (const std::string& f : testutil::CheckBurnsContained(emitted->CombinedGCode, raw, c.tol)) {
        ADD_FAILURE() << f;
      }
      // The lone pixel at the top right still burns in the rows that pass over it (the tracer
      // leaves single pixels out, dithering may move them).
      bool lone = false;
      for (const auto& m : testutil::ReplayLaser(emitted->CombinedGCode).Moves) {
        lone = lone || (m.Burn && std::max(m.StartY, m.EndY) > 13.5 &&
                        std::max(m.StartX, m.EndX) > 13.5 && std::min(m.StartX, m.EndX) < 13.75);
      }
      const std::string_view mode = c.mode;
      if (mode != "raster-dither" && mode != "vector-outline-legacy") { EXPECT_TRUE(lone); }
    }
  }
}

// Framing draws the frame of every object, whatever its mode: a true-vector outline or fill
// never burns its own geometry while framing is on, only a frame at the framing power.
TEST(EnginePipeline, FramingFramesTrueVectorObjects) {
  constexpr const char* kSquare =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
      "<rect x='1' y='1' width='8' height='8' fill='black' stroke='black'/></svg>";
  IntSettingsMap ints = kJobInts;  // 60 % power
  ints["framingEnabled"] = 1;
  ints["framingPower"] = 5;
  for (const char* mode : {"vector-outline-true", "vector-fill-true"}) {
    SCOPED_TRACE(mode);
    const std::vector<ImageInput> inputs{
        NewSVGImageInputWithModeOverride(1, kSquare, mode, 20, 20, 30, 10)};
    const PlanOutcome plan = BuildPlanWithOptions(
        inputs, ints, {{"controllerDialect", "grbl"}, {"imageProcessingType", mode}}, false);
    ASSERT_TRUE(plan.ok()) << plan.Error->message();
    auto program = BuildProgram(plan.Plan);
    ASSERT_TRUE(program.ok()) << program.error().message();
    const auto emitted = EmitProgram(*program);
    ASSERT_TRUE(emitted.ok()) << emitted.error().message();
    const DialectPolicy policy = policyForProgram(program->StringSettings, program->LaserSettings);
    const double framingS = std::stod(*outputSText(500, policy));  // 5 %
    double burned = 0;
    for (const auto& m : testutil::ReplayLaser(emitted->CombinedGCode).Moves) {
      if (!m.Burn) continue;
      EXPECT_EQ(m.S, framingS) << "line " << m.Line;
      burned += std::hypot(m.EndX - m.StartX, m.EndY - m.StartY);
    }
    // One tour round the 16 mm square drawn inside the 20 mm object, a little widened.
    EXPECT_GT(burned, 60);
    EXPECT_LT(burned, 90);
  }
}

// An SVG drawn through the raster engine is rasterised at the job's resolution for its
// placed size, not one pixel per view-box unit: a 24-unit icon placed at 48 mm keeps its
// circle's edge to a tenth of a millimetre, not to a 2 mm grid.
// With the real builders a job of one bitmap keeps one list, and it is the list the object
// has on its own: its text parsed and optimised for its mode.
TEST(EnginePipeline, OneBitmapJobKeepsTheObjectsOwnListOrStreamsIt) {
  const std::vector<ImageInput> inputs{NewImageInputWithModeOverride(1, SquareBitmap(), "", 12, 12, 4, 2)};
  for (const char* mode : {"raster-grayscale", "raster-dither", "raster-threshold"}) {
    SCOPED_TRACE(mode);
    const PlanOutcome plan =
        BuildPlanWithOptions(inputs, kJobInts, {{"controllerDialect", "grbl"}, {"imageProcessingType", mode}}, false);
    ASSERT_TRUE(plan.ok());
    auto program = BuildProgram(plan.Plan);
    ASSERT_TRUE(program.ok()) << program.error().message();
    const ProgramImage& img = program->Images[0];
    ASSERT_TRUE(img.SegmentsInProgram);
    EXPECT_EQ(program->Segments,
              optimizeSegmentsByMode(parseProgramSegments(img.RawGCode), img.EffectiveMode, 9000, false));

    // Built to stream, it holds no list and no joined text (made from the object's text as it
    // is read) and emits the same text; the parts emission reads are that list.
    auto streamed = BuildProgram(plan.Plan, DefaultEngineHooks(), BuildOptions{.streamRasterList = true});
    ASSERT_TRUE(streamed.ok());
    ASSERT_FALSE(BuildProgram(plan.Plan, DefaultEngineHooks(), BuildOptions{})->list);
    ASSERT_TRUE(streamed->list);
    ASSERT_TRUE(streamed->list->JoinedParts);
    EXPECT_TRUE(streamed->program.Segments.empty());
    EXPECT_TRUE(streamed->program.CombinedGCode.empty());
    ASSERT_TRUE(streamed->program.Images[0].SegmentsInProgram);
    EXPECT_EQ(streamed->program.Images[0].RawGCode, img.RawGCode);
    std::vector<Segment> seen;
    const auto held = EmitProgram(*program);
    const auto read = EmitProgram(streamed->program, &*streamed->list, [&](std::span<const Segment> p) { seen.insert(seen.end(), p.begin(), p.end()); });
    ASSERT_TRUE(held.ok() && read.ok());
    EXPECT_EQ(read->CombinedGCode, held->CombinedGCode);
    ASSERT_EQ(read->Images.size(), 1u);
    EXPECT_TRUE(read->Images[0].IsCombined);
    EXPECT_EQ(seen, program->Segments);
  }
}

TEST(EnginePipeline, SvgFallbackRasterisedAtJobResolution) {
  constexpr const char* kIcon =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
      "<circle cx='12' cy='12' r='10' fill='black'/></svg>";
  IntSettingsMap ints = kJobInts;
  ints["dpi"] = 254;
  const std::vector<ImageInput> inputs{
      NewSVGImageInputWithModeOverride(1, kIcon, "raster-threshold", 48, 48, 0, 0)};
  const PlanOutcome plan = BuildPlanWithOptions(
      inputs, ints, {{"controllerDialect", "grbl"}, {"imageProcessingType", "raster-threshold"}},
      false);
  ASSERT_TRUE(plan.ok()) << plan.Error->message();
  auto program = BuildProgram(plan.Plan);
  ASSERT_TRUE(program.ok()) << program.error().message();
  int rows = 0;
  for (const auto& m : testutil::ReplayLaser(program->Images[0].RawGCode).Moves) {
    if (!m.Burn) continue;
    ++rows;
    // Circle of radius 20 mm about (24, 24): each burn's ends lie on it.
    EXPECT_NEAR(std::hypot(m.StartX - 24, m.StartY - 24), 20, 0.25) << "row at Y " << m.EndY;
    EXPECT_NEAR(std::hypot(m.EndX - 24, m.EndY - 24), 20, 0.25) << "row at Y " << m.EndY;
  }
  EXPECT_GT(rows, 300);
}

// Raster and hatch rows drop only pieces of zero length: a run of one pixel of 0.02 mm still
// burns, in both fills of a bitmap.
TEST(EnginePipeline, SinglePixelRunOfAHatchRowIsKept) {
  auto bmp = *image::Bitmap::Create(10, 10);
  bmp.Fill({0, 0, 10, 10}, {255, 255, 255, 255});
  bmp.Set(4, 0, {0, 0, 0, 255});             // top row: one pixel
  bmp.Fill({0, 6, 10, 7}, {0, 0, 0, 255});  // the next scanned row: dark across
  const auto bitmap = std::make_shared<const image::Bitmap>(std::move(bmp));
  IntSettingsMap ints = kJobInts;
  ints["dpi"] = 254;  // hatch rows 6 pixels apart
  for (const char* mode : {"vector-fill-legacy", "vector-fill-true"}) {
    SCOPED_TRACE(mode);
    const std::vector<ImageInput> inputs{NewImageInputWithModeOverride(1, bitmap, mode, 0.2, 0.2, 3, 3)};
    const PlanOutcome plan = BuildPlanWithOptions(
        inputs, ints, {{"controllerDialect", "grbl"}, {"imageProcessingType", mode}}, false);
    ASSERT_TRUE(plan.ok()) << plan.Error->message();
    auto program = BuildProgram(plan.Plan);
    ASSERT_TRUE(program.ok()) << program.error().message();
    const auto emitted = EmitProgram(*program);
    ASSERT_TRUE(emitted.ok()) << emitted.error().message();
    int single = 0;
    for (const auto& m : testutil::ReplayLaser(emitted->CombinedGCode).Moves) {
      if (!m.Burn || std::abs(m.EndY - 3.18) > 1e-3) continue;
      ++single;
      EXPECT_NEAR(std::min(m.StartX, m.EndX), 3.08, 1e-3);
      EXPECT_NEAR(std::max(m.StartX, m.EndX), 3.10, 1e-3);
    }
    EXPECT_EQ(single, 1) << emitted->CombinedGCode;
  }
}

}  // namespace
}  // namespace quorvel::gcode::v2
