/*
 * Measures the benchmark jobs on the machine and fits the estimator's scales and penalties to the
 * times they took. Service::Run observes the controller first, since the S maximum and feed cap
 * shape the jobs, then streams them one by one through MeasureBenchmark. Each measurement pairs a
 * measured time with features from an uncalibrated estimate, and FitCalibration solves these pairs
 * by least squares. The resulting errors go back into the measurements before SummarizeConfidence
 * reads them. The JSON functions at the end carry requests, status and results.
 */
#include "internal/estimator/v2/calibration/service.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "internal/machineprofiles/text.h"
#include "internal/platform/log.h"
#include "internal/platform/numbers.h"

namespace quorvel::estimator::v2::calibration {

using machineprofiles::MachineProfile;
using machineprofiles::ObservedControllerConfig;
using machineprofiles::QuoteText;
using machineprofiles::VerificationConfidence;
using platform::MakeError;
using platform::Status;

namespace {

// Smallest pivot Solve4x4 accepts. It is an absolute bound, not scaled to the size of the matrix
// entries.
constexpr double kSingularPivot = 1e-9;

// Go-style duration seconds: whole seconds plus the remaining nanoseconds / 1e9.
double SecondsBetween(TimePoint from, TimePoint to) {
  const std::int64_t ns = (to - from).count();
  // Division and remainder both round towards zero, so the parts share a sign: -1,500,000,000 ns
  // gives -1 and -0.5, together -1.5 s.
  const std::int64_t whole = ns / 1'000'000'000;
  const std::int64_t rest = ns % 1'000'000'000;
  return static_cast<double>(whole) + static_cast<double>(rest) / 1e9;
}

struct Observation {
  ObservedControllerConfig observed;
  std::string dialect;
};

Observation ObserveController(Runtime& runtime, const MachineProfile& profile,
                              std::chrono::milliseconds timeout) {
  Observation o;
  o.dialect = runtime.ControllerDialect();
  // The connected controller's own answer comes first; the profile's dialect is used only when the
  // link does not know it.
  if (o.dialect.empty()) o.dialect = profile.controller.dialect;
  o.observed.capturedAt = platform::Rfc3339Local(platform::Now());
  o.observed.dialect = o.dialect;
  if (o.dialect == machineprofiles::kDialectGrbl) {
    auto settings = runtime.QueryGRBLSettings(timeout);
    // Unknown settings do not stop the calibration. An error is logged and an empty map passes
    // silently; in both cases the settings and their hash stay empty and later steps fall back on
    // the profile.
    if (settings.ok() && !settings->empty()) {
      o.observed.settings = *settings;
      o.observed.settingsHash = HashSettings(*settings);
      double maxFeed = 0;
      // The fastest of the three axes counts: 12000, 12000 and 500 give 12000. Axes that were not
      // reported are skipped.
      for (const char* axis : {"110", "111", "112"}) {
        if (auto it = settings->find(axis); it != settings->end()) maxFeed = std::max(maxFeed, it->second);
      }
      o.observed.maxFeedRateMMMin = maxFeed;
    } else if (!settings.ok()) {
      platform::Logf(platform::kTagCalibration, "settings query failed: {}",
                     settings.error().message());
    }
  }
  return o;
}

// The controller's S maximum when it reported one ("$30"), else the profile's, else 0.
std::int64_t BenchmarkControllerMaxS(const ObservedControllerConfig& observed,
                                     const MachineProfile& profile) {
  if (auto it = observed.settings.find("30"); it != observed.settings.end() && it->second > 0) {
    // The fraction is cut off, so 255.7 gives 255. A value whose conversion fails falls through to
    // the profile's maximum.
    if (auto whole = platform::TruncateToInt64(it->second); whole.ok()) return *whole;
  }
  return profile.controller.powerScale.maxS > 0 ? profile.controller.powerScale.maxS : 0;
}

// Names the way the end of motion is recognised, as a label for the stored result. A dialect that
// is neither Marlin nor Smoothie, even an empty one, gets the GRBL label.
std::string CompletionSignalFor(std::string_view dialect) {
  if (dialect == machineprofiles::kDialectMarlin) return "marlin_m400";
  if (dialect == machineprofiles::kDialectSmoothie) return "smoothie_status_idle";
  return "grbl_status_idle";
}

// The starting level before the fit errors are known; SummarizeConfidence can lower it but does
// not raise it.
std::string ConfidenceFor(std::string_view dialect) {
  return std::string(dialect == machineprofiles::kDialectSmoothie
                         ? machineprofiles::kConfidenceLow
                         : machineprofiles::kConfidenceHigh);
}

// Streams one job and turns its lifecycle events into elapsed time and completion lag. The
// estimate's features are left at their defaults for Run to fill in.
platform::Result<BenchmarkMeasurement> MeasureBenchmark(Runtime& runtime, std::string_view dialect,
                                                        const BenchmarkJob& job) {
  std::mutex mu;  // the runtime may report from its own threads
  TimePoint start{};
  TimePoint completed{};
  TimePoint controllerCompleted{};
  bool confirmed = false;
  StreamOptions options;
  // The handler writes to locals of this function. That holds because the runtime makes every call
  // before StreamGCode returns; a later call would write to variables that no longer exist.
  options.OnLifecycle = [&](const StreamLifecycleEvent& event) {
    std::lock_guard lock(mu);
    if (event.Type == kStreamStarted) {
      // A stream retried after a failure is timed from the attempt that completes.
      start = event.Timestamp;
    } else if (event.Type == kStreamCompleted) {
      completed = event.Timestamp;
      controllerCompleted = event.ControllerCompletedAt;
      confirmed = event.CompletionConfirmed;
    }
  };
  if (Status s = runtime.StreamGCode(job.gcode, options); !s) return s.error();

  // Taken again for reading, so that values written on another thread are visible here.
  std::lock_guard lock(mu);
  // A default time point marks an event that never came, so a runtime must not report that value
  // as a real time.
  if (start == TimePoint{}) {
    return MakeError("benchmark " + job.id + " did not report a stream start event");
  }
  if (completed == TimePoint{}) {
    return MakeError("benchmark " + job.id + " did not report a stream completion event");
  }
  // Without confirmation the only known end is when the last command was sent, and motion still
  // queued in the controller would be missing from the elapsed time.
  if (!confirmed) {
    return MakeError("benchmark " + job.id +
                     " completed without a confirmed controller completion signal");
  }
  // Confirmed but without a time of its own: the completion event's time stands in, and the lag
  // becomes 0.
  if (controllerCompleted == TimePoint{}) controllerCompleted = completed;
  BenchmarkMeasurement m;
  m.id = job.id;
  // With a start at 0 s, the last command sent at 9.0 s and motion finished at 10.5 s, the elapsed
  // time is 10.5 s and the lag 1.5 s.
  m.elapsedSeconds = SecondsBetween(start, controllerCompleted);
  m.completionLagSeconds = std::max(0.0, SecondsBetween(completed, controllerCompleted));
  m.completionSignal = CompletionSignalFor(dialect);
  m.confidence = ConfidenceFor(dialect);
  return m;
}

// The order is a contract: FitCalibration reads the solution by these indexes (0 travel, 1
// engrave, 2 laser toggles, 3 scan turns) and clears index 3 when corner time is known.
std::array<double, 4> Features(const BenchmarkMeasurement& m) {
  return {m.travelSeconds, m.engraveSeconds, static_cast<double>(m.laserToggleCount),
          static_cast<double>(m.scanTurnCount)};
}

}  // namespace

// The same two constants that Run writes into each calibration.
EstimatorCalibrationMetadata GetEstimatorCalibrationMetadata() {
  return {std::string(kModelVersion), std::string(kBenchmarkVersion)};
}

// Despite the name the result is readable text, not a digest: settings 30 = 1000 and 110 = 6000
// give "110=6000.000000|30=1000.000000". The map sorts its keys as strings, which puts "110"
// before "30" and makes equal settings give equal text.
std::string HashSettings(const std::map<std::string, double>& settings) {
  std::string out;
  for (const auto& [key, value] : settings) {
    if (!out.empty()) out += '|';
    out += key;
    out += '=';
    if (!platform::AppendFixed(out, value, 6)) out += "NaN";
  }
  return out;
}

Status ValidateMeasurements(const std::vector<BenchmarkMeasurement>& measurements) {
  std::set<std::string> seen;
  for (const BenchmarkMeasurement& m : measurements) {
    if (m.id.empty()) return MakeError("benchmark measurement id is required");
    // FitCalibration stores its statistics by id, so a second measurement with the same id would
    // overwrite the first one's.
    if (!seen.insert(m.id).second) {
      return MakeError("duplicate benchmark measurement id " + QuoteText(m.id));
    }
    const std::string name = "benchmark " + m.id;
    // Written as a negated comparison so that NaN is refused as well.
    if (!(m.elapsedSeconds > 0)) return MakeError(name + " has non-positive elapsed time");
    if (m.dwellSeconds < 0) return MakeError(name + " has negative dwell time");
    // Equal times are allowed; they leave no time for motion to explain.
    if (m.elapsedSeconds < m.dwellSeconds) {
      return MakeError(name + " elapsed time is shorter than dwell time");
    }
    if (m.travelSeconds < 0 || m.engraveSeconds < 0) {
      return MakeError(name + " has negative motion timing features");
    }
    if (m.laserToggleCount < 0 || m.scanTurnCount < 0) {
      return MakeError(name + " has negative discrete timing features");
    }
    // Such a row would add only zeros to the fit's equations while still counting towards the
    // required four measurements.
    if (m.travelSeconds == 0 && m.engraveSeconds == 0 && m.laserToggleCount == 0 &&
        m.scanTurnCount == 0) {
      return MakeError(name + " does not contribute any fit features");
    }
  }
  return Status::Ok();
}

// Gauss-Jordan elimination on the matrix with the right side as a fifth column. Each column is
// cleared above and below its pivot, so no back substitution is needed and the solution stands in
// the fifth column at the end.
platform::Result<std::array<double, 4>> Solve4x4(std::array<std::array<double, 4>, 4> matrix,
                                                 std::array<double, 4> rhs) {
  std::array<std::array<double, 5>, 4> a{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) a[r][c] = matrix[r][c];
    a[r][4] = rhs[r];
  }
  for (int i = 0; i < 4; ++i) {
    int pivot = i;
    for (int r = i + 1; r < 4; ++r) {
      // Taking the largest remaining entry as pivot avoids division by a small number, which would
      // magnify rounding errors.
      if (std::fabs(a[r][i]) > std::fabs(a[pivot][i])) pivot = r;
    }
    // The negated comparison also catches a NaN pivot.
    if (!(std::fabs(a[pivot][i]) >= kSingularPivot)) {
      return MakeError("calibration fit matrix is singular");
    }
    std::swap(a[i], a[pivot]);
    // Copied first, because the loop's first step turns a[i][i] into 1 and the rest of the row
    // must still be divided by the old value. `factor` below is copied for the same reason.
    const double p = a[i][i];
    for (int c = i; c < 5; ++c) a[i][c] /= p;
    for (int r = 0; r < 4; ++r) {
      if (r == i || a[r][i] == 0) continue;
      const double factor = a[r][i];
      for (int c = i; c < 5; ++c) a[r][c] -= factor * a[i][c];
    }
  }
  return std::array<double, 4>{a[0][4], a[1][4], a[2][4], a[3][4]};
}

