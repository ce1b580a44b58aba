#include "internal/app/job_memory.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/gcode/v2/text.h"

namespace quorvel::app {

namespace v2 = gcode::v2;

namespace {

constexpr int kDefaultDpi = 254;

std::int64_t IntOr0(const v2::IntSettingsMap& m, std::string_view key) {
  const auto it = m.find(key);
  return it != m.end() ? it->second : 0;
}

// The resolution the object is engraved at, as the raster engine takes it.
int ObjectDpi(const JobRequest& job, const JobObject& o) {
  std::int64_t dpi = IntOr0(o.int_overrides, "dpi");
  if (dpi <= 0) dpi = IntOr0(job.ints, "dpi");
  if (dpi <= 0) dpi = kDefaultDpi;
  return dpi < 50 || dpi > 2000 ? kDefaultDpi : static_cast<int>(dpi);
}

std::string ObjectMode(const JobRequest& job, const JobObject& o) {
  if (!o.mode_override.empty()) return v2::ToLowerAscii(o.mode_override);
  const auto it = job.strings.find("imageProcessingType");
  return it != job.strings.end() ? v2::ToLowerAscii(v2::TrimSpaceView(it->second)) : std::string();
}

struct ObjectNeed {
  double bytes = 0;
  int dpi = 0;
};

ObjectNeed NeedOf(const JobRequest& job, const JobObject& o) {
  const std::string mode = ObjectMode(job, o);
  const bool raster = mode.starts_with("raster");
  // SVG artwork drawn as true vectors is no grid; in every other mode it is rasterised.
  if (!o.svg.empty() && !raster && !mode.ends_with("-legacy")) return {};
  const int dpi = ObjectDpi(job, o);
  const double pitch = 25.4 / dpi;
  const double cells = std::max(1.0, std::round(o.width_mm / pitch)) *
                       std::max(1.0, std::round(o.height_mm / pitch));
  const bool grey = raster && mode != "raster-dither" && mode != "raster-threshold" &&
                    mode != "raster-detail";
  // Each pass repeats the object's segments and text; counted whole, as the margin above is.
  const double passes = static_cast<double>(std::max<std::int64_t>(1, IntOr0(job.ints, "passes")));
  return {cells * (grey ? kGreyLevelBytesPerCell : kBitmapBytesPerCell) * passes, dpi};
}

std::string Gigabytes(double bytes) { return fmt::format("{:.1f} GB", bytes / 1e9); }

}  // namespace

std::int64_t JobMemoryLimitBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return kJobMemoryCapBytes;
  return std::min(kJobMemoryCapBytes, static_cast<std::int64_t>(pages) * page / 2);
}

double EstimateJobPeakBytes(const JobRequest& job) {
  double total = 0;
  for (const JobObject& o : job.objects) total += NeedOf(job, o).bytes;
  return total;
}

platform::Status CheckJobMemory(const JobRequest& job, std::int64_t limit_bytes) {
  const double total = EstimateJobPeakBytes(job);
  if (total <= static_cast<double>(limit_bytes)) return platform::Status::Ok();
  const JobObject* largest = nullptr;
  ObjectNeed most;
  for (const JobObject& o : job.objects) {
    const ObjectNeed n = NeedOf(job, o);
    if (largest == nullptr || n.bytes > most.bytes) {
      largest = &o;
      most = n;
    }
  }
  return platform::MakeError(fmt::format(
      "the job needs about {} of memory, more than the limit of {}; image {} alone ({:.0f} x "
      "{:.0f} mm at {} DPI) needs {}: lower its DPI or its size, or engrave it as a job of its own",
      Gigabytes(total), Gigabytes(static_cast<double>(limit_bytes)), largest->index,
      largest->width_mm, largest->height_mm, most.dpi, Gigabytes(most.bytes)));
}

}  // namespace quorvel::app
