// Command exchange, status and settings queries of the controller link.
#include "internal/platform/ascii.h"
#include "internal/platform/log.h"
#include "internal/serial/manager.h"

namespace quorvel::serial {

namespace profile = controller::v2::profile;
using Kind = Inbox::Received::Kind;

namespace {

bool ShowsDeviceGone(const Failure& f) {
  if (f.IsLinkLost()) return true;
  const std::string lower = ToLower(f.message());
  return Contains(lower, "device not configured") || Contains(lower, "broken pipe") ||
         Contains(lower, "i/o error") || Contains(lower, "input/output error");
}

std::string Upper(std::string_view text) { return platform::ToUpperAscii(TrimSpace(text)); }

}  // namespace

Millis Manager::commandTimeoutForLocked(const std::string& command) const {
  const std::string cmd = Upper(command);
  const bool homing = StartsWith(cmd, "$H") || StartsWith(cmd, "G28");
  const Dialect d = ActiveDialect();
  if (d == profile::kDialectMarlin) return homing ? timings_.homing : timings_.marlinCommand;
  if (d == profile::kDialectSmoothie) return timings_.smoothieCommand;
  if (d == profile::kDialectGeneric) return timings_.genericCommand;
  return homing ? timings_.homing : timings_.grblCommand;
}

Outcome<std::string> Manager::SendCommand(const std::string& command) {
  std::lock_guard exchange(mu_);
  if (!IsConnected()) {
    return Failure::Record(Error{std::string(kDisconnected), "Not connected to laser",
                                 "serial port is not open", true,
                                 "Click a device in the Ports menu to connect."});
  }
  if (IsStreaming()) {
    return Failure::Record(Error{std::string(kStreamingActive), "Cannot move while engraving",
                                 "streaming is in progress", false,
                                 "Wait for the current job to finish or stop it first."});
  }
  // Replies left over from an earlier exchange (a late acknowledgement after a time-out, an
  // unsolicited "ok") must not be taken for this command's.
  inbox_.Drain();
  auto reply = sendAndWaitLocked(command, commandTimeoutForLocked(command));
  if (!reply.ok() && ShowsDeviceGone(reply.failure())) {
    (void)closeLocked();
    setConnectionState(ConnectionState::disconnected);
    return Failure::Record(Error{std::string(kDisconnected), "Lost connection to laser",
                                 reply.failure().message(), true,
                                 "Reconnect to the laser from the Ports menu."});
  }
  return reply;
}

Outcome<std::string> Manager::sendAndWaitLocked(const std::string& command, Millis timeout) {
  const std::uint64_t seq = NextSequence();
  const std::string line = normalizeSerialCommand(command);
  logTX(seq, line);
  if (auto st = writeAllLocked(line); !st.ok()) {
    if (st.failure().IsLinkLost()) return st.failure();
    return Failure::Plain("failed to write command: " + st.failure().message());
  }
  auto ack = waitForAck(timeout);
  if (!ack.ok()) return ack;
  logDebug("TX #{} got ack: {}", seq, *ack);
  return ack;
}

Outcome<std::string> Manager::waitForAck(Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Failure::Plain("timeout waiting for response");
    auto r = inbox_.Wait(kAnyQueue, deadline - now);
    if (r.kind == Kind::kDown) return Failure::LinkLost(r.downReason);
    if (r.kind == Kind::kTimeout) continue;
    if (r.queue == Queue::kStatus) continue;  // already cached by the receive task
    if (r.queue == Queue::kMisc) {
      if (classifyRxLine(r.line) == RxLineType::ALARM) {
        return Failure::Plain("controller alarm: " + r.line);
      }
      continue;  // start-up, message, busy: a busy line does not extend the deadline
    }
    if (classifyRxLine(r.line) == RxLineType::ERROR) {
      return Failure::Plain("controller error: " + r.line);
    }
    return std::move(r.line);
  }
}

// ---------------------------------------------------------------- status

Outcome<GRBLStatus> Manager::QueryStatus() {
  std::unique_lock exchange(mu_, std::try_to_lock);
  if (!exchange.owns_lock()) return QueryStatusWhileBusy();
  if (!IsConnected()) return NotOpen();
  if (IsStreaming()) {
    if (auto st = GetLastStatus()) return *st;
    return Failure::Plain("status query unavailable while streaming");
  }
  return queryStatusLocked();
}

