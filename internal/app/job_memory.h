// The limit past which a job is refused before any of its objects is loaded, checked against
// the G-code engine's estimate of the job's peak memory.
#pragma once

#include <cstdint>

#include "internal/app/job_request.h"
#include "internal/platform/error.h"

namespace quorvel::app {

// At most this much, and at most half of the computer's memory.
inline constexpr std::int64_t kJobMemoryCapBytes = std::int64_t{6} << 30;

std::int64_t JobMemoryLimitBytes();

// The engine's estimate of the whole job's peak in bytes.
double EstimateJobPeakBytes(const JobRequest& job);

// Fails, naming the limit and the largest object, when the estimate is above `limit_bytes`.
platform::Status CheckJobMemory(const JobRequest& job, std::int64_t limit_bytes);

}  // namespace quorvel::app
