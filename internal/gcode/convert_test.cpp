#include "internal/gcode/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "internal/gcode/test_util.h"

namespace quorvel::gcode {
namespace {

using testing::BitmapFromRows;
using testing::ReplayGCode;
using testing::Uniform;

TEST(NormalizeProcessingType, Table) {
  struct Case { const char* type; const char* mode; const char* want; };
  const Case cases[] = {
      {"", "", "vector-outline"},
      {" Outline ", "", "vector-outline"},
      {"vector-outline-legacy", "", "vector-outline"},
      {"shape", "", "vector-fill"},
      {"VECTOR-FILL-TRUE", "", "vector-fill"},
      {"raster-photo", "", "raster-grayscale"},
      {"raster-threshold", "", "raster-threshold"},
      {"raster-detail", "", "raster-dither"},
      {"raster", "photo", "raster-grayscale"},
      {"raster", "atkinson", "raster-dither"},
      {"raster", "threshold", "raster-threshold"},
      {"raster", "nonsense", "raster-grayscale"},
      {"unknown", "photo", "raster-grayscale"},
      {"unknown", "bayer", "raster-dither"},
      {"unknown", "threshold", "raster-threshold"},
      {"unknown", "unknown", "vector-outline"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeProcessingType(c.type, c.mode), c.want) << c.type << " / " << c.mode;
  }
}

TEST(NormalizeDitherAlgorithmString, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"fs", "floyd-steinberg"}, {" Floyd ", "floyd-steinberg"}, {"detail", "floyd-steinberg"},
      {"ordered", "bayer"},      {"ordered-bayer", "bayer"},     {"ATKINSON", "atkinson"},
      {"", ""},                  {"random", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeDitherAlgorithmString(in), want) << in;
}

TEST(DarkPixel, StraightColourAndAlpha) {
  struct Case { image::Rgba8 c; int t; bool dark; };
  const Case cases[] = {
      {{0, 0, 0, 255}, 0, true},
      {{255, 255, 255, 255}, 254, false},
      {{255, 255, 255, 255}, 255, true},  // luma of white is 255
      {{0, 0, 0, 128}, 10, true},         // alpha exactly half
      {{0, 0, 0, 127}, 10, false},
      {{255, 255, 255, 200}, 230, false},  // semi-transparent white is not dark
      {{100, 100, 100, 255}, 100, true},
      {{100, 100, 100, 255}, 99, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDarkPixel(c.c, c.t), c.dark) << int(c.c.r) << "," << int(c.c.a) << " t=" << c.t;
  }
  EXPECT_EQ(image::LumaByte({255, 255, 255, 255}), 255);
}

TEST(ConvertToGCode, HatchStepFromDpi) {
  const auto img = Uniform(4, 100, {255, 255, 255, 255});
  struct Case { std::int64_t dpi; std::int64_t want; };
  for (const Case c : {Case{100, 5}, Case{600, 1}, Case{254, 2}}) {
    IntSettings ints{{"dpi", c.dpi}};
    ASSERT_TRUE(ConvertToGCode(img, ints, nullptr, 4, 10, 0, 0).ok());
    EXPECT_EQ(ints["calculatedSpacing"], c.want) << c.dpi;
  }
  IntSettings custom{{"useCustomLineSpacing", 1}, {"lineSpacing", 0}};
  ASSERT_TRUE(ConvertToGCode(img, custom, nullptr, 4, 10, 0, 0).ok());
  EXPECT_EQ(custom["calculatedSpacing"], 20);
}

TEST(ConvertToGCode, WrapsBodyInHeaderAndTrailer) {
  const auto img = Uniform(3, 3, {255, 255, 255, 255});
  struct Case { std::int64_t rapid; const char* trailer; };
  for (const Case c : {Case{0, "M5\nG1 F12000 X0 Y0\n"}, Case{30000, "M5\nG1 F12000 X0 Y0\n"},
                       Case{20000, "M5\nG1 F20000 X0 Y0\n"}}) {
    IntSettings ints{{"rapidFeedRate", c.rapid}};
    auto out = ConvertToGCode(img, ints, nullptr, 3, 3, 0, 0);
    ASSERT_TRUE(out.ok());
    // White image, outline type: the tracer's lone "M5" is the whole body.
    EXPECT_EQ(*out, std::string("G21\nG90\nG94\nM5\nM5\n") + c.trailer);
  }
}

TEST(ConvertToGCode, ThresholdSearchFindsFaintInk) {
  // Grey 252 is dark only from threshold 252 up: 230 and 240 find nothing, 250 nothing,
  // so the search falls back to 128 and the square is not traced... while 245 + 10 = 255 finds it.
  auto img = Uniform(6, 6, {255, 255, 255, 255});
  img.Fill({1, 1, 5, 5}, {252, 252, 252, 255});
  StringSettings strs{{"imageProcessingType", "vector-fill"}};
  struct Case { std::int64_t threshold; bool burns; };
  for (const Case c : {Case{230, false}, Case{245, true}, Case{252, true}}) {
    IntSettings ints{{"lineThreshold", c.threshold}, {"calculatedSpacing", 1}, {"useCustomLineSpacing", 1}, {"lineSpacing", 1}};
    auto out = ConvertToGCode(img, ints, &strs, 6, 6, 0, 0);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->find("M3") != std::string::npos, c.burns) << c.threshold;
  }
}

