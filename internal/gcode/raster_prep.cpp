#include "internal/gcode/raster_prep.h"

#include "internal/gcode/convert.h"

#include "internal/gcode/hugepages.h"
#include "internal/platform/ascii.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>

namespace quorvel::gcode {

namespace {

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Straight 8-bit channel to premultiplied 16-bit, for every (alpha, value) pair.
const std::vector<std::uint16_t>& PremultiplyTable() {
  static const std::vector<std::uint16_t> table = [] {
    std::vector<std::uint16_t> t(256 * 256);
    for (std::uint32_t a = 0; a < 256; ++a) {
      for (std::uint32_t v = 0; v < 256; ++v) {
        t[a * 256 + v] = static_cast<std::uint16_t>((v * 257u * (a * 257u) + 32767u) / 65535u);
      }
    }
    return t;
  }();
  return table;
}

const std::array<double, 256>& SrgbTable() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = srgbToLinearNew(i / 255.0);
    return t;
  }();
  return table;
}

// Sample positions of one axis: source index pair and fraction, without a half-pixel shift.
struct Tap {
  int i0, i1;
  double f;
};

std::vector<Tap> Taps(int src, int dst) {
  std::vector<Tap> taps(static_cast<std::size_t>(dst));
  const double ratio = static_cast<double>(src) / dst;
  for (int i = 0; i < dst; ++i) {
    const double s = i * ratio;
    int i0 = static_cast<int>(s);
    const double f = s - i0;
    if (i0 > src - 1) i0 = src - 1;
    taps[i] = Tap{i0, std::min(i0 + 1, src - 1), f};
  }
  return taps;
}

// One destination pixel from its four source pixels at fractions fx, fy, as straight 8-bit
// RGBA (4 bytes).
void ResamplePixel(const std::uint8_t* p00, const std::uint8_t* p10, const std::uint8_t* p01,
                   const std::uint8_t* p11, double fx, double fy, const std::vector<std::uint16_t>& pm,
                   std::uint8_t* dst) {
  std::uint8_t out[4];
  for (int c = 0; c < 4; ++c) {
    double c00, c10, c01, c11;
    if (c == 3) {
      c00 = p00[3] * 257.0; c10 = p10[3] * 257.0; c01 = p01[3] * 257.0; c11 = p11[3] * 257.0;
    } else {
      c00 = pm[p00[3] * 256 + p00[c]];
      c10 = pm[p10[3] * 256 + p10[c]];
      c01 = pm[p01[3] * 256 + p01[c]];
      c11 = pm[p11[3] * 256 + p11[c]];
    }
    const double v =
        ((c01 * (1 - fx) + c11 * fx) * fy + (c00 * (1 - fx) + c10 * fx) * (1 - fy)) / 256;
    out[c] = static_cast<std::uint8_t>(v);  // v lies in 0..255.99
  }
  // Back to straight colour, so luminance sees the pixel's own colour.
  const std::uint32_t a = out[3];
  for (int c = 0; c < 3; ++c) {
    if (a == 0) {
      dst[c] = 0;
    } else if (a == 255) {
      dst[c] = out[c];
    } else {
      dst[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (out[c] * 255u + a / 2) / a));
    }
  }
  dst[3] = out[3];
}

// A sample that falls on a source pixel (both fractions 0) weighs the other three by exactly
// 0, so it is that pixel's round trip through premultiplied colour: per (alpha, channel) the
// channel's result, then per alpha the alpha's.
const std::vector<std::uint8_t>& RoundTripTable() {
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> t(256 * 256 + 256);
    const auto& pm = PremultiplyTable();
    for (int a = 0; a < 256; ++a) {
      for (int v = 0; v < 256; ++v) {
        const std::uint8_t px[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
                                    static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(a)};
        std::uint8_t out[4];
        ResamplePixel(px, px, px, px, 0, 0, pm, out);
        t[static_cast<std::size_t>(a) * 256 + v] = out[0];
        t[256 * 256 + a] = out[3];
      }
    }
    return t;
  }();
  return table;
}