// Another exchange holds the link (a homing cycle waits up to two minutes for its "ok"). A
// dialect whose status query is a real-time byte answers it at any time without an
// acknowledgement, so the query goes out beside the running command and the fresh report is
// taken from the cache that the receive task fills. Others answer from the cache.
Outcome<GRBLStatus> Manager::QueryStatusWhileBusy() {
  if (!IsConnected()) return NotOpen();
  const auto state = GetConnectionStateValue();
  const auto& protocol = protocolForDialect(ActiveDialect());
  if (IsStreaming() || state != ConnectionState::connected || !protocol.RealtimeStatus) {
    if (auto st = GetLastStatus()) return *st;
    return Failure::Plain(IsStreaming() ? "status query unavailable while streaming"
                                        : "status query unavailable while a command is running");
  }
  std::shared_lock lock(statusMu_);
  const std::uint64_t before = statusSeq_;
  lock.unlock();
  if (auto st = writeAllLocked(protocol.StatusQuery); !st.ok()) return st.failure();
  lock.lock();
  const bool fresh = statusCv_.wait_for(lock, timings_.statusTimeout,
                                        [&] { return statusSeq_ != before; });
  if (!fresh || !lastStatus_) return Failure::Plain("timeout");
  return *lastStatus_;
}

Outcome<GRBLStatus> Manager::queryStatusLocked() {
  if (!CurrentPort()) return Failure::Plain("port not open");
  const Dialect dialect = ActiveDialect();
  const auto& protocol = protocolForDialect(dialect);
  if (protocol.StatusQuery.empty()) {
    return Failure::Plain("controller dialect " + dialect + " does not support status query");
  }
  const Millis timeout =
      dialect == profile::kDialectMarlin ? timings_.marlinStatusTimeout : timings_.statusTimeout;
  auto st = readStatusResponseLocked(protocol.StatusQuery, timeout);
  if (!st.ok()) {
    bool noOverride;
    {
      std::lock_guard lock(stateMu_);
      noOverride = dialectOverride_.empty();
    }
    if (protocol.StatusQuery != "?" || dialect != profile::kDialectGrbl || !noOverride ||
        st.failure().IsLinkLost()) {
      return st;
    }
    if (st.failure().IsUnsupportedRealtimeStatusQuery()) {
      logDebug("Realtime status query rejected; retrying with M114 fallback");
    } else {
      logDebug("Realtime status query failed ({}); retrying with M114 fallback",
               st.failure().message());
    }
    st = readStatusResponseLocked("M114", timings_.marlinStatusTimeout);
    if (!st.ok()) return st;
    // It answered M114 and not "?": a Marlin board, until the next handshake.
    bool switched = false;
    {
      std::lock_guard lock(stateMu_);
      if (dialectOverride_.empty()) {
        controllerDialect_ = Dialect(profile::kDialectMarlin);
        switched = true;
      }
    }
    if (switched) applyDefaultPowerRangeLocked(std::string(profile::kDialectMarlin));
  }
  drainPostStatusArtifactsLocked(timings_.postStatusDrain, false);
  return st;
}

Outcome<GRBLStatus> Manager::readStatusResponseLocked(const std::string& query, Millis timeout) {
  if (auto w = writeProtocolCommand(query); !w.ok()) return w.failure();
  const bool streaming = IsStreaming();
  std::vector<std::string> keptAcks;
  auto putBack = [&] {
    for (const auto& dropped : inbox_.PutBack(Queue::kAck, std::move(keptAcks))) {
      logDebug("Dropping preserved ACK due full channel: {}", dropped);
    }
  };
  const bool realtime = query == "?";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    auto r = inbox_.Wait(kAnyQueue, deadline - now);
    if (r.kind == Kind::kDown) {
      putBack();
      return Failure::LinkLost(r.downReason);
    }
    if (r.kind == Kind::kTimeout) continue;
    const std::string lower = ToLower(TrimSpace(r.line));
    if (r.queue == Queue::kStatus) {
      if (auto st = ParseGRBLStatus(r.line); st.ok()) {
        // The receive task has cached it already.
        putBack();
        return std::move(st.value());
      }
      continue;
    }
    if (r.queue == Queue::kMisc) {
      const RxLineType type = classifyRxLine(r.line);
      if (type == RxLineType::STARTUP || type == RxLineType::MSG || type == RxLineType::BUSY) {
        continue;
      }
      if (realtime && Contains(lower, "unknown command") && Contains(lower, "?")) {
        putBack();
        return Failure::UnsupportedRealtimeStatusQuery();
      }
      if (auto st = ParseGRBLStatus(r.line); st.ok()) {
        putBack();
        return std::move(st.value());
      }
      continue;
    }
    if (auto st = ParseGRBLStatus(r.line); st.ok()) {  // Marlin's "ok X:.. Y:.. Z:.."
      putBack();
      return std::move(st.value());
    }
    if (realtime && (Contains(lower, "unknown command") || Contains(lower, "unsupported")) &&
        Contains(lower, "?")) {
      putBack();
      return Failure::UnsupportedRealtimeStatusQuery();
    }
    if (streaming) keptAcks.push_back(std::move(r.line));
  }
  putBack();
  return Failure::Plain("timeout");
}