TEST(ConvertToGCode, RejectsBadDimensionsAndOversizeGrid) {
  const auto img = Uniform(4, 4, {0, 0, 0, 255});
  StringSettings strs{{"imageProcessingType", "raster-grayscale"}};
  IntSettings ints;
  auto zero = ConvertToGCode(img, ints, &strs, 0, 10, 0, 0);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().message(), "invalid dimensions: 0.00x10.00mm");
  IntSettings fine{{"dpi", 2000}};
  auto big = ConvertToGCode(img, fine, &strs, 2000, 2000, 0, 0);
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().message().find("limit of 67108864 cells"), std::string::npos)
      << big.error().message();
}

// Every raster, hatch and outline program: only the engine's vocabulary, burns inside the
// object's box, travels never burn, and the laser is off at the end.
TEST(ConvertToGCode, RoundTripBurnsStayInsideTheBox) {
  const auto img = BitmapFromRows({
      "..........",
      ".###..33..",
      ".#.#..55..",
      ".###..77..",
      "...#####..",
      "..........",
  });
  const double ox = 12.5, oy = 7.25, w = 10, h = 6;
  const char* types[] = {"raster-grayscale", "raster-threshold", "raster-dither", "vector-fill",
                         "vector-outline"};
  for (const char* type : types) {
    for (const char* algo : {"floyd-steinberg", "bayer", "atkinson"}) {
      IntSettings ints{{"dpi", 127}, {"laserPower", 80}, {"rapidFeedRate", 9000}};
      StringSettings strs{{"imageProcessingType", type}, {"ditherAlgorithm", algo}};
      auto out = ConvertToGCode(img, ints, &strs, w, h, ox, oy);
      ASSERT_TRUE(out.ok()) << type;
      const auto r = ReplayGCode(*out);
      ASSERT_TRUE(r.ok) << type << ": " << r.error;
      int burns = 0;
      for (const auto& m : r.moves) {
        if (!m.burning) continue;
        ++burns;
        for (double x : {m.x0, m.x1}) {
          EXPECT_GE(x, ox - 1e-9) << type;
          EXPECT_LE(x, ox + w + 1e-9) << type;
        }
        for (double y : {m.y0, m.y1}) {
          EXPECT_GE(y, oy - 1e-9) << type;
          EXPECT_LE(y, oy + h + 1e-9) << type;
        }
        EXPECT_NE(m.feed, 9000) << type << ": burning at the travel feed";
        EXPECT_LE(m.s, 8000) << type;
      }
      EXPECT_GT(burns, 0) << type;
      EXPECT_EQ(r.moves.back().burning, false);
      EXPECT_EQ(r.lines.back(), "G1 F9000 X0 Y0");
      for (const auto& line : r.lines) {
        EXPECT_EQ(line.rfind("G0", 0), std::string::npos) << line;
      }
    }
  }
}

