// Job streaming from the page: sending the kept program (or its dry run), the common streaming
// routine with its progress, path, line-index and position events, and the stop button.
#include <algorithm>
#include <condition_variable>
#include <thread>

#include <fmt/format.h>

#include "internal/app/job_ops.h"
#include "internal/app/machine_control.h"
#include "internal/app/stream_plan.h"
#include "internal/export/dry_run.h"
#include "internal/platform/ascii.h"
#include "internal/platform/log.h"
#include "internal/serial/dialect_protocol.h"
#include "internal/serial/link_error.h"
#include "internal/serial/streaming.h"

namespace quorvel::app {

using platform::kTagApp;
using platform::Logf;
using platform::Printf;
using serial::Failure;
using serial::LinkStatus;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kNotConnectedError[] = "not connected to any serial port";
constexpr char kAlreadyStreaming[] = "streaming already in progress";

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Replies that never came: the controller and the link may have lost step.
bool LooksLikeLostReplies(const std::string& lower) {
  return Contains(lower, "no response") || Contains(lower, "timeout waiting for response");
}

bool IsUserStop(std::string_view error) {
  return Contains(platform::ToLowerAscii(error), "stopped by user");
}

bool IsGrbl(const std::string& dialect) { return platform::ToLowerAscii(dialect) == "grbl"; }

// The text as a sentence of its own: a full stop unless it already ends one.
std::string AsSentence(std::string_view text) {
  std::string out(platform::TrimAsciiSpace(text));
  if (!out.empty() && out.back() != '.' && out.back() != '!' && out.back() != '?') out += '.';
  return out;
}

std::string ProgressText(double percent) { return fmt::format("Processing... {:.1f}% done", percent); }

// The state of one stream, shared by its callbacks and the ticker.
struct JobStream {
  std::unique_ptr<serial::CommandList> commands;  // as the link sends them, made beside it
  StreamWeights weights;              // set once by the planner, before weightsReady
  std::atomic<bool> weightsReady{false};
  double sum = 0;                     // progress callback only
  std::size_t counted = 0;            // progress callback only: weights added into sum
  Clock::time_point lastEmit{};       // progress callback only
  std::mutex progressMu;
  double percent = 0;
  std::atomic<int> sent{0};
  std::atomic<bool> motionAcked{false};
  std::atomic<bool> stopAnnounced{false};
  std::mutex doneMu;
  std::condition_variable doneCv;
  bool done = false;
};

}  // namespace

bool shouldAutoRetryStream(std::string_view error) {
  if (error.empty()) return false;
  const std::string lower = platform::ToLowerAscii(error);
  if (Contains(lower, "stopped by user") || Contains(lower, "controller alarm") ||
      Contains(lower, "error:33")) {
    return false;
  }
  return LooksLikeLostReplies(lower);
}

std::string userFacingStreamError(std::string_view error, bool recovered) {
  if (error.empty()) return {};
  const std::string lower = platform::ToLowerAscii(error);
  if (Contains(lower, "error:33")) {
    return "Error: Controller rejected an arc/path command (error:33). Disable Arc Fitting for "
           "this controller and retry.";
  }
  if (LooksLikeLostReplies(lower)) {
    if (recovered) {
      return "Error: Controller desynced during streaming. Quorvel recovered the connection state "
             "automatically. Please send the job again.";
    }
    return "Error: Controller stopped responding. Disconnect/reconnect in the Connect menu. If it "
           "persists, power-cycle the laser, reconnect, and retry.";
  }
  return "Error: " + AsSentence(error);
}

Status MachineControl::BeginStream() {
  if (link_.IsStreaming()) return Error(kAlreadyStreaming);
  // The owner keeps the stream until it has cleared up, even after a stop cleared the flags.
  bool expected = false;
  if (!streamOwned_.compare_exchange_strong(expected, true)) return Error(kAlreadyStreaming);
  if (!app_.TryBeginStreaming()) {
    streamOwned_.store(false);
    return Error(kAlreadyStreaming);
  }
  if (link_.IsStreaming()) {  // a stream of the link's own began meanwhile
    EndStream();
    return Error(kAlreadyStreaming);
  }
  // A test fire still lit would burn along the job's first moves: it ends first, confirmed,
  // or the job does not start. (No new test fire starts once the stream is begun.)
  if (link_.IsConnected()) {
    std::lock_guard fire(fireMu_);
    bool ended = false;
    if (std::string why = EndTestFireBeforeMove(ended); !why.empty()) {
      EndStream();
      return Error(why);
    }
  }
  alarmsAtBegin_.store(link_.AlarmsSeen());
  return Status::Ok();
}

