#include "internal/gcode/raster_prep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <cmath>
#include <random>

#include "internal/gcode/test_util.h"

namespace quorvel::gcode {
namespace {

LumaGrid Grid(int w, int h, std::vector<double> v) { return LumaGrid{w, h, std::move(v)}; }

LumaGrid UniformGrid(int w, int h, double v) {
  return Grid(w, h, std::vector<double>(static_cast<std::size_t>(w) * h, v));
}

std::vector<int> Burns(const BurnMask& m) { return std::vector<int>(m.v.begin(), m.v.end()); }

TEST(Luminance, StraightColourAlphaAndSrgb) {
  const auto img = testing::BitmapFromRows({"#. hk"});
  const LumaGrid g = convertToLinearLuminance(img);
  ASSERT_EQ(g.width, 5);
  EXPECT_EQ(g.At(0, 0), 0.0);
  EXPECT_EQ(g.At(1, 0), 1.0);
  EXPECT_EQ(g.At(2, 0), 1.0);  // transparent counts as white
  EXPECT_EQ(g.At(3, 0), 1.0);  // semi-transparent white stays white
  EXPECT_EQ(g.At(4, 0), 1.0);  // alpha below half: white
  EXPECT_NEAR(srgbToLinearNew(0.5), 0.214041, 1e-6);
  EXPECT_DOUBLE_EQ(srgbToLinearNew(0.04), 0.04 / 12.92);
}

TEST(Resize, BilinearWithoutHalfPixelShift) {
  // 2x1 black|white enlarged to 4x1: source positions 0, 0.5, 1, 1.5.
  const auto img = testing::BitmapFromRows({"#."});
  auto out = resizeImageBilinear(img, 4, 1);
  ASSERT_TRUE(out.ok());
  const int want[] = {0, 127, 255, 255};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(out->At(x, 0).r, want[x]) << x;
  // Same size keeps opaque bytes exactly, and the fused path agrees with the two steps.
  const auto grey = testing::BitmapFromRows({"0123", "4567"});
  auto same = resizeImageBilinear(grey, 4, 2);
  ASSERT_TRUE(same.ok());
  for (int x = 0; x < 4; ++x) EXPECT_EQ(same->At(x, 1), grey.At(x, 1));
  const LumaGrid fused = resizeToLinearLuminance(grey, 3, 5);
  const LumaGrid stepwise = convertToLinearLuminance(resizeImageBilinear(grey, 3, 5).value());
  EXPECT_EQ(fused.v, stepwise.v);
}

// Samples that fall on source pixels (the same size, whole ratios down) are looked up, not
// interpolated: the pixels, and the fused luminance, are exactly those of interpolating.
TEST(Resize, SamplesOnSourcePixelsAsInterpolated) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> byte(0, 255);
  const int alphas[] = {0, 1, 2, 127, 128, 200, 254, 255};
  const auto picture = [&](int w, int h) {
    image::Bitmap img = image::Bitmap::Create(w, h).value();
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = img.Row(y);
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) row[x * 4 + c] = static_cast<std::uint8_t>(byte(rng));
        row[x * 4 + 3] = static_cast<std::uint8_t>(byte(rng) < 128 ? alphas[byte(rng) % 8] : byte(rng));
      }
    }
    return img;
  };
  const struct {
    int w, h, toW, toH;
  } cases[] = {
      {256, 256, 256, 256},  // the same size: every (alpha, value) pair several times over
      {60, 40, 30, 20},      // half
      {90, 30, 30, 10},      // a third
      {60, 40, 60, 20},      // whole across, halved down
      {60, 40, 30, 40},      // halved across, whole down
      {30, 20, 60, 40},      // enlarged: half of the samples between pixels
      {37, 23, 29, 31},      // no ratio at all
      {1, 1, 5, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " to " << c.toW << "x" << c.toH);
    const image::Bitmap img = picture(c.w, c.h);
    const image::Bitmap fast = resizeImageBilinear(img, c.toW, c.toH).value();
    const image::Bitmap plain = raster_detail::resizeImageBilinearInterpolatingEverySample(img, c.toW, c.toH).value();
    for (int y = 0; y < c.toH; ++y) {
      ASSERT_TRUE(std::equal(fast.Row(y), fast.Row(y) + c.toW * 4, plain.Row(y))) << "row " << y;
    }
    EXPECT_EQ(resizeToLinearLuminance(img, c.toW, c.toH).v, convertToLinearLuminance(plain).v);
  }
}

