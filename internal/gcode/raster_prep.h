// Raster preparation: resampling to the engraving grid, luminance, levels, tone curves and
// the dithering / threshold steps that turn grey values into a burn mask.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "internal/image/bitmap.h"

namespace quorvel::gcode {

using RasterMode = std::string;       // "grayscale", "threshold" or "dither"
using DitherAlgorithm = std::string;  // "floyd-steinberg", "atkinson" or "bayer"

// Largest engraving grid we allocate (cells at the chosen DPI).
inline constexpr std::int64_t kMaxRasterCells = 64ll * 1024 * 1024;

struct RasterConfig {
  double WidthMM = 0;
  double HeightMM = 0;
  double OffsetX = 0;
  double OffsetY = 0;
  int DPI = 254;
  std::string Mode = "grayscale";             // RasterMode
  std::string DitherAlgorithm = "floyd-steinberg";  // DitherAlgorithm
  int RapidFeed = 12000;
  int CutFeed = 5000;
  double OverscanMM = 2.5;
  int LaserPower = 100;
  int MinPower = 3;
  int MaxPower = 100;
  std::uint8_t Exposure = 128;
  std::uint8_t Contrast = 128;
  bool AutoLevels = true;
  double BackgroundCutoff = 0.995;
  double Gamma = 1.0;
  bool Invert = false;
  int PowerStep = 50;
};

RasterConfig DefaultRasterConfig();

struct RasterStats {
  double BlackPointLum = 0;
  double WhitePointLum = 0;
  double MeanLuminance = 0;
  double MedianLuminance = 0;
  std::int64_t SubjectPixels = 0;
  std::int64_t BurnedPixels = 0;
  std::int64_t SkippedPixels = 0;
  std::int64_t TotalPixels = 0;
  double BurnedPercent = 0;
  double SkippedPercent = 0;
  int MinPowerUsed = 0;
  int MaxPowerUsed = 0;
  double MeanPowerUsed = 0;
};

// Luminance grid stored as one block, row 0 at the top; 0 black, 1 white.
struct LumaGrid {
  int width = 0;
  int height = 0;
  std::vector<double> v;
  double At(int x, int y) const { return v[static_cast<std::size_t>(y) * width + x]; }
  double& At(int x, int y) { return v[static_cast<std::size_t>(y) * width + x]; }
  const double* Row(int y) const { return v.data() + static_cast<std::size_t>(y) * width; }
  bool empty() const { return height == 0; }
};

// Burn mask, same shape; 1 means burn.
struct BurnMask {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> v;
  bool At(int x, int y) const { return v[static_cast<std::size_t>(y) * width + x] != 0; }
  const std::uint8_t* Row(int y) const { return v.data() + static_cast<std::size_t>(y) * width; }
};

// Resamples onto a w x h bitmap (bounds from 0, straight colour) by bilinear interpolation of
// premultiplied channels. Fails past the bitmap size limits.
platform::Result<image::Bitmap> resizeImageBilinear(const image::Bitmap& img, int w, int h);
namespace raster_detail {
// The same, every sample interpolated from its four source pixels (no shortcut for samples
// that fall on a source pixel).
platform::Result<image::Bitmap> resizeImageBilinearInterpolatingEverySample(const image::Bitmap& img, int w,
                                                                            int h);
}  // namespace raster_detail
LumaGrid convertToLinearLuminance(const image::Bitmap& rgba);
// The two steps above fused, without the intermediate bitmap (same values).
LumaGrid resizeToLinearLuminance(const image::Bitmap& img, int w, int h);

double srgbToLinearNew(double c);

RasterStats computeSubjectStats(const LumaGrid& grid, double cutoff);

namespace raster_detail {

// Non-negative doubles order as their bit patterns do; -0 counts as 0.
inline std::uint64_t OrderKey(double v) {
  if (v == 0) return 0;
  std::uint64_t k;
  std::memcpy(&k, &v, sizeof k);
  return k;
}

// Bins of the subject's values, in their order (-0 as 0; a negative value, which a luminance
// never is, after every other as its bit pattern orders it) and linear in the value: a
// photograph spreads over many of them, so few values share the bin a wanted rank falls in.
class SubjectBins {
 public:
  static constexpr std::size_t kCount = std::size_t{1} << 16;

  explicit SubjectBins(double cutoff)
      : scale_(cutoff > 0 && std::isfinite(cutoff) ? static_cast<double>(kCount - 2) / cutoff : 1.0) {}

  // The bin of v, whose OrderKey is k. For v >= 0 the product is >= 0, so the cast is floor.
  std::size_t Of(double v, std::uint64_t k) const {
    if (k >> 63) return kCount - 1;
    const double x = v * scale_;
    return x < static_cast<double>(kCount - 2) ? static_cast<std::size_t>(x) : kCount - 2;
  }

