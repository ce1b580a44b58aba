// The calibration service: runs the six benchmark jobs on the machine with the laser on,
// times each by the wall clock from stream start to the controller's confirmed completion,
// and fits the estimator's travel and engrave scales and its two penalties by least squares.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/estimator/v2/calibration/benchmarks.h"
#include "internal/estimator/v2/calibration/runtime.h"
#include "internal/machineprofiles/profile.h"

namespace quorvel::estimator::v2::calibration {

inline constexpr std::string_view kModelVersion = "estimator-v2-calibration-v1";
inline constexpr std::string_view kBenchmarkVersion = "benchmark-suite-v2";
inline constexpr std::string_view kMeasurementMethod = "wall_clock_laser_on";

// How the benchmarks run; the only mode burns during engrave moves.
using Mode = std::string;
inline constexpr std::string_view kModeLaserOn = "laser_on";

struct Request {
  Mode mode;  // empty means laser_on
};

struct BenchmarkMeasurement {
  std::string id;
  double elapsedSeconds = 0;
  double estimatedSeconds = 0;
  double predictedSeconds = 0;
  double signedErrorSeconds = 0;    // predicted minus elapsed
  double absoluteErrorSeconds = 0;
  double completionLagSeconds = 0;  // never negative
  std::string completionSignal;
  machineprofiles::VerificationConfidence confidence;
  // Fit features, from the benchmark's estimate.
  double travelSeconds = 0;
  double engraveSeconds = 0;
  std::int64_t laserToggleCount = 0;
  std::int64_t scanTurnCount = 0;
  double dwellSeconds = 0;
  // Time the controller's planner adds at corners (GRBL with its motion settings known):
  // taken off the measured time before the fit, added to its predictions.
  double cornerSeconds = 0;
};

struct Result {
  std::string startedProfileId;
  std::optional<machineprofiles::ObservedControllerConfig> observedController;
  machineprofiles::CalibrationConfig calibration;
  std::vector<BenchmarkMeasurement> benchmarks;
};

struct EstimatorCalibrationMetadata {
  std::string modelVersion;
  std::string benchmarkVersion;
};

// The versions every calibration is written with.
EstimatorCalibrationMetadata GetEstimatorCalibrationMetadata();

class Service {
 public:
  explicit Service(std::chrono::milliseconds settingsTimeout = std::chrono::seconds(2))
      : settingsTimeout_(settingsTimeout) {}

  // Runs the whole calibration of `profile` (a copy; nothing is stored). The caller puts the
  // result's calibration and observed controller into the profile's estimator record.
  platform::Result<Result> Run(Runtime* runtime, const machineprofiles::MachineProfile& profile,
                               const Request& request) const;

 private:
  std::chrono::milliseconds settingsTimeout_;
};

// ---- the fit ----

struct FitBenchmarkStats {
  double predictedSeconds = 0;
  double signedErrorS = 0;
  double absoluteErrorS = 0;
};

struct FitResult {
  double travelScale = 0;
  double engraveScale = 0;
  double laserTogglePenaltySeconds = 0;
  double scanTurnPenaltySeconds = 0;
  double meanAbsoluteErrorSeconds = 0;
  double maxAbsoluteErrorSeconds = 0;
  double biasSeconds = 0;
  std::map<std::string, FitBenchmarkStats> benchmarks;
};

platform::Result<FitResult> FitCalibration(const std::vector<BenchmarkMeasurement>& measurements);
platform::Status ValidateMeasurements(const std::vector<BenchmarkMeasurement>& measurements);
// Gauss-Jordan elimination with partial pivoting.
platform::Result<std::array<double, 4>> Solve4x4(std::array<std::array<double, 4>, 4> matrix,
                                                 std::array<double, 4> rhs);
machineprofiles::VerificationConfidence SummarizeConfidence(
    std::string_view dialect, const std::vector<BenchmarkMeasurement>& measurements,
    double meanAbsoluteError);
// "key=value" with six decimals, keys in byte order, joined with "|".
std::string HashSettings(const std::map<std::string, double>& settings);

Json ToJson(const Request& request);
Json ToJson(const BenchmarkMeasurement& measurement);
Json ToJson(const Result& result);
Json ToJson(const EstimatorCalibrationMetadata& metadata);
platform::Status DecodeJson(const Json& json, Request& out, std::string_view path);

}  // namespace quorvel::estimator::v2::calibration