// Least squares over four parameters: travel scale, engrave scale, seconds per laser toggle and
// seconds per scan turn. It builds the normal equations, solves them, limits the parameters to
// usable values and then scores every measurement with the limited values.
platform::Result<FitResult> FitCalibration(const std::vector<BenchmarkMeasurement>& measurements) {
  if (measurements.size() < 4) return MakeError("need at least 4 benchmark measurements");
  if (Status s = ValidateMeasurements(measurements); !s) return s.error();
  std::array<std::array<double, 4>, 4> normal{};
  std::array<double, 4> rhs{};
  // Where the corner time is measured apart, a reversal's stop is part of it: the turn count
  // would count it twice.
  const bool corners = std::any_of(measurements.begin(), measurements.end(),
                                   [](const BenchmarkMeasurement& m) { return m.cornerSeconds != 0; });
  for (const BenchmarkMeasurement& m : measurements) {
    auto f = Features(m);
    // An all-zero column makes the turn penalty come out as 0 through the diagonal step below.
    if (corners) f[3] = 0;
    // The time the parameters have to explain: 12 s elapsed with 1 s of dwell and 2 s of corners
    // leaves 9 s.
    const double target = m.elapsedSeconds - m.dwellSeconds - m.cornerSeconds;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) normal[r][c] += f[r] * f[c];
      rhs[r] += f[r] * target;
    }
  }
  // A feature no benchmark has (no laser switch stops a controller that takes power on the
  // fly) has no say: its parameter is 0 and the others are fitted without it.
  for (int i = 0; i < 4; ++i) {
    // The diagonal is a sum of squares, so 0 means the whole row, its column and its right side
    // are 0. Setting it to 1 turns the row into "parameter = 0" and keeps the matrix solvable.
    if (normal[i][i] == 0) normal[i][i] = 1;
  }
  auto solved = Solve4x4(normal, rhs);
  if (!solved) return solved.error();
  FitResult fit;
  // Noisy times can give a scale of zero or less, which would make motion take no time or negative
  // time; 0.01 replaces it, and negative penalties become 0. The other parameters are not fitted
  // again afterwards.
  fit.travelScale = (*solved)[0] <= 0 ? 0.01 : (*solved)[0];
  fit.engraveScale = (*solved)[1] <= 0 ? 0.01 : (*solved)[1];
  fit.laserTogglePenaltySeconds = std::max(0.0, (*solved)[2]);
  fit.scanTurnPenaltySeconds = std::max(0.0, (*solved)[3]);

  double absSum = 0;
  double signedSum = 0;
  for (const BenchmarkMeasurement& m : measurements) {
    // Uses the limited parameters, so the errors describe the values that are stored. The real
    // turn count is harmless next to corner time, since its penalty is then 0.
    const double predicted = fit.travelScale * m.travelSeconds + m.dwellSeconds +
                             fit.engraveScale * m.engraveSeconds +
                             fit.laserTogglePenaltySeconds * static_cast<double>(m.laserToggleCount) +
                             fit.scanTurnPenaltySeconds * static_cast<double>(m.scanTurnCount) +
                             m.cornerSeconds;
    FitBenchmarkStats stats;
    stats.predictedSeconds = predicted;
    // Positive when the model predicts more time than was measured.
    stats.signedErrorS = predicted - m.elapsedSeconds;
    stats.absoluteErrorS = std::fabs(stats.signedErrorS);
    absSum += stats.absoluteErrorS;
    signedSum += stats.signedErrorS;
    fit.maxAbsoluteErrorSeconds = std::max(fit.maxAbsoluteErrorSeconds, stats.absoluteErrorS);
    fit.benchmarks[m.id] = stats;
  }
  const double count = static_cast<double>(measurements.size());
  fit.meanAbsoluteErrorSeconds = absSum / count;
  // The mean with signs shows a lean to one side: errors of +0.2 and -0.2 s give a mean absolute
  // error of 0.2 but a bias of 0.
  fit.biasSeconds = signedSum / count;
  return fit;
}