// True when every sample of the axis falls on a source pixel (the same size, or a whole
// ratio of it).
bool OnPixels(const std::vector<Tap>& taps) {
  return std::all_of(taps.begin(), taps.end(), [](const Tap& t) { return t.f == 0; });
}

// Interpolates one destination row into straight 8-bit RGBA pixels (4 bytes each). xsOnPixels
// says every tap of xs has fraction 0 (OnPixels).
void ResizeRow(const image::Bitmap& img, const std::vector<Tap>& xs, bool xsOnPixels, const Tap& ty,
               std::uint8_t* dst) {
  const auto& pm = PremultiplyTable();
  const image::Bounds& b = img.bounds();
  const std::uint8_t* r0 = img.Row(b.minY + ty.i0);
  const std::uint8_t* r1 = img.Row(b.minY + ty.i1);
  const double fy = ty.f;
  if (xsOnPixels && fy == 0) {
    const std::uint8_t* const rt = RoundTripTable().data();
    for (std::size_t x = 0; x < xs.size(); ++x) {
      const std::uint8_t* p = r0 + static_cast<std::size_t>(xs[x].i0) * 4;
      const std::size_t a = p[3];
      dst[x * 4 + 0] = rt[a * 256 + p[0]];
      dst[x * 4 + 1] = rt[a * 256 + p[1]];
      dst[x * 4 + 2] = rt[a * 256 + p[2]];
      dst[x * 4 + 3] = rt[256 * 256 + a];
    }
    return;
  }
  for (std::size_t x = 0; x < xs.size(); ++x) {
    const Tap& tx = xs[x];
    ResamplePixel(r0 + static_cast<std::size_t>(tx.i0) * 4, r0 + static_cast<std::size_t>(tx.i1) * 4,
                  r1 + static_cast<std::size_t>(tx.i0) * 4, r1 + static_cast<std::size_t>(tx.i1) * 4, tx.f, fy,
                  pm, dst + x * 4);
  }
}

platform::Result<image::Bitmap> ResizeBilinear(const image::Bitmap& img, int w, int h, bool onPixelsWay) {
  auto out = image::Bitmap::Create(w, h);
  if (!out) return out.error();
  if (img.empty()) return out;
  const auto xs = Taps(img.width(), w);
  const auto ys = Taps(img.height(), h);
  const bool xsOnPixels = onPixelsWay && OnPixels(xs);
  for (int y = 0; y < h; ++y) ResizeRow(img, xs, xsOnPixels, ys[y], out->Row(y));
  return out;
}

double PixelLuminance(const std::uint8_t* p) {
  if (p[3] < 128) return 1.0;
  const auto& lin = SrgbTable();
  return Clamp01(0.2126 * lin[p[0]] + 0.7152 * lin[p[1]] + 0.0722 * lin[p[2]]);
}

}  // namespace

RasterConfig DefaultRasterConfig() { return RasterConfig{}; }

std::string LowerTrim(std::string_view s) {
  return platform::ToLowerAscii(platform::TrimAsciiSpace(s));
}

double srgbToLinearNew(double c) {
  if (c <= 0.04045) return c / 12.92;
  return std::pow((c + 0.055) / 1.055, 2.4);
}

platform::Result<image::Bitmap> resizeImageBilinear(const image::Bitmap& img, int w, int h) {
  return ResizeBilinear(img, w, h, true);
}

namespace raster_detail {
platform::Result<image::Bitmap> resizeImageBilinearInterpolatingEverySample(const image::Bitmap& img, int w,
                                                                            int h) {
  return ResizeBilinear(img, w, h, false);
}
}  // namespace raster_detail

LumaGrid convertToLinearLuminance(const image::Bitmap& rgba) {
  LumaGrid g;
  g.width = rgba.width();
  g.height = rgba.height();
  if (rgba.empty()) return LumaGrid{};
  g.v.resize(static_cast<std::size_t>(g.width) * g.height);
  const image::Bounds& b = rgba.bounds();
  for (int y = 0; y < g.height; ++y) {
    const std::uint8_t* row = rgba.Row(b.minY + y);
    double* dst = g.v.data() + static_cast<std::size_t>(y) * g.width;
    for (int x = 0; x < g.width; ++x) dst[x] = PixelLuminance(row + static_cast<std::size_t>(x) * 4);
  }
  return g;
}

