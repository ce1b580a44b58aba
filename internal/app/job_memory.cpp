/*
 * Turns a job's objects into shapes for the engine's estimator, adds up the needs it returns and
 * compares the sum with a limit. Only sizes and settings are read, so the check can run before any
 * picture is decoded.
 */
#include "internal/app/job_memory.h"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "internal/gcode/v2/job.h"

namespace quorvel::app {

namespace v2 = gcode::v2;

namespace {

std::vector<v2::ObjectMemoryNeed> NeedsOf(const JobRequest& job) {
  std::vector<v2::ObjectShape> shapes;
  shapes.reserve(job.objects.size());
  for (const JobObject& o : job.objects) {
    // The shape points at the object's overrides, so job must outlive the estimate.
    shapes.push_back({o.width_mm, o.height_mm, !o.svg.empty(), o.mode_override, &o.int_overrides});
  }
  return v2::EstimateObjectPeakBytes(shapes, job.ints, job.strings);
}

double Total(const std::vector<v2::ObjectMemoryNeed>& needs) {
  double total = 0;
  for (const v2::ObjectMemoryNeed& n : needs) total += n.Bytes;
  return total;
}

// Decimal gigabytes: the cap of 6 << 30 bytes prints as "6.4 GB".
std::string Gigabytes(double bytes) { return fmt::format("{:.1f} GB", bytes / 1e9); }

}  // namespace

std::int64_t JobMemoryLimitBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 when it cannot tell; the cap then stands alone.
  if (pages <= 0 || page <= 0) return kJobMemoryCapBytes;
  // With 8 GiB this gives 4 GiB; from 12 GiB up the cap decides.
  return std::min(kJobMemoryCapBytes, static_cast<std::int64_t>(pages) * page / 2);
}

double EstimateJobPeakBytes(const JobRequest& job) { return Total(NeedsOf(job)); }

platform::Status CheckJobMemory(const JobRequest& job, std::int64_t limit_bytes) {
  const std::vector<v2::ObjectMemoryNeed> needs = NeedsOf(job);
  const double total = Total(needs);
  if (total <= static_cast<double>(limit_bytes)) return platform::Status::Ok();
  // Needs are matched to job.objects by index; on a tie the earlier object is named.
  std::size_t largest = 0;
  for (std::size_t i = 1; i < needs.size(); ++i) {
    if (needs[i].Bytes > needs[largest].Bytes) largest = i;
  }
  const JobObject& o = job.objects[largest];
  return platform::MakeError(fmt::format(
      "the job needs about {} of memory, more than the limit of {}; image {} alone ({:.0f} x "
      "{:.0f} mm at {} DPI) needs {}: lower its DPI or its size, or engrave it as a job of its own",
      Gigabytes(total), Gigabytes(static_cast<double>(limit_bytes)), o.index, o.width_mm,
      o.height_mm, needs[largest].Dpi, Gigabytes(needs[largest].Bytes)));
}

}  // namespace quorvel::app
