// Streaming a program: refusals, wake-up and preflight, the line-by-line loop with its
// acknowledgements and time-out probe, the idle confirmation and the status polling tasks.
#include <cmath>

#include "internal/platform/log.h"
#include "internal/serial/grbl_codes.h"
#include "internal/serial/manager.h"
#include "internal/serial/stream_run.h"

namespace quorvel::serial {

namespace profile = controller::v2::profile;
using Kind = Inbox::Received::Kind;
using platform::kTagSerial;
using platform::Logf;

namespace {

// Turns a refusing state into the record the caller gets. StreamGCode passes four states here;
// disconnected and error share the last record, as neither has a usable link.
Error StateError(ConnectionState state) {
  const std::string tech =
      "connection state: " + std::string(ConnectionStateText(static_cast<std::int32_t>(state)));
  if (state == ConnectionState::connecting) {
    return Error{std::string(kConnectInProgress), "Connection in progress", tech, true,
                 "Wait for connection to complete"};
  }
  if (state == ConnectionState::streaming) {
    return Error{std::string(kStreamingActive), "Streaming already in progress", tech, false,
                 "Wait for current streaming to complete or stop it first"};
  }
  return Error{std::string(kDisconnected), "Not connected to controller", tech, false,
               "Connect to the controller first"};
}

// Failures are told apart by their wording, so the messages built in this file are part of the
// logic: both "controller alarm: ..." and a raw "ALARM:2" must match, whatever their case.
bool IsAlarmFailure(const Failure& f) {
  const std::string lower = ToLower(f.message());
  return Contains(lower, "controller alarm") || Contains(lower, "alarm:");
}

// Matches the "timeout waiting for response" that streamLineByLine starts from; rewording that
// text would send a silent controller down the general error path.
bool IsTimeoutFailure(const Failure& f) { return Contains(ToLower(f.message()), "timeout"); }

}  // namespace

// ---------------------------------------------------------------- the run's motion clock

void StreamRun::NoteSent(const std::string& line, const Timings& t, Clock::TimePoint now) {
  // Apply carries modes from one line to the next, so it must see each sent line once and in
  // order.
  const Move m = clock.Apply(line);
  double seconds = 0;
  switch (m.kind) {
    case Move::Kind::kNone: return;
    // A move whose length can't be worked out gets a flat allowance, which the motion scale
    // doesn't touch.
    case Move::Kind::kUnknown: seconds = std::chrono::duration<double>(t.unknownMove).count(); break;
    default: seconds = m.seconds * t.motionScale; break;
  }
  // Moves queue behind one another. With motion ending at 10 s, a 3 s move sent at 4 s ends at 13
  // s; had the motion already ended at 2 s, it would end at 7 s.
  motionEndsAt = std::max(motionEndsAt, now) +
                 std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

void StreamRun::Started() const {
  if (!config.LifecycleFunc) return;
  StreamingLifecycleEvent e;
  e.Type = "started";
  e.Timestamp = platform::Now();
  config.LifecycleFunc(e);
}

// A stop can come from the caller's StopCheck or from the link's own flag. True means that line i
// must not be sent; the caller then ends the job as stopped, without FailStream.
bool Manager::StopBeforeLine(const StreamRun& run, int i, std::string_view what) {
  if (run.config.StopCheck && run.config.StopCheck()) {
    Logf(kTagSerial, "{} requested at command {}/{}", what, i, run.total);
    // The stop sequence is ours to send unless whoever set the flag has sent it.
    if (!StopRequested()) safeUserStop();
    return true;
  }
  if (StopRequested()) {
    Logf(kTagSerial, "Stop flag set at command {}/{}", i, run.total);
    return true;
  }
  return false;
}

// Gives zero once the motion has ended. With 2.5 s left and a margin of 1.5 it gives 3750 ms;
// rounding up keeps a fraction of a millisecond from being lost.
Millis StreamRun::Allowance(const Timings& t, Clock::TimePoint from) const {
  const double left =
      motionEndsAt > from ? std::chrono::duration<double>(motionEndsAt - from).count() : 0.0;
  return Millis(static_cast<long long>(std::ceil(left * t.motionMargin * 1000.0)));
}

// ---------------------------------------------------------------- StreamGCode

LinkStatus Manager::FailStream(const StreamRun& run, Failure failure) {
  // Counted before the emergency stop, because the stop's own reset can raise an alarm too.
  const bool alarmBefore = AlarmsSeen() != run.alarmsAtStart;
  // Whatever went wrong, the controller must not go on burning from its buffer.
  safeEmergencyStop();
  // Without a reset it could trust, the stop cannot empty an unknown controller's buffers.
  if (run.protocol && run.protocol->dialect == profile::kDialectGeneric) {
    return Failure::Plain(failure.message() + ". " + std::string(kResetByHand));
  }
  // This failure already names its alarm; going on would wrap it in a second alarm text.
  if (IsAlarmFailure(failure)) return failure;
  // A controller that went into alarm refuses the lines after it (GRBL's error:9), and that
  // refusal can reach us before the alarm report: the alarm is the cause to report. The
  // ALARM:3 of the emergency stop's own reset in motion is not.
  const std::string alarm = LastAlarm();
  const bool alarmAfter = AlarmsSeen() != run.alarmsAtStart && TrimSpace(alarm) != "ALARM:3";
  if (!alarmBefore && !alarmAfter) return failure;
  // The first failure stays in parentheses, so the number of the refused command isn't lost behind
  // the alarm.
  return Failure::Plain("controller alarm during stream: " + DescribeAlarm(alarm) + " (" +
                        failure.message() + ")");
}

LinkStatus Manager::StreamGCode(std::string_view program, StreamingConfig config) {
  // An early look that yields a detailed record. The state can change before the locks are taken,
  // so the block below tests again and decides.
  const ConnectionState state = GetConnectionStateValue();
  if (state == ConnectionState::disconnected || state == ConnectionState::error ||
      state == ConnectionState::connecting || state == ConnectionState::streaming) {
    return Failure::Record(StateError(state));
  }
  {
    // Both locks are held so that testing and setting isStreaming_ is one step and two callers
    // can't both claim the link. Code that needs both must take mu_ first as well, or the two can
    // deadlock.
    std::lock_guard exchange(mu_);
    std::lock_guard lock(stateMu_);
    if (!port_ || !isConnected_) return NotOpen();
    if (isStreaming_) return Failure::Plain("streaming already in progress");
    isStreaming_ = true;
  }
  // Cleared after the claim, not before: a second call refused above must not wipe out the stop
  // request of the job that is running.
  ClearStopRequest();
  setConnectionState(ConnectionState::streaming);

  StreamRun run;
  run.alarmsAtStart = AlarmsSeen();
  run.config = std::move(config);
  // The body is a lambda so that its early returns all reach the clean-up below, which gives the
  // link back. A return placed outside it after the claim would leave isStreaming_ set.
  LinkStatus result = [&]() -> LinkStatus {
    // Commands the caller prepared are checked here and taken below for the dialect they
    // were prepared for; otherwise the program is read.
    std::vector<std::string> read;
    if (!run.config.Prepared) read = parseGCodeLines(program);
    // An empty program is refused before this run writes anything. For prepared commands, At(0)
    // waits until the first one is made or the list proves empty.
    if (run.config.Prepared ? run.config.Prepared->At(0) == nullptr : read.empty()) {
      return Failure::Plain("no valid G-code commands found");
    }
    if (run.config.WakeUp) {
      std::lock_guard exchange(mu_);
      LinkStatus hs = ensureControllerReady();
      if (hs.ok()) {
        // A handshake that succeeds isn't enough: a condition waiting to be taken refuses the job
        // too.
        if (auto condition = TakeCondition()) hs = Failure::Plain(condition->Text());
      }
      if (!hs.ok()) {
        Logf(kTagSerial, "CRITICAL - Handshake failed: {}", hs.failure().message());
        return Failure::Plain("controller handshake failed: " + hs.failure().message());
      }
    }
    {
      // The lock spans the dialect choice, the preflight and the copy of the motion clock, so no
      // other exchange can add motion in between. The dialect is read after the wake-up, so that
      // anything learned there counts.
      std::lock_guard exchange(mu_);
      run.protocol = &protocolForDialect(ActiveDialect());
      if (auto st = prepareStreamStartLocked(run.config.ClearAlarm, *run.protocol, run.config);
          !st.ok()) {
        return Failure::Plain("controller is not ready for streaming: " + st.failure().message());
      }
      // The run starts from the link's modes and unfinished motion, since the first lines may have
      // to wait behind moves sent before the job.
      run.clock = moveClock_;
      run.motionEndsAt = motionEndsAt_;
    }
    const bool grbl = run.protocol->dialect == profile::kDialectGrbl;
    if (run.config.Prepared && run.config.PreparedDialect == run.protocol->dialect) {
      // The list stays the caller's and is used through a plain pointer, so it must outlive this
      // call.
      run.lines = run.config.Prepared;
    } else {
      // The commands were prepared for another dialect, so the program text, not parsed until now,
      // is used instead. Callers must therefore pass the program even when they pass prepared
      // commands.
      if (run.config.Prepared) read = parseGCodeLines(program);
      if (grbl) {
        int combined = 0;
        // "M4", "S500", "G1 X5" becomes "M4 S500", "G1 X5": three lines turn into two, so command
        // numbers in callbacks and errors count the joined lines.
        read = normalizeGRBLLaserModalLines(std::move(read), &combined);
        if (combined > 0) {
          Logf(kTagSerial, "GRBL normalization: combined {} standalone S-power lines into M3/M4 commands",
               combined);
        }
      }
      // The run owns this list, which keeps the pointer in run.lines valid until the run ends.
      run.ownLines = std::make_unique<CommandList>(std::move(read));
      run.lines = run.ownLines.get();
    }
    run.total = static_cast<int>(run.lines->Made());
    Logf(kTagSerial, "Starting stream of {}{} commands", run.lines->Done() ? "" : "at least ", run.total);
    // Zero or less selects the default. For Marlin and Smoothieware the limit is then raised to a
    // minimum: a caller's 200 ms grows to it, while a longer limit is kept.
    run.lineTimeout = run.config.CommandTimeout.count() > 0 ? run.config.CommandTimeout
                                                            : timings_.lineTimeout;
    if (run.protocol->dialect == profile::kDialectMarlin) {
      run.lineTimeout = std::max(run.lineTimeout, timings_.marlinLineTimeout);
    } else if (run.protocol->dialect == profile::kDialectSmoothie) {
      run.lineTimeout = std::max(run.lineTimeout, timings_.smoothieLineTimeout);
    }

    // Status polling: a writer of "?" and a reader of the reports for the position callback.
    std::atomic<bool> pollDone{false};
    std::mutex pollMu;  // with pollCv: the writer's wait between queries ends with the run
    std::condition_variable pollCv;
    std::vector<std::thread> pollers;
    if (run.config.PollIntervalMs >= 1 && run.config.PositionFunc) {
      if (run.protocol->RealtimeStatus) {
        const Millis interval(run.config.PollIntervalMs);
        const std::string query = run.protocol->StatusQuery;
        pollers.emplace_back([this, &pollDone, &pollMu, &pollCv, interval, query,
                              taking = Clock::Taking(*clock_)] {
          logDebug("Status polling started (interval={}ms)", interval.count());
          while (!pollDone.load()) {
            // The query is sent without waiting for its answer; the second thread picks the report
            // up from the inbox. A failed write is ignored here, as the sending loop meets a lost
            // link itself.
            if (IsConnected()) (void)writeAllLocked(query);
            std::unique_lock lock(pollMu);
            (void)clock_->WaitFor(pollCv, lock, interval, [&] { return pollDone.load(); });
          }
          logDebug("Status polling stopped");
        });
        pollers.emplace_back([this, &pollDone, &run, taking = Clock::Taking(*clock_)] {
          while (!pollDone.load()) {
            // The notification at the end wakes the writer, not this wait, so the 20 ms limit
            // bounds how long the reader takes to see pollDone.
            auto r = inbox_.Wait(static_cast<unsigned>(Queue::kStatus), Millis(20));
            if (r.kind == Kind::kDown) break;
            if (r.kind != Kind::kLine) continue;
            // PositionFunc runs on this thread while the other callbacks of the line-by-line loop
            // run on the streaming thread, so a caller sharing data between them needs a lock.
            if (r.report) run.config.PositionFunc(withCachedOffset(*r.report));
          }
        });
      } else {
        logDebug("Status polling disabled for dialect {}", run.protocol->dialect);
      }
    }
    // Ends the pollers on each way out of the lambda; destroying a std::thread that is still
    // joinable would terminate the program. It is declared after the objects it refers to, so it
    // is destroyed before them.
    struct StopPollers {
      Clock& clock;
      std::atomic<bool>& done;
      std::mutex& mu;
      std::condition_variable& cv;
      std::vector<std::thread>& threads;
      ~StopPollers() {
        {
          // Without the lock, the writer could test pollDone, miss the notification that follows
          // and sleep through a whole interval.
          std::lock_guard lock(mu);
          done.store(true);
        }
        clock.Notify(cv);
        const Clock::Aside aside(clock);
        for (auto& t : threads) t.join();
      }
    } stopPollers{*clock_, pollDone, pollMu, pollCv, pollers};

    LinkStatus sent;
    if (grbl && !run.config.ForceLineByLine) {
      Logf(kTagSerial, "Using character-counting streaming protocol for {} GRBL commands", run.total);
      sent = streamCharCounting(run);
    } else {
      sent = streamLineByLine(run);
    }
    if (!sent.ok()) return sent;

    Logf(kTagSerial, "Streaming completed successfully ({} commands)", run.total);
    // Taken before the idle wait: the event's Timestamp is when sending ended, and
    // ControllerCompletedAt is the later moment when Idle was seen.
    const platform::TimePoint doneAt = platform::Now();
    IdleResult idle;
    if (!run.skipIdleCheck) idle = waitForControllerIdle(run);
    // Every line was taken, but a stop while the last motion ran ended the job early.
    const bool stopAsked = run.config.StopCheck && run.config.StopCheck();
    // Tested before the lost link and the alarm, because a stop's reset can raise an alarm of its
    // own and the job must still end as stopped.
    if (StopRequested() || stopAsked) {
      if (!StopRequested()) safeUserStop();
      Logf(kTagSerial, "Stop requested while the controller finished the job's motion");
      return Failure::Plain("streaming stopped by user");
    }
    // The adapter went away while the last moves ran: the job's end was never seen, and the
    // board may still be running what it had planned.
    if (!idle.confirmed && (inbox_.IsDown() || !IsConnected())) {
      Failure lost = [&] {
        std::lock_guard exchange(mu_);
        return deviceGoneLocked("connection lost before the job's last moves had finished");
      }();
      return FailStream(run, std::move(lost));
    }
    // An alarm report counts whether or not a status report showed it (a board that stopped
    // answering "?" after a reset at the machine): the job did not finish.
    if (idle.alarm.empty() && AlarmsSeen() != run.alarmsAtStart) idle.alarm = DescribeAlarm(LastAlarm());
    // Without an alarm, a missing confirmation is no failure: the job goes on to "completed" with
    // CompletionConfirmed false.
    if (!idle.alarm.empty()) {
      return FailStream(run, Failure::Plain("controller alarm: " + idle.alarm +
                                       " before the job's last moves had finished"));
    }
    if (run.config.LifecycleFunc) {
      StreamingLifecycleEvent e;
      e.Type = "completed";
      e.Timestamp = doneAt;
      e.ControllerCompletedAt = idle.confirmed ? idle.at : platform::TimePoint{};
      e.CompletionConfirmed = idle.confirmed;
      run.config.LifecycleFunc(e);
    }
    if (run.config.StatusFunc) run.config.StatusFunc(std::string(kStatusCompleted));
    return LinkStatus::Ok();
  }();

  {
    std::lock_guard exchange(mu_);
    // What the program left behind: later commands wait for its motion and continue its modes.
    if (run.protocol != nullptr) {
      moveClock_ = run.clock;
      motionEndsAt_ = run.motionEndsAt;
    }
    // Released after the clock is written back and under the same lock, so the next command can't
    // start from the old motion end.
    SetStreaming(false);
  }
  // Connected again only while the port is still open (an unplug ends in disconnected).
  setConnectionState(IsConnected() ? ConnectionState::connected : ConnectionState::disconnected);
  return result;
}

// ---------------------------------------------------------------- preflight

LinkStatus Manager::prepareStreamStartLocked(bool clearAlarm, const DialectProtocol& protocol,
                                             const StreamingConfig& config) {
  // Answers left from earlier commands must go, or one could pass for the acknowledgement of the
  // job's first line.
  inbox_.Drain();
  if (!clearAlarm || protocol.StatusQuery.empty()) return LinkStatus::Ok();
  auto st = queryStatusLocked();
  if (!st.ok()) {
    logDebug("Stream preflight status query failed: {}", st.failure().message());
    // An unanswered query doesn't refuse the job; a controller that is really silent shows itself
    // when the first line times out.
    return LinkStatus::Ok();
  }
  const std::string state = ToLower(st->State);
  // Compared by its start, since a state can carry a suffix, as GRBL's "Hold:0" does.
  if (StartsWith(state, "alarm")) {
    if (auto r = recoverFromAlarmLocked(protocol); !r.ok()) return r;
    if (config.NoticeFunc) {
      config.NoticeFunc(
          "The controller was in alarm and has been unlocked before the job; if the head may have "
          "moved since it was last homed, stop and home the machine.");
    }
  } else if (StartsWith(state, "hold")) {
    // Resuming would first run whatever the held job still has buffered.
    return Failure::Plain("controller is paused in a feed hold (" + st->State +
                          "); resume or reset it first");
  } else if (state == "run" || state == "jog") {
    return Failure::Plain("controller is busy (" + st->State + ")");
  }
  // The query and the unlocking leave answers of their own. The inbox is emptied on both sides of
  // the port reset, as more lines can arrive from the port after the first drain.
  inbox_.Drain();
  if (auto port = CurrentPort()) {
    if (auto r = port->ResetInputBuffer(); !r.ok()) {
      logDebug("Stream preflight: input buffer reset failed: {}", r.error().message());
    }
  }
  inbox_.Drain();
  return LinkStatus::Ok();
}

// ---------------------------------------------------------------- line by line

LinkStatus Manager::streamLineByLine(StreamRun& run) {
  const DialectProtocol& protocol = *run.protocol;
  const bool marlin = protocol.dialect == profile::kDialectMarlin;
  // There is no upper bound because the commands may still be in the making: Line(i) waits for the
  // next one, and null is the one sign of the end.
  for (int i = 1;; ++i) {
    const std::string* next = run.Line(i);
    if (next == nullptr) break;
    const std::string& line = *next;
    const int n = run.CountWith(i);
    // Sent before the stop check, so a job stopped at its first line still reports "started" but
    // no progress.
    if (i == 1) run.Started();
    if (StopBeforeLine(run, i, "Stop")) return Failure::Plain("streaming stopped by user");
    if (run.config.ProgressFunc) run.config.ProgressFunc(i, n, line);

    // One attempt only: a line whose reply is merely late must never run twice. The limit
    // covers the motion already sent, and Marlin's busy lines keep it alive.
    Outcome<std::string> reply = Failure::Plain("");
    {
      // Held from the write to the reply, so another command's "ok" can't be taken for this
      // line's. The callbacks and FailStream run after it is released.
      std::lock_guard exchange(mu_);
      const std::uint64_t seq = NextSequence();
      const std::string out = normalizeSerialCommand(line);
      logTX(seq, out);
      bool heldBack = false;
      if (auto w = writeProgramLine(out, heldBack); !w.ok()) {
        // An unplug seen by the receive task first leaves no port to write to: the job ends
        // with the lost connection, as when the write itself fails on the vanished adapter.
        reply = ShowsDeviceGone(w.failure())
                    ? deviceGoneLocked(fmt::format("write failed at command {}: {}", i, w.failure().message()))
                    : Failure::Plain("failed to write command: " + w.failure().message());
      } else if (heldBack) {
        reply = Failure::Plain("streaming stopped by user");
      } else {
        // Noted before the limit is computed, so the limit includes this line's own motion: a 5 s
        // line timeout and a 30 s move with a margin of 1.2 give 41 s.
        run.NoteSent(line, timings_, clock_->Now());
        auto deadline = clock_->Now() + run.lineTimeout + run.Allowance(timings_, clock_->Now());
        // The reply if nothing better comes: the breaks in the probe that set none leave this text
        // standing.
        reply = Failure::Plain("timeout waiting for response");
        bool probed = false;
        for (;;) {
          if (StopRequested()) {
            reply = Failure::Plain("streaming stopped by user");
            break;
          }
          const auto now = clock_->Now();
          if (now >= deadline) {
            // The probe is used once per line. A controller found running gets one more full
            // limit, and a second expiry ends the wait; dialects without the probe end at the
            // first.
            if (probed || (protocol.dialect != profile::kDialectGrbl &&
                           protocol.dialect != profile::kDialectSmoothie)) {
              break;
            }
            // The time-out probe: a controller still busy with this line's motion gets more
            // time; one that shows the line's effect counts it as acknowledged.
            probed = true;
            auto st = queryStatusForRecoveryLocked(protocol);
            drainPostStatusArtifactsLocked(timings_.probeDrain, true);
            std::optional<GRBLStatus> status;
            if (st.ok()) {
              status = st.value();
            } else {
              Logf(kTagSerial, "Timeout recovery status probe failed on command {}/{} ({}): {}", i,
                   n, line, st.failure().message());
              // An older status can stand in only for lines whose effect a status shows, a
              // position or a laser mode. For others there is nothing to compare, and the timeout
              // stands.
              if (isLaserModalCommand(line) || isMotionCommand(line)) status = GetLastStatus();
            }
            if (!status) break;
            const std::string s = ToLower(status->State);
            if (StartsWith(s, "alarm")) {
              reply = Failure::Plain("controller alarm: " + status->State);
              break;
            }
            if (StartsWith(s, "run") || StartsWith(s, "jog") || StartsWith(s, "hold")) {
              Logf(kTagSerial, "Command {}/{} still running (state={}); waiting for its reply", i, n,
                   status->State);
              deadline = clock_->Now() + run.lineTimeout + run.Allowance(timings_, clock_->Now());
              continue;
            }
            if (isMotionCommand(line) && motionTargetReached(&*status, line, 0.25)) {
              Logf(kTagSerial, "Motion command {}/{} reached target despite missing ack", i, n);
              reply = std::string("ok");
              break;
            }
            if (isLaserModalCommand(line) && laserModalStateApplied(&*status, line)) {
              Logf(kTagSerial, "Laser modal command {}/{} accepted despite missing ack", i, n);
              reply = std::string("ok");
              break;
            }
            break;
          }
          // Waiting in slices of at most 25 ms lets the loop notice a stop soon. With 10 ms left
          // the slice is 10 ms, and the check above ensures that it is never zero or negative.
          auto r = inbox_.Wait(kAnyQueue, std::min<Clock::Duration>(Millis(25), deadline - now));
          if (r.kind == Kind::kDown) {
            reply = Failure::LinkLost(r.downReason);
            break;
          }
          if (r.kind == Kind::kTimeout || r.queue == Queue::kStatus) continue;
          const RxLineType type = r.type;
          if (r.queue == Queue::kMisc) {
            if (type == RxLineType::ALARM) {
              reply = Failure::Plain("controller alarm: " + DescribeAlarm(r.line));
              break;
            }
            if (marlin && type == RxLineType::BUSY) {
              deadline = clock_->Now() + run.lineTimeout + run.Allowance(timings_, clock_->Now());
            }
            continue;
          }
          if (type == RxLineType::ERROR) {
            reply = Failure::Plain("controller error: " + DescribeGrblLine(r.line));
          } else {
            reply = std::move(r.line);
          }
          break;
        }
      }
    }
    if (!reply.ok()) {
      const Failure& f = reply.failure();
      // Returned without FailStream: whoever raised the stop flag has the stop sequence in hand,
      // and a second one isn't needed.
      if (f.message() == "streaming stopped by user") return f;
      if (IsAlarmFailure(f)) {
        // An alarm ends the job: the position may be lost, nothing goes on from it.
        return FailStream(run, Failure::Plain(StartsWith(f.message(), "controller alarm")
                                             ? f.message()
                                             : "controller alarm: " + f.message()));
      }
      if (IsTimeoutFailure(f)) {
        if (auto st = GetLastStatus()) {
          Logf(kTagSerial,
               "Timeout diagnostics: last status state={} wpos=({:.3f},{:.3f},{:.3f}) feed={:.1f} "
               "speed={}",
               st->State, st->WorkX, st->WorkY, st->WorkZ, st->Feed, st->Speed);
        }
        if (auto trace = snapshotRxTrace(25); !trace.empty()) {
          std::string joined;
          for (const auto& t : trace) joined += (joined.empty() ? "" : "\n") + t;
          Logf(kTagSerial, "Timeout diagnostics: recent RX lines:\n{}", joined);
        }
        // Logs up to three commands either side: for command 10 of 40, commands 7 to 13. The
        // bounds keep k within the commands already made, so Line(k) is never null here.
        for (int k = std::max(1, i - 3); k <= std::min(n, i + 3); ++k) {
          Logf(kTagSerial, "Timeout diagnostics: cmd {}/{}{} {}", k, n, k == i ? "*" : " ",
               *run.Line(k));
        }
        Logf(kTagSerial, "CRITICAL - No response from controller on command {}: {}", i, line);
        return FailStream(run, Failure::Plain("no response from controller - check connection"));
      }
      Logf(kTagSerial, "Error on command {}/{}: {} (cmd: {})", i, n, f.message(), line);
      return FailStream(run, Failure::Plain(fmt::format("streaming error at command {}: {}", i, f.message())));
    }
    if (run.config.AckFunc) run.config.AckFunc(i, n);
    // A look without waiting, for an alarm that came with or just after the acknowledgement. A
    // later one is met in the next line's wait or, after the last line, by the alarm count in
    // StreamGCode.
    if (auto r = inbox_.TryTake(static_cast<unsigned>(Queue::kMisc));
        r && r->type == RxLineType::ALARM) {
      Logf(kTagSerial, "ALARM detected: {}", r->line);
      return FailStream(run, Failure::Plain("controller alarm: " + DescribeAlarm(r->line)));
    }
  }
  return LinkStatus::Ok();
}

// ---------------------------------------------------------------- idle confirmation

Manager::IdleResult Manager::waitForControllerIdle(StreamRun& run) {
  const DialectProtocol& protocol = *run.protocol;
  // Zero or less takes the dialect's default. The remaining motion is added in both cases: 800 ms
  // with 1 s to run at a margin of 2 allows 2800 ms.
  Millis allowed = run.config.CompletionTimeout;
  if (allowed.count() <= 0) {
    allowed = protocol.dialect == profile::kDialectMarlin || protocol.dialect == profile::kDialectSmoothie
                  ? timings_.completionOther
                  : timings_.completionGrbl;
  }
  allowed += run.Allowance(timings_, clock_->Now());  // the motion still to run
  auto status = [&](std::string_view s) {
    if (run.config.StatusFunc) run.config.StatusFunc(std::string(s));
  };
  status(kStatusWaitingForIdle);
  Logf(kTagSerial, "Waiting for controller idle confirmation (dialect={} timeout={}ms)",
       protocol.dialect, allowed.count());
  IdleResult result;
  if (protocol.dialect == profile::kDialectMarlin) {
    Outcome<std::string> ack = Failure::Plain("serial port is not open");
    {
      std::lock_guard exchange(mu_);
      // Marlin answers M400 once its planned moves have finished, so this acknowledgement is
      // itself the confirmation and no polling is needed.
      if (CurrentPort() && writeProtocolCommand("M400").ok()) ack = waitForAck(allowed);
    }
    if (ack.ok()) {
      result = IdleResult{true, platform::Now()};
    } else {
      Logf(kTagSerial, "Warning: Marlin idle wait timed out after {}ms: {}", allowed.count(),
           ack.failure().message());
    }
  } else if (!protocol.StatusQuery.empty()) {
    // An eighth of the time allowed, within 10 to 200 ms: 800 ms polls at 100 ms intervals, a
    // minute at 200 ms.
    const Millis interval = std::clamp<Millis>(allowed / 8, Millis(10), Millis(200));
    result = waitForControllerIdleStatus(allowed, interval, protocol);
  } else {
    Logf(kTagSerial, "Warning: controller dialect {} has no completion confirmation query",
         protocol.dialect);
  }
  // Idle after a stop is the stop's doing, not the job's end.
  if (StopRequested() || (run.config.StopCheck && run.config.StopCheck())) {
    Logf(kTagSerial, "Stopped while waiting for the controller to finish: nothing confirmed");
    status(kStatusIdleStopped);
    // The empty result also drops an alarm found by the polling, which may come from the stop
    // itself.
    return IdleResult{};
  }
  // An alarm is reported with the time-out status as well; StreamGCode learns of it from the
  // result's alarm text.
  status(result.confirmed ? kStatusIdleConfirmed : kStatusIdleTimeout);
  return result;
}

Manager::IdleResult Manager::waitForControllerIdleStatus(Millis timeout, Millis interval,
                                                         const DialectProtocol& protocol) {
  const auto start = clock_->Now();
  const auto deadline = start + timeout;
  int attempts = 0, failures = 0;
  std::string lastError, lastState;
  auto elapsed = [&] {
    return std::chrono::duration_cast<Millis>(clock_->Now() - start).count();
  };
  while (clock_->Now() < deadline) {
    Outcome<GRBLStatus> st = Failure::Plain("");
    {
      // Locked for one query at a time and released for the sleep, so other commands can get in
      // between polls.
      std::lock_guard exchange(mu_);
      if (!CurrentPort()) return {};
      st = queryStatusForRecoveryLocked(protocol);
    }
    ++attempts;
    if (!st.ok()) {
      // A rejected query would be rejected again, so the wait ends at once instead of using up its
      // three failures.
      if (st.failure().IsUnsupportedRealtimeStatusQuery()) {
        Logf(kTagSerial, "Warning: controller rejected realtime status query during idle confirmation: {}",
             st.failure().message());
        return {};
      }
      logDebug("Idle confirmation query failed (attempt={} elapsed={}ms): {}", attempts, elapsed(),
               st.failure().message());
      // Only failures in a row count, as an answer resets the number: two failures, an answer and
      // another failure leave it at 1.
      if (++failures >= 3) {
        Logf(kTagSerial,
             "Warning: idle confirmation aborted after {} consecutive status query failures (last "
             "error={})",
             failures, st.failure().message());
        return {};
      }
      lastError = st.failure().message();
    } else {
      lastState = st->State;
      if (StartsWith(ToLower(lastState), "alarm")) {
        Logf(kTagSerial, "Controller went into alarm while finishing the job ({})", lastState);
        IdleResult alarmed;
        alarmed.alarm = lastState;
        return alarmed;
      }
      if (ToLower(lastState) == "idle") {
        Logf(kTagSerial, "Controller is Idle after {}ms ({} status checks)", elapsed(), attempts);
        // The time is when Idle was seen, which can be a poll interval or so after the motion
        // really ended.
        return IdleResult{true, platform::Now()};
      }
      logDebug("Waiting for Idle after stream (attempt={} elapsed={}ms state={})", attempts,
               elapsed(), lastState);
      failures = 0;
    }
    const auto now = clock_->Now();
    if (now >= deadline) break;
    // Cut to the time left, so the last sleep doesn't run past the deadline.
    clock_->SleepFor(std::min<Clock::Duration>(interval, deadline - now));
  }
  if (!lastError.empty()) {
    Logf(kTagSerial, "Warning: Controller did not reach Idle within {}ms (last state=\"{}\", last error={})",
         timeout.count(), lastState, lastError);
  } else {
    Logf(kTagSerial, "Warning: Controller did not reach Idle within {}ms (last state=\"{}\")",
         timeout.count(), lastState);
  }
  // Running out of time gives an unconfirmed result, not an error; the caller decides what it
  // means for the job.
  return {};
}

}  // namespace quorvel::serial
