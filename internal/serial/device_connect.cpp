/*
 * Tries a device's candidate ports one after another, in ranked order, until one opens. Streaming
 * or a connection attempt in progress turns the call away before any port is touched. After that,
 * each failure's code decides whether the loop returns at once or pauses and moves on. A port that
 * answers is recorded with the device manager, even when its failure is what the caller gets back.
 */
#include "internal/serial/device_connect.h"

#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/platform/log.h"

namespace quorvel::serial {

using platform::kTagSerial;
using platform::Logf;

namespace {

// "45ms", "1.5s".
std::string Took(std::chrono::steady_clock::duration d) {
  // The cast drops the fraction: 999.9 ms gives "999ms", and 1234 ms gives "1.234s".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  return fmt::format("{}s", static_cast<double>(ms) / 1000.0);
}

// Codes after which trying the next port cannot help.
bool EndsAttempts(std::string_view code) {
  return code == kStreamingActive || code == kAlreadyConnected || code == kPermissionDenied ||
         code == kConnectInProgress;
}

}  // namespace

Outcome<std::string> ConnectToDevice(Manager& link, DeviceManager& devices, const Device* device,
                                     int baud, std::chrono::milliseconds pause) {
  // Must come before the ranking and the messages below, which use the device.
  if (device == nullptr) return Failure::Plain("no device specified");
  const std::vector<std::string> candidates = rankPortsForConnection(device);
  if (candidates.empty()) {
    return Failure::Plain(fmt::format("no ports available for device {}", device->deviceKey));
  }
  // Closing the port first would take it from under a running job or abandon another attempt.
  if (link.IsStreaming() || link.GetConnectionStateValue() == ConnectionState::streaming) {
    return Failure::Record(Error{std::string(kStreamingActive), "Cannot connect while streaming",
                                 "current state: streaming", false,
                                 "Stop the current streaming operation first"});
  }
  if (link.GetConnectionStateValue() == ConnectionState::connecting) {
    return Failure::Record(Error{std::string(kConnectInProgress),
                                 "Connection attempt already in progress",
                                 "current state: connecting", true,
                                 "Wait for the current connection attempt to complete"});
  }
  // Built once for both the start log and the final error; COM3 and COM4 give "[COM3 COM4]".
  const std::string list = fmt::format("[{}]", fmt::join(candidates, " "));
  Logf(kTagSerial, "Connect start: device={} ({}), candidates={}", device->displayName,
       device->deviceKey, list);
  std::optional<Failure> last;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& port = candidates[i];
    Logf(kTagSerial, "Trying port {}/{}: {}", i + 1, candidates.size(), port);
    // Real time, not the link's clock, so the logged duration stays true when a test clock skips.
    const auto started = std::chrono::steady_clock::now();
    (void)link.Close();
    LinkStatus st = link.Open(port, baud);
    const std::string took = Took(std::chrono::steady_clock::now() - started);
    if (st.ok()) {
      Logf(kTagSerial, "Connected via {} (took {})", port, took);
      (void)devices.RecordSuccessfulConnection(port);
      return port;
    }
    Logf(kTagSerial, "Port {} failed after {}: {}", port, took, st.failure().message());
    // Tested before EndsAttempts, so that the port is recorded and left open on this return.
    if (KeepsConnection(st.failure().code())) {
      // The controller answered on this port but waits for the user (alarm, feed hold): it is
      // the right port, and closing it to try the next would only lose the controller.
      (void)devices.RecordSuccessfulConnection(port);
      return st.failure();
    }
    // With three candidates, a denied permission on the first leaves the other two untried.
    if (EndsAttempts(st.failure().code())) return st.failure();
    last = st.failure();
    // Also runs after the last port: three failures with a 200 ms pause wait 600 ms on the link's
    // clock.
    link.clock().SleepFor(pause);
  }
  // The list was not empty and each pass that gets here set the last failure, so it holds a value.
  Logf(kTagSerial, "All {} ports failed for device {}, last error: {}", candidates.size(),
       device->deviceKey, last->message());
  // Only this path sets the state here; the returns inside the loop leave it as the link has it.
  link.setConnectionState(ConnectionState::disconnected);
  return Failure::Record(Error{
      std::string(kNoResponse), "Couldn't connect to the laser controller",
      fmt::format("Tried {} port(s): {}. Last error: {}", candidates.size(), list, last->message()),
      true, "If the laser is busy or recently powered on, try turning it off/on and reconnecting."});
}

}  // namespace quorvel::serial
