/*
 * Pins down the canonical words and the precedence between mode, raster word and fallback, using
 * tables of inputs and exact results. Settings are compared as whole maps, so a key that should
 * have been erased fails a case just as a wrong value does. The last test covers the merge of job
 * settings with one object's overrides.
 */
#include "internal/gcode/v2/modes.h"

#include <gtest/gtest.h>

namespace quorvel::gcode::v2 {
namespace {

// The rows for an empty and a blank mode show that the raster word is then ignored, while the
// "mystery" rows show that it decides for an unknown mode. "outline" with "dither" checks that a
// known vector mode is not turned into raster.
TEST(NormalizeProcessingMode, Table) {
  const struct {
    const char* mode;
    const char* raster;
    const char* want;
  } cases[] = {
      {"", "threshold", "vector-outline-legacy"},
      {"  ", "dither", "vector-outline-legacy"},
      {"shape", "", "vector-fill-legacy"},
      {"Vector-Fill", "", "vector-fill-legacy"},
      {"outline", "dither", "vector-outline-legacy"},
      {"fill-true", "", "vector-fill-true"},
      {" OUTLINE-TRUE", "", "vector-outline-true"},
      {"raster-photo", "threshold", "raster-grayscale"},
      {"raster-detail", "", "raster-dither"},
      {"raster-threshold", "", "raster-threshold"},
      {"Raster ", "Atkinson", "raster-dither"},
      {"Raster ", "photo", "raster-grayscale"},
      {"raster", "threshold", "raster-threshold"},
      {"raster", "", "raster-grayscale"},
      {"mystery", "threshold", "raster-threshold"},
      {"mystery", "photo", "raster-grayscale"},
      {"mystery", "bayer", "raster-dither"},
      {"mystery", "", "vector-outline-legacy"},
  };
  for (const auto& c : cases) {
    // Both input words are printed on failure, because several rows share a mode.
    EXPECT_EQ(normalizeProcessingMode(c.mode, c.raster), c.want) << c.mode << "/" << c.raster;
  }
}

TEST(NormalizeDitherAlgorithm, WordThenFallback) {
  EXPECT_EQ(normalizeDitherAlgorithm(" FS ", "bayer"), "floyd-steinberg");
  EXPECT_EQ(normalizeDitherAlgorithm("ordered", ""), "bayer");
  EXPECT_EQ(normalizeDitherAlgorithm("nonsense", "atkinson"), "atkinson");
  // "dither" selects a mode but names no algorithm, so this result is the built-in default and not
  // the fallback.
  EXPECT_EQ(normalizeDitherAlgorithm("", "dither"), "floyd-steinberg");
  // "detail" is itself a name for floyd-steinberg, so the atkinson fallback is not consulted.
  EXPECT_EQ(normalizeDitherAlgorithm("detail", "atkinson"), "floyd-steinberg");
}

// The first row needs the old rasterMode to be read before it is replaced, or "bayer" would be
// lost. The fill-true row mixes a key to translate, one to erase and one to leave alone. An
// unknown dialect such as "ruida" is replaced by grbl, which is also the default.
TEST(NormalizeStringSettings, Table) {
  const struct {
    const char* name;
    StringSettingsMap in;
    StringSettingsMap want;
  } cases[] = {
      {"raster with bayer sub-mode",
       {{"imageProcessingType", "raster"}, {"rasterMode", "bayer"}},
       {{"imageProcessingType", "raster-dither"}, {"rasterMode", "dither"},
        {"ditherAlgorithm", "bayer"}, {"controllerDialect", "grbl"}}},
      {"fill-true with capital Scan",
       {{"imageProcessingType", "fill-true"}, {"vectorFillStrategy", "Scan"},
        {"ditherAlgorithm", "bayer"}, {"controllerDialect", "Smoothieware"}, {"other", "kept"}},
       {{"imageProcessingType", "vector-fill-true"}, {"vectorFillStrategy", "row-scan-legacy"},
        {"controllerDialect", "smoothie"}, {"other", "kept"}}},
      {"fill-true default strategy",
       {{"imageProcessingType", "vector-fill-true"}},
       {{"imageProcessingType", "vector-fill-true"}, {"vectorFillStrategy", "smart-grouped"},
        {"controllerDialect", "grbl"}}},
      {"grayscale drops dither and strategy",
       {{"imageProcessingType", "raster-photo"}, {"ditherAlgorithm", "bayer"},
        {"vectorFillStrategy", "row"}},
       {{"imageProcessingType", "raster-grayscale"}, {"rasterMode", "grayscale"},
        {"controllerDialect", "grbl"}}},
      {"empty", {}, {{"imageProcessingType", "vector-outline-legacy"}, {"controllerDialect", "grbl"}}},
      {"unknown dialect kept out", {{"controllerDialect", "ruida"}},
       {{"imageProcessingType", "vector-outline-legacy"}, {"controllerDialect", "grbl"}}},
  };
  for (const auto& c : cases) {
    const StringSettingsMap got = normalizeStringSettings(c.in);
    EXPECT_EQ(got, c.want) << c.name;
    // Feeding the result back must change nothing, so settings that were already normalised can
    // safely be normalised again.
    EXPECT_EQ(normalizeStringSettings(got), got) << c.name << " (twice)";
  }
  // The pointer overload takes null as an empty map and still fills in the defaults.
  EXPECT_EQ(normalizeStringSettings(nullptr).at("controllerDialect"), "grbl");
}

// The overrides mix honoured and ignored keys: dpi and ditherAlgorithm are on the lists, while
// rapidFeedRate and controllerDialect are not and must keep the job's values.
TEST(ResolveImageSettingsForMode, HonouredOverridesOnly) {
  const IntSettingsMap job{{"dpi", 254}, {"rapidFeedRate", 12000}, {"laserPower", 80}};
  const StringSettingsMap jobText{{"rasterMode", "grayscale"}, {"controllerDialect", "marlin"}};
  const IntSettingsMap over{{"dpi", 508}, {"rapidFeedRate", 100}, {"vectorFillPitchMicrons", 90}};
  const StringSettingsMap overText{{"ditherAlgorithm", "atkinson"}, {"controllerDialect", "grbl"}};
  const auto [ints, text] =
      resolveImageSettingsForMode(job, jobText, over, overText, "raster-dither");
  // dpi is replaced by 508, the pitch is added although the job lacks it, and the rapid feed stays
  // 12000 despite the override of 100.
  EXPECT_EQ(ints, (IntSettingsMap{{"dpi", 508}, {"rapidFeedRate", 12000}, {"laserPower", 80},
                                  {"vectorFillPitchMicrons", 90}}));
  // The job's "grayscale" gives way to "dither", because the mode passed in decides rasterMode.
  EXPECT_EQ(text, (StringSettingsMap{{"imageProcessingType", "raster-dither"},
                                     {"rasterMode", "dither"},
                                     {"ditherAlgorithm", "atkinson"},
                                     {"controllerDialect", "marlin"}}));
  // The caller's maps are untouched.
  EXPECT_EQ(job.at("dpi"), 254);
  // The mode is forced on a copy, so the key must not appear in the job's map.
  EXPECT_EQ(jobText.count("imageProcessingType"), 0u);
}

}  // namespace
}  // namespace quorvel::gcode::v2
