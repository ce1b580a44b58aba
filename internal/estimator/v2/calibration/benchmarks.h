// The six calibration benchmark programs: small fixed jobs in an 18 x 10 mm area beside the
// head, exercising long travel, burned outlines, short bursts, scan reversals and mixes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/estimator/v2/calibration/runtime.h"
#include "internal/estimator/v2/estimator.h"
#include "internal/gcode/v2/program.h"
#include "internal/machineprofiles/profile.h"

namespace quorvel::estimator::v2::calibration {

inline constexpr double kBenchmarkWidthMM = 18;
inline constexpr double kBenchmarkHeightMM = 10;
inline constexpr double kBenchmarkPowerS = 6500;  // 65 %

// The benchmark ids in streaming order.
inline constexpr std::string_view kBenchmarkIDs[] = {
    "travel-loop", "outline-trace", "toggle-bursts", "hatch-fill", "fill-outline", "mixed-trace"};

// First line of every benchmark's text; the link reads the id after it for its progress.
inline constexpr std::string_view kBenchmarkCommentPrefix = "; calibration-benchmark:";

struct BenchmarkJob {
  std::string id;
  std::string gcode;
  EstimateResult estimate;
  // What the controller's planner adds at corners, when its settings give a corner model.
  double cornerSeconds = 0;
};

// Benchmark point (u, v) is machine point (x0 + u*dx, y0 + v*dy).
struct BenchmarkLayout {
  double x0 = 0;
  double y0 = 0;
  double dx = 1;  // +1 or -1
  double dy = 1;
};

struct BenchmarkFeeds {
  std::int64_t rapidFeed = 0;  // mm/min
  std::int64_t cutFeed = 0;    // mm/min
  std::int64_t controllerMaxS = 0;
  double powerS = kBenchmarkPowerS;
};

// The area goes to the side of each axis with more room (the positive side on a tie) and
// needs the benchmark's size there.
platform::Result<BenchmarkLayout> ResolveBenchmarkLayout(const MachineStatus& status,
                                                         const machineprofiles::MachineProfile& profile);

BenchmarkFeeds ResolveBenchmarkFeeds(std::int64_t controllerMaxS,
                                     const machineprofiles::MachineProfile& profile);

// The program of one benchmark (by id, one of kBenchmarkIDs).
gcode::v2::Program BuildBenchmarkProgram(std::string_view id, const BenchmarkFeeds& feeds,
                                         std::string_view dialect, const BenchmarkLayout& layout);

// The six jobs, emitted in `dialect` and estimated with `profile`.
platform::Result<std::vector<BenchmarkJob>> BuildBenchmarkJobs(
    std::string_view dialect, std::int64_t controllerMaxS, const MachineStatus& status,
    const machineprofiles::MachineProfile& profile);

}  // namespace quorvel::estimator::v2::calibration
