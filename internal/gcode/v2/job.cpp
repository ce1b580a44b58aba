#include "internal/gcode/v2/job.h"

#include <algorithm>
#include <cmath>

#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/modes.h"
#include "internal/gcode/v2/plan.h"

namespace quorvel::gcode::v2 {

namespace {

constexpr int kDefaultDpi = 254;

// The resolution the object is engraved at, as the raster engine takes it.
int ObjectDpi(const IntSettingsMap& ints, const ObjectShape& o) {
  std::int64_t dpi = o.IntOverrides ? intSetting(*o.IntOverrides, "dpi") : 0;
  if (dpi <= 0) dpi = intSetting(ints, "dpi");
  if (dpi <= 0) dpi = kDefaultDpi;
  return dpi < 50 || dpi > 2000 ? kDefaultDpi : static_cast<int>(dpi);
}

}  // namespace

std::vector<ObjectMemoryNeed> EstimateObjectPeakBytes(std::span<const ObjectShape> objects,
                                                      const IntSettingsMap& ints,
                                                      const StringSettingsMap& strings) {
  const StringSettingsMap jobStrings = normalizeStringSettings(strings);
  // Each pass repeats the object's segments and text; counted whole, as the margin is.
  const double passes = static_cast<double>(std::max<std::int64_t>(1, intSetting(ints, "passes")));
  std::vector<ObjectMemoryNeed> needs;
  needs.reserve(objects.size());
  for (const ObjectShape& o : objects) {
    const ProcessingMode mode = requestedProcessingMode(jobStrings, o.ModeOverride);
    // A drawing in a true-vector mode is no grid; in every other mode it is rasterised.
    if (o.Drawing && IsTrueVectorMode(mode)) {
      needs.push_back({});
      continue;
    }
    const int dpi = ObjectDpi(ints, o);
    const double pitch = 25.4 / dpi;
    const double cells = std::max(1.0, std::round(o.WidthMM / pitch)) *
                         std::max(1.0, std::round(o.HeightMM / pitch));
    const bool grey = mode == kModeRasterGrayscale;
    needs.push_back({cells * (grey ? kGreyLevelBytesPerCell : kBitmapBytesPerCell) * passes, dpi});
  }
  return needs;
}

}  // namespace quorvel::gcode::v2
