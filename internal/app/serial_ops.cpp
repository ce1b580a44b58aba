// The connection operations: ports and devices, connecting to one port or a device, the
// status replies of the machine panel, disconnecting and resetting the connection.
#include <thread>

#include <fmt/format.h>

#include "internal/app/job_power.h"
#include "internal/app/machine_control.h"
#include "internal/platform/ascii.h"
#include "internal/platform/log.h"
#include "internal/serial/device_connect.h"
#include "internal/serial/link_error.h"
#include "internal/serial/ports.h"

namespace quorvel::app {

using platform::kTagApp;
using platform::Logf;

namespace {

constexpr char kStreamingSwitch[] = "Cannot switch serial ports while streaming";
constexpr char kConnectRunning[] =
    "A connection attempt is already under way: wait for it to finish, then try again.";

bool IsGrbl(const std::string& dialect) { return platform::ToLowerAscii(dialect) == "grbl"; }

Json Failed(const std::string& error) { return Json{{"success", false}, {"error", error}}; }

// The part of a name behind "/dev/cu." or else "/dev/tty."; empty with neither.
std::string_view CuTtyStem(std::string_view name) {
  for (std::string_view prefix : {"/dev/cu.", "/dev/tty."}) {
    if (name.substr(0, prefix.size()) == prefix) return name.substr(prefix.size());
  }
  return {};
}

}  // namespace

bool portsEquivalent(const std::string& a, const std::string& b) {
  const std::string x(platform::TrimAsciiSpace(a)), y(platform::TrimAsciiSpace(b));
  if (x.empty() || y.empty()) return false;
  if (x == y) return true;
  const std::string_view sx = CuTtyStem(x), sy = CuTtyStem(y);
  if (!sx.empty() && sx == sy) return true;
  // On Linux a by-id link and the device it leads to are one port.
  return serial::SameDeviceFile(x, y);
}

Json MachineControl::GetSerialPorts() {
  Json names = Json::array();
  auto devices = devices_.ListDevices();
  if (!devices.ok()) {
    Logf(kTagApp, "Error listing devices: {}", devices.error().message());
    return names;
  }
  std::vector<std::string> seen;
  for (const auto& d : *devices) {
    for (const auto& p : d.ports) {
      if (std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
      seen.push_back(p);
      names.push_back(p);
    }
  }
  return names;
}

Json MachineControl::GetSerialDevices() {
  Json list = Json::array();
  auto devices = devices_.ListDevices();
  if (!devices.ok()) {
    Logf(kTagApp, "Error listing devices: {}", devices.error().message());
    return list;
  }
  for (const auto& d : *devices) list.push_back(d.ToJson());
  return list;
}

void MachineControl::ClearOriginsForNewConnection() {
  app_.UpdatePosition([](PositionState& p) {
    p.has_user_origin = false;
    p.user_origin_x = p.user_origin_y = 0;
    p.has_session_home = false;
    p.current_x = p.current_y = 0;
  });
  std::lock_guard lock(noticeMu_);
  originNotice_.clear();
  lastJobError_.clear();
  hasSessionMachine_ = false;
}

void MachineControl::AfterConnect(bool recordPort, Json& result, bool ready) {
  ClearOriginsForNewConnection();
  if (IsGrbl(ActiveDialect())) {
    if (auto r = link_.RefreshPowerRange(timings_.powerRangeTimeout); !r.ok()) {
      Logf(kTagApp, "warning: failed to refresh controller power range: {}", r.failure().message());
    }
  }
  if (recordPort) (void)devices_.RecordSuccessfulConnection(link_.GetPortName());
  if (const std::string why = devices_.LastSaveError(); !why.empty()) {
    result["warning"] = "The port was not remembered for next time: " + why;
  }
  if (auto st = syncPositionFromController(); !st.ok()) {
    Logf(kTagApp, "warning: failed to query initial controller position: {}", st.failure().message());
  }
  // A controller in alarm or hold refuses or queues G92; the session origin is set once it
  // is ready (homing sets the session home).
  if (ready) establishSessionDefaultOrigin();
}

bool MachineControl::ConnectedNeedingAttention(const serial::Failure& failure, bool recordPort,
                                               Json& result) {
  if (!serial::KeepsConnection(failure.code()) || !failure.record() || !link_.IsConnected()) {
    return false;
  }
  // Connected, so that the user can home, unlock, resume or reset; but not ready. The page
  // gets the message with what to do, and the record itself.
  const serial::Error& e = *failure.record();
  result["success"] = false;
  result["connected"] = true;
  result["error"] = e.TextWithAction();
  result["errorRecord"] = e.ToJson();
  AfterConnect(recordPort, result, /*ready=*/false);
  return true;
}

Json MachineControl::OpenSerialPort(const std::string& port) {
  // A second connect would close the port of the one under way, which then ends with nothing
  // said: refused instead, in words.
  std::unique_lock one(connectOpMu_, std::try_to_lock);
  if (!one.owns_lock()) return Failed(kConnectRunning);
  if (link_.IsConnected()) {
    const std::string current = link_.GetPortName();
    if (portsEquivalent(current, port)) {
      return Json{{"success", true}, {"port", current}, {"alreadyConnected", true}};
    }
  }
  // Switching ports under a job would cut it off mid-burn.
  if (Streaming()) return Failed(kStreamingSwitch);
  if (link_.IsConnected()) {
    LaserOffBeforeClose();
    if (auto st = link_.Close(); !st.ok()) {
      Logf(kTagApp, "warning: failed to close existing serial connection before switch: {}",
           st.error().message());
    }
  }
  if (auto st = link_.Open(port, kBaud); !st.ok()) {
    Json result{{"port", link_.GetPortName()}};
    if (ConnectedNeedingAttention(st.failure(), /*recordPort=*/true, result)) return result;
    return Failed(st.failure().message());
  }
  Json result{{"success", true}, {"port", link_.GetPortName()}};
  AfterConnect(/*recordPort=*/true, result, /*ready=*/true);
  return result;
}

Json MachineControl::ConnectToDevice(const std::string& deviceKey) {
  // The device connection closes the open port first: never under a job.
  if (Streaming()) return Failed(kStreamingSwitch);
  std::unique_lock one(connectOpMu_, std::try_to_lock);
  if (!one.owns_lock()) return Failed(kConnectRunning);
  auto device = devices_.FindDeviceByKey(deviceKey);
  if (!device) return Failed("Device not found: " + deviceKey);
  if (link_.IsConnected()) LaserOffBeforeClose();
  auto port = serial::ConnectToDevice(link_, devices_, &*device, kBaud, timings_.devicePause);
  if (!port.ok()) {
    Json result{{"connectedPort", link_.GetPortName()}, {"deviceKey", deviceKey}};
    if (ConnectedNeedingAttention(port.failure(), /*recordPort=*/false, result)) return result;
    return Failed(port.failure().message());
  }
  Json result{{"success", true}, {"connectedPort", *port}, {"deviceKey", deviceKey}};
  AfterConnect(/*recordPort=*/false, result, /*ready=*/true);
  return result;
}

Json MachineControl::RenameDevice(const std::string& deviceKey, const std::string& name) {
  Logf(kTagApp, "RenameDevice called: {} -> {}", deviceKey, name);
  auto kept = devices_.RenameDevice(deviceKey, name);
  if (!kept.ok()) return Failed(kept.error().message());
  return Json{{"success", true}, {"deviceKey", deviceKey}, {"newName", *kept}};
}

bool MachineControl::IsSerialConnected() const { return link_.IsConnected(); }

Json MachineControl::GetConnectionStatus() {
  VerifyFrames();
  const auto range = link_.GetLaserPowerRange();
  const bool connected = link_.IsConnected();
  std::string deviceKey;
  if (connected) {
    if (auto d = devices_.FindDeviceByPort(link_.GetPortName())) deviceKey = d->deviceKey;
  }
  const double maxFeed = ReportedControllerMaxFeed(link_);
  const std::string dialect = ActiveDialect();
  Json j{{"isConnected", connected},
         {"state", link_.GetConnectionState()},
         {"isStreaming", Streaming()},
         {"portName", link_.GetPortName()},
         {"deviceKey", deviceKey},
         {"controllerDialect", dialect},
         {"laserMinS", range.minS},
         {"laserMaxS", range.maxS},
         {"maxFeedRate", maxFeed},
         {"hasOrigin", app_.Position().has_user_origin}};
  if (connected) {
    // The controller's own state (a hold, an open door, an alarm) beside the link's: the last
    // report, and a fresh one asked for the next call (answered at once, also mid-job).
    if (const auto st = link_.GetLastStatus()) {
      j["controllerState"] = st->State;
      if (platform::ToLowerAscii(st->State).rfind("alarm", 0) == 0 && !link_.LastAlarm().empty()) {
        j["alarm"] = serial::DescribeAlarm(link_.LastAlarm());
      }
    }
    if (!Streaming() && (dialect == "grbl" || dialect == "smoothie")) (void)link_.RequestStatusReport();
    if (const std::string byHand = link_.ResetByHandNeeded(); !byHand.empty()) j["resetByHand"] = byHand;
  }
  if (auto e = link_.GetLastError()) j["lastError"] = e->TextWithAction();
  std::lock_guard lock(noticeMu_);
  if (!lastJobError_.empty()) j["lastError"] = lastJobError_;
  if (!originNotice_.empty()) j["originNotice"] = originNotice_;
  return j;
}

Json MachineControl::GetSerialConnectionStatus() const {
  Json j{{"isConnected", link_.IsConnected()},
         {"isStreaming", Streaming()},
         {"connectionState", link_.GetConnectionState()},
         {"portName", link_.GetPortName()},
         {"controllerDialect", ActiveDialect()}};
  if (auto e = link_.GetLastError()) {
    j["lastError"] = Json{{"code", e->Code},
                          {"userMessage", e->UserMessage},
                          {"technicalMessage", e->TechnicalMessage},
                          {"recoverable", e->Recoverable},
                          {"suggestedAction", e->SuggestedAction}};
  }
  return j;
}

Json MachineControl::GetStreamingStatus() const {
  // The link's connected flag and port name: the application object keeps no live copy.
  return Json{{"isStreaming", app_.is_streaming.load()},
              {"stopStreaming", app_.stop_streaming.load()},
              {"isConnected", link_.IsConnected()},
              {"portName", link_.GetPortName()},
              {"connectionState", link_.GetConnectionState()},
              {"controllerDialect", ActiveDialect()}};
}

Json MachineControl::DisconnectSerial() {
  if (!link_.IsConnected()) {
    DisarmTestFire();
    return Json{{"success", true}};
  }
  if (Streaming()) return Failed("Cannot disconnect while streaming");
  LaserOffBeforeClose();
  if (auto st = link_.Close(); !st.ok()) return Failed(st.error().message());
  return Json{{"success", true}};
}

Status MachineControl::ResetSerialConnection() {
  std::unique_lock one(connectOpMu_, std::try_to_lock);
  if (!one.owns_lock()) return platform::MakeError(kConnectRunning);
  if (!link_.IsConnected()) return platform::MakeError("no connection to reset");
  if (Streaming()) return platform::MakeError("cannot reset the connection while a job is running");
  const std::string port = link_.GetPortName();
  LaserOffBeforeClose();
  if (auto st = link_.Close(); !st.ok()) {
    platform::Printf("Warning: error closing port during reset: {}", st.error().message());
  }
  std::this_thread::sleep_for(timings_.resetPause);
  if (auto st = link_.ConnectWithRetry(port, kBaud); !st.ok()) {
    app_.is_connected.store(false);
    return platform::MakeError(
        fmt::format("failed to reopen serial port {}: {}", port, st.failure().message()));
  }
  // Reopening pulses DTR, which restarts most boards: their work offsets are gone.
  ForgetOriginsAfterReset("the connection was reset");
  if (IsGrbl(ActiveDialect())) {
    if (auto r = link_.RefreshPowerRange(timings_.powerRangeTimeout); !r.ok()) {
      Logf(kTagApp, "warning: failed to refresh controller power range after reset: {}",
           r.failure().message());
    }
  }
  if (auto st = syncPositionFromController(); !st.ok()) {
    Logf(kTagApp, "warning: failed to query controller position after reset: {}",
         st.failure().message());
  }
  establishSessionDefaultOrigin();
  app_.is_connected.store(true);
  platform::Printf("Serial connection reset successfully for port {}", port);
  return Status::Ok();
}

void AddSerialOperations(platform::OperationTable& ops, MachineGetter m) {
  ops.Add("GetSerialPorts", [m] { return m().GetSerialPorts(); });
  ops.Add("GetSerialDevices", [m] { return m().GetSerialDevices(); });
  ops.Add("OpenSerialPort", [m](std::string port) { return m().OpenSerialPort(port); });
  ops.Add("ConnectToDevice", [m](std::string key) { return m().ConnectToDevice(key); });
  ops.Add("RenameDevice",
          [m](std::string key, std::string name) { return m().RenameDevice(key, name); });
  ops.Add("IsSerialConnected", [m] { return m().IsSerialConnected(); });
  ops.Add("GetConnectionStatus", [m] { return m().GetConnectionStatus(); });
  ops.Add("GetSerialConnectionStatus", [m] { return m().GetSerialConnectionStatus(); });
  ops.Add("GetStreamingStatus", [m] { return m().GetStreamingStatus(); });
  ops.Add("DisconnectSerial", [m] { return m().DisconnectSerial(); });
  ops.Add("ResetSerialConnection", [m] { return m().ResetSerialConnection(); });
}

MachineControl& MachineOf(App& app) {
  std::call_once(app.machine_once, [&app] {
    app.machine = std::make_shared<MachineControl>(app, serial::GetManager(),
                                                   serial::GetDeviceManager());
    std::weak_ptr<MachineControl> weak = app.machine;
    app.OnShutdown([weak] {
      if (auto m = weak.lock()) m->LaserOffForShutdown();
    });
  });
  return *app.machine;
}

// The link and the device manager are made on the first call, not when the window opens.
void RegisterSerialOperations(App& app, platform::OperationTable& ops) {
  AddSerialOperations(ops, [&app]() -> MachineControl& { return MachineOf(app); });
}

}  // namespace quorvel::app
