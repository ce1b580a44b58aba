// The job runner's answers about a job as a whole, before and after it is built: the memory its
// objects will take, so that a job too large is refused before anything of it is loaded.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "internal/gcode/v2/program.h"

namespace quorvel::gcode::v2 {

// Bytes per engraving cell at the job's peak (engraving grid, program texts, segments, preview,
// estimate), measured with bench/job_memory_bench.cpp on a photograph (grey levels about 110,
// dithering about 195 at 200 to 300 mm and 254 DPI) with a margin: a picture whose every cell
// changes power or starts a run is the worst case, and the content is not known before the
// objects are loaded.
inline constexpr double kGreyLevelBytesPerCell = 160;
inline constexpr double kBitmapBytesPerCell = 240;

// What the memory estimate needs of an object before it is loaded.
struct ObjectShape {
  double WidthMM = 0;
  double HeightMM = 0;
  bool Drawing = false;             // SVG markup rather than a picture
  std::string_view ModeOverride;    // as the object asks, or empty
  const IntSettingsMap* IntOverrides = nullptr;
};

// One object's share of the job's peak, and the resolution it is engraved at.
struct ObjectMemoryNeed {
  double Bytes = 0;
  int Dpi = 0;
};

// Each object's estimated peak in bytes, in the order given, the objects built in the mode the
// plan asks of them. Drawings built as true vectors count nothing here (their size is bounded
// by the SVG reader's own limits); every other object counts its grid, once per pass.
std::vector<ObjectMemoryNeed> EstimateObjectPeakBytes(std::span<const ObjectShape> objects,
                                                      const IntSettingsMap& ints,
                                                      const StringSettingsMap& strings);

}  // namespace quorvel::gcode::v2