void MachineControl::EndStream() {
  app_.EndStreaming();
  streamOwned_.store(false);
}

MachineControl::StreamReport MachineControl::LastStreamReport() const {
  std::lock_guard lock(reportMu_);
  return report_;
}

LinkStatus MachineControl::preflightStreamTransport() {
  if (!IsGrbl(ActiveDialect())) return LinkStatus::Ok();
  std::string lastFailure;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // Only a fresh report: priming the motion path with a stale position would move the head.
    auto status = link_.QueryStatus();
    LinkStatus st = LinkStatus::Ok();
    if (!status.ok()) {
      st = Failure::Plain("fresh status query failed: " + status.failure().message());
    } else if (auto r = sendCommand("G90"); !r.ok()) {
      st = Failure::Plain("failed to prime absolute mode: " + r.failure().message());
    } else if (auto r = sendCommand(fmt::format("G1 F12000 X{:.3f} Y{:.3f}", status->WorkX, status->WorkY));
               !r.ok()) {
      st = Failure::Plain("failed to prime motion path: " + r.failure().message());
    } else if (auto r = sendCommand("M4 S0"); !r.ok()) {
      st = Failure::Plain("failed to prime laser mode: " + r.failure().message());
    } else if (auto r = sendCommand("M5"); !r.ok()) {
      st = Failure::Plain("failed to prime laser stop: " + r.failure().message());
    }
    if (st.ok()) return st;
    lastFailure = st.failure().message();
    Logf(kTagApp, "warning: GRBL stream preflight failed (attempt {}/2): {}", attempt, lastFailure);
    if (auto r = link_.RecoverAfterUserStop(timings_.streamSettle); !r.ok()) {
      Logf(kTagApp, "warning: GRBL stream preflight recovery failed: {}", r.failure().message());
    }
    std::this_thread::sleep_for(timings_.retryPause * attempt);
  }
  if (lastFailure.empty()) lastFailure = "unknown stream preflight failure";
  return Failure::Plain(fmt::format(
      "controller not ready for streaming ({}). Disconnect/reconnect in Connect menu; if needed "
      "power-cycle laser",
      lastFailure));
}