// The page's darkness threshold must not shift grey levels or dithering so that the white
// background burns, and cuts the threshold mode at its grey level: only the black square
// (3..7 mm on both axes) is engraved.
TEST(ConvertToGCode, WhiteBackgroundNeverBurns) {
  // 100 x 100 pixels on 10 x 10 mm at 254 DPI: the grid is the image, no interpolation.
  auto img = Uniform(100, 100, {255, 255, 255, 255});
  img.Fill({30, 30, 70, 70}, {0, 0, 0, 255});
  for (const char* type : {"raster-grayscale", "raster-dither", "raster-threshold"}) {
    for (std::int64_t threshold : {230, 255}) {
      // At 255 every grey level is at or below the threshold: the threshold mode burns all of
      // it, as the scanline fill and the edge trace do.
      if (threshold == 255 && std::string(type) == "raster-threshold") continue;
      IntSettings ints{{"lineThreshold", threshold}};
      StringSettings strs{{"imageProcessingType", type}};
      auto out = ConvertToGCode(img, ints, &strs, 10, 10, 0, 0);
      ASSERT_TRUE(out.ok());
      const auto r = ReplayGCode(*out);
      ASSERT_TRUE(r.ok) << r.error;
      int burns = 0;
      for (const auto& m : r.moves) {
        if (!m.burning) continue;
        ++burns;
        EXPECT_GE(std::min(m.x0, m.x1), 3 - 1e-9) << type;
        EXPECT_LE(std::max(m.x0, m.x1), 7 + 1e-9) << type;
        EXPECT_GE(m.y0, 3 - 1e-9) << type;
        EXPECT_LE(m.y0, 6.9 + 1e-9) << type;
      }
      EXPECT_EQ(burns, 40) << type << ": one burn per grid row of the square";
    }
  }
}

// The power each grid pixel of a raster program burns at (0 where nothing burns), from its
// replayed moves; the grid is the image at 254 DPI (0.1 mm pixels, lower-left corner at 0, 0).
std::vector<int> BurnedPowers(const std::string& program, int w, int h) {
  const auto r = ReplayGCode(program);
  EXPECT_TRUE(r.ok) << r.error;
  std::vector<int> s(static_cast<std::size_t>(w) * h, 0);
  for (const auto& m : r.moves) {
    if (!m.burning) continue;
    const int row = h - 1 - static_cast<int>(std::lround(m.y0 / 0.1));
    for (int c = 0; c < w; ++c) {
      const double centre = (c + 0.5) * 0.1;
      if (row >= 0 && row < h && centre > std::min(m.x0, m.x1) && centre < std::max(m.x0, m.x1)) {
        s[static_cast<std::size_t>(row) * w + c] = m.s;
      }
    }
  }
  return s;
}

struct Patch {
  std::uint8_t grey;
  int x0;  // left column; every patch spans rows 5..24 and 20 columns
};

// A picture of 20 x 20 pixel patches of flat grey on white or on transparent.
image::Bitmap Patches(const std::vector<Patch>& patches, bool transparent, int w = 80, int h = 30) {
  auto img = Uniform(w, h, transparent ? image::Rgba8{0, 0, 0, 0} : image::Rgba8{255, 255, 255, 255});
  for (const Patch& p : patches) img.Fill({p.x0, 5, p.x0 + 20, 25}, {p.grey, p.grey, p.grey, 255});
  return img;
}

