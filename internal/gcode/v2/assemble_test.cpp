/*
 * Drives BuildProgram with hooks made from FakeBuilders, so that planned objects become segments,
 * text, notes or errors without a real raster engine or SVG reader. Planned and PlanOf make the
 * input, the hooks answer from fields the test sets, and the checks read both the returned program
 * and the calls the hooks recorded. Raster objects travel as text that is parsed back, true-vector
 * objects as segment lists, and several tests mix the two to check which text and lists the
 * program keeps. The later tests go on through EmitProgram to compare the emitted text with the
 * built segments. Hooks that record calls can run on several threads, so those records are locked
 * and their order is not relied on.
 */
#include "internal/gcode/v2/assemble.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/emit.h"
#include "internal/gcode/v2/hatch.h"
#include "internal/gcode/v2/outline.h"
#include "internal/gcode/v2/parse.h"
#include "internal/gcode/v2/testing/replay.h"
#include "internal/gcode/v2/testing/segments.h"
#include "internal/image/bitmap.h"

namespace quorvel::gcode::v2 {
namespace {

using testutil::Burn;
using testutil::Move;

// The fake raster engine ignores the pixels, so one tiny image serves for every object, whether it
// comes as a bitmap or from the SVG loader.
std::shared_ptr<const image::Bitmap> SmallBitmap() {
  return std::make_shared<const image::Bitmap>(*image::Bitmap::Create(2, 2));
}

// Builders made in the test: markup "<svg id='N'>" stands for geometry chosen by the test, and
// the raster engine writes one 5 mm line at the object's offset.
struct FakeBuilders {
  // Left empty, this makes the outline hook fail with kNoVectorGeometry, the case of an SVG with
  // nothing to trace. outlineError is looked at first and wins over whatever is here.
  std::vector<Segment> outline;       // what the outline builder returns (empty: fails)
  std::vector<Segment> fill;          // what the fill builder returns
  std::vector<PreviewFillGroup> groups;
  // Handed over together with nothingToFill, which decides how the error is taken: with the flag
  // false the object fails, with it true the object is cut along its outline.
  std::optional<platform::Error> fillError;  // the fill builder's failure, with its kind
  std::optional<platform::Error> outlineError;  // the outline builder's failure
  bool nothingToFill = false;
  bool rasterFails = false;
  // An empty string selects concatenation, so a test that needs a blank joined text has to use
  // whitespace instead.
  std::string combined;               // forced joined text (empty: concatenation)
  // Assembly optimises and fits the objects' lists on several threads at once.
  std::mutex mutex;
  // One entry per optimiser call, such as "vector-outline-true/false/1" for a list of one segment
  // with the arcs flag off. The tests read it only after BuildProgram has returned.
  std::vector<std::string> optimizeCalls;  // "mode/arcs/size", guarded by mutex
  int fitCalls = 0;                        // guarded by mutex
  bool optimizedAfterFitting = false;      // guarded by mutex