Status MachineControl::StreamGCodeToSerial(std::string_view text) {
  Printf("=== StreamGCodeToSerial START ===");
  Printf("Connection state: isConnected={}", link_.IsConnected());
  if (!link_.IsConnected()) {
    Printf("CRITICAL ERROR: Not connected to serial port");
    app_.Emit("stream-status", "Error: Not connected to serial port");
    return Error(kNotConnectedError);
  }
  if (!app_.is_streaming.load()) {
    Printf("CRITICAL ERROR: Streaming not initialized");
    app_.Emit("stream-status", "Error: Streaming not initialized");
    return Error("streaming was not properly initialized");
  }
  // The stop flag was cleared when the stream began; a stop pressed since then still counts.
  Printf("=== STREAMING STARTED: isStreaming={}, stopStreaming={} ===", app_.is_streaming.load(),
         app_.stop_streaming.load());
  {
    std::lock_guard lock(reportMu_);
    report_ = {};
  }
  if (auto st = preflightStreamTransport(); !st.ok()) return Error(st.failure().message());

  const std::string dialect = ActiveDialect();
  JobStream job;
  // The commands are made while the stream runs, so that the first line does not wait for
  // the split of a program of millions of lines.
  job.commands = std::make_unique<serial::CommandList>(text, dialect);
  if (job.commands->At(0) == nullptr) return Error("no valid G-code commands found");
  const auto setTotal = [this](const serial::CommandList& commands) {
    std::lock_guard lock(reportMu_);
    report_.total = static_cast<int>(commands.All().size());
  };
  // The progress weights and the drawn path of a long program take seconds to work out: they
  // are made beside the stream, so that its first line goes out at once. Progress reads 0 until
  // the weights are there, then catches up; a path made after the stream ended is not shown.
  // A short program's take a moment and are made first, so a job that ends at once still
  // shows its path.
  const auto plan = [this, &job, setTotal, grbl = IsGrbl(dialect)] {
    const std::vector<std::string>& commands = job.commands->All();
    setTotal(*job.commands);
    Printf("Processing {} valid G-code commands", commands.size());
    job.weights = ComputeStreamWeights(commands);
    job.weightsReady.store(true, std::memory_order_release);
    if (!grbl) return;
    const StreamPath path = BuildThinStreamPath(commands);
    if (path.waypoints.empty()) return;
    platform::Json payload = StreamPathJson(path, commands.size());
    std::lock_guard lock(job.doneMu);
    if (job.done) return;
    app_.Emit("stream-path", std::move(payload));
    Printf("Emitted stream-path with {} waypoints for {} lines", path.waypoints.size(), commands.size());
  };
  // A program of up to about this many lines is planned before its first line goes out.
  constexpr std::size_t kPlannedBeforeTheStream = 20000;
  std::thread planner;
  if (job.commands->At(kPlannedBeforeTheStream) == nullptr) {
    plan();
  } else {
    planner = std::thread(plan);
  }

  serial::StreamingConfig config;
  config.WakeUp = false;
  config.ClearAlarm = true;
  config.CommandTimeout = dialect == "marlin" ? timings_.streamCommandMarlin : timings_.streamCommandOther;
  // The head is shown where the controller's reports put it: a line sent is often far ahead
  // of the head (GRBL plans 15 moves, and character counting sends a small job at once).
  config.ProgressFunc = [this, &job](int index, int n, const std::string&) {
    double percent = 0;
    if (job.weightsReady.load(std::memory_order_acquire)) {
      const std::vector<double>& w = job.weights.weights;
      while (job.counted < w.size() && job.counted < static_cast<std::size_t>(std::max(index, 0))) {
        job.sum += w[job.counted++];
      }
      percent = job.sum / job.weights.total * 100.0;
    }
    const auto now = Clock::now();
    if (index == 1 || index == n || now - job.lastEmit >= timings_.progressSpacing) {
      app_.Emit("stream-progress", percent);
      app_.Emit("stream-status", ProgressText(percent));
      emitPositionEvent();
      job.lastEmit = now;
    }
    {
      std::lock_guard lock(job.progressMu);
      job.percent = percent;
    }
    job.sent.store(index);
  };
  // In character-counting mode this runs on the link's reader under its lock: events only.
  config.AckFunc = [this, &job](int index, int) {
    app_.EmitLatest("stream-line-index", index);
    const std::string* command = index >= 1 ? job.commands->At(static_cast<std::size_t>(index - 1)) : nullptr;
    if (!job.motionAcked.load() && command != nullptr && serial::isMotionCommand(*command)) {
      job.motionAcked.store(true);
    }
  };
  config.StatusFunc = [this](const std::string& word) {
    if (word != serial::kStatusCompleted) return;
    Printf("=== G-CODE STREAMING COMPLETED SUCCESSFULLY ===");
    app_.Emit("stream-status", "G-code streaming completed successfully");
    app_.Emit("stream-progress", 100);
  };
  config.StopCheck = [this, &job] {
    if (!app_.stop_streaming.load()) return false;
    if (!job.stopAnnounced.exchange(true)) {
      Printf("=== STOP REQUESTED ===");
      app_.Emit("stream-status", "Emergency stop - laser turned off");
    }
    return true;
  };
  config.NoticeFunc = [this](const std::string& notice) { app_.Emit("stream-status", notice); };
  config.PollIntervalMs = 0;
  config.ForceLineByLine = false;
  config.Prepared = job.commands.get();
  config.PreparedDialect = dialect;

  const bool realtimeStatus = serial::protocolForDialect(dialect).RealtimeStatus;
  std::thread ticker([this, &job, realtimeStatus] {
    int lastWhole = -1;
    std::uint64_t seen = link_.StatusSequence();
    // Asked now, read at the next tick: the receive task caches the answer with the last work
    // offset the controller reported.
    auto ask = [&] {
      if (realtimeStatus) (void)link_.RequestStatusReport();
    };
    ask();
    std::unique_lock lock(job.doneMu);
    while (!job.doneCv.wait_for(lock, timings_.streamTick, [&] { return job.done; })) {
      lock.unlock();
      double percent;
      {
        std::lock_guard p(job.progressMu);
        percent = job.percent;
      }
      if (const int whole = static_cast<int>(percent); whole != lastWhole) {
        lastWhole = whole;
        app_.Emit("stream-progress", percent);
        app_.Emit("stream-status", ProgressText(percent));
      }
      if (const std::uint64_t seq = link_.StatusSequence(); seq != seen) {
        seen = seq;
        if (const auto st = link_.GetLastStatus()) {
          app_.UpdatePosition([&](PositionState& p) {
            p.current_x = st->WorkX;
            p.current_y = st->WorkY;
          });
          emitPositionEvent(Motion{st->State, st->Feed, st->Speed});
        }
      } else {
        emitPositionEvent();
      }
      ask();
      lock.lock();
    }
  });
  const LinkStatus result = link_.StreamGCode(text, std::move(config));
  {
    std::lock_guard lock(job.doneMu);
    job.done = true;
  }
  job.doneCv.notify_all();
  ticker.join();
  if (planner.joinable()) planner.join();
  {
    std::lock_guard lock(reportMu_);
    report_.sent = job.sent.load();
    report_.motionAcknowledged = job.motionAcked.load();
  }
  if (!result.ok()) {
    const std::string why = result.failure().message();
    if (IsUserStop(why)) {
      // The stop tells the page itself, once the controller has been brought back.
      Printf("=== STREAMING STOPPED BY USER ===");
    } else {
      Printf("=== STREAMING ERROR: {} ===", why);
      app_.Emit("stream-status", "Error: " + AsSentence(why));
    }
    app_.Emit("stream-progress", 0);
    return Error(why);
  }
  return Status::Ok();
}

