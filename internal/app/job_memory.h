// The whole job's peak memory (engraving grids, program texts, segments, preview, estimate),
// estimated from the request alone, and the limit past which a job is refused before any of
// its objects is loaded.
#pragma once

#include <cstdint>

#include "internal/app/job_request.h"
#include "internal/platform/error.h"

namespace quorvel::app {

// Bytes per engraving cell at the job's peak, measured with bench/job_memory_bench.cpp on a
// photograph (grey levels about 110, dithering about 195 at 200 to 300 mm and 254 DPI) with a
// margin: a picture whose every cell changes power or starts a run is the worst case, and the
// content is not known before the objects are loaded.
inline constexpr double kGreyLevelBytesPerCell = 160;
inline constexpr double kBitmapBytesPerCell = 240;

// At most this much, and at most half of the computer's memory.
inline constexpr std::int64_t kJobMemoryCapBytes = std::int64_t{6} << 30;

std::int64_t JobMemoryLimitBytes();

// The estimated peak in bytes; objects drawn as true vectors count nothing here (their size
// is bounded by the SVG reader's own limits).
double EstimateJobPeakBytes(const JobRequest& job);

// Fails, naming the limit and the largest object, when the estimate is above `limit_bytes`.
platform::Status CheckJobMemory(const JobRequest& job, std::int64_t limit_bytes);

}  // namespace quorvel::app
