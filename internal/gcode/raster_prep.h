// Raster preparation: resampling to the engraving grid, luminance, levels, tone curves and
// the dithering / threshold steps that turn grey values into a burn mask.
#pragma once

#include <cstdint>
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
LumaGrid applyAutoLevels(LumaGrid grid, const RasterStats& stats, double cutoff);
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

// Lower-cased copy without surrounding white space.
std::string LowerTrim(std::string_view s);

}  // namespace quorvel::gcode
