// Raster scan-line programs: grey-level, dithered and threshold engraving of one bitmap.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/gcode/convert.h"
#include "internal/gcode/raster_prep.h"

namespace quorvel::gcode {

struct RasterResult {
  std::string GCode;
  std::int64_t ProcessedRows = 0;
  std::int64_t TotalSegments = 0;
  std::int64_t WidthPx = 0;
  std::int64_t HeightPx = 0;
  RasterStats Stats;
};

struct photoSegment {
  int startX = 0;
  int endX = 0;
  std::vector<int> powers;
};

struct ditheredSeg {
  int start = 0;
  int end = 0;
};

// Counters of one writer run.
struct RasterCounters {
  std::int64_t segments = 0;
  std::int64_t burned = 0;
  std::int64_t background = 0;
  int minPower = 0;
  int maxPower = 0;
  double meanPower = 0;
};

// Fills a RasterConfig from the job settings and writes the program; fails with the reason
// (invalid dimensions, grid past the size limit).
platform::Result<std::string> RasterFillPathNew(const image::Bitmap& img,
                                                const IntSettings& intSettings,
                                                const StringSettings* stringSettings,
                                                std::uint8_t threshold, double widthMM,
                                                double heightMM, double offsetX, double offsetY);
RasterConfig RasterConfigFromSettings(const IntSettings& intSettings,
                                      const StringSettings* stringSettings, std::uint8_t threshold,
                                      double widthMM, double heightMM, double offsetX,
                                      double offsetY);

platform::Result<RasterResult> ProcessRasterImage(const image::Bitmap& img, RasterConfig cfg);
// As ProcessRasterImage, appending the program to out instead of RasterResult::GCode.
platform::Result<RasterResult> ProcessRasterImageInto(const image::Bitmap& img, RasterConfig cfg,
                                                      std::string& out);

RasterCounters generatePhotoModeGCodeNew(const LumaGrid& grid, const RasterConfig& cfg,
                                         std::string& out);
RasterCounters generateDitheredModeGCodeNew(const BurnMask& mask, const LumaGrid& grid,
                                            const RasterConfig& cfg, std::string& out);

std::vector<photoSegment> findPhotoSegments(const double* row, int width, bool leftToRight,
                                            int minS, int maxS, int sRange, int powerStep,
                                            double cutoff, std::int64_t* backgroundCount);
std::vector<ditheredSeg> findDitheredSegmentsNew(const std::uint8_t* row, int width,
                                                 bool leftToRight);
// Run-in start, burn start, burn end, run-out end (millimetres).
std::array<double, 4> computeRasterSegmentCoords(int start, int end, bool leftToRight, int width,
                                                 double pitch, const RasterConfig& cfg);

bool isConstantPowerNew(const std::vector<int>& powers, int powerStep);

}  // namespace quorvel::gcode