namespace {

// Each row of the image resampled to w x h, as straight 8-bit RGBA, handed to fn(y, row).
template <typename Fn>
void ForEachResampledRow(const image::Bitmap& img, int w, int h, Fn&& fn) {
  const auto xs = Taps(img.width(), w);
  const auto ys = Taps(img.height(), h);
  const bool xsOnPixels = OnPixels(xs);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 4);
  for (int y = 0; y < h; ++y) {
    ResizeRow(img, xs, xsOnPixels, ys[y], row.data());
    fn(y, static_cast<const std::uint8_t*>(row.data()));
  }
}

// resizeToLinearLuminance, handing each row to rowDone(row, width) once it is written (while it
// is still in the cache).
template <typename RowDone>
LumaGrid ResizeToLuminance(const image::Bitmap& img, int w, int h, RowDone&& rowDone) {
  LumaGrid g;
  if (img.empty() || w <= 0 || h <= 0) return g;
  g.width = w;
  g.height = h;
  ResizeLarge(g.v, static_cast<std::size_t>(w) * h, 0.0);
  ForEachResampledRow(img, w, h, [&](int y, const std::uint8_t* row) {
    double* dst = g.v.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) dst[x] = PixelLuminance(row + static_cast<std::size_t>(x) * 4);
    rowDone(static_cast<const double*>(dst), w);
  });
  return g;
}

}  // namespace

LumaGrid resizeToLinearLuminance(const image::Bitmap& img, int w, int h) {
  return ResizeToLuminance(img, w, h, [](const double*, int) {});
}