// What each flat tone burns at with the page's settings. Grey levels stretch the subject
// (a lone flat tone becomes black), yet the lightest tone still burns, at the lightest power
// of the S mapping (S350 of 300..10000), not dropped with the background. Dithering burns
// every tone at the set power with fewer dots for lighter tones.
TEST(ConvertToGCode, FlatTonesBurnAtTheirPower) {
  const Patch black{0, 5}, mid{128, 30}, light{200, 55};
  struct Case {
    const char* name;
    std::vector<Patch> patches;
    std::vector<int> greyS;  // per patch
  };
  const Case cases[] = {
      {"black alone", {black}, {10000}},
      {"128 alone", {mid}, {10000}},
      {"200 alone", {light}, {10000}},
      {"128 and 200", {mid, light}, {10000, 350}},
      {"black, 128 and 200", {black, mid, light}, {10000, 7150, 350}},
  };
  for (const Case& c : cases) {
    for (bool transparent : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (transparent ? " on transparent" : " on white"));
      const auto img = Patches(c.patches, transparent);
      for (const char* type : {"raster-grayscale", "raster-dither"}) {
        SCOPED_TRACE(type);
        IntSettings ints{{"lineThreshold", 230}, {"laserPower", 100}, {"dpi", 254}};
        StringSettings strs{{"imageProcessingType", type}};
        auto out = ConvertToGCode(img, ints, &strs, 8, 3, 0, 0);
        ASSERT_TRUE(out.ok());
        const auto s = BurnedPowers(*out, 80, 30);
        std::vector<int> inPatch(s.size(), -1);
        for (std::size_t i = 0; i < c.patches.size(); ++i) {
          for (int y = 5; y < 25; ++y)
            for (int x = c.patches[i].x0; x < c.patches[i].x0 + 20; ++x) inPatch[y * 80 + x] = static_cast<int>(i);
        }
        std::vector<int> dots(c.patches.size(), 0);
        for (std::size_t i = 0; i < s.size(); ++i) {
          if (inPatch[i] < 0) {
            ASSERT_EQ(s[i], 0) << "background burns at pixel " << i;
            continue;
          }
          const int want = std::string(type) == "raster-dither" ? 10000 : c.greyS[inPatch[i]];
          if (s[i] != 0) ++dots[inPatch[i]];
          if (std::string(type) == "raster-grayscale" || s[i] != 0) {
            ASSERT_EQ(s[i], want) << "pixel " << i;
          }
        }
        for (std::size_t i = 0; i < c.patches.size(); ++i) {
          EXPECT_GT(dots[i], 0) << "grey " << int(c.patches[i].grey);
          if (c.patches[i].grey == 0) {
            EXPECT_EQ(dots[i], 400);
          }
          if (i > 0 && std::string(type) == "raster-dither") {
            EXPECT_LT(dots[i], dots[i - 1]);
          }
        }
      }
    }
  }
}

// Every level of a ramp darker than white burns, lighter levels never harder than darker ones;
// white does not.
TEST(ConvertToGCode, GreyRampBurnsEveryLevelButWhite) {
  auto img = Uniform(256, 4, {255, 255, 255, 255});
  for (int x = 0; x < 256; ++x) img.Fill({x, 0, x + 1, 4}, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x), 255});
  IntSettings ints{{"lineThreshold", 230}, {"laserPower", 100}};
  StringSettings strs{{"imageProcessingType", "raster-grayscale"}};
  auto out = ConvertToGCode(img, ints, &strs, 25.6, 0.4, 0, 0);
  ASSERT_TRUE(out.ok());
  const auto s = BurnedPowers(*out, 256, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 256; ++x) {
      const int here = s[y * 256 + x];
      if (x == 255) {
        EXPECT_EQ(here, 0);
        continue;
      }
      EXPECT_GE(here, 350) << "level " << x;
      if (x > 0) {
        EXPECT_LE(here, s[y * 256 + x - 1]) << "level " << x;
      }
    }
  }
  EXPECT_EQ(s[254], 350);
}