  // The hooks capture this object by pointer and read its fields when they are called, not when
  // they are made. The FakeBuilders must therefore outlive the hooks, and a field changed between
  // two builds takes effect in the second.
  EngineHooks Hooks() {
    EngineHooks h;
    h.svgSupportsTrueVectorPathModes = [](std::string_view) { return true; };
    h.buildTrueVectorOutlineSegments =
        [this](std::string_view, const IntSettingsMap*, double, double, double, double,
               std::vector<std::string>*) -> platform::Result<std::vector<Segment>> {
      // Tested before the empty outline, so a test can tell a real outline failure from an SVG
      // that merely holds no geometry.
      if (outlineError) return *outlineError;
      if (outline.empty()) return platform::MakeError(std::string(kNoVectorGeometry));
      return outline;
    };
    h.buildTrueVectorFillJobWithStringSettings = [this](std::string_view, const IntSettingsMap&,
                                                        const StringSettingsMap&, double, double,
                                                        double, double) {
      TrueVectorFillResult r;
      r.Segments = fill;
      r.PreviewGroups = groups;
      r.Error = fillError;
      r.NothingToFill = nothingToFill;
      return r;
    };
    h.loadSVG = [](std::string_view, int, int) -> platform::Result<std::shared_ptr<const image::Bitmap>> {
      return SmallBitmap();
    };
    h.legacyConvertToGCode = [this](const image::Bitmap&, IntSettingsMap& ints,
                                    const StringSettingsMap*, double, double, double x,
                                    double y) -> platform::Result<std::string> {
      if (rasterFails) return platform::MakeError("raster grid too large");
      // Writes into the settings map it was given, so a map shared between objects would be
      // changed by several threads at once.
      ints["calculatedSpacing"] = 1;
      // The text travels to the offset, burns 5 mm in X and returns to the origin, ending in a
      // blank line. At offset (20, 0) it parses to three segments: travel to (20, 0), burn to (25,
      // 0), travel back. At offset (0, 0) the first move has no length and two remain.
      return fmt::format("G21\nG90\nG1 X{} Y{} F12000\nM3 S5000\nG1 X{} Y{} F3000\nM5\n"
                         "G1 X0 Y0 F12000\n  \n",
                         x, y, x + 5, y);
    };
    h.legacyCombineGCode = [this](const std::vector<std::string>& programs,
                                  const IntSettingsMap&) {
      if (!combined.empty()) return combined;
      std::string out;
      for (const std::string& p : programs) out += p;
      return out;
    };
    h.optimizeSegmentsByMode = [this](const std::vector<Segment>& segs, std::string_view mode,
                                      std::int64_t, bool arcs) {
      // Held for the whole body, because both the arc flag and the call list are changed here and
      // objects may be optimised at the same time.
      std::lock_guard lock(mutex);
      for (const Segment& s : segs) {
        // The fake fitter marks its output with "arc-cw", so meeting that motion here proves that
        // a fitted list was sent back to the optimiser.
        if (s.Motion == "arc-cw") optimizedAfterFitting = true;
      }
      optimizeCalls.push_back(fmt::format("{}/{}/{}", mode, arcs, segs.size()));
      return segs;
    };
    // Turns every engraved segment into an "arc-cw" one whatever its shape. The result is a marker
    // that can be found again in the built lists, not usable arc geometry.
    h.fitArcRuns = [this](const std::vector<Segment>& segs) {
      {
        // The lock covers only the counter; the rest works on a copy local to the call.
        std::lock_guard lock(mutex);
        ++fitCalls;
      }
      std::vector<Segment> out = segs;
      for (Segment& s : out) {
        if (s.Kind == "engrave") {
          s.Motion = "arc-cw";
          s.ArcI = 1;
        }
      }
      return out;
    };
    return h;
  }
};

// Makes a 10 by 10 mm object whose requested and effective modes are the same. The bitmap flag
// chooses its source: true gives it an image, false gives it markup, which a raster mode must
// first pass through loadSVG.
PlannedImage Planned(int index, const char* mode, bool bitmap, double ox = 0, double oy = 0) {
  PlannedImage p;
  p.Index = index;
  if (bitmap) p.Image = SmallBitmap();
  else p.SVGMarkup = "<svg/>";
  p.WidthMM = 10;
  p.HeightMM = 10;
  p.OffsetX = ox;
  p.OffsetY = oy;
  p.RequestedProcessingMode = mode;
  p.EffectiveProcessingMode = mode;
  return p;
}

// The settings given here belong to the whole job; an object's own LaserSettings are left for the
// test to fill in.
Plan PlanOf(std::vector<PlannedImage> images, IntSettingsMap ints = {},
            StringSettingsMap strings = {}) {
  Plan plan;
  plan.Images = std::move(images);
  plan.LaserSettings = std::move(ints);
  plan.StringSettings = std::move(strings);
  return plan;
}

// The fill hook returns no segments and no error, so the object is cut along its outline. It still
// reports the fill mode and keeps the preview groups that came with the empty fill, so a caller
// sees the mode that was asked for. With no raster object in the job there is neither raw nor
// combined text.
TEST(BuildProgram, FillFallsBackToOutlineKeepingMode) {
  FakeBuilders f;
  f.outline = {Burn(1, 1, 2, 1, 10000)};
  f.groups = {PreviewFillGroup{{}, 5000, false, 0, 0}};
  auto p = BuildProgram(PlanOf({Planned(4, "vector-fill-true", false)}), f.Hooks());
  ASSERT_TRUE(p.ok()) << p.error().message();
  ASSERT_EQ(p->Images.size(), 1u);
  EXPECT_EQ(p->Images[0].EffectiveMode, "vector-fill-true");
  EXPECT_EQ(p->Images[0].Segments, f.outline);
  EXPECT_EQ(p->Images[0].FillPreviewGroups, f.groups);
  EXPECT_TRUE(p->Images[0].RawGCode.empty());
  EXPECT_TRUE(p->CombinedGCode.empty());
}

// A usable outline is present in every case, so a wrong fallback would succeed and be noticed.
// Object 3 builds well before object 4 is reached, and the job is still refused when the fill of
// object 4 fails.
TEST(BuildProgram, FailedFillIsReportedForItsObjectNeverCutAsOutline) {
  struct Case {
    const char* name;
    const char* error;
    bool nothingToFill;
    const char* failure;  // empty: the object is cut along its outline
  };
  const Case cases[] = {
      {"row bound reached", "vector fill needs more than 1000000 hatch rows", false,
       "image 4: vector fill failed: vector fill needs more than 1000000 hatch rows"},
      {"spans bound reached", "vector fill needs more than 2000000 hatch spans", false,
       "image 4: vector fill failed: vector fill needs more than 2000000 hatch spans"},
      {"nothing closed to fill", "no fillable closed contours found in SVG", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBuilders f;
    f.outline = {Burn(1, 1, 2, 1, 10000)};
    f.fillError = platform::MakeError(c.error);
    f.nothingToFill = c.nothingToFill;
    auto p = BuildProgram(
        PlanOf({Planned(3, "vector-outline-true", false), Planned(4, "vector-fill-true", false)}),
        f.Hooks());
    if (*c.failure == 0) {
      ASSERT_TRUE(p.ok()) << p.error().message();
      ASSERT_EQ(p->Images.size(), 2u);
      EXPECT_EQ(p->Images[1].Segments, f.outline);
    } else {
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.error().message(), c.failure);
    }
  }
}

// A true-vector object with nothing to trace burns nothing, said for it with the outline's
// cause; it is never handed to the raster engine instead.
TEST(BuildProgram, NothingToOutlineIsSaidNotRasterised) {
  // The outline is left empty, so the vector object ends in kNoVectorGeometry while a raster
  // object can still be built.
  FakeBuilders f;
  PlannedImage named = Planned(2, "vector-outline-true", false, 3, 4);
  named.SourceImageName = "Logo";
  // With no other object to carry the job, the reason becomes the error of the whole build, and
  // the text names the object by its SourceImageName.
  auto alone = BuildProgram(PlanOf({named}), f.Hooks());
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(alone.error().message(),
            "object \"Logo\": nothing of it burns in vector-outline-true: no vector geometry found in SVG");
  // Beside an object that burns, the job goes on and the note names the object.
  auto both = BuildProgram(PlanOf({Planned(1, "raster-threshold", false), named}), f.Hooks());
  ASSERT_TRUE(both.ok()) << both.error().message();
  ASSERT_EQ(both->Images.size(), 1u);
  EXPECT_EQ(both->Images[0].SourceIndex, 1);
  // The note's text leaves the name out; SourceIndex says which object it belongs to, and that
  // object has no entry in Images.
  ASSERT_EQ(both->Notes.size(), 1u);
  EXPECT_EQ(both->Notes[0].SourceIndex, 2);
  EXPECT_EQ(both->Notes[0].Text, "nothing of it burns in vector-outline-true: no vector geometry found in SVG");

  // Past a bound the outline's failure is the object's: it is not rasterised in its place.
  f.outlineError = platform::MakeError("SVG outline needs more than 4000000 line segments");
  // Both modes must end in the same message. In the fill mode the builder reports nothing to fill,
  // the outline is tried in its place, and it is the outline's error that is reported, not the
  // fill's.
  for (const char* mode : {"vector-outline-true", "vector-fill-true"}) {
    f.nothingToFill = true;
    f.fillError = platform::MakeError(std::string(kNoFillableContours));
    auto refused = BuildProgram(PlanOf({Planned(2, mode, false, 3, 4)}), f.Hooks());
    ASSERT_FALSE(refused.ok()) << mode;
    EXPECT_EQ(refused.error().message(),
              "image 2: vector outline failed: SVG outline needs more than 4000000 line segments")
        << mode;
  }
}

TEST(BuildProgram, JoinsTrueVectorObjectsWithOneTravel) {
  FakeBuilders f;
  PlannedImage a = Planned(1, "vector-outline-true", false);
  PlannedImage b = Planned(2, "vector-outline-true", false);
  f.outline = {Burn(10, 5, 20, 5, 8000)};
  auto first = BuildProgram(PlanOf({a}), f.Hooks());
  ASSERT_TRUE(first.ok());
  // Objects as recorded: the second starts with a travel from the origin.
  std::vector<ProgramImage> images(2);
  images[0].Segments = {Burn(10, 5, 20, 5, 8000)};
  images[1].Segments = {Move(0, 0, 30, 5), Burn(30, 5, 40, 5, 8000)};
  // The cursor starts at (0, 0), so a travel to (10, 5) goes before the first burn, which ends at
  // (20, 5). The second object's own travel from the origin is dropped and replaced by one from
  // (20, 5) to (30, 5). That gives travel, burn, travel, burn; keeping the old travel would leave
  // a jump in the path.
  const auto joined = combineImageSegments(images, 9000);
  ASSERT_EQ(joined.size(), 4u);
  EXPECT_EQ(joined[0], (Segment{"travel", "", "line", 0, 0, 10, 5, 0, 0, {false, 0, 9000}}));
  EXPECT_EQ(joined[2], (Segment{"travel", "", "line", 20, 5, 30, 5, 0, 0, {false, 0, 9000}}));
  EXPECT_EQ(joined[3].StartX, 30);
  // Two segments become one because the first is a travel from (0, 0). The other list starts with
  // a burn at (10, 5) and keeps its single segment.
  EXPECT_EQ(trimInitialOriginTravel(images[1].Segments).size(), 1u);
  EXPECT_EQ(trimInitialOriginTravel(images[0].Segments).size(), 1u);
}

// A true-vector object has no raster text to join, so one such object is enough to leave the
// combined text empty. The raster object beside it still keeps its own text.
TEST(BuildProgram, CombinedTextOnlyWithoutTrueVector) {
  FakeBuilders f;
  auto bitmaps = BuildProgram(
      PlanOf({Planned(1, "raster-grayscale", true), Planned(2, "raster-grayscale", true, 20, 0)}),
      f.Hooks());
  ASSERT_TRUE(bitmaps.ok());
  EXPECT_FALSE(bitmaps->CombinedGCode.empty());
  EXPECT_EQ(bitmaps->Segments.size(), 5u);  // 2 for the object at the origin, 3 for the other

  f.outline = {Burn(1, 1, 2, 1, 10000)};
  auto mixed = BuildProgram(
      PlanOf({Planned(1, "raster-grayscale", true), Planned(2, "vector-outline-true", false)}),
      f.Hooks());
  ASSERT_TRUE(mixed.ok());
  EXPECT_TRUE(mixed->CombinedGCode.empty());
  EXPECT_FALSE(mixed->Images[0].RawGCode.empty());
}

// A job of one bitmap object whose text reads as the job's list keeps that list once, in the
// program, and its emitted text is the job's; a joined text that reads otherwise gives each
// its own list and text.
TEST(BuildProgram, OneObjectKeepsTheJobListOnce) {
  FakeBuilders f;
  auto one = BuildProgram(PlanOf({Planned(1, "raster-grayscale", true, 3, 4)}), f.Hooks());
  ASSERT_TRUE(one.ok());
  const ProgramImage& img = one->Images[0];
  EXPECT_TRUE(img.SegmentsInProgram);
  EXPECT_TRUE(img.Segments.empty());
  // Compares addresses, not contents: the object must refer to the program's list, since an equal
  // copy would defeat the purpose of holding it once.
  EXPECT_EQ(&ObjectSegments(*one, img), &one->Segments);
  // Holds because the fake optimiser returns its input unchanged and joining a single program
  // yields that program's text.
  EXPECT_EQ(one->Segments, parseProgramSegments(img.RawGCode));
  auto emitted = EmitProgram(*one);
  ASSERT_TRUE(emitted.ok());
  ASSERT_EQ(emitted->Images.size(), 1u);
  EXPECT_TRUE(emitted->Images[0].IsCombined);
  EXPECT_TRUE(emitted->Images[0].GCode.empty());
  // The same rule for the emitted text: IsCombined sends the reader to the job's text, and the
  // object's own string stays empty.
  EXPECT_EQ(&EmittedText(*emitted, emitted->Images[0]), &emitted->CombinedGCode);
  const DialectPolicy policy = policyForProgram(one->StringSettings, one->LaserSettings);
  EXPECT_EQ(emitted->CombinedGCode, *emitSegmentsProgram(one->Segments, one->LaserSettings, policy));

  // This joined text burns from (1, 1) to (2, 1), while the object's own text burns from (3, 4) to
  // (8, 4). The two lists differ, so neither can stand in for the other.
  f.combined = "G1 X1 Y1 F100\nM3 S10\nG1 X2 Y1\n";
  auto other = BuildProgram(PlanOf({Planned(1, "raster-grayscale", true, 3, 4)}), f.Hooks());
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->Images[0].SegmentsInProgram);
  EXPECT_EQ(other->Images[0].Segments, parseProgramSegments(other->Images[0].RawGCode));
  EXPECT_EQ(other->Segments, parseProgramSegments(f.combined));
  emitted = EmitProgram(*other);
  ASSERT_TRUE(emitted.ok());
  EXPECT_FALSE(emitted->Images[0].IsCombined);
  EXPECT_EQ(emitted->Images[0].GCode, *emitSegmentsProgram(other->Images[0].Segments, other->LaserSettings, policy));
  EXPECT_NE(emitted->Images[0].GCode, emitted->CombinedGCode);
}

// Built to stream, the same job holds no list when its text reads as the job's, and holds
// both lists as before when it does not; other modes are never streamed.
TEST(BuildProgram, StreamedOneObjectJobHoldsNoList) {
  const BuildOptions stream{.streamRasterList = true};
  FakeBuilders f;
  auto one = BuildProgram(PlanOf({Planned(1, "raster-grayscale", true, 3, 4)}), f.Hooks(), stream);
  ASSERT_TRUE(one.ok());
  ASSERT_TRUE(one->list);
  EXPECT_TRUE(one->program.Segments.empty());
  EXPECT_TRUE(one->program.Images[0].SegmentsInProgram);
  // The whole combined text is passed through the list as one part and must give the segments the
  // object's text reads as, which shows that nothing is lost by not storing them.
  EXPECT_EQ(one->list->OptimisePart(parseProgramSegments(one->program.CombinedGCode)),
            parseProgramSegments(one->program.Images[0].RawGCode));

  f.combined = "G1 X1 Y1 F100\nM3 S10\nG1 X2 Y1\n";
  auto other = BuildProgram(PlanOf({Planned(1, "raster-grayscale", true, 3, 4)}), f.Hooks(), stream);
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->list);
  EXPECT_FALSE(other->program.Images[0].SegmentsInProgram);
  EXPECT_EQ(other->program.Images[0].Segments, parseProgramSegments(other->program.Images[0].RawGCode));
  EXPECT_EQ(other->program.Segments, parseProgramSegments(f.combined));

