// What the calibration needs of the machine: the controller's dialect and settings, the head
// position, and streaming a program with start and completion events. The machine link
// implements it over the serial connection; tests script it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "internal/machineprofiles/profile.h"
#include "internal/platform/error.h"
#include "internal/platform/json.h"
#include "internal/platform/time.h"

namespace quorvel::estimator::v2::calibration {

using platform::Json;
using platform::TimePoint;

// The controller's state word and head position in work coordinates, millimetres.
struct MachineStatus {
  std::string state;
  double x = 0;
  double y = 0;
};

using StreamLifecycleEventType = std::string;
inline constexpr std::string_view kStreamStarted = "started";
inline constexpr std::string_view kStreamCompleted = "completed";

struct StreamLifecycleEvent {
  StreamLifecycleEventType Type;
  // "started": just before the first command is sent. "completed": when the last command of
  // the text went out, before waiting for the controller to finish its motion.
  TimePoint Timestamp{};
  // "completed": when the controller confirmed that all motion had finished; zero if unknown.
  TimePoint ControllerCompletedAt{};
  bool CompletionConfirmed = false;
};

struct StreamOptions {
  // May be called from any thread, but every call happens before StreamGCode returns.
  std::function<void(const StreamLifecycleEvent&)> OnLifecycle;
};

class Runtime {
 public:
  virtual ~Runtime() = default;

  // The connected controller's dialect in lower case ("grbl", "marlin", "smoothie",
  // "generic"); empty when unknown.
  virtual machineprofiles::ControllerDialect ControllerDialect() = 0;

  // The controller's "$" settings by number ("110" -> 6000), read within `timeout`. Asked
  // only of GRBL controllers; an error or an empty map means no settings are known.
  virtual platform::Result<std::map<std::string, double>> QueryGRBLSettings(
      std::chrono::milliseconds timeout) = 0;

  virtual platform::Result<MachineStatus> QueryStatus() = 0;

  // Streams the whole text and returns when the job has ended. Before returning without
  // error it has reported "started" and then "completed" through options.OnLifecycle.
  virtual platform::Status StreamGCode(const std::string& gcode,
                                       const StreamOptions& options) = 0;
};

Json ToJson(const MachineStatus& status);
platform::Status DecodeJson(const Json& json, MachineStatus& out, std::string_view path);

}  // namespace quorvel::estimator::v2::calibration
