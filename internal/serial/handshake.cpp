// The handshake after opening a port: wake the controller, listen to its start-up lines,
// decide the dialect and bring the controller to a state in which it takes commands (it
// answers, an alarm is cleared, a feed hold resumed, a running motion reset).
#include "internal/platform/log.h"
#include "internal/serial/manager.h"

namespace quorvel::serial {

namespace profile = controller::v2::profile;
using Kind = Inbox::Received::Kind;
using platform::kTagSerial;
using platform::Logf;

LinkStatus Manager::writeProtocolCommand(const std::string& command) {
  const std::string_view cmd = TrimSpace(command);
  if (cmd.empty()) return LinkStatus::Ok();
  if (cmd == "?") return writeAllLocked("?");
  std::string line(cmd);
  line += '\n';
  return writeAllLocked(line);
}

std::vector<std::string> Manager::collectHandshakePrelude(Millis window) {
  std::vector<std::string> lines;
  const auto deadline = clock_->Now() + window;
  while (clock_->Now() < deadline) {
    if (auto l = readAnyLine(sliceUntil(deadline, Millis(25)))) {
      lines.push_back(std::move(l->line));
    } else if (inbox_.IsDown()) {
      break;
    }
  }
  return lines;
}

LinkStatus Manager::ensureControllerReady() {
  logDebug("Starting controller handshake (timeout={}ms)...", timings_.handshake.count());
  if (auto port = CurrentPort()) {
    (void)port->ResetInputBuffer();
    (void)port->ResetOutputBuffer();
  }
  inbox_.Drain();
  logDebug("Sending wake-up sequence");
  if (auto st = writeAllLocked("\r\n\r\n"); !st.ok()) {
    return Failure::Plain("failed to send wake-up: " + st.failure().message());
  }
  SleepUnlessCancelled(timings_.wakeWait);
  const std::vector<std::string> prelude = collectHandshakePrelude(timings_.prelude);
  const Dialect detected = detectControllerDialect(prelude);
  NoteAnnounced(announcedControllerDialect(prelude));

  // A controller that showed its firmware is spoken to in its own dialect; the override (the
  // profile's) stands in only for one that showed none.
  Dialect override;
  bool shown;
  {
    std::lock_guard lock(stateMu_);
    shown = !shownDialect_.empty();
    if (!shown) {
      override = dialectOverride_;
      controllerDialect_ = override.empty() ? detected : override;
    }
  }
  // Before a profile's generic dialect decides, the controller is asked whether it is GRBL
  // (most boards do not restart when the port opens, so their banner is long past): driven as
  // generic, a GRBL would keep a stopped job planned and run it on the next cycle start.
  bool probeAnswered = false;
  if (!shown && override == profile::kDialectGeneric) {
    (void)probeForGrblLocked(timings_.statusTimeout, probeAnswered);
  }
  const Dialect active = ActiveDialect();
  const DialectProtocol& protocol = protocolForDialect(active);
  applyDefaultPowerRangeLocked(active);
  logDebug("Handshake dialect detected={} active={} override={}", detected, active, override);

  if (active == profile::kDialectMarlin) {
    LinkStatus st = ensureMarlinReady(timings_.handshake);
    // "error:20" to M115 is GRBL's answer to a command it does not know: asked, a GRBL then
    // shows itself, and is driven as GRBL whatever the profile says.
    if (!st.ok() && StartsWith(st.failure().message(), "marlin handshake error:")) {
      bool answered = false;
      if (!shown && probeForGrblLocked(timings_.statusTimeout, answered)) {
        applyDefaultPowerRangeLocked(std::string(profile::kDialectGrbl));
        return ensureGRBLLikeReady(timings_.handshake, protocolForDialect(std::string(profile::kDialectGrbl)));
      }
      return DialectMismatch(active, "GRBL", st.failure().message());
    }
    return st;
  }
  // A dialect without a status query has nothing to ask: an answer to the wake-up (often just
  // "ok" per empty line) is the sign of life.
  if (protocol.StatusQuery.empty() && (!prelude.empty() || probeAnswered)) {
    logDebug("Controller answered the wake-up: {}", prelude.empty() ? "(probe)" : prelude.front());
    return LinkStatus::Ok();
  }
  LinkStatus st = ensureGRBLLikeReady(timings_.handshake, protocol);
  // A banner that came while a dialect without status was waiting (a board that boots slowly):
  // GRBL's own readiness is checked as well (alarm, hold).
  if (st.ok() && protocol.dialect != profile::kDialectGrbl &&
      ShownDialect() == profile::kDialectGrbl) {
    return ensureGRBLLikeReady(timings_.handshake, protocolForDialect(std::string(profile::kDialectGrbl)));
  }
  if (!st.ok() && st.failure().IsUnsupportedRealtimeStatusQuery() && !override.empty()) {
    return DialectMismatch(active, "Marlin", st.failure().message());
  }
  if (st.ok() || !override.empty() || active != profile::kDialectGrbl) return st;
  if (inbox_.IsDown()) return st;
  // A board that showed itself as GRBL is never sent Marlin's commands: it would answer them
  // with errors later, taken for the replies of the user's commands.
  if (KnownGrbl()) return st;
  logDebug("GRBL handshake failed, probing Marlin fallback: {}", st.failure().message());
  {
    std::lock_guard lock(stateMu_);
    controllerDialect_ = Dialect(profile::kDialectMarlin);
  }
  applyDefaultPowerRangeLocked(std::string(profile::kDialectMarlin));
  if (ensureMarlinReady(timings_.handshake).ok()) return LinkStatus::Ok();
  return st;
}

LinkStatus Manager::ensureGRBLLikeReady(Millis timeout, const DialectProtocol& protocol) {
  bool plainGrbl;
  {
    std::lock_guard lock(stateMu_);
    plainGrbl = protocol.dialect == profile::kDialectGrbl &&
                (dialectOverride_.empty() || !shownDialect_.empty());
  }
  if (!protocol.StatusQuery.empty()) {
    if (auto w = writeProtocolCommand(protocol.StatusQuery); !w.ok()) {
      return Failure::Plain("failed to send status query: " + w.failure().message());
    }
  }
  std::optional<GRBLStatus> last;
  std::string alarmLine;

  // The first wait: any sign of life ends it. Returns a failure, or none with `answered`.
  enum class WaitEnd { kAnswered, kTimeout };
  auto mainWait = [&](Millis limit, WaitEnd& end) -> std::optional<Failure> {
    const auto deadline = clock_->Now() + limit;
    for (;;) {
      const auto now = clock_->Now();
      if (now >= deadline) {
        end = WaitEnd::kTimeout;
        return std::nullopt;
      }
      auto r = inbox_.Wait(kAnyQueue, deadline - now);
      if (r.kind == Kind::kDown) return Failure::LinkLost(r.downReason);
      if (r.kind == Kind::kTimeout) continue;
      end = WaitEnd::kAnswered;
      if (r.queue == Queue::kAck) {
        logDebug("Handshake received ack: {}", r.line);
        if (r.type == RxLineType::ERROR) {
          return Failure::Plain("controller returned error during handshake: " + r.line);
        }
        if (r.report) {
          last = std::move(r.report);
          return std::nullopt;
        }
        continue;
      }
      if (r.queue == Queue::kStatus) {
        logDebug("Handshake received status: {}", r.line);
        if (r.report) {
          Logf(kTagSerial, "preflight status: {}", r.report->State);
          if (protocol.dialect == profile::kDialectGrbl && StartsWith(TrimSpace(r.line), "<")) {
            NoteGrbl();
          }
          last = std::move(r.report);
        }
        return std::nullopt;
      }
      const RxLineType type = r.type;
      logDebug("Handshake received misc [{}]: {}", RxLineTypeName(type), r.line);
      const std::string lower = ToLower(TrimSpace(r.line));
      if (Contains(lower, "unknown command") && Contains(lower, "?")) {
        return Failure::UnsupportedRealtimeStatusQuery();
      }
      if (type == RxLineType::STARTUP || type == RxLineType::MSG || type == RxLineType::BUSY) {
        return std::nullopt;
      }
      if (type == RxLineType::ALARM) {
        Logf(kTagSerial, "preflight status: Alarm ({})", r.line);
        alarmLine = r.line;
        GRBLStatus alarm;
        alarm.State = "Alarm";
        last = alarm;
        return std::nullopt;
      }
      if (r.report) {
        last = std::move(r.report);
        return std::nullopt;
      }
    }
  };

  WaitEnd end = WaitEnd::kTimeout;
  if (auto f = mainWait(timeout, end)) return *f;

  if (end == WaitEnd::kTimeout) {
    if (plainGrbl && !KnownGrbl() && tryFastMarlinProbe(timings_.fastProbe)) {
      {
        std::lock_guard lock(stateMu_);
        controllerDialect_ = Dialect(profile::kDialectMarlin);
      }
      applyDefaultPowerRangeLocked(std::string(profile::kDialectMarlin));
      Logf(kTagSerial, "Marlin fast probe succeeded; skipping GRBL soft reset");
      logDebug("Handshake switched to Marlin via fast probe");
      return LinkStatus::Ok();
    }
    if (inbox_.IsDown()) return Failure::LinkLost("serial port closed");
    if (!protocol.SoftReset) {
      return Failure::Plain("handshake timeout: no response from controller");
    }
    Logf(kTagSerial, "No response from controller, sending soft reset (0x18)");
    if (auto w = writeAllLocked(std::string_view("\x18", 1)); !w.ok()) {
      return Failure::Plain("failed to send soft reset: " + w.failure().message());
    }
    if (!protocol.StatusQuery.empty()) (void)writeProtocolCommand(protocol.StatusQuery);
    const unsigned mask = static_cast<unsigned>(Queue::kStatus) | static_cast<unsigned>(Queue::kMisc);
    auto r = inbox_.Wait(mask, timings_.softResetWait);
    if (r.kind == Kind::kDown) return Failure::LinkLost(r.downReason);
    if (r.kind == Kind::kTimeout) {
      return Failure::Plain("handshake timeout: no response from controller after soft reset");
    }
    std::optional<GRBLStatus> parsed;
    if (r.queue == Queue::kStatus) parsed = std::move(r.report);
    if (parsed) {
      last = std::move(parsed);
    } else if (r.queue == Queue::kMisc && r.type == RxLineType::STARTUP) {
      Logf(kTagSerial, "Controller restarted after soft reset: {}", r.line);
    } else {
      // Something answered but said nothing useful: one more bounded wait, no second reset.
      if (auto f = mainWait(timeout, end)) return *f;
      if (end == WaitEnd::kTimeout) {
        return Failure::Plain("handshake timeout: no response from controller after soft reset");
      }
    }
  }

  if (!last) return LinkStatus::Ok();
  const bool grbl = protocol.dialect == profile::kDialectGrbl;
  std::string state = ToLower(last->State);
  if ((state == "run" || state == "jog") && grbl && protocol.SoftReset) {
    // A job nobody here controls: stop it. GRBL then reports ALARM:3, which the user has
    // to clear by homing or unlocking.
    Logf(kTagSerial, "Controller is {}, sending soft reset", last->State);
    if (auto reset = softResetLocked(); reset.ok() && !reset->empty()) alarmLine = *reset;
    if (auto st = queryStatusLocked(); st.ok()) {
      last = st.value();
      state = ToLower(last->State);
    }
  }
  if (state == "idle") {
    logDebug("Controller is Idle and ready");
  } else if (StartsWith(state, "alarm")) {
    if (grbl) {
      // Never unlocked behind the user's back: after a lost position or a power-up homing
      // lock only the user can tell whether the machine must be homed.
      Logf(kTagSerial, "Controller is in alarm{}; left locked for the user to home or unlock",
           alarmLine.empty() ? "" : " (" + alarmLine + ")");
      std::lock_guard lock(stateMu_);
      condition_ = Error{
          std::string(kControllerAlarm),
          alarmLine.empty() ? "The machine is locked and needs homing"
                            : "Controller alarm " + DescribeAlarm(alarmLine),
          alarmLine.empty() ? "controller state: Alarm" : "controller state: Alarm, " + alarmLine,
          true,
          "Home the machine. Unlock it instead only if you are sure the head has not moved "
          "since it was last homed."};
    } else if (!protocol.AlarmClear.empty()) {
      Logf(kTagSerial, "Clearing alarm with {}", protocol.AlarmClear);
      if (auto w = writeProtocolCommand(protocol.AlarmClear); w.ok()) {
        if (auto ack = waitForAck(timings_.alarmClearAck); !ack.ok()) {
          Logf(kTagSerial, "Warning: No ack after alarm clear command: {}", ack.failure().message());
        }
      }
    }
  } else if (StartsWith(state, "hold") && grbl) {
    // Resuming would run whatever the held job still has buffered, laser included.
    Logf(kTagSerial, "Controller is in a feed hold; left held for the user to resume or reset");
    std::lock_guard lock(stateMu_);
    condition_ = Error{std::string(kControllerHold), "The controller is paused in a feed hold",
                       "controller state: " + last->State, true,
                       "Resume the paused job, or reset the controller to discard it."};
  }
  return LinkStatus::Ok();
}

bool Manager::probeForGrblLocked(Millis window, bool& answered) {
  answered = false;
  if (!writeAllLocked("?").ok()) return false;
  const auto deadline = clock_->Now() + window;
  // The receive task notes GRBL from whatever line shows it (a report, a late banner).
  while (ShownDialect() != profile::kDialectGrbl) {
    const auto now = clock_->Now();
    if (now >= deadline) break;
    auto r = inbox_.Wait(kAnyQueue, deadline - now);
    if (r.kind == Kind::kDown) return false;
    if (r.kind == Kind::kLine) answered = true;
  }
  if (ShownDialect() == profile::kDialectGrbl) {
    logDebug("Controller answered as GRBL");
    return true;
  }
  // A line-based firmware holds the "?" as the start of its next line: that line is ended
  // here, and its answer taken, so that no later command receives it.
  if (!writeAllLocked("\n").ok()) return false;
  auto r = inbox_.Wait(static_cast<unsigned>(Queue::kAck), window);
  if (r.kind == Kind::kLine) answered = true;
  return false;
}

Failure Manager::DialectMismatch(const Dialect& tried, std::string_view looksLike,
                                 const std::string& technical) {
  return Failure::Record(Error{
      std::string(kDialectMismatch),
      "The controller answered, but not as a " + std::string(tried) + " controller",
      technical, true,
      fmt::format("Its answers look like {}: choose that controller type (or automatic "
                  "detection) and connect again.",
                  looksLike)});
}

bool Manager::tryFastMarlinProbe(Millis timeout) {
  bool marlin = false;
  if (readStatusResponseLocked("M114", timeout / 2).ok()) {
    marlin = true;
  } else if (!inbox_.IsDown() && writeProtocolCommand("M115").ok()) {
    bool sign = false;
    bool acked = false;
    const auto deadline = clock_->Now() + timeout;
    while (!marlin && clock_->Now() < deadline) {
      auto l = readAnyLine(sliceUntil(deadline, Millis(100)));
      if (!l) {
        if (inbox_.IsDown()) return false;
        continue;
      }
      const std::string lower = ToLower(TrimSpace(l->line));
      if (l->type == RxLineType::ERROR) return false;
      if (l->type == RxLineType::OK) acked = true;
      if (Contains(lower, "firmware_name:marlin") || StartsWith(lower, "start") ||
          Contains(lower, " marlin") || Contains(lower, "firmware_name:")) {
        sign = true;
      }
      if (sign && (acked || Contains(lower, "firmware_name:"))) marlin = true;
    }
  }
  if (!marlin) return false;
  // M115's own "ok" may still be on its way; it must not pass for M113's.
  clock_->SleepFor(Millis(5));
  inbox_.Drain();
  if (writeProtocolCommand("M113 S0").ok()) (void)waitForAck(timings_.marlinProbeAck);
  return true;
}

LinkStatus Manager::ensureMarlinReady(Millis timeout) {
  if (auto w = writeProtocolCommand("M115"); !w.ok()) {
    return Failure::Plain("failed to send Marlin probe M115: " + w.failure().message());
  }
  bool sign = false;
  bool acked = false;
  const auto deadline = clock_->Now() + timeout;
  while (clock_->Now() < deadline) {
    auto l = readAnyLine(sliceUntil(deadline, Millis(100)));
    if (!l) {
      if (inbox_.IsDown()) return Failure::LinkLost("serial port closed");
      continue;
    }
    const std::string lower = ToLower(TrimSpace(l->line));
    if (l->type == RxLineType::ERROR) return Failure::Plain("marlin handshake error: " + l->line);
    if (l->type == RxLineType::OK) acked = true;
    if (Contains(lower, "firmware_name:marlin") || Contains(lower, " marlin") ||
        StartsWith(lower, "start")) {
      sign = true;
    }
    if (acked && (sign || Contains(lower, "firmware_name:"))) break;
  }
  if (!acked && !sign) {
    return Failure::Plain("marlin handshake timeout: no response from controller");
  }
  if (writeProtocolCommand("M113 S0").ok()) (void)waitForAck(timings_.marlinReadyAck);
  // Its answer reaches the status cache through the receive task.
  (void)queryStatusLocked();
  return LinkStatus::Ok();
}

}  // namespace quorvel::serial