bool MachineControl::PositionLostSince(std::uint64_t alarmsBefore) {
  if (link_.AlarmsSeen() != alarmsBefore) return true;
  const std::string dialect = ActiveDialect();
  if (dialect != "grbl" && dialect != "smoothie") return false;
  std::optional<serial::GRBLStatus> status;
  if (auto st = link_.QueryStatus(); st.ok()) {
    status = *st;
  } else {
    status = link_.GetLastStatus();
  }
  return status && platform::ToLowerAscii(status->State).rfind("alarm", 0) == 0;
}

std::string MachineControl::StateAfterJob(bool positionLost) {
  constexpr char kHomeAndOrigin[] = "Home the machine, then set the origin again before the next job.";
  if (!link_.IsConnected()) {
    return "The controller is no longer connected. The machine may still finish the moves it had "
           "already received, with the laser on where they burn: switch the machine off at its "
           "power switch if it keeps moving or burning. Then connect it again, home the machine "
           "and set the origin again before the next job.";
  }
  const std::string dialect = ActiveDialect();
  if (dialect != "grbl" && dialect != "smoothie") {
    if (positionLost) return fmt::format("The controller lost the head position. {}", kHomeAndOrigin);
    return "This controller cannot report its state: check the machine before the next job, which "
           "starts from the beginning.";
  }
  // A reset (the stop's, or one at the machine) restarts the controller, and a query during
  // its start-up lines can go unanswered: it is asked again before it counts as silent, and a
  // report it sent meanwhile is its answer.
  const std::uint64_t reportsBefore = link_.StatusSequence();
  auto status = link_.QueryStatus();
  for (int tries = 1; !status.ok() && tries < 4 && link_.IsConnected(); ++tries) {
    std::this_thread::sleep_for(timings_.idlePoll);
    status = link_.QueryStatus();
  }
  if (!status.ok() && link_.StatusSequence() != reportsBefore) {
    if (auto last = link_.GetLastStatus()) status = *last;
  }
  // The origin steps may still be taking the head back to the origin: told once it is there.
  for (const auto deadline = Clock::now() + timings_.idleLimit;
       status.ok() && IsMovingState(status->State) && Clock::now() < deadline;
       status = link_.QueryStatus()) {
    std::this_thread::sleep_for(timings_.idlePoll);
  }
  // The alarm this job raised, in words ("ALARM:3 (reset while in motion ...)"); empty if none.
  const std::string alarm = link_.AlarmsSeen() != alarmsAtBegin_.load()
                                ? serial::DescribeAlarm(link_.LastAlarm())
                                : std::string();
  constexpr char kUnlockAndOrigin[] = "Home the machine, or unlock it ($X) if it has no homing "
                                      "switches, then set the origin again before the next job.";
  if (!status.ok()) {
    if (!alarm.empty()) {
      return fmt::format("The controller reported {} and is locked in alarm; it gave no status "
                         "report since. {}",
                         alarm, kUnlockAndOrigin);
    }
    return fmt::format("The controller does not answer. Disconnect and connect again (power-cycle "
                       "the laser if it still does not answer). {}",
                       kHomeAndOrigin);
  }
  const std::string state = platform::ToLowerAscii(status->State);
  if (state.rfind("alarm", 0) == 0) {
    return fmt::format("The controller is in alarm{} (locked) and no longer knows where the head "
                       "is. {}",
                       alarm.empty() ? "" : " after " + alarm, kUnlockAndOrigin);
  }
  if (state.rfind("hold", 0) == 0 || state.rfind("door", 0) == 0) {
    return "The controller is paused (" + status->State +
           ") with the rest of the job still queued; do not resume it. Disconnect and connect again "
           "to reset it, then home the machine and set the origin again.";
  }
  if (positionLost) {
    return fmt::format("The controller was unlocked but lost the head position ({}). {}",
                       status->State, kHomeAndOrigin);
  }
  const PositionState before = app_.Position();
  VerifyFrames();  // a reset during the stop may have cleared the work offset
  const PositionState now = app_.Position();
  bool originLost = (before.has_user_origin && !now.has_user_origin) ||
                    (before.has_session_home && !now.has_session_home);
  {
    std::lock_guard lock(noticeMu_);
    originLost = originLost || !originNotice_.empty();
  }
  if (originLost) {
    return fmt::format("The controller is ready ({}), but the work origin was lost: set the origin "
                       "again before the next job.",
                       status->State);
  }
  return fmt::format("The controller is ready ({}) and the origin still holds. A new send starts "
                     "the job from the beginning.",
                     status->State);
}