TEST(SubjectStats, PercentilesAndEmptySubject) {
  std::vector<double> v;
  for (int i = 0; i < 200; ++i) v.push_back(i / 250.0);
  v.push_back(1.0);  // background
  const RasterStats s = computeSubjectStats(Grid(201, 1, v), 0.995);
  EXPECT_EQ(s.SubjectPixels, 200);
  EXPECT_EQ(s.TotalPixels, 201);
  EXPECT_DOUBLE_EQ(s.BlackPointLum, 0.0);              // index floor(0.995) = 0
  EXPECT_DOUBLE_EQ(s.WhitePointLum, 198 / 250.0);      // index floor(198.005)
  EXPECT_DOUBLE_EQ(s.MedianLuminance, 99 / 250.0);     // index floor(99.5)
  const RasterStats none = computeSubjectStats(UniformGrid(3, 3, 1.0), 0.995);
  EXPECT_EQ(none.SubjectPixels, 0);
  EXPECT_EQ(none.MeanLuminance, 0);
}

// The order statistics are exact for every kind of picture: they equal the values of a sorted
// copy at the ranks the definition names. Spread values are selected from the few that share
// a wanted rank's bin; many equal or close values (a flat area, most of a logo) take the
// bit-pattern selection; both must give the same values.
TEST(SubjectStats, ExactOnEveryKindOfPicture) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> any(0.0, 1.0);
  const auto random = [&](int n) {
    std::vector<double> v(n);
    for (double& x : v) x = any(rng);
    return v;
  };
  std::vector<double> near(5000);
  for (std::size_t i = 0; i < near.size(); ++i) near[i] = 0.5 + (i % 7) * 1e-17 + (i % 3) * 1e-12;
  std::vector<double> zeros = {-0.0, 0.0, 0.25, -0.0, 0.25};
  const auto flatWithRamp = [&](int n, double flat, int spread) {
    auto v = random(spread);
    v.resize(static_cast<std::size_t>(n), flat);
    std::shuffle(v.begin(), v.end(), rng);
    return v;
  };
  const auto skewed = [&](int n) {  // dark photograph: most values near black
    auto v = random(n);
    for (double& x : v) x = x * x * x * x;
    return v;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    std::vector<double> values;
    double cutoff = 0.995;
  } cases[] = {
      {"uniform", std::vector<double>(10007, 0.42)},
      {"two values", [] { std::vector<double> v(4001, 0.1); for (int i = 0; i < 2000; ++i) v[i] = 0.9; return v; }()},
      {"two values, more of them", [] { std::vector<double> v(40001, 0.1); for (int i = 0; i < 20000; ++i) v[i] = 0.9; return v; }()},
      {"random", random(20011)},
      {"random, many", random(300007)},
      {"dark photograph", skewed(200003)},
      {"values one bit apart", near},
      {"negative zero", zeros},
      {"all black", std::vector<double>(9001, 0.0)},
      {"flat area and a ramp", flatWithRamp(200000, 0.3, 50000)},
      {"black area and a ramp", flatWithRamp(100000, 0.0, 30000)},
      {"one value", {0.7}},
      {"with background", [&] { auto v = random(999); v.resize(3000, 1.0); return v; }()},
      {"cutoff above one", [&] { auto v = random(9999); v.push_back(1.5); v.push_back(2.5); return v; }(), 2.0},
      {"no cutoff", [&] { auto v = random(9999); v.push_back(1e300); v.push_back(inf); return v; }(), inf},
      {"negatives after the rest", [&] { auto v = random(7001); v.insert(v.end(), {-0.5, -1e-300, -0.25, -inf}); return v; }()},
  };
  // The order the statistics use: -0 as 0, a negative value after every other in the order of
  // its bit pattern.
  const auto key = [](double v) { return v == 0 ? std::uint64_t{0} : std::bit_cast<std::uint64_t>(v); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RasterStats s = computeSubjectStats(Grid(static_cast<int>(c.values.size()), 1, c.values), c.cutoff);
    std::vector<double> subject;
    for (double v : c.values) {
      if (v < c.cutoff) subject.push_back(v);
    }
    std::sort(subject.begin(), subject.end(), [&](double a, double b) { return key(a) < key(b); });
    const auto at = [&](double q) {
      return key(subject[static_cast<std::size_t>(std::floor(q * (subject.size() - 1.0)))]);
    };
    EXPECT_EQ(s.SubjectPixels, static_cast<std::int64_t>(subject.size()));
    EXPECT_EQ(key(s.BlackPointLum), at(0.005));
    EXPECT_EQ(key(s.WhitePointLum), at(0.995));
    EXPECT_EQ(key(s.MedianLuminance), at(0.5));
  }
}