// Needs the absolute errors already copied into the measurements; otherwise the largest error
// reads as 0 and a single bad benchmark goes unnoticed.
VerificationConfidence SummarizeConfidence(std::string_view dialect,
                                           const std::vector<BenchmarkMeasurement>& measurements,
                                           double meanAbsoluteError) {
  const std::string base = ConfidenceFor(dialect);
  double largest = 0;
  for (const BenchmarkMeasurement& m : measurements) largest = std::max(largest, m.absoluteErrorSeconds);
  // Limits in seconds, each exceeded only strictly: a mean of exactly 0.35 is not yet low. A mean
  // of 0.20 with a largest error of 0.3 turns high into medium, while a dialect that starts low
  // stays low.
  if (meanAbsoluteError > 0.35 || largest > 0.9) return std::string(machineprofiles::kConfidenceLow);
  if ((meanAbsoluteError > 0.18 || largest > 0.45) && base == machineprofiles::kConfidenceHigh) {
    return std::string(machineprofiles::kConfidenceMedium);
  }
  std::string result = base;
  for (const BenchmarkMeasurement& m : measurements) {
    // One low measurement decides the whole result, whereas a medium one only takes high down to
    // medium.
    if (m.confidence == machineprofiles::kConfidenceLow) {
      return std::string(machineprofiles::kConfidenceLow);
    }
    if (m.confidence == machineprofiles::kConfidenceMedium &&
        result == machineprofiles::kConfidenceHigh) {
      result = std::string(machineprofiles::kConfidenceMedium);
    }
  }
  return result;
}