namespace raster_detail {

SubjectStatsBuilder::SubjectStatsBuilder(double cutoff)
    : cutoff_(cutoff), bins_(cutoff), binCounts_(SubjectBins::kCount, 0) {}

bool SubjectStatsBuilder::Gathers() {
  if (n_ == 0) return false;
  const double qs[3] = {0.005, 0.995, 0.5};
  for (int i = 0; i < 3; ++i) ranks_[i] = static_cast<std::int64_t>(std::floor(qs[i] * static_cast<double>(n_ - 1)));
  // Where the bins of the wanted ranks hold few values, those values are gathered in one more
  // pass and selected directly: a bin is a stretch of the order, so a rank within it is the
  // rank less the values of the bins before.
  std::size_t bin[3];
  for (int i = 0; i < 3; ++i) {
    std::size_t b = 0;
    std::int64_t r = ranks_[i];
    while (r >= binCounts_[b]) r -= binCounts_[b++];
    bin[i] = b;
    within_[i] = r;
  }
  // The distinct bins, each gathered once.
  distinct_ = 0;
  std::int64_t gathered = 0;
  for (int i = 0; i < 3; ++i) {
    slot_[i] = -1;
    for (int j = 0; j < distinct_; ++j) {
      if (wanted_[j] == bin[i]) slot_[i] = j;
    }
    if (slot_[i] < 0) {
      wanted_[distinct_] = bin[i];
      slot_[i] = distinct_++;
      gathered += binCounts_[bin[i]];
    }
  }
  gathers_ = gathered <= std::max(kGatherAlways, n_ / kGatherShare);
  if (gathers_) {
    for (int j = 0; j < distinct_; ++j) keys_[j].reserve(static_cast<std::size_t>(binCounts_[wanted_[j]]));
  }
  return gathers_;
}

RasterStats SubjectStatsBuilder::Finish(const LumaGrid& grid) {
  RasterStats s;
  s.TotalPixels = static_cast<std::int64_t>(grid.v.size());
  s.SubjectPixels = n_;
  if (n_ == 0) return s;
  s.MeanLuminance = sum_ / static_cast<double>(n_);
  double out[3];
  if (gathers_) {
    for (int i = 0; i < 3; ++i) {
      std::vector<std::uint64_t>& in = keys_[slot_[i]];
      const auto at = in.begin() + within_[i];
      std::nth_element(in.begin(), at, in.end());
      std::memcpy(&out[i], &*at, sizeof out[i]);
    }
  } else {
    SelectFromGrid(grid, out);
  }
  s.BlackPointLum = out[0];
  s.WhitePointLum = out[1];
  s.MedianLuminance = out[2];
  return s;
}

// Otherwise (many equal or nearly equal values) exact order statistics in time linear in the
// pixels without copying values: a radix selection on the values' bit patterns, 16 bits per
// pass, so at most four passes for each wanted rank.
void SubjectStatsBuilder::SelectFromGrid(const LumaGrid& grid, double (&out)[3]) const {
  constexpr int kDigitBits = 16;
  constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  const double cutoff = cutoff_;
  // For each wanted rank: the key bits found so far and the rank within the values that share
  // them. `shift` is the number of low bits still open.
  struct Selection {
    std::int64_t rank;
    std::uint64_t prefix = 0;
    int shift = 64;
  };
  Selection sel[3];
  const auto choose = [&](Selection& x, const std::vector<std::int64_t>& hist) {
    std::size_t d = 0;
    while (x.rank >= hist[d]) x.rank -= hist[d++];
    x.shift -= kDigitBits;
    x.prefix |= static_cast<std::uint64_t>(d) << x.shift;
  };
  std::vector<std::int64_t> counts(kDigits, 0);
  for (double v : grid.v) {
    if (v < cutoff) ++counts[OrderKey(v) >> (64 - kDigitBits)];
  }
  for (int i = 0; i < 3; ++i) {
    sel[i].rank = ranks_[i];
    choose(sel[i], counts);
  }
  std::vector<std::int64_t> hist[3];
  while (sel[0].shift > 0) {  // all three open the same number of bits
    for (auto& h : hist) h.assign(kDigits, 0);
    const int shift = sel[0].shift;
    for (double v : grid.v) {
      if (!(v < cutoff)) continue;
      const std::uint64_t k = OrderKey(v);
      for (int i = 0; i < 3; ++i) {
        if ((k >> shift) == (sel[i].prefix >> shift)) {
          ++hist[i][(k >> (shift - kDigitBits)) & (kDigits - 1)];
        }
      }
    }
    for (int i = 0; i < 3; ++i) choose(sel[i], hist[i]);
  }
  for (int i = 0; i < 3; ++i) std::memcpy(&out[i], &sel[i].prefix, sizeof out[i]);
}

}  // namespace raster_detail

RasterStats computeSubjectStats(const LumaGrid& grid, double cutoff) {
  raster_detail::SubjectStatsBuilder stats(cutoff);
  for (double v : grid.v) stats.Add(v);
  if (stats.Gathers()) {
    for (double v : grid.v) stats.Gather(v);
  }
  return stats.Finish(grid);
}

namespace {

// One value through each step; the grid steps below and PrepareGrid apply these alike.
double AutoLevelValue(double v, double black, double range, double cutoff, double top) {
  return v >= cutoff ? 1.0 : Clamp01((v - black) / range) * top;
}
double FitValue(double v, double scale, double cutoff, double top) {
  return v < cutoff ? std::min(v * scale, top) : v;
}
double ShiftDown(double v, double shift) { return Clamp01(v - shift); }
double ShiftUp(double v, double shift) { return Clamp01(v + shift); }
double ContrastValue(double v, double factor) { return Clamp01((v - 0.5) * factor + 0.5); }
double GammaValue(double v, double gamma) { return v > 0 ? std::pow(v, gamma) : 0.0; }

double BlackPoint(const RasterStats& stats) { return stats.BlackPointLum; }
double LevelsRange(const RasterStats& stats) { return std::max(stats.WhitePointLum - stats.BlackPointLum, 0.01); }
double ExposureShift(std::uint8_t exposure) { return (static_cast<double>(exposure) - 128) / 256; }
double BiasShift(std::uint8_t bias) { return ((128 - static_cast<double>(bias)) / 255) * 0.6; }
double ContrastFactor(std::uint8_t contrast) { return static_cast<double>(contrast) / 255 * 1.5 + 0.5; }
// Scale of the subject without levels: its white point to at most top.
double FitScale(const RasterStats& stats, double top) {
  return stats.WhitePointLum > top ? top / stats.WhitePointLum : 1.0;
}

// The mode's tone steps after the levels, for one value (inversion aside).
double ToneValue(double v, const RasterConfig& cfg) {
  if (cfg.Mode == "grayscale") v = ShiftDown(v, ExposureShift(cfg.Exposure));
  if (cfg.Mode == "dither") v = ShiftUp(v, BiasShift(cfg.Exposure));
  v = ContrastValue(v, ContrastFactor(cfg.Contrast));
  if (cfg.Gamma != 1.0) v = GammaValue(v, cfg.Gamma);
  return v;
}

}  // namespace