TEST(ToneSteps, HandWorkedValues) {
  // Auto levels with black point equal to white point divides by 0.01.
  RasterStats flat;
  flat.BlackPointLum = flat.WhitePointLum = 0.5;
  EXPECT_DOUBLE_EQ(applyAutoLevels(Grid(3, 1, {0.5, 0.505, 1.0}), flat, 0.995).v[1], 0.5);
  EXPECT_EQ(applyAutoLevels(Grid(3, 1, {0.5, 0.505, 1.0}), flat, 0.995).v[2], 1.0);
  // Exposure 230 lowers by 102/256.
  EXPECT_DOUBLE_EQ(applyExposureSmooth(UniformGrid(1, 1, 1.0), 230).v[0], 1 - 102.0 / 256);
  EXPECT_DOUBLE_EQ(applyBinaryBias(UniformGrid(1, 1, 0.5), 0).v[0], 0.5 + 128.0 / 255 * 0.6);
  EXPECT_DOUBLE_EQ(applyContrast(UniformGrid(1, 1, 0.75), 128).v[0], 0.25 * (128.0 / 255 * 1.5 + 0.5) + 0.5);
  EXPECT_EQ(applyContrast(UniformGrid(1, 1, 0.0), 255).v[0], 0.0);
  const LumaGrid g2 = applyGamma(Grid(2, 1, {0.5, 0.0}), 2.0);
  EXPECT_DOUBLE_EQ(g2.v[0], 0.25);
  EXPECT_EQ(g2.v[1], 0.0);
  EXPECT_EQ(applyGamma(Grid(1, 1, {0.3}), 1.0).v[0], 0.3);
}

// The levels' top is the largest value that the default grey-level tone steps keep below the
// background cutoff; threshold mode fits nothing.
TEST(ToneSteps, SubjectTopIsTheLastValueBelowTheCutoff) {
  RasterConfig grey = DefaultRasterConfig();
  const double top = raster_detail::SubjectTop(grey);
  EXPECT_NEAR(top, (0.995 - 0.5) / (128.0 / 255 * 1.5 + 0.5) + 0.5, 1e-9);
  EXPECT_LT(applyContrast(UniformGrid(1, 1, top), 128).v[0], 0.995);
  EXPECT_GE(applyContrast(UniformGrid(1, 1, std::nextafter(top, 1.0)), 128).v[0], 0.995);
  RasterConfig flat = grey;
  flat.Contrast = 0;  // factor 0.5: white itself stays at 0.75, nothing to fit
  EXPECT_EQ(raster_detail::SubjectTop(flat), 1.0);
  RasterConfig threshold = grey;
  threshold.Mode = "threshold";
  EXPECT_EQ(raster_detail::SubjectTop(threshold), 1.0);
  // Without levels the subject's white point is scaled to the top, lighter subject values
  // held there, the background left alone.
  RasterStats stats;
  stats.WhitePointLum = 0.98;
  const LumaGrid fitted = applySubjectFit(Grid(4, 1, {0.49, 0.98, 0.99, 1.0}), stats, 0.995, 0.9);
  EXPECT_DOUBLE_EQ(fitted.v[0], 0.45);
  EXPECT_DOUBLE_EQ(fitted.v[1], 0.9);
  EXPECT_EQ(fitted.v[2], 0.9);
  EXPECT_EQ(fitted.v[3], 1.0);
}