void Manager::drainPostStatusArtifactsLocked(Millis window, bool keepAcks) {
  std::vector<std::string> kept;
  const auto deadline = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = inbox_.TryTake(kAnyQueue);
    if (!r) {
      if (inbox_.IsDown()) break;
      std::this_thread::sleep_for(Millis(5));
      continue;
    }
    if (r->queue == Queue::kAck) {
      if (keepAcks) {
        kept.push_back(std::move(r->line));
      } else {
        logDebug("Dropping post-status ACK artifact: {}", r->line);
      }
    } else if (r->queue == Queue::kMisc) {
      logDebug("Dropping post-status misc artifact: {}", r->line);
    }
    // Status reports were cached by the receive task when they arrived.
  }
  for (const auto& dropped : inbox_.PutBack(Queue::kAck, std::move(kept))) {
    logDebug("Dropping preserved ACK due full channel: {}", dropped);
  }
}

// ---------------------------------------------------------------- settings

Outcome<power::Settings> Manager::QueryGRBLSettings(Millis timeout) {
  std::lock_guard exchange(mu_);
  return queryGRBLSettingsLocked(timeout);
}

Outcome<power::Settings> Manager::queryGRBLSettingsLocked(Millis timeout) {
  if (!IsConnected()) return NotOpen();
  if (IsStreaming()) return Failure::Plain("cannot query settings while streaming");
  const Dialect dialect = ActiveDialect();
  if (dialect != profile::kDialectGrbl) {
    return Failure::Plain("controller dialect " + dialect + " does not support $$ settings query");
  }
  inbox_.Drain();
  const std::uint64_t seq = NextSequence();
  logTX(seq, "$$");
  if (auto st = writeAllLocked("$$\n"); !st.ok()) {
    if (st.failure().IsLinkLost()) return st.failure();
    return Failure::Plain("failed to write settings query: " + st.failure().message());
  }
  power::Settings settings;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // GRBL answers "$$" with its setting lines before the "ok"; a bare "ok" first is a late
  // acknowledgement of something earlier (the wake-up's empty lines), so the answer may still
  // follow. It gets a short grace period before the query counts as answered without settings.
  std::optional<std::chrono::steady_clock::time_point> graceEnd;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    if (graceEnd && settings.empty() && now >= *graceEnd) {
      return Failure::Plain("controller returned no settings");
    }
    const auto until = graceEnd && settings.empty() ? std::min(deadline, *graceEnd) : deadline;
    auto r = inbox_.Wait(static_cast<unsigned>(Queue::kAck) | static_cast<unsigned>(Queue::kMisc),
                         until - now);
    if (r.kind == Kind::kDown) return Failure::LinkLost(r.downReason);
    if (r.kind == Kind::kTimeout) continue;
    if (r.queue == Queue::kMisc) {
      if (auto s = ParseGRBLSettingLine(r.line)) settings[s->number] = s->value;
      continue;
    }
    const std::string lower = ToLower(TrimSpace(r.line));
    if (StartsWith(lower, "error")) return Failure::Plain("settings query failed: " + r.line);
    if (lower == "ok") {
      if (settings.empty()) {
        if (!graceEnd) graceEnd = std::chrono::steady_clock::now() + timings_.settingsGrace;
        continue;
      }
      cacheGRBLSettings(settings);
      return settings;
    }
  }
  if (settings.empty()) return Failure::Plain("timeout waiting for controller settings");
  cacheGRBLSettings(settings);
  return settings;
}

Outcome<power::SRange> Manager::RefreshPowerRange(Millis timeout) {
  std::lock_guard exchange(mu_);
  return refreshPowerRangeLocked(timeout);
}

Outcome<power::SRange> Manager::refreshPowerRangeLocked(Millis timeout) {
  auto settings = queryGRBLSettingsLocked(timeout);
  if (!settings.ok()) return settings.failure();
  return power::RangeFromSettings(*settings);
}

}  // namespace quorvel::serial