// Light greys on white keep some dots with every dithering, alone or beside a darker tone.
TEST(ConvertToGCode, LightGreysKeepDots) {
  for (const char* algo : {"floyd-steinberg", "atkinson", "bayer"}) {
    for (std::uint8_t grey : {224, 240, 250, 254}) {
      for (bool withDark : {false, true}) {
        SCOPED_TRACE(std::string(algo) + " grey " + std::to_string(grey) + (withDark ? " beside 100" : ""));
        auto img = Uniform(100, 50, {255, 255, 255, 255});
        img.Fill({5, 5, 45, 45}, {grey, grey, grey, 255});
        if (withDark) img.Fill({55, 5, 95, 45}, {100, 100, 100, 255});
        IntSettings ints{{"lineThreshold", 230}, {"laserPower", 100}};
        StringSettings strs{{"imageProcessingType", "raster-dither"}, {"ditherAlgorithm", algo}};
        auto out = ConvertToGCode(img, ints, &strs, 10, 5, 0, 0);
        ASSERT_TRUE(out.ok());
        const auto s = BurnedPowers(*out, 100, 50);
        int dots = 0;
        for (int y = 5; y < 45; ++y)
          for (int x = 5; x < 45; ++x) dots += s[y * 100 + x] != 0;
        EXPECT_GT(dots, 0);
        EXPECT_LT(dots, 1600 / 3);
      }
    }
  }
}

// The threshold is one cut-off wherever it is read: on a ramp of every grey level, the
// threshold raster, the scanline fill and the edge trace all burn the levels at or below it
// and nothing lighter.
TEST(ConvertToGCode, ThresholdCutsAtTheSameGreyInEveryMode) {
  auto img = Uniform(256, 4, {255, 255, 255, 255});
  for (int x = 0; x < 256; ++x) {
    const auto g = static_cast<std::uint8_t>(x);
    img.Fill({x, 0, x + 1, 4}, {g, g, g, 255});
  }
  for (std::int64_t t : {60, 128, 230, 243}) {
    SCOPED_TRACE(t);
    double rightmost[3] = {-1, -1, -1};
    const char* types[3] = {"raster-threshold", "vector-fill", "vector-outline"};
    for (int k = 0; k < 3; ++k) {
      IntSettings ints{{"lineThreshold", t}, {"useCustomLineSpacing", 1}, {"lineSpacing", 1}};
      StringSettings strs{{"imageProcessingType", types[k]}};
      auto out = ConvertToGCode(img, ints, &strs, 25.6, 0.4, 0, 0);
      ASSERT_TRUE(out.ok());
      const auto r = ReplayGCode(*out);
      ASSERT_TRUE(r.ok) << r.error;
      for (const auto& m : r.moves) {
        if (m.burning) rightmost[k] = std::max({rightmost[k], m.x0, m.x1});
      }
    }
    // Burns end at the right edge of column t (raster, fill) or on its pixel (trace).
    EXPECT_NEAR(rightmost[0], (t + 1) * 0.1, 1e-9) << types[0];
    EXPECT_NEAR(rightmost[1], (t + 1) * 0.1, 1e-9) << types[1];
    EXPECT_NEAR(rightmost[2], t * 0.1, 1e-9) << types[2];
  }
}

TEST(ConvertToGCode, IndependentOfCommaDecimalLocale) {
  const auto img = BitmapFromRows({"#.#", ".#.", "#.#"});
  IntSettings ints{{"dpi", 100}};
  StringSettings strs{{"imageProcessingType", "raster-grayscale"}};
  auto before = ConvertToGCode(img, ints, &strs, 3.3, 3.3, 1.25, 2.5);
  const char* old = std::setlocale(LC_ALL, nullptr);
  const std::string saved = old ? old : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
  auto after = ConvertToGCode(img, ints, &strs, 3.3, 3.3, 1.25, 2.5);
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(before.ok() && after.ok());
  EXPECT_EQ(*before, *after);
  for (std::size_t i = 1; i + 1 < after->size(); ++i) {
    if ((*after)[i] == ',') { EXPECT_FALSE(std::isdigit((unsigned char)(*after)[i - 1]) && std::isdigit((unsigned char)(*after)[i + 1])); }
  }
}

}  // namespace
}  // namespace quorvel::gcode
