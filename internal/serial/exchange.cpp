// Command exchange, status and settings queries of the controller link.
#include <algorithm>
#include <cmath>

#include "internal/platform/ascii.h"
#include "internal/platform/log.h"
#include "internal/serial/grbl_codes.h"
#include "internal/serial/manager.h"

namespace quorvel::serial {

namespace profile = controller::v2::profile;
using Kind = Inbox::Received::Kind;
using platform::kTagSerial;
using platform::Logf;

bool ShowsDeviceGone(const Failure& f) {
  if (f.IsLinkLost()) return true;
  const std::string lower = ToLower(f.message());
  return Contains(lower, "device not configured") || Contains(lower, "broken pipe") ||
         Contains(lower, "i/o error") || Contains(lower, "input/output error");
}

Failure Manager::deviceGoneLocked(const std::string& technical) {
  // The receive task has recorded the loss already when it saw it first.
  std::optional<Error> lost = GetLastError();
  if (!lost || lost->Code != kDisconnected) lost = LostConnectionError(technical);
  (void)closeLocked();
  setConnectionState(ConnectionState::disconnected);
  {
    std::lock_guard lock(stateMu_);
    lastError_ = lost;
  }
  return Failure::Record(std::move(*lost));
}

namespace {

std::string Upper(std::string_view text) { return platform::ToUpperAscii(TrimSpace(text)); }

constexpr std::string_view kAckTimeout = "timeout waiting for response";
constexpr std::size_t kSettingsQueue = 256;

Millis ToMillis(double seconds) {
  return Millis(static_cast<long long>(std::ceil(std::max(0.0, seconds) * 1000.0)));
}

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
  const Millis limit = commandTimeoutForLocked(command);
  // Replies owed by earlier commands that timed out, and stray ones, must not be taken for
  // this command's: they are taken first, and nothing is sent while one is still owed.
  if (auto st = settleOwedRepliesLocked(limit); !st.ok()) return st.failure();
  auto reply = sendAndWaitLocked(command, limit + motionAllowanceLocked(command));
  if (reply.ok()) {
    noteMotionLocked(command);
    return reply;
  }
  if (reply.failure().message() == kAckTimeout) return TimedOutLocked(command, reply.failure());
  if (ShowsDeviceGone(reply.failure())) return deviceGoneLocked(reply.failure().message());
  return reply;
}

Outcome<std::string> Manager::SendConsoleCommand(const std::string& command,
                                                 const std::vector<std::string>& replies) {
  std::lock_guard exchange(mu_);
  if (!IsConnected()) return NotOpen();
  if (IsStreaming()) return Failure::Plain("streaming is in progress");
  const Millis limit = commandTimeoutForLocked(command);
  if (auto st = settleOwedRepliesLocked(limit); !st.ok()) return st.failure();
  const std::string line = normalizeSerialCommand(command);
  logTX(NextSequence(), line);
  if (auto st = writeAllLocked(line); !st.ok()) {
    if (ShowsDeviceGone(st.failure())) return deviceGoneLocked(st.failure().message());
    return Failure::Plain("failed to write command: " + st.failure().message());
  }
  // The shell answers with a line of text and no "ok": nothing is owed when none comes.
  const auto deadline = clock_->Now() + limit;
  for (;;) {
    const auto now = clock_->Now();
    if (now >= deadline) return Failure::Plain(std::string(kAckTimeout));
    auto r = inbox_.Wait(static_cast<unsigned>(Queue::kMisc), deadline - now);
    if (r.kind == Kind::kDown) return Failure::LinkLost(r.downReason);
    if (r.kind != Kind::kLine) continue;
    const std::string lower = ToLower(TrimSpace(r.line));
    for (const auto& reply : replies) {
      if (StartsWith(lower, ToLower(reply))) return std::string(TrimSpace(r.line));
    }
    logDebug("Console command {}: line taken in passing: {}", TrimSpace(command), r.line);
  }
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
  const auto deadline = clock_->Now() + timeout;
  for (;;) {
    const auto now = clock_->Now();
    if (now >= deadline) return Failure::Plain(std::string(kAckTimeout));
    auto r = inbox_.Wait(kAnyQueue, deadline - now);
    if (r.kind == Kind::kDown) return Failure::LinkLost(r.downReason);
    if (r.kind == Kind::kTimeout) continue;
    if (r.queue == Queue::kStatus) continue;  // already cached by the receive task
    if (r.queue == Queue::kMisc) {
      if (r.type == RxLineType::ALARM) {
        // The command's own reply may still follow the alarm: taken here, it cannot pass
        // for the answer to the next command.
        auto trailing = inbox_.Wait(static_cast<unsigned>(Queue::kAck), timings_.alarmTrailingReply);
        if (trailing.kind == Kind::kLine) logDebug("Reply after the alarm taken: {}", trailing.line);
        return Failure::Plain("controller alarm: " + DescribeGrblLine(r.line));
      }
      continue;  // start-up, message, busy: a busy line does not extend the deadline
    }
    if (r.type == RxLineType::ERROR) {
      return Failure::Plain("controller error: " + DescribeGrblLine(r.line));
    }
    return std::move(r.line);
  }
}

// ---------------------------------------------------------------- replies owed and motion

Millis Manager::motionAllowanceLocked(const std::string& command) const {
  const auto now = clock_->Now();
  double seconds = motionEndsAt_ > now ? std::chrono::duration<double>(motionEndsAt_ - now).count()
                                       : 0.0;
  // A dwell answers when it has ended; the command's own move only needs planner room.
  MoveClock clock = moveClock_;
  if (const Move m = clock.Apply(command); m.kind == Move::Kind::kDwell) {
    seconds += m.seconds * timings_.motionScale;
  }
  return ToMillis(seconds * timings_.motionMargin);
}

void Manager::noteMotionLocked(const std::string& command) {
  const Move m = moveClock_.Apply(command);
  double seconds = 0;
  switch (m.kind) {
    case Move::Kind::kNone: return;
    case Move::Kind::kDwell: return;  // already over when it was acknowledged
    case Move::Kind::kUnknown:
      // Homing is acknowledged when it has ended; other moves of unknown length get a bound.
      if (StartsWith(Upper(command), "$H")) {
        motionEndsAt_ = clock_->Now();
        return;
      }
      seconds = std::chrono::duration<double>(timings_.unknownMove).count();
      break;
    default: seconds = m.seconds * timings_.motionScale; break;
  }
  const auto now = clock_->Now();
  motionEndsAt_ = std::max(motionEndsAt_, now) +
                  std::chrono::duration_cast<Clock::Duration>(
                      std::chrono::duration<double>(seconds));
}

LinkStatus Manager::settleOwedRepliesLocked(Millis limit) {
  // Stray replies already queued (an unsolicited "ok") count against what is owed, or go.
  while (auto r = inbox_.TryTake(kAnyQueue)) {
    if (r->queue == Queue::kAck && owedReplies_ > 0) --owedReplies_;
  }
  if (owedReplies_ == 0) return LinkStatus::Ok();
  const auto& protocol = protocolForDialect(ActiveDialect());
  const auto deadline = clock_->Now() + limit +
                        motionAllowanceLocked(std::string());
  logDebug("Waiting for {} reply(ies) owed by commands that timed out", owedReplies_);
  auto lastPoll = Clock::TimePoint{};
  int idleReports = 0;
  while (owedReplies_ > 0) {
    const auto now = clock_->Now();
    if (now >= deadline) {
      return Failure::Plain(
          "the controller has not yet answered an earlier command that timed out; nothing was "
          "sent");
    }
    // GRBL answers "?" at any time: an idle controller with nothing left in its receive
    // buffer has sent every reply it will send, so the ones still owed were lost.
    if (protocol.RealtimeStatus && now - lastPoll >= timings_.statusTimeout / 4) {
      if (auto w = writeProtocolCommand(protocol.StatusQuery); !w.ok()) return w.failure();
      lastPoll = now;
    }
    auto r = inbox_.Wait(kAnyQueue, std::min<Clock::Duration>(
                                        Millis(25), deadline - now));
    if (r.kind == Kind::kDown) return Failure::LinkLost(r.downReason);
    if (r.kind == Kind::kTimeout) continue;
    if (r.queue == Queue::kAck) {
      --owedReplies_;
      idleReports = 0;
      continue;
    }
    if (r.queue != Queue::kStatus) continue;
    const auto& st = r.report;
    const bool drained = st && ToLower(st->State) == "idle" &&
                         (!Contains(r.line, "Bf:") || st->RXBytes >= 127);
    idleReports = drained ? idleReports + 1 : 0;
    if (idleReports >= 2) {
      logDebug("Controller idle with an empty buffer: {} owed reply(ies) were lost", owedReplies_);
      owedReplies_ = 0;
    }
  }
  return LinkStatus::Ok();
}

Failure Manager::TimedOutLocked(const std::string& command, Failure failure) {
  const auto& protocol = protocolForDialect(ActiveDialect());
  if (!CanSwitchLaserOn(command)) {
    ++owedReplies_;  // it may still run and answer later
    return failure;
  }
  if (protocol.SoftReset) {
    // Reported as failed, it must never switch the laser on later: the reset clears the
    // controller's buffers before the command can run.
    Logf(kTagSerial, "Command {} timed out; resetting the controller so that it cannot run later",
         TrimSpace(command));
    auto reset = softResetLocked();
    if (!reset.ok()) return reset.failure();
    const std::string alarm = *reset;
    clock_->SleepFor(Millis(5));
    inbox_.Drain();
    owedReplies_ = 0;
    motionEndsAt_ = clock_->Now();
    std::string text = std::string(kAckTimeout) +
                       "; the controller was reset so that the command cannot run later";
    if (!alarm.empty()) text += " (it reports " + DescribeAlarm(alarm) + ": home or unlock it)";
    return Failure::Plain(std::move(text));
  }
  // No reset byte: the laser-off command follows it, so it cannot stay on.
  Logf(kTagSerial, "Command {} timed out; sending M5 after it", TrimSpace(command));
  owedReplies_ += 1;
  if (writeProtocolCommand("M5").ok()) owedReplies_ += 1;
  return Failure::Plain(std::string(kAckTimeout) + "; M5 was sent after it to keep the laser off");
}

Outcome<std::string> Manager::softResetLocked() {
  if (auto w = writeAllLocked(std::string_view("\x18", 1)); !w.ok()) return w.failure();
  std::string alarm;
  const auto deadline = clock_->Now() + timings_.runResetRead;
  while (clock_->Now() < deadline) {
    auto l = readAnyLine(sliceUntil(deadline, timings_.runResetRead));
    if (!l) break;
    if (l->type == RxLineType::ALARM) alarm = l->line;
    if (l->type == RxLineType::STARTUP) break;
  }
  return alarm;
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
  auto st = queryStatusLocked();
  // With no motion in flight the report says where the next move starts.
  if (st.ok() && st->HasMPos && motionEndsAt_ <= clock_->Now()) {
    moveClock_.SetPosition(st->WorkX, st->WorkY, st->WorkZ);
  }
  return st;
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
  const bool fresh = clock_->WaitFor(statusCv_, lock, timings_.statusTimeout,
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
      noOverride = dialectOverride_.empty() && shownDialect_.empty();
    }
    // A controller known to be GRBL never gets Marlin's M114: GRBL would answer it with an
    // error much later, taken for the reply of whatever command is then waiting.
    if (protocol.StatusQuery != "?" || dialect != profile::kDialectGrbl || !noOverride ||
        st.failure().IsLinkLost() || KnownGrbl()) {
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
      if (dialectOverride_.empty() && shownDialect_.empty()) {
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
  // Reports queued before this query (answers to a "?" that was read through the cache, or a
  // late one) are older than its answer; the receive task has cached them already.
  while (inbox_.TryTake(static_cast<unsigned>(Queue::kStatus))) {
  }
  if (auto w = writeProtocolCommand(query); !w.ok()) return w.failure();
  const bool streaming = IsStreaming();
  std::vector<Inbox::Received> keptAcks;
  auto putBack = [&] {
    for (const auto& dropped : inbox_.PutBack(Queue::kAck, std::move(keptAcks))) {
      logDebug("Dropping preserved ACK due full channel: {}", dropped);
    }
  };
  const bool realtime = query == "?";
  const auto deadline = clock_->Now() + timeout;
  for (;;) {
    const auto now = clock_->Now();
    if (now >= deadline) break;
    auto r = inbox_.Wait(kAnyQueue, deadline - now);
    if (r.kind == Kind::kDown) {
      putBack();
      return Failure::LinkLost(r.downReason);
    }
    if (r.kind == Kind::kTimeout) continue;
    const std::string lower = ToLower(TrimSpace(r.line));
    if (r.queue == Queue::kStatus) {
      if (r.report) {
        // The receive task has cached it already.
        putBack();
        if (realtime && StartsWith(TrimSpace(r.line), "<") &&
            ActiveDialect() == profile::kDialectGrbl) {
          NoteGrbl();
        }
        return withCachedOffset(std::move(*r.report));
      }
      continue;
    }
    if (r.queue == Queue::kMisc) {
      const RxLineType type = r.type;
      if (type == RxLineType::STARTUP || type == RxLineType::MSG || type == RxLineType::BUSY) {
        continue;
      }
      if (realtime && Contains(lower, "unknown command") && Contains(lower, "?")) {
        putBack();
        return Failure::UnsupportedRealtimeStatusQuery();
      }
      if (r.report) {
        putBack();
        return withCachedOffset(std::move(*r.report));
      }
      continue;
    }
    if (r.report) {  // Marlin's "ok X:.. Y:.. Z:.."
      putBack();
      return withCachedOffset(std::move(*r.report));
    }
    if (realtime && (Contains(lower, "unknown command") || Contains(lower, "unsupported")) &&
        Contains(lower, "?")) {
      putBack();
      return Failure::UnsupportedRealtimeStatusQuery();
    }
    if (streaming) {
      keptAcks.push_back(std::move(r));
    } else if (owedReplies_ > 0) {
      --owedReplies_;  // the late reply of a command that timed out
    }
  }
  putBack();
  return Failure::Plain("timeout");
}

void Manager::drainPostStatusArtifactsLocked(Millis window, bool keepAcks) {
  std::vector<Inbox::Received> kept;
  const auto deadline = clock_->Deadline(window);
  for (;;) {
    const auto now = clock_->Now();
    if (now >= deadline) break;
    auto r = inbox_.Wait(kAnyQueue, deadline - now);
    if (r.kind == Kind::kDown) break;
    if (r.kind != Kind::kLine) continue;
    if (r.queue == Queue::kAck) {
      if (keepAcks) {
        kept.push_back(std::move(r));
      } else {
        logDebug("Dropping post-status ACK artifact: {}", r.line);
      }
    } else if (r.queue == Queue::kMisc) {
      logDebug("Dropping post-status misc artifact: {}", r.line);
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
  // Earlier replies still queued are not this query's: owed ones are counted off, the rest go.
  while (auto r = inbox_.TryTake(kAnyQueue)) {
    if (r->queue == Queue::kAck && owedReplies_ > 0) --owedReplies_;
  }
  // GRBL sends every setting (34 on 1.1, more on its descendants) and "ok" in one burst:
  // the queue of other lines holds the whole answer while the query lasts, and a line lost
  // all the same fails the query instead of leaving a setting out.
  struct Widened {
    Inbox& inbox;
    std::size_t before = inbox.SetCapacity(Queue::kMisc, kSettingsQueue);
    ~Widened() { inbox.SetCapacity(Queue::kMisc, before); }
  } widened{inbox_};
  const std::uint64_t droppedBefore = inbox_.Dropped(Queue::kMisc);
  const std::uint64_t seq = NextSequence();
  logTX(seq, "$$");
  if (auto st = writeAllLocked("$$\n"); !st.ok()) {
    if (st.failure().IsLinkLost()) return st.failure();
    return Failure::Plain("failed to write settings query: " + st.failure().message());
  }
  power::Settings settings;
  const auto deadline = clock_->Now() + timeout;
  // GRBL answers "$$" with its setting lines before the "ok"; a bare "ok" first is a late
  // acknowledgement of something earlier (the wake-up's empty lines), so the answer may still
  // follow. It gets a short grace period before the query counts as answered without settings.
  std::optional<Clock::TimePoint> graceEnd;
  for (;;) {
    const auto now = clock_->Now();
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
    if (owedReplies_ > 0 && settings.empty()) {
      --owedReplies_;  // the late reply of a command that timed out
      continue;
    }
    if (StartsWith(lower, "error")) return Failure::Plain("settings query failed: " + r.line);
    if (lower == "ok") {
      if (settings.empty()) {
        if (!graceEnd) graceEnd = clock_->Now() + timings_.settingsGrace;
        continue;
      }
      if (const auto lost = inbox_.Dropped(Queue::kMisc) - droppedBefore; lost > 0) {
        return Failure::Plain(
            fmt::format("settings query incomplete: {} line(s) of the answer were lost", lost));
      }
      cacheGRBLSettings(settings);
      {
        const std::string port = GetPortName();
        std::unique_lock lock(settingsMu_);
        lastGoodRange_[port] = power::SRange{laserMinS_, laserMaxS_};
      }
      const double x = settings.count("110") ? settings.at("110") : 0;
      const double y = settings.count("111") ? settings.at("111") : 0;
      const double rapid = x > 0 && y > 0 ? std::min(x, y) : std::max(x, y);
      if (rapid > 0) moveClock_.SetRapid(rapid);
      return settings;
    }
  }
  // Without its "ok" the answer may lack any setting ($30 among them): it is not used.
  if (settings.empty()) return Failure::Plain("timeout waiting for controller settings");
  return Failure::Plain(fmt::format(
      "timeout waiting for controller settings: {} setting(s) came without the closing ok",
      settings.size()));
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