// A failure in the position query, job building, a benchmark or the fit ends the run with an error
// and no partial calibration; only the settings query may fail without stopping it.
platform::Result<Result> Service::Run(Runtime* runtime, const MachineProfile& profile,
                                      const Request& request) const {
  if (runtime == nullptr) return MakeError("calibration runtime is required");
  // An empty mode means laser on, the single mode accepted here.
  const std::string mode = request.mode.empty() ? std::string(kModeLaserOn) : request.mode;
  if (mode != kModeLaserOn) return MakeError("unsupported calibration mode " + QuoteText(mode));

  Observation observation = ObserveController(*runtime, profile, settingsTimeout_);
  const std::string& dialect = observation.dialect;
  auto status = runtime->QueryStatus();
  if (!status) return status.error().Wrap("query controller position for calibration");

  // Estimates with scales of 1, no penalties and this run's observed feed cap.
  MachineProfile benchmarkProfile = profile;
  // The old calibration has to go: its scales and penalties would be built into the estimates that
  // the new ones are fitted against.
  benchmarkProfile.estimator = {};
  benchmarkProfile.estimator.observedController = observation.observed;
  // All jobs are built before the first one is streamed, from this one position, so each has to
  // bring the head back to it.
  auto jobs = BuildBenchmarkJobs(dialect, BenchmarkControllerMaxS(observation.observed, profile),
                                 *status, benchmarkProfile);
  if (!jobs) return jobs.error();

  std::vector<BenchmarkMeasurement> measurements;
  for (const BenchmarkJob& job : *jobs) {
    platform::Logf(platform::kTagCalibration, "running benchmark {}", job.id);
    auto measured = MeasureBenchmark(*runtime, dialect, job);
    if (!measured) return measured.error().Wrap("run benchmark " + job.id);
    BenchmarkMeasurement m = std::move(measured).value();
    m.estimatedSeconds = job.estimate.seconds;
    // The fit's features come from the estimate; the machine contributes only the elapsed time and
    // the lag.
    m.travelSeconds = job.estimate.breakdown.travelMotionSeconds;
    m.engraveSeconds = job.estimate.breakdown.engraveMotionSeconds;
    m.laserToggleCount = job.estimate.breakdown.laserToggleCount;
    m.scanTurnCount = job.estimate.breakdown.scanTurnCount;
    m.dwellSeconds = job.estimate.breakdown.dwellSeconds;
    m.cornerSeconds = job.cornerSeconds;
    measurements.push_back(std::move(m));
  }

  auto fit = FitCalibration(measurements);
  if (!fit) return fit.error();
  // Copies the fit's errors back by id. It has to happen before SummarizeConfidence, which looks
  // for the largest of them.
  for (BenchmarkMeasurement& m : measurements) {
    if (auto it = fit->benchmarks.find(m.id); it != fit->benchmarks.end()) {
      m.predictedSeconds = it->second.predictedSeconds;
      m.signedErrorSeconds = it->second.signedErrorS;
      m.absoluteErrorSeconds = it->second.absoluteErrorS;
    }
  }

  // At least one measurement exists here, because the fit refuses fewer than four; the mean lag
  // below relies on the same fact.
  std::string completionSignal = measurements.front().completionSignal;
  double lagSum = 0;
  double lagMax = 0;
  for (const BenchmarkMeasurement& m : measurements) {
    if (m.completionSignal != completionSignal) completionSignal = "mixed";
    lagSum += m.completionLagSeconds;
    lagMax = std::max(lagMax, m.completionLagSeconds);
  }

  Result result;
  result.startedProfileId = profile.id;
  auto& c = result.calibration;
  c.modelVersion = std::string(kModelVersion);
  c.benchmarkVersion = std::string(kBenchmarkVersion);
  c.calibratedAt = platform::Rfc3339Local(platform::Now());
  c.measurementMethod = std::string(kMeasurementMethod);
  c.confidence = SummarizeConfidence(dialect, measurements, fit->meanAbsoluteErrorSeconds);
  c.controllerSettingsHash = observation.observed.settingsHash;
  c.observedDialect = dialect;
  c.completionSignal = completionSignal;
  c.measurementCount = static_cast<std::int64_t>(measurements.size());
  c.fitMeanAbsoluteErrorSeconds = fit->meanAbsoluteErrorSeconds;
  c.fitMaxAbsoluteErrorSeconds = fit->maxAbsoluteErrorSeconds;
  c.fitBiasSeconds = fit->biasSeconds;
  c.meanCompletionLagSeconds = lagSum / static_cast<double>(measurements.size());
  c.maxCompletionLagSeconds = lagMax;
  c.travelScale = fit->travelScale;
  c.engraveScale = fit->engraveScale;
  // The fit works in seconds and the profile stores milliseconds, so 0.012 s becomes 12.
  c.laserTogglePenaltyMs = fit->laserTogglePenaltySeconds * 1000;
  c.scanTurnPenaltyMs = fit->scanTurnPenaltySeconds * 1000;
  // The same condition under which the fit dropped the turn count. The two must agree: the name
  // tells the estimator to add corner time, which here replaces the turn penalty.
  if (std::any_of(jobs->begin(), jobs->end(), [](const BenchmarkJob& j) { return j.cornerSeconds != 0; })) {
    c.cornerModel = std::string(kCornerModelGrbl);
  }
  // Moved only after the settings hash was read from it; the measurements likewise go after their
  // count was taken.
  result.observedController = std::move(observation.observed);
  result.benchmarks = std::move(measurements);
  return result;
}

