// Stops, alarm clearing and the recovery after a user stop.
#include "internal/platform/log.h"
#include "internal/serial/manager.h"

namespace quorvel::serial {

namespace profile = controller::v2::profile;
using Kind = Inbox::Received::Kind;
using platform::kTagSerial;
using platform::Logf;

namespace {
const std::string_view kResetByte("\x18", 1);
// How long a stop waits for the report it asked for before it asks again.
constexpr Millis kStatusReask{20};
}

bool Manager::WaitForHeldOrIdle(Millis limit) {
  // Status reports reach the cache whoever reads the queues, so this works beside a stream.
  const auto deadline = clock_->Deadline(limit);
  std::uint64_t seen;
  {
    std::shared_lock lock(statusMu_);
    seen = statusSeq_;
  }
  while (clock_->Now() < deadline) {
    if (!writeAllLocked("?").ok()) return false;
    std::shared_lock lock(statusMu_);
    // A report lost on the way is asked for again.
    (void)clock_->WaitUntil(statusCv_, lock, std::min(deadline, clock_->Deadline(kStatusReask)),
                            [&] { return statusSeq_ != seen; });
    if (statusSeq_ != seen && lastStatus_) {
      seen = statusSeq_;
      const std::string state = ToLower(lastStatus_->State);
      if (state == "idle" || (StartsWith(state, "hold") && lastStatus_->Raw.rfind("Hold:1", 0) != 0)) {
        return true;
      }
    }
  }
  return false;
}

bool Manager::WaitForRestart(std::uint64_t since, Millis limit) {
  std::shared_lock lock(statusMu_);
  (void)clock_->WaitFor(statusCv_, lock, limit,
                        [&] { return startupSeen_.load() != since || inbox_.IsDown(); });
  return startupSeen_.load() != since;
}

// The feed hold (or Marlin's quick stop) goes out first and at once, through the port's own
// write lock only: a line exchange that holds the exchange lock never delays it. GRBL-like
// controllers are then reset, which empties their receive buffer and planner and switches the
// spindle off, before the laser-off lines are written, so that those never overrun a buffer
// that character counting has filled. A user stop first lets the hold come to rest, so the
// reset keeps the position.
void Manager::StopSequence(bool waitForHold) {
  if (!CurrentPort()) return;
  const auto& protocol = protocolForDialect(ActiveDialect());
  if (protocol.dialect == profile::kDialectMarlin) {
    (void)writeAllLocked("M410\n");
    clock_->SleepFor(timings_.stopGap);
    (void)writeAllLocked("M5\n");
    return;
  }
  (void)writeAllLocked("!");
  clock_->SleepFor(timings_.stopGap);
  if (protocol.SoftReset) {
    if (waitForHold && protocol.RealtimeStatus) (void)WaitForHeldOrIdle(timings_.stopHoldWait);
    const std::uint64_t since = startupSeen_.load();
    (void)writeAllLocked(kResetByte);
    (void)WaitForRestart(since, timings_.resetRestart);
  }
  (void)writeAllLocked("S0\n");
  clock_->SleepFor(timings_.stopGap);
  (void)writeAllLocked("M5\n");
  if (!protocol.SoftReset) {
    // Nothing here empties its buffers: the connection status says so until it restarts.
    std::lock_guard lock(stateMu_);
    resetByHand_ = std::string(kResetByHand);
    resetByHandPort_ = portName_;
  }
}

void Manager::safeUserStop() {
  if (!CurrentPort()) return;
  RequestStop();
  Logf(kTagSerial, "USER STOP");
  StopSequence(true);
}

void Manager::safeEmergencyStop() {
  if (!CurrentPort()) return;
  Logf(kTagSerial, "EMERGENCY STOP");
  StopSequence(false);
}

Outcome<GRBLStatus> Manager::queryStatusForRecoveryLocked(const DialectProtocol& protocol) {
  if (protocol.StatusQuery.empty()) {
    return Failure::Plain("controller dialect " + protocol.dialect + " does not support status query");
  }
  const Millis wait = protocol.dialect == profile::kDialectMarlin     ? timings_.recoveryStatusMarlin
                      : protocol.dialect == profile::kDialectSmoothie ? timings_.recoveryStatusSmoothie
                                                                       : timings_.recoveryStatusGrbl;
  return readStatusResponseLocked(protocol.StatusQuery, wait);
}

LinkStatus Manager::recoverFromAlarmLocked(const DialectProtocol& protocol) {
  if (protocol.AlarmClear.empty()) {
    return Failure::Plain("controller alarm recovery is unsupported for dialect " + protocol.dialect);
  }
  Logf(kTagSerial, "Clearing alarm with {}", protocol.AlarmClear);
  if (auto w = writeProtocolCommand(protocol.AlarmClear); !w.ok()) {
    return Failure::Plain("failed to send alarm clear command: " + w.failure().message());
  }
  if (auto ack = waitForAck(timings_.alarmRecoverAck); !ack.ok()) return ack.failure();
  inbox_.Drain();
  if (!protocol.StatusQuery.empty()) {
    auto st = queryStatusLocked();
    if (!st.ok()) {
      logDebug("Alarm clear verification skipped: {}", st.failure().message());
    } else if (StartsWith(ToLower(st->State), "alarm")) {
      return Failure::Plain("controller still reports alarm state: " + st->State);
    }
  }
  return LinkStatus::Ok();
}

LinkStatus Manager::RecoverAfterUserStop(Millis settle) {
  std::lock_guard exchange(mu_);
  if (!IsConnected()) return NotOpen();
  if (IsStreaming()) return Failure::Plain("cannot recover while streaming");
  const auto& protocol = protocolForDialect(ActiveDialect());
  if (protocol.dialect != profile::kDialectGrbl && protocol.dialect != profile::kDialectSmoothie) {
    inbox_.Drain();
    // Firmware that never named itself has no reset the link could trust: whatever it still
    // holds of a job stays there, and only the user can clear it.
    if (protocol.dialect == profile::kDialectGeneric) return Failure::Plain(std::string(kResetByHand));
    return LinkStatus::Ok();
  }
  Logf(kTagSerial, "Post-stop recovery: resetting controller planner state");
  if (protocol.SoftReset) {
    if (auto w = writeAllLocked(kResetByte); !w.ok()) {
      return Failure::Plain("post-stop soft reset failed: " + w.failure().message());
    }
    clock_->SleepFor(timings_.postStopReset);
  }
  if (auto port = CurrentPort()) {
    if (auto st = port->ResetInputBuffer(); !st.ok()) {
      logDebug("Post-stop recovery: input buffer reset failed: {}", st.error().message());
    }
    if (auto st = port->ResetOutputBuffer(); !st.ok()) {
      logDebug("Post-stop recovery: output buffer reset failed: {}", st.error().message());
    }
  }
  inbox_.Drain();
  const auto start = clock_->Now();
  const auto deadline = start + (settle.count() > 0 ? settle : timings_.defaultSettle);
  bool heard = false;
  while (clock_->Now() < deadline) {
    auto l = readAnyLine(sliceUntil(deadline, timings_.postStopListen));
    if (!l) {
      if (inbox_.IsDown()) break;
      continue;
    }
    // A report among them is in the status cache already: the receive task put it there.
    const auto t = l->type;
    if (heard && clock_->Now() - start > timings_.postStopHeard) break;
    if (t == RxLineType::OK || t == RxLineType::STATUS || t == RxLineType::STARTUP ||
        t == RxLineType::MSG || t == RxLineType::BUSY) {
      heard = true;
    }
  }
  if (!protocol.StatusQuery.empty()) {
    auto st = readStatusResponseLocked(protocol.StatusQuery, timings_.postStopReadiness);
    if (!st.ok()) return Failure::Plain("post-stop readiness check failed: " + st.failure().message());
    std::string state = ToLower(st->State);
    if (StartsWith(state, "alarm") && !protocol.AlarmClear.empty()) {
      Logf(kTagSerial, "Post-stop recovery: clearing alarm with {}", protocol.AlarmClear);
      if (writeProtocolCommand(protocol.AlarmClear).ok()) {
        (void)waitForAck(timings_.postStopAlarmAck);
        if (auto again = readStatusResponseLocked(protocol.StatusQuery, timings_.postStopAlarmAck);
            again.ok()) {
          state = ToLower(again->State);
        }
      }
    }
    if (StartsWith(state, "hold")) {
      Logf(kTagSerial, "Post-stop recovery: resuming hold state with ~");
      (void)writeAllLocked("~");
      clock_->SleepFor(timings_.holdResumeGap);
    }
    drainPostStatusArtifactsLocked(timings_.postStopDrain, false);
  }
  owedReplies_ = 0;  // the reset has discarded whatever was still owed
  motionEndsAt_ = clock_->Now();
  ClearStopRequest();
  return LinkStatus::Ok();
}

}  // namespace quorvel::serial