namespace raster_detail {

double SubjectCeiling(const RasterConfig& cfg) {
  const double belowCutoff = std::nextafter(cfg.BackgroundCutoff, 0.0);
  if (cfg.Mode == "grayscale") return belowCutoff;
  if (cfg.Mode != "dither") return 1.0;
  const std::string algo = normalizeDitherAlgorithm(cfg.DitherAlgorithm);
  // Atkinson passes on three quarters of each error, so on a flat tone a pixel gathers at most
  // three times its own shortfall from white: below 223.25 of 255 it still reaches the mid
  // threshold (a margin keeps small patches dotting). The others keep their lightest tone at
  // the largest ordered threshold, 248 of 255, where error diffusion still dots a small patch.
  if (algo == "atkinson") return std::min(belowCutoff, 216.0 / 255);
  return std::min(belowCutoff, std::nextafter(248.0 / 255, 0.0));
}

double SubjectTop(const RasterConfig& cfg) {
  const double ceiling = SubjectCeiling(cfg);
  if (ceiling >= 1.0 || ToneValue(1.0, cfg) <= ceiling) return 1.0;
  // Settings that lighten even black past the ceiling are left as they are.
  if (ToneValue(0.0, cfg) > ceiling) return 1.0;
  // The tone steps never decrease, so the largest value kept at the ceiling is a bisection.
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < 64 && std::nextafter(lo, hi) < hi; ++i) {
    const double mid = lo + (hi - lo) / 2;
    (ToneValue(mid, cfg) <= ceiling ? lo : hi) = mid;
  }
  return lo;
}

}  // namespace raster_detail

LumaGrid applyAutoLevels(LumaGrid grid, const RasterStats& stats, double cutoff, double top) {
  const double b = BlackPoint(stats), range = LevelsRange(stats);
  for (double& v : grid.v) v = AutoLevelValue(v, b, range, cutoff, top);
  return grid;
}

LumaGrid applySubjectFit(LumaGrid grid, const RasterStats& stats, double cutoff, double top) {
  if (top >= 1.0) return grid;
  const double scale = FitScale(stats, top);
  for (double& v : grid.v) v = FitValue(v, scale, cutoff, top);
  return grid;
}

LumaGrid applyExposureSmooth(LumaGrid grid, std::uint8_t exposure) {
  const double shift = ExposureShift(exposure);
  for (double& v : grid.v) v = ShiftDown(v, shift);
  return grid;
}

LumaGrid applyBinaryBias(LumaGrid grid, std::uint8_t bias) {
  const double shift = BiasShift(bias);
  for (double& v : grid.v) v = ShiftUp(v, shift);
  return grid;
}

LumaGrid applyContrast(LumaGrid grid, std::uint8_t contrast) {
  const double factor = ContrastFactor(contrast);
  for (double& v : grid.v) v = ContrastValue(v, factor);
  return grid;
}

LumaGrid applyGamma(LumaGrid grid, double gamma) {
  if (gamma == 1.0) return grid;
  for (double& v : grid.v) v = GammaValue(v, gamma);
  return grid;
}

void applyInvert(LumaGrid& grid) {
  for (double& v : grid.v) v = 1 - v;
}