  // A new FakeBuilders has no forced joined text, so here the text does read as the job's list and
  // the mode alone keeps the job from being streamed.
  FakeBuilders hatch;
  auto notRaster = BuildProgram(PlanOf({Planned(1, "vector-fill-legacy", true, 3, 4)}), hatch.Hooks(), stream);
  ASSERT_TRUE(notRaster.ok());
  EXPECT_FALSE(notRaster->list);
  EXPECT_FALSE(notRaster->program.Segments.empty());
}

// Arcs are fitted once, on each final list; a combined list that is optimised again is built
// from the objects' unfitted segments, so the optimiser never sees fitted arcs.
TEST(BuildProgram, CombinedOptimisationAndArcFitting) {
  // Where both objects share a mode, each list of one burn is optimised first. The joined list is
  // then travel to (20, 1), burn, travel back from (21, 1), burn, hence the third call with size
  // 4. Only that call gets the arcs flag, and the two fits belong to the objects' lists. In the
  // mixed case there is no third call, so arcs from the single fit remain in the combined list.
  const struct {
    const char* name;
    const char* modeA;
    const char* modeB;
    const char* dialect;
    int arcSetting;
    std::vector<std::string> wantOptimize;
    int wantFits;
    bool wantCombinedArcs;
  } cases[] = {
      {"one mode, grbl, arcs", "vector-outline-true", "vector-outline-true", "grbl", 1,
       {"vector-outline-true/false/1", "vector-outline-true/false/1", "vector-outline-true/true/4"},
       2, false},
      {"one mode, marlin: no arcs", "vector-outline-true", "vector-outline-true", "marlin", 1,
       {"vector-outline-true/false/1", "vector-outline-true/false/1", "vector-outline-true/false/4"},
       0, false},
      {"arc setting other than 1", "vector-outline-true", "vector-outline-true", "smoothie", 2,
       {"vector-outline-true/false/1", "vector-outline-true/false/1", "vector-outline-true/false/4"},
       0, false},
      {"mixed modes: not optimised again, objects' arcs kept", "raster-grayscale",
       "vector-outline-true", "grbl", 1,
       {"raster-grayscale/false/2", "vector-outline-true/false/1"}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, since the call list and the counters only grow.
    FakeBuilders f;
    f.outline = {Burn(20, 1, 21, 1, 10000)};
    // The string_view makes this a comparison of text; two plain character pointers would be
    // compared by address.
    auto p = BuildProgram(PlanOf({Planned(1, c.modeA, std::string_view(c.modeA) == "raster-grayscale"),
                                  Planned(2, c.modeB, false)},
                                 {{"arcFittingEnabled", c.arcSetting}},
                                 {{"controllerDialect", c.dialect}}),
                          f.Hooks());
    ASSERT_TRUE(p.ok()) << p.error().message();
    // The objects are optimised in any order.
    std::vector<std::string> calls = f.optimizeCalls, want = c.wantOptimize;
    // Sorting keeps repeated entries, so two equal calls for two equal objects must both have been
    // made.
    std::sort(calls.begin(), calls.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(calls, want);
    EXPECT_EQ(f.fitCalls, c.wantFits);
    EXPECT_FALSE(f.optimizedAfterFitting);
    bool combinedArcs = false;
    for (const Segment& s : p->Segments) combinedArcs |= s.Motion == "arc-cw";
    EXPECT_EQ(combinedArcs, c.wantCombinedArcs);
  }
}

// Follows the build from its start to the joined text, with a separate FakeBuilders wherever an
// earlier setting would cause a different failure first.
TEST(BuildProgram, Errors) {
  FakeBuilders f;
  EXPECT_EQ(BuildProgram(Plan{}, f.Hooks()).error().message(), "plan has no images");

  f.rasterFails = true;
  EXPECT_EQ(BuildProgram(PlanOf({Planned(3, "raster-dither", true)}), f.Hooks()).error().message(),
            "image 3: raster grid too large");

  FakeBuilders blank;
  EngineHooks h = blank.Hooks();
  h.legacyConvertToGCode = [](const image::Bitmap&, IntSettingsMap&, const StringSettingsMap*,
                              double, double, double, double) -> platform::Result<std::string> {
    // Text of nothing but whitespace counts as no program, and as this is the only object, none is
    // left to combine.
    return std::string(" \n ");
  };
  EXPECT_EQ(BuildProgram(PlanOf({Planned(1, "raster-dither", true)}), h).error().message(),
            "no valid image programs were produced");

  FakeBuilders noJoin;
  // The object itself builds properly here; only the joined text is blank, which gets its own
  // message.
  noJoin.combined = "  \n";
  EXPECT_EQ(BuildProgram(PlanOf({Planned(1, "raster-dither", true)}), noJoin.Hooks())
                .error()
                .message(),
            "combined gcode is empty");

  FakeBuilders unloadable;
  EngineHooks u = unloadable.Hooks();
  u.loadSVG = [](std::string_view, int, int) -> platform::Result<std::shared_ptr<const image::Bitmap>> {
    return platform::MakeError("bad markup");
  };
  // Markup in a raster mode has to be rasterised first, so the loader's failure is reported with
  // its own prefix and the raster engine has nothing to work on.
  EXPECT_EQ(BuildProgram(PlanOf({Planned(5, "raster-grayscale", false)}), u).error().message(),
            "image 5: svg rasterising failed: bad markup");
}

// Bitmap objects are built at the same time; the failure of the first failing object in
// object order is the one reported, however the work was shared out.
TEST(BuildProgram, FirstFailingObjectWins) {
  FakeBuilders f;
  EngineHooks h = f.Hooks();
  // The raster engine fails for objects placed at x = 50 and up; markup "<svg/>" cannot load.
  h.legacyConvertToGCode = [base = h.legacyConvertToGCode](
                               const image::Bitmap& img, IntSettingsMap& ints,
                               const StringSettingsMap* strings, double w, double hgt, double x,
                               double y) -> platform::Result<std::string> {
    if (x >= 50) return platform::MakeError(fmt::format("grid at x={} too large", x));
    return base(img, ints, strings, w, hgt, x, y);
  };
  h.loadSVG = [](std::string_view, int, int) -> platform::Result<std::shared_ptr<const image::Bitmap>> {
    return platform::MakeError("bad markup");
  };
  // The number decides the placement: ok(3) sits at x = 30, below the limit of 50, while fails(1)
  // sits at x = 51 and is refused.
  const auto ok = [](int i) { return Planned(i, "raster-threshold", true, 10.0 * i); };
  const auto fails = [](int i) { return Planned(i, "raster-threshold", true, 50.0 + i); };
  const auto unloadable = [](int i) { return Planned(i, "raster-threshold", false); };
  // Loading an SVG and running the raster engine happen in different steps, so a later object's
  // failure may be known before an earlier one's. In the first case object 2 cannot load, yet
  // object 1 must be the one reported.
  const struct {
    const char* name;
    std::vector<PlannedImage> objects;
    const char* want;
  } cases[] = {
      {"raster failure before an unloadable svg", {ok(0), fails(1), unloadable(2), fails(3)},
       "image 1: grid at x=51 too large"},
      {"unloadable svg before raster failures", {ok(0), ok(1), unloadable(2), fails(3)},
       "image 2: svg rasterising failed: bad markup"},
      {"last of many", {ok(0), ok(1), ok(2), ok(3), fails(4)}, "image 4: grid at x=54 too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = BuildProgram(PlanOf(c.objects), h);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().message(), c.want);
  }

  // Without failures every object keeps its own text and list, in object order.
  auto p = BuildProgram(PlanOf({ok(0), ok(1), ok(2), ok(3)}), h);
  ASSERT_TRUE(p.ok()) << p.error().message();
  ASSERT_EQ(p->Images.size(), 4u);
  std::string joined;
  for (int i = 0; i < 4; ++i) {
    const ProgramImage& img = p->Images[i];
    EXPECT_EQ(img.SourceIndex, i);
    EXPECT_NE(img.RawGCode.find(fmt::format("G1 X{} Y0 F12000", 10 * i)), std::string::npos) << img.RawGCode;
    const auto burn = std::find_if(img.Segments.begin(), img.Segments.end(),
                                   [](const Segment& s) { return s.Kind == "engrave"; });
    ASSERT_NE(burn, img.Segments.end());
    // Object i starts at x = 10i and burns 5 mm, so object 2 must end at 25; a list handed to the
    // wrong object would show here.
    EXPECT_EQ(burn->EndX, 10 * i + 5);
    joined += img.RawGCode;
  }
  // Concatenation depends on order, so this also checks that the texts reached the joiner in
  // object order and not in the order in which they were finished.
  EXPECT_EQ(p->CombinedGCode, joined);
}

TEST(BuildProgram, SettingsSanitisedForTrueVector) {
  // A power above the range shows where the limit applies: minLaserPower and maxLaserPower become
  // 100, while laserPower itself stays at 140. The given minLaserPower of 10 is overwritten.
  const IntSettingsMap in{{"laserPower", 140}, {"useDynamicPower", 1}, {"minLaserPower", 10}};
  const IntSettingsMap tv = sanitizeLaserSettingsForProgramMode(in, "vector-outline-true");
  EXPECT_EQ(tv, (IntSettingsMap{{"laserPower", 140}, {"useDynamicPower", 0},
                                {"minLaserPower", 100}, {"maxLaserPower", 100}}));
  // Without a laserPower the limits are still written, as 0, so the key exists and at() does not
  // throw.
  EXPECT_EQ(sanitizeLaserSettingsForProgramMode({}, "vector-fill-true").at("maxLaserPower"), 0);
  EXPECT_EQ(sanitizeLaserSettingsForProgramMode(in, "raster-dither"), in);
  EXPECT_TRUE(shouldEnableArcFitting({{"arcFittingEnabled", 1}}, {{"controllerDialect", "smoothie"}}));
  EXPECT_FALSE(shouldEnableArcFitting({{"arcFittingEnabled", 1}}, {{"controllerDialect", "generic"}}));
  EXPECT_FALSE(shouldEnableArcFitting({}, {}));

  // The object's settings reach the builder sanitised.
  FakeBuilders f;
  // Filled in from the hook without a lock, which is sound because true-vector builders run only
  // on the calling thread.
  IntSettingsMap seen;
  EngineHooks h = f.Hooks();
  h.buildTrueVectorOutlineSegments = [&](std::string_view, const IntSettingsMap* ints, double,
                                         double, double, double,
                                         std::vector<std::string>*) -> platform::Result<std::vector<Segment>> {
    seen = *ints;
    return std::vector<Segment>{Burn(0, 0, 1, 0, 100)};
  };
  PlannedImage obj = Planned(1, "vector-outline-true", false);
  // Set on the object and not on the plan. 55 is within 0 to 100, so it reaches the builder
  // unchanged as both minimum and maximum.
  obj.LaserSettings = {{"laserPower", 55}, {"useDynamicPower", 1}};
  ASSERT_TRUE(BuildProgram(PlanOf({obj}), h).ok());
  EXPECT_EQ(seen.at("minLaserPower"), 55);
  EXPECT_EQ(seen.at("maxLaserPower"), 55);
  EXPECT_EQ(seen.at("useDynamicPower"), 0);
}

// A mixed job built and emitted: every dialect's combined program burns exactly the combined
// segments and nothing else.
TEST(BuildProgram, MixedJobEmitsSafely) {
  // The outline turns a corner at (40, 30), so two burns meet with no travel between them. Object
  // 3 is markup in a raster mode, which brings the SVG loading path into the same job.
  FakeBuilders f;
  f.outline = {Burn(30, 30, 40, 30, 7000), Burn(40, 30, 40, 40, 7000)};
  const Plan plan = PlanOf({Planned(1, "raster-threshold", true, 5, 5),
                            Planned(2, "vector-outline-true", false),
                            Planned(3, "raster-threshold", false, 50, 2)},
                           {{"rapidFeedRate", 9000}, {"cutFeedRate", 2500}});
  // Built once for all dialects. Arc fitting is not switched on in these settings, so the lists
  // hold plain lines that the dialects without arcs can write too.
  auto p = BuildProgram(plan, f.Hooks());
  ASSERT_TRUE(p.ok()) << p.error().message();
  ASSERT_EQ(p->Images.size(), 3u);
  for (const char* dialect : {"grbl", "smoothie", "marlin", "generic"}) {
    SCOPED_TRACE(dialect);
    // A copy, so that the dialect set in one round does not carry over into the built program.
    Program prog = *p;
    prog.StringSettings["controllerDialect"] = dialect;
    const auto emitted = EmitProgram(prog);
    ASSERT_TRUE(emitted.ok()) << emitted.error().message();
    EXPECT_EQ(emitted->Images.size(), 3u);
    // Worked out after the dialect is set, so the checker reads the text by the same rules it was
    // emitted with.
    const DialectPolicy policy = policyForProgram(prog.StringSettings, prog.LaserSettings);
    for (const std::string& fault :
         testutil::CheckBurnsMatchSegments(emitted->CombinedGCode, prog.Segments, policy)) {
      ADD_FAILURE() << fault << "\n" << emitted->CombinedGCode;
    }
  }
}

}  // namespace
}  // namespace quorvel::gcode::v2