// ---- JSON ----

Json ToJson(const MachineStatus& status) {
  Json json = Json::object();
  // An empty state is left out, while the position is written even at 0.
  if (!status.state.empty()) json["state"] = status.state;
  json["x"] = status.x;
  json["y"] = status.y;
  return json;
}

Status DecodeJson(const Json& json, MachineStatus& out, std::string_view path) {
  platform::JsonObjectReader r(json, std::string(path));
  r.Optional("state", out.state).Optional("x", out.x).Optional("y", out.y);
  return r.status();
}

Json ToJson(const Request& request) {
  Json json = Json::object();
  // Leaving out an empty mode loses nothing, since Run reads empty as laser on.
  if (!request.mode.empty()) json["mode"] = request.mode;
  return json;
}

Status DecodeJson(const Json& json, Request& out, std::string_view path) {
  platform::JsonObjectReader r(json, std::string(path));
  r.Optional("mode", out.mode);
  return r.status();
}

Json ToJson(const BenchmarkMeasurement& m) {
  Json json = Json::object();
  json["id"] = m.id;
  json["elapsedSeconds"] = m.elapsedSeconds;
  json["estimatedSeconds"] = m.estimatedSeconds;
  // Fit results and lag are left out when they are exactly 0, so a reader has to take a missing
  // key as 0. The features further down are written even at 0.
  if (m.predictedSeconds != 0) json["predictedSeconds"] = m.predictedSeconds;
  if (m.signedErrorSeconds != 0) json["signedErrorSeconds"] = m.signedErrorSeconds;
  if (m.absoluteErrorSeconds != 0) json["absoluteErrorSeconds"] = m.absoluteErrorSeconds;
  if (m.completionLagSeconds != 0) json["completionLagSeconds"] = m.completionLagSeconds;
  if (!m.completionSignal.empty()) json["completionSignal"] = m.completionSignal;
  if (!m.confidence.empty()) json["confidence"] = m.confidence;
  json["travelSeconds"] = m.travelSeconds;
  json["engraveSeconds"] = m.engraveSeconds;
  json["laserToggleCount"] = m.laserToggleCount;
  json["scanTurnCount"] = m.scanTurnCount;
  json["dwellSeconds"] = m.dwellSeconds;
  if (m.cornerSeconds != 0) json["cornerSeconds"] = m.cornerSeconds;
  return json;
}

Json ToJson(const Result& result) {
  Json json = Json::object();
  json["startedProfileId"] = result.startedProfileId;
  if (result.observedController) {
    json["observedController"] = machineprofiles::ToJson(*result.observedController);
  }
  json["calibration"] = machineprofiles::ToJson(result.calibration);
  // Starts as an array, so a result without benchmarks gives an empty list and not null.
  Json list = Json::array();
  for (const BenchmarkMeasurement& m : result.benchmarks) list.push_back(ToJson(m));
  json["benchmarks"] = std::move(list);
  return json;
}

Json ToJson(const EstimatorCalibrationMetadata& metadata) {
  return Json{{"modelVersion", metadata.modelVersion},
              {"benchmarkVersion", metadata.benchmarkVersion}};
}

}  // namespace quorvel::estimator::v2::calibration