std::string MachineControl::StoppedText(bool positionLost) {
  return "Streaming stopped by user. " + StateAfterJob(positionLost);
}

void MachineControl::RestoreOriginAfterStream(bool alarmed) {
  if (alarmed) {
    // An alarm (a limit, a reset in motion) ends with the controller no longer knowing where
    // the head is: the origin no longer holds.
    ForgetOriginsAfterReset("the controller went into alarm during the job and lost its position");
    return;
  }
  reapplyUserOriginIfNeeded();
}

Status MachineControl::SendGeneratedGCode(bool dryRun) {
  Printf("=== SendGeneratedGCode START ===");
  // The kept program is read where it lies (a hundred megabytes are not copied to be sent).
  const KeptOutput kept_output = app_.Kept();
  const std::string_view kept = kept_output.gcode->view();
  if (kept.empty()) {
    Printf("VALIDATION ERROR: No G-code has been generated yet");
    return Error("no G-code has been generated yet");
  }
  if (!link_.IsConnected()) {
    Printf("VALIDATION ERROR: Not connected to any serial port");
    return Error(kNotConnectedError);
  }
  if (auto st = BeginStream(); !st.ok()) {
    Printf("=== REJECTED: ALREADY STREAMING ===");
    return st;
  }
  const unsigned stopsBefore = stopEpoch_.load();
  stopHandedOver_.store(false);
  {
    std::lock_guard lock(noticeMu_);
    lastJobError_.clear();
  }
  Printf("=== ATOMIC STATE INITIALIZATION ===");
  (void)syncPositionFromController();
  app_.Emit("stream-progress", 0);
  emitPositionEvent();
  app_.Emit("stream-status", "Starting G-code transmission");

  std::string dry_run;
  std::string_view program = kept;
  if (dryRun) {
    dry_run = exporting::ConvertToDryRunGCode(kept);
    program = dry_run;
    SaveDebugGCode(program, "dryrun_stream");
  } else {
    SaveDebugGCode(program, "stream");
  }
  Printf("=== STARTING TRANSMISSION: isStreaming={} ===", app_.is_streaming.load());
  Status result = StreamGCodeToSerial(program);
  // Decided before any recovery below, which unlocks an alarmed controller.
  bool positionLost = !result.ok() && PositionLostSince(alarmsAtBegin_.load());

  // One retry of the whole program, and only while nothing of it can have burned: once a
  // motion command was acknowledged the job is never run again by itself; never after an
  // alarm.
  bool retried = false;
  if (!result.ok() && !positionLost && shouldAutoRetryStream(result.error().message()) &&
      !app_.stop_streaming.load() &&
      stopEpoch_.load() == stopsBefore && link_.IsConnected() && !link_.IsStreaming() &&
      !LastStreamReport().motionAcknowledged) {
    Logf(kTagApp, "warning: initial stream failed ({}), attempting automatic recover+retry",
         result.error().message());
    if (auto r = link_.RecoverAfterUserStop(timings_.streamSettle); !r.ok()) {
      Logf(kTagApp, "warning: pre-retry recovery failed: {}", r.failure().message());
    }
    std::this_thread::sleep_for(timings_.retryPause);
    retried = true;
    result = StreamGCodeToSerial(program);
    positionLost = !result.ok() && PositionLostSince(alarmsAtBegin_.load());
  }

  // The flags go now (the origin and position steps below refuse to run under them), but no
  // new stream may start until this one has cleared up.
  Printf("=== RESETTING STATE AFTER TRANSMISSION ===");
  app_.EndStreaming();

  if (!result.ok()) {
    const std::string why = result.error().message();
    bool recovered = false;
    if (!positionLost && LooksLikeLostReplies(platform::ToLowerAscii(why)) && link_.IsConnected() &&
        !link_.IsStreaming()) {
      if (auto r = link_.RecoverAfterUserStop(timings_.streamSettle); r.ok()) {
        recovered = true;
      } else {
        Logf(kTagApp, "warning: auto-recovery after stream failure failed: {}", r.failure().message());
      }
    }
    const StreamReport report = LastStreamReport();
    const bool userStop = IsUserStop(why);
    if (!userStop) {
      // Told once the controller's state afterwards is known: the origin steps come first.
      if (!link_.IsStreaming()) RestoreOriginAfterStream(positionLost);
      std::string text = userFacingStreamError(why, recovered);
      std::string where;
      if (report.sent > 0) {
        where = fmt::format(" (the job got to line {} of {})", report.sent, report.total);
        text += fmt::format(" The job stopped at line {} of {} and was not restarted, so nothing is "
                            "burned twice.",
                            report.sent, report.total);
      }
      // Nothing sent, nothing changed at the controller: no state to tell.
      const std::string after = report.sent > 0 || positionLost ? " " + StateAfterJob(positionLost) : "";
      text += after;
      result = Error(after.empty() ? why + where : AsSentence(why + where) + after);
      app_.Emit("stream-status", text);
      std::lock_guard lock(noticeMu_);
      lastJobError_ = text;
    }
    app_.Emit("stream-progress", 0);
    if (userStop && stopHandedOver_.exchange(false) && link_.IsConnected() && !link_.IsStreaming()) {
      // The stop gave up waiting for the stream to end: what it left undone happens here.
      positionLost = PositionLostSince(alarmsAtBegin_.load());
      if (auto r = link_.RecoverAfterUserStop(timings_.streamSettle); !r.ok()) {
        Logf(kTagApp, "warning: post-stop controller recovery failed: {}", r.failure().message());
      }
      RestoreOriginAfterStream(positionLost);
      app_.Emit("stream-status", StoppedText(positionLost));
    }
  } else {
    app_.Emit("stream-status", retried ? "G-code transmission completed successfully (auto-recovered)"
                                       : "G-code transmission completed successfully");
    app_.Emit("stream-progress", 100);
  }
  (void)syncPositionFromController();
  EndStream();
  Printf("=== STREAMING STATE RESET COMPLETE: isStreaming={} ===", app_.is_streaming.load());
  return result;
}

