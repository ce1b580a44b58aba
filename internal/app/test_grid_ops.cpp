#include "internal/app/test_grid_ops.h"

#include <fmt/format.h>

#include "internal/app/job_ops.h"
#include "internal/app/job_power.h"
#include "internal/app/machine_control.h"
#include "internal/gcode/v2/dialect.h"
#include "internal/platform/files.h"
#include "internal/platform/log.h"
#include "internal/project/test_grid.h"
#include "internal/serial/manager.h"

namespace quorvel::app {

namespace {

Json Failure(std::string_view key, std::string text) {
  Json j = Json::object();
  j["success"] = false;
  j[std::string(key)] = std::move(text);
  return j;
}

Json CellJson(const project::TestGridCellInfo& c) {
  return Json{{"row", c.row}, {"col", c.col}, {"power", c.power}, {"speed", c.speed}, {"sValue", c.sValue}};
}

}  // namespace

Json GetTestGridMapping(const Json& object, const ActiveProfile& active_profile) {
  const project::TestGridConfig config = project::TestGridConfigFromJson(object);
  if (Status s = project::ValidateTestGridConfig(config); !s) return Failure("error", s.error().message());
  if (Status s = TestGridFitsMachine(config, active_profile); !s) return Failure("error", s.error().message());
  Json grid = Json::array();
  for (const auto& row : project::CalculateTestGridMapping(config)) {
    Json cells = Json::array();
    for (const auto& cell : row) cells.push_back(CellJson(cell));
    grid.push_back(std::move(cells));
  }
  return Json{{"success", true}, {"grid", std::move(grid)}};
}

Json GetTestGridPreviewData(const Json& object, const ActiveProfile& active_profile) {
  const project::TestGridConfig config = project::TestGridConfigFromJson(object);
  auto preview = project::GetTestGridPreviewData(config);
  if (!preview) return Failure("error", preview.error().message());
  if (Status s = TestGridFitsMachine(config, active_profile); !s) {
    return Failure("error", "invalid config: " + s.error().message());
  }
  Json boxes = Json::array();
  for (const auto& b : preview->boxes) {
    boxes.push_back(Json{{"row", b.row},       {"col", b.col},       {"x", b.x},
                         {"y", b.y},           {"width", b.width},   {"height", b.height},
                         {"power", b.power},   {"speed", b.speed},   {"sValue", b.sValue},
                         {"label", b.label},   {"tooltip", b.tooltip}});
  }
  return Json{{"success", true},          {"boxes", std::move(boxes)},   {"widthMm", preview->widthMm},
              {"heightMm", preview->heightMm}, {"originX", preview->originX}, {"originY", preview->originY},
              {"viewBox", preview->viewBox}};
}

namespace {

constexpr char kGridAlreadyStreaming[] =
    "Streaming already in progress. Please wait for current job to finish or stop it first.";

Json StreamTestGridGCode(App& app, const Json& object) {
  platform::Printf("=== StreamTestGridGCode START ===");
  MachineControl& machine = MachineOf(app);
  if (!machine.link().IsConnected()) {
    platform::Printf("VALIDATION ERROR: Not connected to any serial port");
    return Failure("error", "Not connected to any serial port. Please connect to a port first.");
  }
  if (machine.Streaming()) {
    platform::Printf("=== REJECTED: ALREADY STREAMING ===");
    return Failure("error", kGridAlreadyStreaming);
  }
  const auto max_s = TestGridMaxS();
  if (!max_s) return Failure("error", fmt::format("Failed to generate G-code: {}", max_s.error().message()));
  const project::TestGridConfig config = project::TestGridConfigFromJson(object);
  auto gcode = project::GenerateTestGridGCode(config, {static_cast<double>(*max_s)});
  if (!gcode) return Failure("error", fmt::format("Failed to generate G-code: {}", gcode.error().message()));
  if (Status s = TestGridFitsMachine(config); !s) {
    return Failure("error", fmt::format("Failed to generate G-code: {}", s.error().message()));
  }
  return StreamTestGridProgram(machine, *gcode);
}

}  // namespace

Status TestGridFitsMachine(const project::TestGridConfig& config, const ActiveProfile& active_profile) {
  const std::optional<machineprofiles::MachineProfile> profile = active_profile();
  if (!profile) return Status::Ok();
  return project::CheckTestGridFitsWorkArea(config, profile->workArea.widthMM, profile->workArea.heightMM);
}

Result<std::int64_t> TestGridMaxS() {
  serial::Manager& link = serial::GetManager();
  const std::optional<machineprofiles::MachineProfile> profile = ResolveEstimateMachineProfile();
  std::string dialect = gcode::v2::normalizeDialect(
      link.IsConnected() ? link.GetControllerDialect() : profile ? profile->controller.dialect : std::string());
  if (dialect.empty()) dialect = "grbl";
  auto range = ChoosePowerRange(dialect, ReportedControllerMaxS(link), profile ? &*profile : nullptr);
  if (!range) return range.error();
  return range->maxS;
}

Json GenerateMaterialTestGrid(const Json& object, const std::function<Result<std::int64_t>()>& max_s,
                              const ActiveProfile& active_profile) {
  const project::TestGridConfig config = project::TestGridConfigFromJson(object);
  if (Status s = project::ValidateTestGridConfig(config); !s) {
    return Failure("error", fmt::format("invalid test grid config: {}", s.error().message()));
  }
  if (Status s = TestGridFitsMachine(config, active_profile); !s) {
    return Failure("error", fmt::format("invalid test grid config: {}", s.error().message()));
  }
  const auto s_max = max_s();
  if (!s_max) return Failure("error", s_max.error().message());
  auto gcode = project::GenerateTestGridGCode(config, {static_cast<double>(*s_max)});
  if (!gcode) return Failure("error", gcode.error().message());
  return Json{{"success", true}, {"gcode", std::move(gcode).value()},
              {"filename", project::GenerateTestGridFilename(config)}};
}

Json SaveTestGridGCode(App& app, const std::string& gcode, const std::string& default_name) {
  if (gcode.empty()) return Failure("message", "No G-code provided");
  if (!app.HasContext()) return Failure("message", "Failed to open save dialog: application context not initialized");
  platform::FileDialogOptions options;
  options.title = "Save Material Test Grid G-code";
  options.default_filename = default_name;
  options.filters = {{"G-code Files (*.gcode, *.nc)", "*.gcode;*.nc"}};
  options.extensions = {".gcode", ".nc"};
  auto chosen = app.host().SaveFileDialog(options);
  if (!chosen) return Failure("message", fmt::format("Failed to open save dialog: {}", chosen.error().message()));
  if (chosen->empty()) return Failure("message", "Save cancelled");
  const std::string path = platform::WithExtension(*chosen, options.extensions);
  if (Status s = platform::WriteFileAtomic(path, gcode, 0644); !s) {
    return Failure("message", fmt::format("Failed to save file: {}", s.error().message()));
  }
  return Json{{"success", true}, {"message", fmt::format("Test grid saved to {}", path)}, {"path", path}};
}

Json StreamTestGridProgram(MachineControl& machine, const std::string& gcode) {
  App& app = machine.app();
  if (!machine.link().IsConnected()) {
    return Failure("error", "Not connected to any serial port. Please connect to a port first.");
  }
  if (!machine.BeginStream().ok()) {
    platform::Printf("=== REJECTED: ALREADY STREAMING ===");
    return Failure("error", kGridAlreadyStreaming);
  }
  platform::Printf("=== ATOMIC STATE INITIALIZATION ===");
  (void)machine.syncPositionFromController();
  app.Emit("stream-progress", 0);
  machine.emitPositionEvent();
  app.Emit("stream-status", "Starting test grid transmission");
  platform::Printf("=== STARTING TRANSMISSION: isStreaming={} ===", app.is_streaming.load());
  const Status sent = machine.StreamGCodeToSerial(gcode);
  platform::Printf("=== RESETTING STATE AFTER TRANSMISSION ===");
  if (!sent.ok()) {
    machine.EndStream();
    app.Emit("stream-status", "Error: " + sent.error().message());
    app.Emit("stream-progress", 0);
    return Failure("error", fmt::format("Streaming failed: {}", sent.error().message()));
  }
  app.EndStreaming();  // the position refresh below asks the controller only without them
  app.Emit("stream-status", "Test grid transmission completed successfully");
  app.Emit("stream-progress", 100);
  (void)machine.syncPositionFromController();
  machine.EndStream();
  platform::Printf("=== STREAMING STATE RESET COMPLETE: isStreaming={} ===", app.is_streaming.load());
  return Json{{"success", true}, {"message", "Test grid sent to laser successfully"}};
}

void RegisterTestGridOperations(App& app, platform::OperationTable& ops) {
  ops.Add("GetDefaultTestGridConfig",
          [] { return project::TestGridConfigToJson(project::DefaultTestGridConfig()); });
  ops.Add("GetTestGridMapping", [](const Json& config) { return GetTestGridMapping(config); });
  ops.Add("GetTestGridPreviewData", [](const Json& config) { return GetTestGridPreviewData(config); });
  ops.Add("GenerateMaterialTestGrid",
          [](const Json& config) { return GenerateMaterialTestGrid(config, TestGridMaxS); });
  ops.Add("SaveTestGridGCode", [&app](std::string gcode, std::string name) {
    return SaveTestGridGCode(app, gcode, name);
  });
  ops.Add("StreamTestGridGCode", [&app](const Json& config) { return StreamTestGridGCode(app, config); });
}

}  // namespace quorvel::app
