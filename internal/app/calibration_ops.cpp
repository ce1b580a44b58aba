#include "internal/app/calibration_ops.h"

#include <thread>

#include <fmt/format.h>

#include "internal/app/machine_control.h"
#include "internal/platform/ascii.h"
#include "internal/platform/log.h"
#include "internal/machineprofiles/text.h"

namespace quorvel::app {

namespace cal = estimator::v2::calibration;
namespace mp = machineprofiles;
using platform::Logf;

namespace {

constexpr char kNoLink[] = "serial manager is unavailable";
constexpr std::string_view kCalibrationTag = "CALIBRATION";

// The link's status words and the phases the page is told about.
std::string_view PhaseOf(std::string_view word) {
  if (word == serial::kStatusWaitingForIdle) return "waiting_for_completion";
  if (word == serial::kStatusIdleConfirmed) return "completion_confirmed";
  if (word == serial::kStatusIdleTimeout) return "completion_timeout";
  if (word == serial::kStatusIdleStopped) return "stopped";
  return {};
}

std::string Normalized(std::string_view dialect) {
  return platform::ToLowerAscii(platform::TrimAsciiSpace(dialect));
}

}  // namespace

std::string calibrationBenchmarkIDFromGCode(std::string_view gcode) {
  std::size_t start = 0;
  while (start <= gcode.size()) {
    const std::size_t end = std::min(gcode.find('\n', start), gcode.size());
    const std::string_view line = platform::TrimAsciiSpace(gcode.substr(start, end - start));
    if (line.substr(0, cal::kBenchmarkCommentPrefix.size()) == cal::kBenchmarkCommentPrefix) {
      return std::string(platform::TrimAsciiSpace(line.substr(cal::kBenchmarkCommentPrefix.size())));
    }
    start = end + 1;
  }
  return {};
}

std::string calibrationBenchmarkMessage(std::string_view id, std::string_view phase) {
  const std::string name = id.empty() ? "benchmark" : std::string(id);
  if (phase == "benchmark_started") return "Running calibration benchmark: " + name;
  if (phase == "waiting_for_completion") return "Waiting for controller completion: " + name;
  if (phase == "completion_confirmed") return "Controller completion confirmed: " + name;
  if (phase == "completion_timeout") return "Controller completion was not confirmed in time: " + name;
  if (phase == "stopped") return "Calibration stopped by user during " + name + ": nothing was confirmed";
  return {};
}

MachineProfileCalibrationRuntime::MachineProfileCalibrationRuntime(App* app, serial::Manager* link,
                                                                   const MachineTimings& timings)
    : app_(app),
      link_(link),
      marlin_(timings.calibrationCommandMarlin),
      smoothie_(timings.calibrationCommandSmoothie),
      other_(timings.calibrationCommandOther),
      completion_(timings.calibrationCompletion),
      idlePoll_(timings.idlePoll),
      idleLimit_(timings.idleLimit) {}

mp::ControllerDialect MachineProfileCalibrationRuntime::ControllerDialect() {
  if (link_ == nullptr) return "grbl";
  return Normalized(link_->GetControllerDialect());
}

platform::Result<std::map<std::string, double>> MachineProfileCalibrationRuntime::QueryGRBLSettings(
    std::chrono::milliseconds timeout) {
  if (link_ == nullptr) return Error(kNoLink);
  auto settings = link_->QueryGRBLSettings(timeout);
  if (!settings.ok()) return Error(settings.failure().message());
  return *settings;
}

platform::Result<cal::MachineStatus> MachineProfileCalibrationRuntime::QueryStatus() {
  if (link_ == nullptr) return Error(kNoLink);
  // The benchmarks are laid out from this position: a head still on its way (a jog, a move
  // GRBL acknowledged when it was planned) is read where it stops, not at a point it passes.
  const auto deadline = std::chrono::steady_clock::now() + idleLimit_;
  for (;;) {
    auto status = link_->QueryStatus();
    if (!status.ok()) return Error(status.failure().message());
    const bool moving = IsMovingState(status->State);
    if (!moving || std::chrono::steady_clock::now() >= deadline) {
      if (moving) return Error("the head did not stop moving (" + status->State + ")");
      return cal::MachineStatus{status->State, status->WorkX, status->WorkY};
    }
    std::this_thread::sleep_for(idlePoll_);
  }
}

void MachineProfileCalibrationRuntime::Report(const std::string& id, std::string_view phase) {
  const std::string message = calibrationBenchmarkMessage(id, phase);
  if (message.empty()) return;
  Logf(kCalibrationTag, "{}", message);
  if (app_ != nullptr) {
    app_->Emit("machine-profile-calibration:status",
               Json{{"benchmarkId", id}, {"phase", std::string(phase)}, {"message", message}});
  }
}

platform::Status MachineProfileCalibrationRuntime::StreamGCode(const std::string& gcode,
                                                               const cal::StreamOptions& options) {
  if (link_ == nullptr) return Error(kNoLink);
  // The stop button between two benchmarks ends the run before the next one burns.
  if (app_ != nullptr && app_->stop_streaming.load()) return Error("calibration stopped by user");
  const std::string id = calibrationBenchmarkIDFromGCode(gcode);
  if (!id.empty()) Report(id, "benchmark_started");
  const std::string dialect = Normalized(link_->GetControllerDialect());
  serial::StreamingConfig config;
  config.WakeUp = false;
  config.ClearAlarm = true;
  config.CommandTimeout = dialect == "marlin" ? marlin_ : dialect == "smoothie" ? smoothie_ : other_;
  config.CompletionTimeout = completion_;
  config.LifecycleFunc = [&options](const serial::StreamingLifecycleEvent& e) {
    if (!options.OnLifecycle) return;
    cal::StreamLifecycleEvent out;
    out.Type = e.Type;
    out.Timestamp = e.Timestamp;
    out.ControllerCompletedAt = e.ControllerCompletedAt;
    out.CompletionConfirmed = e.CompletionConfirmed;
    options.OnLifecycle(out);
  };
  config.StatusFunc = [this, &id](const std::string& word) {
    if (id.empty()) return;
    if (const std::string_view phase = PhaseOf(word); !phase.empty()) Report(id, phase);
  };
  if (app_ != nullptr) config.StopCheck = [this] { return app_->stop_streaming.load(); };
  config.PollIntervalMs = 0;
  config.ForceLineByLine = false;
  if (auto st = link_->StreamGCode(gcode, std::move(config)); !st.ok()) return Error(st.failure().message());
  return platform::Status::Ok();
}

Result<Json> runMachineProfileCalibrationWithRuntime(mp::Store& store, const cal::Service& service,
                                                     cal::Runtime& runtime, const cal::Request& request) {
  auto captured = store.GetProfile("");
  if (!captured) return captured.error().Wrap("resolve active machine profile");
  if (!captured->found) return Error("no active machine profile selected");
  const std::string capturedId = captured->profile.id;
  // The run times each benchmark to the controller's confirmed end; without that it burns
  // six jobs for nothing.
  if (runtime.ControllerDialect() == "generic") return Error(kGenericCalibrationRefused);

  auto result = service.Run(&runtime, captured->profile, request);
  if (!result) return result.error();

  bool activeChanged = false;
  if (auto now = store.GetProfile(""); now && now->found && now->profile.id != capturedId) activeChanged = true;

  auto reloaded = store.GetProfile(capturedId);
  if (!reloaded) return reloaded.error().Wrap("reload captured machine profile");
  if (!reloaded->found) {
    return Error(fmt::format("captured machine profile {} no longer exists", mp::QuoteText(capturedId)));
  }
  mp::MachineProfile profile = reloaded->profile;
  profile.estimator.calibration = result->calibration;
  profile.estimator.observedController = result->observedController;
  auto saved = store.SaveProfile(std::move(profile));
  if (!saved) return saved.error().Wrap("save calibrated machine profile");

  Json reply = Json::object();
  reply["startedProfileId"] = result->startedProfileId;
  if (!saved->savedProfileId.empty()) reply["savedProfileId"] = saved->savedProfileId;
  reply["activeProfileChanged"] = activeChanged;
  reply["calibration"] = mp::ToJson(result->calibration);
  if (result->observedController) reply["observedController"] = mp::ToJson(*result->observedController);
  Json benchmarks = Json::array();
  for (const auto& m : result->benchmarks) benchmarks.push_back(cal::ToJson(m));
  reply["benchmarks"] = std::move(benchmarks);
  return reply;
}

void RegisterCalibrationOperations(App& app, platform::OperationTable& ops) {
  ops.Add("GetMachineProfileCalibrationNotice",
          [] { return Json{{"laserOn", true}, {"message", kCalibrationLaserNotice}}; });
  ops.Add("RunMachineProfileCalibration", [&app](const Json& arg) -> Result<Json> {
    auto request = mp::FromJson<cal::Request>(arg.is_null() ? Json::object() : arg);
    if (!request) return request.error();
    MachineControl& machine = MachineOf(app);
    // A calibration is a stream like a job send: one at a time, and the stop button ends it.
    if (auto st = machine.BeginStream(); !st.ok()) return st.error();
    static const cal::Service service(std::chrono::seconds(2));
    MachineProfileCalibrationRuntime runtime(&app, &machine.link(), machine.timings());
    auto reply = runMachineProfileCalibrationWithRuntime(mp::MachineProfileStore(), service, runtime, *request);
    machine.EndStream();
    return reply;
  });
}

}  // namespace quorvel::app