Status MachineControl::StopStreaming() {
  std::lock_guard lock(app_.stop_mu);
  Printf("=== StopStreaming START ===");
  stopEpoch_.fetch_add(1);
  app_.stop_streaming.store(true);
  Printf("=== STOP FLAG SET: stopStreaming={} ===", app_.stop_streaming.load());
  const bool running = app_.is_streaming.load() || link_.IsStreaming();
  if (running && link_.IsConnected()) {
    link_.RequestStop();
    Printf("=== SENDING USER STOP ===");
    link_.safeUserStop();
    Printf("=== USER STOP COMPLETE ===");
  }
  const auto deadline = Clock::now() + timings_.stopWait;
  while (link_.IsStreaming() && Clock::now() < deadline) std::this_thread::sleep_for(timings_.stopPoll);
  const bool still = link_.IsStreaming();
  if (running && still) stopHandedOver_.store(true);
  bool alarmed = false;
  std::string byHand;  // what the controller still needs from the user after a stop it kept
  if (running && !still && link_.IsConnected()) {
    alarmed = PositionLostSince(alarmsAtBegin_.load());  // before the recovery clears it
    if (auto r = link_.RecoverAfterUserStop(timings_.streamSettle); !r.ok()) {
      Logf(kTagApp, "warning: post-stop controller recovery failed: {}", r.failure().message());
      if (r.failure().message() == serial::kResetByHand) byHand = " " + AsSentence(r.failure().message());
    }
  }
  app_.is_streaming.store(still);
  if (!still) app_.stop_streaming.store(false);
  app_.Emit("stream-progress", 0);
  if (still) {
    app_.Emit("stream-status", "Stop requested, waiting for controller");
  } else {
    if (!syncPositionFromController().ok()) emitPositionEvent();
    if (running) {
      RestoreOriginAfterStream(alarmed);
      app_.Emit("stream-status", StoppedText(alarmed) + byHand);
    } else {
      app_.Emit("stream-status", "Stop command sent");
    }
  }
  Printf("=== STOP COMPLETE: isStreaming={}, stopStreaming={} ===", app_.is_streaming.load(),
         app_.stop_streaming.load());
  return Status::Ok();
}