 private:
  double scale_;
};

// computeSubjectStats in steps, so that its passes over a grid can be the passes of other work
// over it: every value is added in grid order; then, when Gathers() says so, every value is
// gathered in grid order; Finish reads the grid itself only when not (many equal values).
class SubjectStatsBuilder {
 public:
  explicit SubjectStatsBuilder(double cutoff);
  void Add(double v) {
    if (v < cutoff_) {
      ++binCounts_[bins_.Of(v, OrderKey(v))];
      ++n_;
      sum_ += v;
    }
  }
  // After the last Add: whether the values are to be gathered.
  bool Gathers();
  void Gather(double v) {
    if (!(v < cutoff_)) return;
    const std::uint64_t k = OrderKey(v);
    const std::size_t b = bins_.Of(v, k);
    for (int j = 0; j < distinct_; ++j) {
      if (b == wanted_[j]) keys_[j].push_back(k);
    }
  }
  // The statistics of the values added; `grid` holds them unless they were gathered.
  RasterStats Finish(const LumaGrid& grid);

 private:
  // Values beyond this share of the subject are not gathered to select from: the bit-pattern
  // selection needs no copies.
  static constexpr std::int64_t kGatherShare = 32;
  static constexpr std::int64_t kGatherAlways = 4096;

  void SelectFromGrid(const LumaGrid& grid, double (&out)[3]) const;

  double cutoff_;
  SubjectBins bins_;
  std::vector<std::int64_t> binCounts_;
  std::int64_t n_ = 0;
  double sum_ = 0;
  std::int64_t ranks_[3] = {};
  std::int64_t within_[3] = {};
  std::size_t wanted_[3] = {};
  int slot_[3] = {};
  int distinct_ = 0;
  bool gathers_ = false;
  std::vector<std::uint64_t> keys_[3];
};

// The grid ProcessRasterImage hands to its mode's writer, and its statistics: the luminance
// resampled, levelled (cfg.AutoLevels) and through the mode's tone steps, the same values as
// the steps above one after another, in fewer passes over the grid. `subject` and `runs` count
// the final values below the background cutoff and their runs along the rows.
struct PreparedGrid {
  LumaGrid grid;
  RasterStats stats;
  std::size_t subject = 0, runs = 0;
};
PreparedGrid PrepareGrid(const image::Bitmap& img, int w, int h, const RasterConfig& cfg);

// The lightest value a subject pixel may leave the tone steps with and still burn in the
// mode (a light grey level, or a sparse dot pattern of the dithering), or 1 where the mode
// cuts tones on purpose (threshold).
double SubjectCeiling(const RasterConfig& cfg);
// The largest value that the mode's tone steps after the levels (exposure or bias, contrast,
// gamma) carry to at most SubjectCeiling: the levels map the lightest subject tone here, so
// that no tone darker than the background is pushed into it. 1 when nothing needs fitting.
double SubjectTop(const RasterConfig& cfg);

}  // namespace raster_detail
// Stretches the subject's black point to 0 and its white point to `top` (the subject's
// lighter values are held at `top`); background stays 1.
LumaGrid applyAutoLevels(LumaGrid grid, const RasterStats& stats, double cutoff, double top = 1.0);
// Without levels: scales the subject so that its white point is at most `top` and holds its
// lighter values there; background stays as it is.
LumaGrid applySubjectFit(LumaGrid grid, const RasterStats& stats, double cutoff, double top);
LumaGrid applyExposureSmooth(LumaGrid grid, std::uint8_t exposure);
LumaGrid applyBinaryBias(LumaGrid grid, std::uint8_t bias);
LumaGrid applyContrast(LumaGrid grid, std::uint8_t contrast);
LumaGrid applyGamma(LumaGrid grid, double gamma);
void applyInvert(LumaGrid& grid);

std::string normalizeDitherAlgorithm(std::string_view name);
BurnMask applyDitheringNew(const LumaGrid& grid, const RasterConfig& cfg);
BurnMask applyFloydSteinbergDitheringNew(const LumaGrid& grid, const RasterConfig& cfg);
BurnMask applyAtkinsonDitheringNew(const LumaGrid& grid, const RasterConfig& cfg);
BurnMask applyBayerDitheringNew(const LumaGrid& grid, const RasterConfig& cfg);
BurnMask applyThresholdMaskNew(const LumaGrid& grid, std::uint8_t threshold);
// The threshold mode's mask on the engraving grid (w x h, resampled as for the luminance):
// a cell burns when it is a dark pixel for `threshold` (alpha at least half, luma byte at most
// the threshold), the one cut-off of the bitmap trace and hatch; inverted, when it is not.
BurnMask DarkPixelMask(const image::Bitmap& img, int w, int h, std::uint8_t threshold, bool invert);

// Lower-cased copy without surrounding white space.
std::string LowerTrim(std::string_view s);

}  // namespace quorvel::gcode
