/*
 * Pins down how ReadJobRequest treats mistyped, fractional, missing and oversized members, and how
 * MakeEngineInput picks its source. The table-driven tests put one variation at a time into an
 * otherwise minimal request. Requests expected to succeed mostly go through Read, while expected
 * refusals call ReadJobRequest directly and compare the exact message, since the user reads that
 * text.
 */
#include "internal/app/job_request.h"

#include <gtest/gtest.h>

#include "internal/image/bitmap.h"

namespace quorvel::app {
namespace {

using gcode::v2::IntSettingsMap;
using gcode::v2::StringSettingsMap;
using platform::Json;

// A failed read is recorded as a test failure, and the empty JobRequest lets the test carry on
// without touching a value that is not there.
JobRequest Read(const Json& request) {
  auto r = ReadJobRequest(request);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? std::move(r).value() : JobRequest{};
}

TEST(JobRequest, JobSettings) {
  // `strings` and `strict` default to empty and false, so a case that lists only numbers also
  // asserts that no text was stored and strict mode stayed off.
  struct Case {
    const char* name;
    Json settings;
    IntSettingsMap ints;
    StringSettingsMap strings{};
    bool strict = false;
  };
  // Truncation comes before the framing copy: 99.9 gives 99 under both power keys, and -3.7 gives
  // -3, not -4, under both feed keys. A framingPower sent by the page is ignored like any unknown
  // key.
  const Case cases[] = {
      {"numbers truncate toward zero", {{"laserPower", 99.9}, {"cutFeedRate", -3.7}, {"dpi", 254}},
       {{"laserPower", 99}, {"cutFeedRate", -3}, {"dpi", 254}, {"framingPower", 99}, {"framingFeedRate", -3}}},
      {"other types count as absent", {{"laserPower", "80"}, {"dpi", nullptr}, {"rasterMode", 3}, {"lineSpacing", true}}, {}},
      {"edge pass mirrored, the enabled key wins", {{"vectorFillEdgePass", true}, {"vectorFillEdgePassEnabled", 0}},
       {{"vectorFillEdgePass", 0}, {"vectorFillEdgePassEnabled", 0}}},
      {"edge pass alone", {{"vectorFillEdgePass", 3}}, {{"vectorFillEdgePass", 3}, {"vectorFillEdgePassEnabled", 3}}},
      {"arc fitting is a flag", {{"arcFittingEnabled", 2}}, {{"arcFittingEnabled", 1}}},
      {"arc fitting below one", {{"arcFittingEnabled", 0.5}}, {{"arcFittingEnabled", 0}}},
      {"bools as 0 and 1", {{"useDynamicPower", true}, {"useCustomLineSpacing", false}, {"arcFittingEnabled", true}},
       {{"useDynamicPower", 1}, {"useCustomLineSpacing", 0}, {"arcFittingEnabled", 1}}},
      {"unknown keys ignored", {{"framingPower", 7}, {"repeatCount", 3}}, {}},
      {"passes a number, air assist a flag", {{"passes", 3.9}, {"airAssist", true}}, {{"passes", 3}, {"airAssist", 1}}},
      {"air assist as a number", {{"airAssist", 0}}, {{"airAssist", 0}}},
      {"texts as received", {{"controllerDialect", " Smoothie "}, {"previewQuality", ""}, {"ditherAlgorithm", "bayer"}},
       {}, {{"controllerDialect", " Smoothie "}, {"previewQuality", ""}, {"ditherAlgorithm", "bayer"}}},
      {"strict as bool", {{"strictVectorMode", true}}, {}, {}, true},
      {"strict as number", {{"strictVectorMode", 2}}, {}, {}, true},
      {"strict below one", {{"strictVectorMode", 0.4}}, {}, {}, false},
      {"strict as text", {{"strictVectorMode", "yes"}}, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty list has to be there, as a request without `images` is refused before its settings
    // are read.
    const JobRequest job = Read({{"images", Json::array()}, {"laserSettings", c.settings}});
    // Comparing whole maps makes an unexpected extra key fail the case just as a missing one does.
    EXPECT_EQ(job.ints, c.ints);
    EXPECT_EQ(job.strings, c.strings);
    EXPECT_EQ(job.strict, c.strict);
  }
}

TEST(JobRequest, ImagesMustBeAList) {
  // Four ways to have no list: a null request, a request that is itself a list, `images` holding
  // an object, and `images` missing.
  for (const Json& request : {Json(nullptr), Json::array(), Json{{"images", Json::object()}},
                              Json{{"laserSettings", Json::object()}}}) {
    const auto r = ReadJobRequest(request);
    ASSERT_FALSE(r.ok()) << request;
    EXPECT_EQ(r.error().message(), "invalid image data format");
  }
  // Mistyped settings are treated more mildly than mistyped images: the text "fast" counts as no
  // settings and the read succeeds.
  const JobRequest job = Read({{"images", Json::array()}, {"laserSettings", "fast"}});
  EXPECT_TRUE(job.ints.empty());
  const auto negative = ReadJobRequest({{"images", Json::array()}, {"laserSettings", {{"laserPower", -1}}}});
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().message(), "laser power of -1% is below 0; set it between 0 and 100");
}

// Sizes and offsets past any machine are refused with the object and the field named.
TEST(JobRequest, ObjectSizesBounded) {
  struct Case {
    const char* name;
    Json object;
    std::string error;  // empty: accepted
  };
  // The limit itself is allowed, so 10000 and -10000 pass while 10000.5 fails. A power of 0 is
  // accepted; only a negative one is refused.
  const Case cases[] = {
      {"largest machine size", {{"widthMM", 10000}, {"heightMM", 10000}, {"offsetXMM", -10000}}, ""},
      {"absurd width", {{"widthMM", 1e300}, {"heightMM", 10}},
       "object 2: its width of 1e+300 mm is beyond the largest machine size of 10000 mm"},
      {"tall", {{"widthMM", 10}, {"heightMM", 10000.5}},
       "object 2: its height of 10000.5 mm is beyond the largest machine size of 10000 mm"},
      {"far offset", {{"widthMM", 10}, {"offsetYMM", -2e7}},
       "object 2: its y offset of -20000000 mm is beyond the largest machine size of 10000 mm"},
      {"negative power of its own", {{"widthMM", 10}, {"processingSettingsOverride", {{"laserPower", -5}}}},
       "object 2: its laser power of -5% is below 0; set it between 0 and 100"},
      {"no power of its own", {{"widthMM", 10}, {"processingSettingsOverride", {{"laserPower", 0}}}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's object comes second, after a plain valid one, so the messages must name object 2
    // for index 1.
    const auto r = ReadJobRequest({{"images", Json::array({{{"widthMM", 5}}, c.object})}});
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().message();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(JobRequest, ObjectsKeepTheirIndexAndFields) {
  // Entries 0 and 2 are a text and a number, which are skipped, so the two objects kept must
  // report index 1 and 3.
  const Json request = {
      {"images",
       {"not an object",
        {{"widthMM", 0}, {"heightMM", -5}, {"svgMarkup", "  <svg/>\n"}, {"imageBase64", "AAAA"},
         {"processingModeOverride", " vector-fill-true "}, {"sourceImageId", " 7 "},
         {"sourceNodeAncestors", {" g1 ", "", 3, {{"k", 1}}, "  "}}},
        42,
        {{"widthMM", 25.5}, {"heightMM", 10}, {"offsetXMM", 3}, {"offsetYMM", "9"},
         {"imageBase64", " data:image/png;base64,AAAA "}, {"sourceNodeAncestors", "g1"},
         {"processingSettingsOverride",
          {{"laserDPI", 300.7}, {"dpi", 50}, {"vectorFillEdgePass", false}, {"rapidFeedRate", 9},
           {"rasterMode", "dither"}, {"controllerDialect", "marlin"}}}}}},
  };
  const JobRequest job = Read(request);
  ASSERT_EQ(job.objects.size(), 2u);
  const JobObject& svg = job.objects[0];
  EXPECT_EQ(svg.index, 1);
  // The widths and heights of 0 and -5 in the request both fall back to the default of 60.
  EXPECT_EQ(svg.width_mm, 60);
  EXPECT_EQ(svg.height_mm, 60);
  EXPECT_EQ(svg.offset_x_mm, 0);
  EXPECT_EQ(svg.svg, "<svg/>");
  EXPECT_EQ(svg.mode_override, "vector-fill-true");
  EXPECT_EQ(svg.source_image_id, "7");
  // The empty and the blank ancestor are gone, " g1 " is trimmed, and the number and the object
  // survive as JSON text.
  EXPECT_EQ(svg.source_node_ancestors, (std::vector<std::string>{"g1", "3", "{\"k\":1}"}));
  EXPECT_TRUE(svg.int_overrides.empty());

  const JobObject& pic = job.objects[1];
  EXPECT_EQ(pic.index, 3);
  EXPECT_EQ(pic.width_mm, 25.5);
  EXPECT_EQ(pic.offset_x_mm, 3);
  // The offset was sent as the text "9", which is not parsed but counts as absent.
  EXPECT_EQ(pic.offset_y_mm, 0);
  EXPECT_TRUE(pic.svg.empty());
  // The spaces around the data stay, unlike those around the markup and the mode.
  EXPECT_EQ(pic.image_base64, " data:image/png;base64,AAAA ");
  EXPECT_TRUE(pic.source_node_ancestors.empty());
  // The 300 comes from laserDPI 300.7, not from the ignored dpi of 50. The edge pass of false is
  // mirrored as 0 under both keys, and rapidFeedRate is missing because an object cannot override
  // it.
  EXPECT_EQ(pic.int_overrides, (IntSettingsMap{{"dpi", 300}, {"vectorFillEdgePass", 0}, {"vectorFillEdgePassEnabled", 0}}));
  // controllerDialect is a job-wide text, so it is not taken from an object's overrides.
  EXPECT_EQ(pic.string_overrides, (StringSettingsMap{{"rasterMode", "dither"}}));
}

TEST(JobRequest, EngineInputFromEitherSource) {
  JobObject o;
  o.index = 4;
  o.width_mm = 20;
  o.svg = "<svg/>";
  o.int_overrides = {{"laserPower", 30}};
  o.source_node_label = "star";
  const auto svg = MakeEngineInput(o, nullptr);
  EXPECT_EQ(svg.SourceType, "svg-vector");
  EXPECT_EQ(svg.SVGMarkup, "<svg/>");
  EXPECT_EQ(svg.Index, 4);
  EXPECT_EQ(svg.ProcessingSettingsOverride, o.int_overrides);
  EXPECT_EQ(svg.SourceNodeLabel, "star");

  auto bitmap = image::Bitmap::Create(2, 2);
  ASSERT_TRUE(bitmap.ok());
  // With the markup cleared the bitmap is the object's only source, and the same width must come
  // through the other constructor.
  o.svg.clear();
  const auto pic = MakeEngineInput(o, std::make_shared<const image::Bitmap>(*bitmap));
  EXPECT_EQ(pic.SourceType, "raster");
  EXPECT_NE(pic.Image, nullptr);
  EXPECT_EQ(pic.WidthMM, 20);
}

}  // namespace
}  // namespace quorvel::app