// The prepared grid is the steps taken one after another, bit for bit, with the statistics of
// the last values counted (after levels when levelled), on pictures whose statistics gather
// their values and on flat ones whose statistics select from the grid.
TEST(PrepareGrid, SameAsTheStepsOneAfterAnother) {
  std::mt19937 rng(7);
  const auto picture = [&](int w, int h, bool flat) {
    auto bmp = image::Bitmap::Create(w, h).value();
    std::uniform_int_distribution<int> any(0, 255);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const auto g = static_cast<std::uint8_t>(flat ? (x < w / 2 ? 90 : 255) : any(rng));
        bmp.Set(x, y, {g, static_cast<std::uint8_t>(flat ? g : any(rng)), g, static_cast<std::uint8_t>(x % 9 ? 255 : 100)});
      }
    }
    return bmp;
  };
  const image::Bitmap spread = picture(61, 47, false), flat = picture(200, 100, true);
  struct Case {
    const char* name;
    const image::Bitmap* img;
    int w, h;
    RasterConfig cfg;
  };
  const auto with = [](auto change) {
    RasterConfig c = DefaultRasterConfig();
    change(c);
    return c;
  };
  const Case cases[] = {
      {"grey levels", &spread, 61, 47, with([](RasterConfig&) {})},
      {"grey levels resampled", &spread, 90, 33, with([](RasterConfig& c) { c.Exposure = 200; c.Contrast = 20; })},
      {"flat picture", &flat, 200, 100, with([](RasterConfig&) {})},
      {"flat, no levels", &flat, 200, 100, with([](RasterConfig& c) { c.AutoLevels = false; })},
      {"dither bias, gamma, invert", &spread, 61, 47,
       with([](RasterConfig& c) { c.Mode = "dither"; c.Exposure = 40; c.Gamma = 2.2; c.Invert = true; })},
      {"threshold without levels", &spread, 30, 30,
       with([](RasterConfig& c) { c.Mode = "threshold"; c.AutoLevels = false; c.BackgroundCutoff = 0.6; })},
  };
  const auto bits = [](const std::vector<double>& v) {
    std::vector<std::uint64_t> b;
    for (double x : v) b.push_back(std::bit_cast<std::uint64_t>(x));
    return b;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double cutoff = c.cfg.BackgroundCutoff;
    LumaGrid grid = resizeToLinearLuminance(*c.img, c.w, c.h);
    RasterStats stats = computeSubjectStats(grid, cutoff);
    const double top = raster_detail::SubjectTop(c.cfg);
    if (c.cfg.AutoLevels) {
      grid = applyAutoLevels(std::move(grid), stats, cutoff, top);
      stats = computeSubjectStats(grid, cutoff);
    } else {
      grid = applySubjectFit(std::move(grid), stats, cutoff, top);
    }
    if (c.cfg.Mode == "grayscale") grid = applyExposureSmooth(std::move(grid), c.cfg.Exposure);
    if (c.cfg.Mode == "dither") grid = applyBinaryBias(std::move(grid), c.cfg.Exposure);
    grid = applyContrast(std::move(grid), c.cfg.Contrast);
    grid = applyGamma(std::move(grid), c.cfg.Gamma);
    if (c.cfg.Invert) applyInvert(grid);
    std::size_t subject = 0, runs = 0;
    for (int y = 0; y < grid.height; ++y) {
      for (int x = 0; x < grid.width; ++x) {
        const bool in = grid.At(x, y) < cutoff;
        subject += in;
        runs += in && (x == 0 || !(grid.At(x - 1, y) < cutoff));
      }
    }

    const raster_detail::PreparedGrid p = raster_detail::PrepareGrid(*c.img, c.w, c.h, c.cfg);
    EXPECT_EQ(p.grid.width, grid.width);
    EXPECT_EQ(p.grid.height, grid.height);
    EXPECT_EQ(bits(p.grid.v), bits(grid.v));
    EXPECT_EQ(p.subject, subject);
    EXPECT_EQ(p.runs, runs);
    EXPECT_GT(runs, 0u);
    EXPECT_EQ(bits({p.stats.BlackPointLum, p.stats.WhitePointLum, p.stats.MeanLuminance, p.stats.MedianLuminance}),
              bits({stats.BlackPointLum, stats.WhitePointLum, stats.MeanLuminance, stats.MedianLuminance}));
    EXPECT_EQ(p.stats.SubjectPixels, stats.SubjectPixels);
    EXPECT_EQ(p.stats.TotalPixels, stats.TotalPixels);
  }
}