namespace raster_detail {

PreparedGrid PrepareGrid(const image::Bitmap& img, int w, int h, const RasterConfig& cfg) {
  const double cutoff = cfg.BackgroundCutoff;
  PreparedGrid out;
  // The statistics of the luminance are gathered as the rows are made.
  SubjectStatsBuilder first(cutoff);
  out.grid = ResizeToLuminance(img, w, h, [&](const double* row, int n) {
    for (int x = 0; x < n; ++x) first.Add(row[x]);
  });
  LumaGrid& grid = out.grid;
  if (first.Gathers()) {
    for (double v : grid.v) first.Gather(v);
  }
  out.stats = first.Finish(grid);
  // Levels, and the statistics of the levelled values in the same pass; their gathering, if
  // they need one, is done by the pass of the tone steps, which reads the same values.
  std::optional<SubjectStatsBuilder> levelled;
  bool gatherLevelled = false;
  const double top = SubjectTop(cfg);
  // Without levels the subject is fitted below the ceiling in the pass of the tone steps.
  const bool fit = !cfg.AutoLevels && top < 1.0;
  const double fitScale = FitScale(out.stats, top);
  if (cfg.AutoLevels) {
    levelled.emplace(cutoff);
    const double b = BlackPoint(out.stats), range = LevelsRange(out.stats);
    for (double& v : grid.v) {
      v = AutoLevelValue(v, b, range, cutoff, top);
      levelled->Add(v);
    }
    gatherLevelled = levelled->Gathers();
    if (!gatherLevelled) out.stats = levelled->Finish(grid);
  }
  // The tone steps in the order ProcessRasterImage takes them, each value through all of
  // them at once, counting the subject and its runs of each row for the grey-level writer.
  const bool exposure = cfg.Mode == "grayscale", bias = cfg.Mode == "dither";
  const double exposureShift = ExposureShift(cfg.Exposure), biasShift = BiasShift(cfg.Exposure);
  const double factor = ContrastFactor(cfg.Contrast);
  const bool gamma = cfg.Gamma != 1.0, invert = cfg.Invert;
  for (int y = 0; y < grid.height; ++y) {
    double* row = grid.v.data() + static_cast<std::size_t>(y) * grid.width;
    bool open = false;
    for (int x = 0; x < grid.width; ++x) {
      double v = row[x];
      if (gatherLevelled) levelled->Gather(v);
      if (fit) v = FitValue(v, fitScale, cutoff, top);
      if (exposure) v = ShiftDown(v, exposureShift);
      if (bias) v = ShiftUp(v, biasShift);
      v = ContrastValue(v, factor);
      if (gamma) v = GammaValue(v, cfg.Gamma);
      if (invert) v = 1 - v;
      row[x] = v;
      const bool subject = v < cutoff;
      out.subject += subject ? 1 : 0;
      out.runs += subject && !open ? 1 : 0;
      open = subject;
    }
  }
  if (gatherLevelled) out.stats = levelled->Finish(grid);
  return out;
}

}  // namespace raster_detail

std::string normalizeDitherAlgorithm(std::string_view name) {
  const std::string n = LowerTrim(name);
  if (n == "bayer" || n == "atkinson") return n;
  return "floyd-steinberg";
}

BurnMask applyDitheringNew(const LumaGrid& grid, const RasterConfig& cfg) {
  const std::string algo = normalizeDitherAlgorithm(cfg.DitherAlgorithm);
  if (algo == "bayer") return applyBayerDitheringNew(grid, cfg);
  if (algo == "atkinson") return applyAtkinsonDitheringNew(grid, cfg);
  return applyFloydSteinbergDitheringNew(grid, cfg);
}

