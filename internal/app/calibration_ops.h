// Calibrating the job-time estimator on the machine: the runtime that runs the benchmark jobs
// over the controller link with phase reports to the page, and the run that stores the fitted
// calibration in the profile that was active when it started.
#pragma once

#include <string>
#include <string_view>

#include "internal/app/app.h"
#include "internal/estimator/v2/calibration/service.h"
#include "internal/machineprofiles/store.h"
#include "internal/serial/manager.h"

namespace quorvel::app {

struct MachineTimings;

// The benchmark's id from its first "; calibration-benchmark:" line; empty without one.
std::string calibrationBenchmarkIDFromGCode(std::string_view gcode);
// The page's text for one phase of a benchmark; empty for an unknown phase.
std::string calibrationBenchmarkMessage(std::string_view id, std::string_view phase);

inline constexpr char kGenericCalibrationRefused[] =
    "completion cannot be confirmed on a generic controller";
// What the page shows (and the user confirms) before a run.
inline constexpr char kCalibrationLaserNotice[] =
    "Calibration runs six short benchmark jobs with the laser ON at 65 % power, in an 18 x 10 mm "
    "area beside the head's current position. Put scrap material under the head, keep the lid "
    "closed and stay at the machine; Stop ends the run.";

// The calibration's view of the machine over the link. `app` (events, the stop button) and
// `link` may be absent.
class MachineProfileCalibrationRuntime final : public estimator::v2::calibration::Runtime {
 public:
  MachineProfileCalibrationRuntime(App* app, serial::Manager* link, const MachineTimings& timings);

  machineprofiles::ControllerDialect ControllerDialect() override;
  platform::Result<std::map<std::string, double>> QueryGRBLSettings(
      std::chrono::milliseconds timeout) override;
  platform::Result<estimator::v2::calibration::MachineStatus> QueryStatus() override;
  platform::Status StreamGCode(const std::string& gcode,
                               const estimator::v2::calibration::StreamOptions& options) override;

 private:
  void Report(const std::string& id, std::string_view phase);

  App* app_;
  serial::Manager* link_;
  std::chrono::milliseconds marlin_, smoothie_, other_, completion_;
  std::chrono::milliseconds idlePoll_, idleLimit_;  // waiting for the head to stop
};

// The run over a given store, service and runtime; the reply's JSON.
Result<Json> runMachineProfileCalibrationWithRuntime(
    machineprofiles::Store& store, const estimator::v2::calibration::Service& service,
    estimator::v2::calibration::Runtime& runtime, const estimator::v2::calibration::Request& request);

}  // namespace quorvel::app