TEST(Dithering, FloydSteinbergSerpentine) {
  // Uniform 127.5: the first pixel burns; its 7/16 error lifts the second to 183.28.
  EXPECT_EQ(Burns(applyFloydSteinbergDitheringNew(UniformGrid(2, 1, 0.5), {})), (std::vector<int>{1, 0}));
  // One column: only the 5/16 share stays inside. 127.5 burns (e 127.5) -> 167.34 no
  // (e -87.66) -> 100.11 burns (e 100.11) -> 158.78 no.
  EXPECT_EQ(Burns(applyFloydSteinbergDitheringNew(UniformGrid(1, 4, 0.5), {})),
            (std::vector<int>{1, 0, 1, 0}));
  // Row 1 runs right to left: the error of (0,0) reaches (0,1) by 5/16 and (1,1) by 1/16.
  const BurnMask m = applyFloydSteinbergDitheringNew(Grid(2, 2, {0.0, 1.0, 0.3, 0.45}), {});
  // (0,0)=0 burns, e=0. (1,0)=255 no, e=0. (1,1)=114.75 burns, e=114.75 -> (0,1) gets
  // 7/16 of it: 76.5 + 50.2 = 126.7 -> burns.
  EXPECT_EQ(Burns(m), (std::vector<int>{1, 0, 1, 1}));
}

TEST(Dithering, AtkinsonAndBayer) {
  // Atkinson on 127.5: burn, each of six neighbours gets 15.94; next pixel 143.4 no burn,
  // e = -111.56 -> third gets 127.5 + 15.94 - 13.95 = 129.5: no burn.
  EXPECT_EQ(Burns(applyAtkinsonDitheringNew(UniformGrid(3, 1, 0.5), {})), (std::vector<int>{1, 0, 0}));
  const BurnMask b = applyBayerDitheringNew(UniformGrid(4, 4, 0.5), {});
  const int matrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(b.At(x, y), matrix[y][x] >= 8) << x << "," << y;
  RasterConfig cfg;
  cfg.DitherAlgorithm = " BAYER ";
  EXPECT_EQ(Burns(applyDitheringNew(UniformGrid(4, 4, 0.5), cfg)), Burns(b));
  EXPECT_EQ(normalizeDitherAlgorithm("whatever"), "floyd-steinberg");
}

TEST(Threshold, BelowExposureBurns) {
  const BurnMask m = applyThresholdMaskNew(Grid(3, 1, {127.0 / 255, 128.0 / 255, 0.0}), 128);
  EXPECT_EQ(Burns(m), (std::vector<int>{1, 0, 1}));
}

TEST(Dithering, WhiteNeverBurnsNextToGrey) {
  // Errors from grey neighbours can lower a white pixel to 128 at most: it never burns.
  std::vector<double> v;
  for (int i = 0; i < 64 * 64; ++i) v.push_back((i / 64 + i % 64) % 3 == 0 ? 1.0 : 0.52);
  const LumaGrid g = Grid(64, 64, v);
  for (const char* algo : {"floyd-steinberg", "atkinson", "bayer"}) {
    RasterConfig cfg;
    cfg.DitherAlgorithm = algo;
    const BurnMask m = applyDitheringNew(g, cfg);
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == 1.0) { ASSERT_EQ(m.v[i], 0) << algo << " at " << i; }
    }
  }
}

}  // namespace
}  // namespace quorvel::gcode