namespace {

BurnMask EmptyMaskLike(const LumaGrid& grid) {
  BurnMask m;
  m.width = grid.width;
  m.height = grid.height;
  ResizeLarge(m.v, grid.v.size(), std::uint8_t{0});
  return m;
}

std::vector<double> Scaled255(const LumaGrid& grid) {
  std::vector<double> s;
  ResizeLarge(s, grid.v.size(), 0.0);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = grid.v[i] * 255;
  return s;
}

// A neighbour, ahead in scan order, that receives a share of a pixel's quantisation error.
struct DiffusionTap {
  int dx, dy;
  double weight;
};

// Error diffusion with the threshold at mid grey: each pixel's error goes to the taps in
// order. A serpentine scan runs odd rows right to left with the taps mirrored.
template <std::size_t N>
BurnMask DiffuseError(const LumaGrid& grid, const DiffusionTap (&taps)[N], bool serpentine) {
  BurnMask m = EmptyMaskLike(grid);
  if (grid.empty()) return m;
  std::vector<double> px = Scaled255(grid);
  const int w = grid.width, h = grid.height;
  for (int y = 0; y < h; ++y) {
    const bool ltr = !serpentine || y % 2 == 0;
    const int dir = ltr ? 1 : -1;
    for (int i = 0; i < w; ++i) {
      const int x = ltr ? i : w - 1 - i;
      const std::size_t idx = static_cast<std::size_t>(y) * w + x;
      const double o = px[idx];
      const bool burn = o < 128;
      const double e = o - (burn ? 0.0 : 255.0);
      m.v[idx] = burn ? 1 : 0;
      for (const DiffusionTap& t : taps) {
        const int tx = x + dir * t.dx, ty = y + t.dy;
        if (tx >= 0 && tx < w && ty < h) px[static_cast<std::size_t>(ty) * w + tx] += e * t.weight;
      }
    }
  }
  return m;
}

}  // namespace

BurnMask applyFloydSteinbergDitheringNew(const LumaGrid& grid, const RasterConfig&) {
  static constexpr DiffusionTap kTaps[] = {
      {1, 0, 7.0 / 16}, {-1, 1, 3.0 / 16}, {0, 1, 5.0 / 16}, {1, 1, 1.0 / 16}};
  return DiffuseError(grid, kTaps, /*serpentine=*/true);
}

BurnMask applyAtkinsonDitheringNew(const LumaGrid& grid, const RasterConfig&) {
  // Six eighths of the error are passed on; the rest is dropped, which keeps contrast.
  static constexpr DiffusionTap kTaps[] = {{1, 0, 0.125},  {2, 0, 0.125}, {-1, 1, 0.125},
                                           {0, 1, 0.125},  {1, 1, 0.125}, {0, 2, 0.125}};
  return DiffuseError(grid, kTaps, /*serpentine=*/false);
}

BurnMask applyBayerDitheringNew(const LumaGrid& grid, const RasterConfig&) {
  static constexpr int kMatrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  BurnMask m = EmptyMaskLike(grid);
  for (int y = 0; y < grid.height; ++y) {
    for (int x = 0; x < grid.width; ++x) {
      // Thresholds spread over the whole range (8 to 248), so light greys keep sparse dots.
      const double t = (kMatrix[y % 4][x % 4] + 0.5) * 16;
      m.v[static_cast<std::size_t>(y) * grid.width + x] = t > grid.At(x, y) * 255 ? 1 : 0;
    }
  }
  return m;
}

BurnMask applyThresholdMaskNew(const LumaGrid& grid, std::uint8_t threshold) {
  BurnMask m = EmptyMaskLike(grid);
  for (std::size_t i = 0; i < grid.v.size(); ++i) m.v[i] = grid.v[i] * 255 < threshold ? 1 : 0;
  return m;
}

BurnMask DarkPixelMask(const image::Bitmap& img, int w, int h, std::uint8_t threshold, bool invert) {
  BurnMask m;
  if (img.empty() || w <= 0 || h <= 0) return m;
  m.width = w;
  m.height = h;
  ResizeLarge(m.v, static_cast<std::size_t>(w) * h, std::uint8_t{0});
  ForEachResampledRow(img, w, h, [&](int y, const std::uint8_t* row) {
    std::uint8_t* dst = m.v.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
      const bool dark = IsDarkPixel(image::Rgba8{p[0], p[1], p[2], p[3]}, threshold);
      dst[x] = dark != invert ? 1 : 0;
    }
  });
  return m;
}

}  // namespace quorvel::gcode
