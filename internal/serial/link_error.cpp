#include "internal/serial/link_error.h"

#include <initializer_list>

#include "internal/serial/grbl_codes.h"
#include "internal/serial/lines.h"

namespace quorvel::serial {

std::string Error::Text() const {
  return Code + ": " + UserMessage + " (" + TechnicalMessage + ")";
}

std::string Error::TextWithAction() const {
  return SuggestedAction.empty() ? Text() : Text() + ". " + SuggestedAction;
}

platform::Json Error::ToJson() const {
  platform::Json j;
  j["code"] = Code;
  j["userMessage"] = UserMessage;
  if (!TechnicalMessage.empty()) j["technicalMessage"] = TechnicalMessage;
  j["recoverable"] = Recoverable;
  if (!SuggestedAction.empty()) j["suggestedAction"] = SuggestedAction;
  return j;
}

namespace {

bool Any(const std::string& lower, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) {
    if (Contains(lower, p)) return true;
  }
  return false;
}

}  // namespace

std::optional<Error> ClassifyError(std::string_view errorText) {
  if (errorText.empty()) return std::nullopt;
  const std::string lower = ToLower(errorText);
  const std::string tech(errorText);
  // EBUSY ("Device or resource busy") and EWOULDBLOCK from the exclusive lock.
  if (Any(lower, {"resource busy", "device or resource busy", "port is locked"})) {
    return Error{std::string(kPortInUse), "Port is in use by another application", tech, true,
                 "Close any other application using this port (e.g., Arduino IDE, another "
                 "terminal)."};
  }
  if (Any(lower, {"permission denied", "operation not permitted"})) {
    return Error{std::string(kPermissionDenied), "Permission denied accessing port", tech, false,
                 "Add your user to the dialout group (sudo usermod -aG dialout $USER), then log "
                 "out and back in."};
  }
  if (Any(lower, {"no such file", "file not found", "cannot find the specified"})) {
    return Error{std::string(kPortNotFound), "Port not found", tech, true,
                 "Check that the device is connected and powered on."};
  }
  // EIO is what Linux reports for an unplugged USB adapter or a hung-up line.
  if (Any(lower, {"broken pipe", "connection reset", "device not configured", "no such device",
                  "i/o error", "input/output error", "hung up"})) {
    return Error{std::string(kDisconnected), "Connection lost", tech, true,
                 "Reconnect to the laser from the Ports menu."};
  }
  if (Any(lower, {"timeout", "timed out", "no response", "handshake failed"})) {
    return Error{std::string(kNoResponse), "Controller not responding", tech, true,
                 "Power cycle the laser/controller and try again."};
  }
  return Error{std::string(kUnknown), "Serial communication error", tech, true,
               "Try disconnecting and reconnecting."};
}

bool KeepsConnection(std::string_view code) {
  return code == kControllerAlarm || code == kControllerHold;
}

Error LostConnectionError(std::string technical) {
  return Error{std::string(kDisconnected), "Lost connection to laser", std::move(technical), true,
               "Reconnect to the laser from the Ports menu."};
}

std::string DescribeAlarm(std::string_view alarmLine) {
  if (GrblAlarmCode(alarmLine) == 0) return std::string(TrimSpace(alarmLine));
  return DescribeGrblLine(alarmLine);
}

Failure Failure::Record(Error record) {
  Failure f(Kind::kRecord, record.Text());
  f.record_ = std::move(record);
  return f;
}

Failure Failure::UnsupportedRealtimeStatusQuery() {
  return Failure(Kind::kUnsupportedRealtime, "unsupported realtime status query");
}

}  // namespace quorvel::serial