void MachineControl::StopJobForShutdown() {
  if (!Streaming()) return;
  Logf(kTagApp, "application closing during a job: stopping it and turning the laser off");
  stopEpoch_.fetch_add(1);
  app_.stop_streaming.store(true);
  if (link_.IsConnected()) {
    link_.RequestStop();
    link_.safeUserStop();
  }
  const auto deadline = Clock::now() + timings_.shutdownStopWait;
  while (link_.IsStreaming() && Clock::now() < deadline) std::this_thread::sleep_for(timings_.stopPoll);
  if (!link_.IsConnected()) return;
  // Laser off once more through the port's own write, whether or not the stream has ended.
  if (auto st = link_.WriteRaw("M5\n"); !st.ok()) {
    Logf(kTagApp, "warning: laser off at shutdown failed: {}", st.error().message());
  }
}

void AddStreamOperations(platform::OperationTable& ops, MachineGetter m) {
  ops.Add("SendGeneratedGCode", [m](bool dryRun) { return m().SendGeneratedGCode(dryRun); });
  ops.Add("StreamGCodeToSerial", [m](std::string text) { return m().StreamGCodeToSerial(text); });
  ops.Add("StopStreaming", [m] { return m().StopStreaming(); });
}

void RegisterStreamOperations(App& app, platform::OperationTable& ops) {
  AddStreamOperations(ops, [&app]() -> MachineControl& { return MachineOf(app); });
}

}  // namespace quorvel::app
