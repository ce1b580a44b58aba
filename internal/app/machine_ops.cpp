// Machine control: jogging, the laser test fire, homing and the origins, each a few single
// commands through the link, refused while a job streams.
#include <algorithm>
#include <cmath>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/app/machine_control.h"
#include "internal/controller/v2/power/power.h"
#include "internal/platform/ascii.h"
#include "internal/platform/log.h"
#include "internal/serial/grbl_codes.h"

namespace quorvel::app {

using platform::kTagApp;
using platform::Logf;
using serial::Failure;
using serial::GRBLStatus;
using serial::LinkStatus;
using serial::Outcome;
namespace power = controller::v2::power;

namespace {

constexpr char kNotConnected[] = "Not connected to any serial port";
constexpr double kMaxMove = 10000;  // mm; no machine travels further in one step
// Laser-off commands of one test fire that may go unanswered before the watchdog gives up and
// tells the user: a controller that stays silent that long will not answer the next one either.
constexpr int kLaserOffTries = 3;

// Offsets this small are written as 0, so "-0.000" never reaches the controller.
double Snap(double v) { return std::fabs(v) < 0.0005 ? 0.0 : v; }

bool Near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

Json Refused(const std::string& message) { return Json{{"success", false}, {"message", message}}; }

// The controller answered and refused (an error or alarm reply): it is there and did not run
// the command.
bool RefusedByController(const Failure& f) {
  return f.message().rfind("controller error:", 0) == 0 || f.message().rfind("controller alarm:", 0) == 0;
}

// The N of a controller's "error:N" refusal, 0 for any other failure.
int ControllerErrorCode(const Failure& f) {
  constexpr std::string_view kPrefix = "controller error: ";
  const std::string_view m = f.message();
  if (m.substr(0, kPrefix.size()) != kPrefix) return 0;
  const std::string_view rest = m.substr(kPrefix.size());
  return serial::GrblErrorCode(rest.substr(0, rest.find(' ')));
}

// GRBL's lock-out: in alarm it refuses every G-code line with error:9.
bool LockedOut(const Failure& f) {
  const std::string& m = f.message();
  return m.rfind("controller alarm:", 0) == 0 || m.find("error:9 (") != std::string::npos ||
         (m.size() >= 7 && m.compare(m.size() - 7, 7, "error:9") == 0);
}

// A test fire's failure, with what to do when the controller is locked.
std::string LaserFailure(const std::string& what, const Failure& f) {
  std::string text = what + f.message();
  if (LockedOut(f)) {
    text += ". The controller is locked in alarm and keeps the laser off: home the machine, or "
            "unlock it with $X, then try again.";
  }
  return text;
}

// The head's machine position; the work position where the report has none.
std::pair<double, double> MachinePosition(const GRBLStatus& s) {
  if (s.HasMPos) return {s.MachX, s.MachY};
  return {s.WorkX, s.WorkY};
}

// A controller that moves, holds or homes refuses homing (GRBL: error:8) and, while it jogs,
// every G-code line (error:9).
bool BusyState(std::string_view state) {
  const std::string lower = platform::ToLowerAscii(state);
  return IsMovingState(lower) || lower.rfind("hold", 0) == 0 || lower.rfind("door", 0) == 0;
}

constexpr char kHomeWhenStopped[] = "let the move or job end, or stop it, then home again.";

// How long a move of `distance` mm at the slowest feed used here may take, with margin.
Millis MoveWaitLimit(double distance, Millis cap) {
  const double seconds = distance / (static_cast<double>(kMoveFeed) / 60.0);
  const auto limit = Millis(static_cast<long long>(seconds * 2000.0) + 3000);
  return std::min(limit, cap);
}

}  // namespace

MachineTimings MachineTimings::Scaled(double factor) const {
  MachineTimings t = *this;
  for (Millis* m : {&t.testFireLimit, &t.positionSyncSpacing, &t.homeSettle, &t.idlePoll,
                    &t.idleLimit, &t.reapplyBusyRetry, &t.reapplyBackoff, &t.resetPause,
                    &t.devicePause, &t.powerRangeTimeout, &t.streamTick, &t.progressSpacing,
                    &t.streamSettle, &t.retryPause, &t.stopWait, &t.stopPoll,
                    &t.streamCommandMarlin, &t.streamCommandOther, &t.shutdownStopWait,
                    &t.calibrationCommandMarlin, &t.calibrationCommandSmoothie,
                    &t.calibrationCommandOther, &t.calibrationCompletion}) {
    *m = Millis(std::max<long long>(1, static_cast<long long>(m->count() * factor)));
  }
  return t;
}

bool IsMovingState(std::string_view state) {
  const std::string lower = platform::ToLowerAscii(state);
  return lower.rfind("run", 0) == 0 || lower.rfind("jog", 0) == 0 || lower.rfind("home", 0) == 0;
}

int JogFeed(double step) {
  if (step > 20) return kJogFeedFast;
  if (step > 5) return kJogFeedMedium;
  return kJogFeedSlow;
}

std::optional<std::pair<double, double>> JogOffset(const std::string& direction, double s) {
  static const std::pair<const char*, std::pair<int, int>> table[] = {
      {"up", {0, 1}},        {"down", {0, -1}},      {"left", {-1, 0}},
      {"right", {1, 0}},     {"up-left", {-1, 1}},   {"up-right", {1, 1}},
      {"down-left", {-1, -1}}, {"down-right", {1, -1}},
  };
  for (const auto& [name, d] : table) {
    if (direction == name) return std::pair{d.first * s, d.second * s};
  }
  return std::nullopt;
}

std::vector<std::string> JogCommands(const std::string& dialect, double dx, double dy, int feed) {
  if (dialect == "grbl") {
    // A jog that GRBL can cancel with its jog-cancel byte, leaving the modal state alone.
    return {fmt::format("$J=G21 G91 X{:.3f} Y{:.3f} F{}", Snap(dx), Snap(dy), feed)};
  }
  return {"G91", fmt::format("G1 F{} X{:.3f} Y{:.3f}", feed, Snap(dx), Snap(dy)), "G90"};
}

// ---------------------------------------------------------------- lifetime and helpers

MachineControl::MachineControl(App& app, serial::Manager& link, serial::DeviceManager& devices,
                               MachineTimings timings)
    : app_(app), link_(link), devices_(devices), timings_(timings) {
  watchdog_ = std::thread(&MachineControl::WatchdogLoop, this);
}

MachineControl::~MachineControl() {
  closing_.store(true);
  LaserOffBeforeClose();
  {
    std::lock_guard lock(laserMu_);
    stopping_ = true;
  }
  link_.clock().Notify(laserCv_);
  watchdog_.join();
  std::lock_guard lock(syncThreadMu_);
  if (syncThread_.joinable()) syncThread_.join();
}

bool MachineControl::Streaming() const { return link_.IsStreaming() || app_.is_streaming.load(); }

std::string MachineControl::ActiveDialect() const {
  return platform::ToLowerAscii(platform::TrimAsciiSpace(std::string(link_.GetControllerDialect())));
}

LinkStatus MachineControl::sendCommand(const std::string& command) {
  auto reply = link_.SendCommand(command);
  if (!reply.ok()) return reply.failure();
  return LinkStatus::Ok();
}

void MachineControl::emitPositionEvent(std::optional<Motion> motion) {
  const PositionState p = app_.Position();
  Json position{{"x", p.current_x}, {"y", p.current_y}};
  {
    std::lock_guard lock(motionMu_);
    if (motion) lastMotion_ = std::move(motion);
    if (lastMotion_) {
      position["state"] = lastMotion_->state;
      position["feed"] = lastMotion_->feed;
      position["speed"] = lastMotion_->speed;
    }
  }
  app_.EmitLatest("laser-position", std::move(position));
}

Outcome<GRBLStatus> MachineControl::StatusOrLast() {
  auto fresh = link_.QueryStatus();
  if (fresh.ok()) return fresh;
  if (auto last = link_.GetLastStatus()) return *last;
  return fresh.failure();
}

Outcome<GRBLStatus> MachineControl::RefreshStatus() {
  std::optional<GRBLStatus> status;
  if (Streaming()) {
    status = link_.GetLastStatus();
    if (!status) return Failure::Plain("controller status sync unavailable during streaming");
  } else {
    auto st = StatusOrLast();
    if (!st.ok()) return st.failure();
    status = *st;
  }
  app_.UpdatePosition([&](PositionState& p) {
    p.current_x = status->WorkX;
    p.current_y = status->WorkY;
  });
  emitPositionEvent(Motion{status->State, status->Feed, status->Speed});
  return *status;
}

LinkStatus MachineControl::syncPositionFromController() {
  auto st = RefreshStatus();
  if (!st.ok()) return st.failure();
  return LinkStatus::Ok();
}

void MachineControl::requestAsyncPositionSync(Millis spacing) {
  {
    std::lock_guard lock(app_.position_sync_mu);
    if (Streaming()) return;
    // A jog while a refresh is under way (or too soon after one) is covered by a further read
    // of that refresh: the position shown is always read once the last move has ended.
    positionSyncWanted_ = true;
    if (app_.position_sync_in_flight) return;
    app_.position_sync_in_flight = true;
  }
  std::lock_guard lock(syncThreadMu_);
  if (syncThread_.joinable()) syncThread_.join();  // the previous task has ended its work
  syncThread_ = std::thread([this, spacing] {
    for (;;) {
      std::chrono::steady_clock::time_point since;
      {
        std::lock_guard lock(app_.position_sync_mu);
        if (!positionSyncWanted_ || Streaming() || closing_.load()) {
          positionSyncWanted_ = false;
          app_.position_sync_in_flight = false;
          return;
        }
        positionSyncWanted_ = false;
        since = app_.last_position_sync_at;
      }
      const auto now = link_.clock().Now();
      if (spacing.count() > 0 && since != std::chrono::steady_clock::time_point{} && now - since < spacing) {
        link_.clock().SleepFor(spacing - (now - since));
      }
      {
        std::lock_guard lock(app_.position_sync_mu);
        app_.last_position_sync_at = link_.clock().Now();
      }
      // A report taken while the head still moves is a point on its way, not where it stops.
      const auto abandon = [this] { return Streaming() || closing_.load(); };
      // Only where the state can be asked beside the jogs (GRBL, Smoothieware): Marlin's wait
      // (M400) would queue among the jog steps, whose own wait keeps the head one step away.
      const std::string dialect = ActiveDialect();
      if (dialect == "grbl" || dialect == "smoothie") {
        (void)WaitForIdle(timings_.idleLimit, abandon);  // an alarm or a long hold: read it anyway
      }
      if (abandon()) continue;
      if (auto st = syncPositionFromController(); !st.ok()) {
        Logf(kTagApp, "warning: async position sync failed: {}", st.failure().message());
      }
    }
  });
}

LinkStatus MachineControl::moveToAbsolute(int feed, double x, double y) {
  if (auto st = sendCommand("G90"); !st.ok()) {
    return Failure::Plain("failed to switch to absolute mode: " + st.failure().message());
  }
  auto rapid = sendCommand(fmt::format("G0 X{:.3f} Y{:.3f}", Snap(x), Snap(y)));
  if (rapid.ok()) return rapid;
  auto fed = sendCommand(fmt::format("G1 F{} X{:.3f} Y{:.3f}", feed, Snap(x), Snap(y)));
  if (fed.ok()) return fed;
  return Failure::Plain(fmt::format("failed to move ({} / {})", rapid.failure().message(),
                                    fed.failure().message()));
}

bool MachineControl::WaitForIdle(Millis limit, const std::function<bool()>& abandon) {
  const std::string dialect = ActiveDialect();
  if (dialect == "marlin") return sendCommand("M400").ok();  // answers when the planner drained
  if (dialect == "generic") return true;                      // nothing to ask
  const auto deadline = link_.clock().Now() + limit;
  while (true) {
    if (abandon && abandon()) return false;
    if (auto st = link_.QueryStatus(); st.ok()) {
      if (st->State == "Idle") return true;
      if (st->State == "Alarm") return false;
    } else if (!link_.IsConnected()) {
      return false;
    }
    if (link_.clock().Now() >= deadline) return false;
    link_.clock().SleepFor(timings_.idlePoll);
  }
}

namespace {
// Marks one of our own frame changes for its whole run.
class OriginOp {
 public:
  explicit OriginOp(std::atomic<int>& n) : n_(n) { n_.fetch_add(1); }
  ~OriginOp() { n_.fetch_sub(1); }
  OriginOp(const OriginOp&) = delete;
  OriginOp& operator=(const OriginOp&) = delete;

 private:
  std::atomic<int>& n_;
};
}  // namespace

void MachineControl::VerifyFrames() {
  if (!link_.IsConnected() || Streaming() || originOps_.load() > 0) return;
  const std::string dialect = ActiveDialect();
  if (dialect != "grbl" && dialect != "smoothie") return;
  const PositionState p = app_.Position();
  bool session;
  double sx, sy;
  {
    std::lock_guard lock(noticeMu_);
    session = hasSessionMachine_ && p.has_session_home;
    sx = sessionMachX_;
    sy = sessionMachY_;
  }
  if (!p.has_user_origin && !session) return;
  constexpr double kFrameTolerance = 0.01;  // mm; the reports carry three decimals
  const double ex = p.has_user_origin ? p.user_origin_x : sx;
  const double ey = p.has_user_origin ? p.user_origin_y : sy;
  double offX = 0, offY = 0;
  // Two reports in a row must disagree: one answer may still stem from before our own change.
  for (int look = 0; look < 2; ++look) {
    if (look > 0) link_.clock().SleepFor(timings_.idlePoll);
    auto st = link_.QueryStatus();
    if (!st.ok() || !st->HasMPos || originOps_.load() > 0) return;
    offX = st->MachX - st->WorkX;
    offY = st->MachY - st->WorkY;
    if (Near(offX, ex, kFrameTolerance) && Near(offY, ey, kFrameTolerance)) return;
  }
  Logf(kTagApp, "work offset is {:.3f},{:.3f}, expected {:.3f},{:.3f}: origins lost", offX, offY,
       ex, ey);
  ForgetOriginsAfterReset("the controller reset its work offsets");
}

Json MachineControl::PositionReply(bool ok, const std::string& message) {
  const PositionState p = app_.Position();
  Json j{{"success", ok}};
  if (!ok) j["message"] = message;
  j["x"] = p.current_x;
  j["y"] = p.current_y;
  return j;
}

// ---------------------------------------------------------------- jogging

Json MachineControl::SendManualMove(const std::string& direction, double step) {
  return WithTestFireEnded([&] { return ManualMoveNow(direction, step); });
}

Json MachineControl::ManualMoveNow(const std::string& direction, double step) {
  if (!link_.IsConnected()) return PositionReply(false, "Connect to a laser first");
  if (Streaming()) return PositionReply(false, "Cannot move while engraving");
  const auto offset = JogOffset(direction, step);
  if (!offset) return PositionReply(false, "Unknown move direction: " + direction);
  if (!std::isfinite(step) || step <= 0 || step > kMaxMove) {
    return PositionReply(false, fmt::format("Invalid move step: {} mm", step));
  }
  const auto [dx, dy] = *offset;
  const int feed = JogFeed(step);
  const std::string dialect = ActiveDialect();

  LinkStatus st;
  {
    std::lock_guard jog(jogMu_);
    // Without a cancellable jog, a held key must not queue moves: each step waits until the
    // one before has finished, so at most one is ever ahead of the head.
    if (jogPending_ && (dialect == "marlin" || dialect == "smoothie")) st = sendCommand("M400");
    const auto commands = JogCommands(dialect, dx, dy, feed);
    if (st.ok() && commands.size() == 1) {
      st = sendCommand(commands[0]);
    } else if (st.ok()) {
      st = sendCommand(commands[0]);
      if (st.ok()) {
        LinkStatus move = sendCommand(commands[1]);
        LinkStatus back = sendCommand(commands[2]);
        st = !move.ok() ? move : back;
      }
    }
    jogPending_ = st.ok() && commands.size() > 1;
  }
  if (!st.ok()) {
    const auto& f = st.failure();
    return PositionReply(false, f.record() ? f.record()->UserMessage : "Move failed: " + f.message());
  }
  app_.UpdatePosition([dx = dx, dy = dy](PositionState& p) {
    p.current_x += dx;
    p.current_y += dy;
  });
  emitPositionEvent(Motion{"Jog", static_cast<double>(feed), 0});
  requestAsyncPositionSync(timings_.positionSyncSpacing);
  return PositionReply(true, "");
}

Json MachineControl::SendRelativeMove(double dx, double dy) {
  return WithTestFireEnded([&] { return RelativeMoveNow(dx, dy); });
}

Json MachineControl::RelativeMoveNow(double dx, double dy) {
  if (!link_.IsConnected()) return PositionReply(false, kNotConnected);
  if (Streaming()) return PositionReply(false, "Cannot move during streaming");
  if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > kMaxMove ||
      std::fabs(dy) > kMaxMove) {
    return PositionReply(false, fmt::format("Failed to move: invalid offset {}, {} mm", dx, dy));
  }
  LinkStatus st = sendCommand("G91");
  if (st.ok()) {
    LinkStatus move = sendCommand(fmt::format("G1 F{} X{:.3f} Y{:.3f}", kMoveFeed, Snap(dx), Snap(dy)));
    LinkStatus back = sendCommand("G90");
    st = !move.ok() ? move : back;
  }
  if (!st.ok()) return PositionReply(false, "Failed to move: " + st.failure().message());
  app_.UpdatePosition([dx = dx, dy = dy](PositionState& p) {
    p.current_x += dx;
    p.current_y += dy;
  });
  emitPositionEvent(Motion{"Jog", kMoveFeed, 0});
  requestAsyncPositionSync(timings_.positionSyncSpacing);
  return PositionReply(true, "");
}

Json MachineControl::CancelJog() {
  if (!link_.IsConnected()) return PositionReply(false, kNotConnected);
  if (Streaming()) return PositionReply(false, "Cannot move during streaming");
  if (ActiveDialect() != "grbl") {
    // The queued step (never more than one) simply finishes.
    Json j = PositionReply(true, "");
    j["cancelled"] = false;
    return j;
  }
  if (auto st = link_.WriteRaw(std::string(1, '\x85')); !st.ok()) {
    return PositionReply(false, "Failed to stop the move: " + st.error().message());
  }
  (void)WaitForIdle(timings_.idleLimit);
  (void)syncPositionFromController();
  Json j = PositionReply(true, "");
  j["cancelled"] = true;
  return j;
}

// ---------------------------------------------------------------- test fire

std::pair<int, int> mapPowerInputToSValue(int percent, int minS, int maxS) {
  const int p = power::NormalizePercent(percent);
  return {p, power::PercentToSValue(p, minS, maxS)};
}

std::string MachineControl::EndTestFireBeforeMove(bool& ended) {
  ended = false;
  if (!laserLit_.load()) return {};
  const LinkStatus off = LaserOff();
  // A controller that refuses (in alarm, locked) keeps its laser off itself.
  if (!off.ok() && !RefusedByController(off.failure())) {
    return fmt::format("The test fire is still on: the controller did not confirm the laser off "
                       "({}), so nothing was moved. Switch the laser off at the machine, or reset "
                       "the controller, then try again.",
                       off.failure().message());
  }
  if (off.ok() && ActiveDialect() == "grbl") {
    // GRBL tells the power it gives now (FS:): the move waits until that is none.
    if (auto st = link_.QueryStatus(); st.ok() && st->Raw.find("FS:") != std::string::npos && st->Speed > 0) {
      return fmt::format("The test fire is still on: the controller still reports laser power "
                         "S{} after the laser-off command, so nothing was moved. Switch the laser "
                         "off at the machine, or reset the controller, then try again.",
                         st->Speed);
    }
  }
  laserLit_.store(false);
  DisarmTestFire();
  ended = true;
  Logf(kTagApp, "test fire ended before a move");
  return {};
}

void MachineControl::NoteTestFireEnded(Json& reply, bool ended) {
  if (!ended) return;
  reply["testFireEnded"] = true;
  reply["notice"] = "The test fire was switched off before the move.";
}

Json MachineControl::WithTestFireEnded(const std::function<Json()>& move) {
  // Not connected or streaming: the move answers that itself, and nothing fires then.
  if (!link_.IsConnected() || Streaming()) return move();
  std::lock_guard fire(fireMu_);
  bool ended = false;
  if (std::string why = EndTestFireBeforeMove(ended); !why.empty()) {
    Json refused = PositionReply(false, why);
    refused["testFireOn"] = true;
    return refused;
  }
  Json reply = move();
  NoteTestFireEnded(reply, ended);
  return reply;
}

void MachineControl::ArmTestFire() {
  {
    std::lock_guard lock(laserMu_);
    laserArmed_ = true;
    laserDeadline_ = link_.clock().Now() + timings_.testFireLimit;
  }
  link_.clock().Notify(laserCv_);
}

void MachineControl::DisarmTestFire() {
  {
    std::lock_guard lock(laserMu_);
    laserArmed_ = false;
  }
  link_.clock().Notify(laserCv_);
}

LinkStatus MachineControl::ConsoleCommand(const std::string& command, const std::string& reply) {
  auto r = link_.SendConsoleCommand(command, {reply});
  if (!r.ok()) return r.failure();
  return LinkStatus::Ok();
}

std::string MachineControl::LaserOffCommand() const {
  return ActiveDialect() == "smoothie" ? "fire off" : "M5";
}

LinkStatus MachineControl::LaserOff() {
  // Smoothieware's M5 does not end its console's test fire.
  if (ActiveDialect() == "smoothie") return ConsoleCommand("fire off", "turning laser off");
  return sendCommand("M5");
}

void MachineControl::ReportLaserStateUnknown(const std::string& why) {
  Logf(kTagApp, "warning: laser state unknown after test fire: {}", why);
  app_.Emit("stream-status",
            "Error: The laser may still be on: " + why +
                ". Switch the laser off at the machine (its power switch) or reset the "
                "controller by hand before going on.");
}

void MachineControl::WatchdogLoop() {
  std::unique_lock lock(laserMu_);
  int unanswered = 0;  // laser-off commands of this test fire that got no answer
  while (!stopping_) {
    if (!laserArmed_) {
      unanswered = 0;
      (void)link_.clock().WaitUntil(laserCv_, lock, serial::Clock::kNever,
                                    [&] { return stopping_ || laserArmed_; });
      continue;
    }
    if (const auto until = laserDeadline_; link_.clock().Now() < until) {
      // A renewal moves the deadline on; a disarm or the end stops the wait.
      (void)link_.clock().WaitUntil(laserCv_, lock, until, [&] {
        return stopping_ || !laserArmed_ || laserDeadline_ != until;
      });
      continue;
    }
    laserArmed_ = false;
    lock.unlock();
    bool retry = false;
    std::string unknown;  // why the laser may still be on, when it may
    std::unique_lock fire(fireMu_);
    if (!laserLit_.load()) {
      // Already switched off and confirmed (a move ended it).
    } else if (Streaming()) {
      // A job took the link over; its own start and end switch the laser.
    } else if (!link_.IsConnected()) {
      unknown = "the connection to the controller was lost during the test fire";
    } else {
      Logf(kTagApp, "test fire not renewed within {}ms: laser off", timings_.testFireLimit.count());
      if (auto st = LaserOff(); st.ok()) {
        laserLit_.store(false);
      } else {
        if (RefusedByController(st.failure())) laserLit_.store(false);
        Logf(kTagApp, "warning: laser off after test fire failed: {}", st.failure().message());
        // A controller that answers with a refusal is there: in alarm or locked it keeps the
        // laser off itself. An unanswered laser-off is tried a few times, then the user is told.
        if (!link_.IsConnected()) {
          unknown = "the connection to the controller was lost during the test fire";
        } else if (!RefusedByController(st.failure())) {
          retry = ++unanswered < kLaserOffTries;
          if (!retry) {
            unknown = fmt::format("the controller did not answer the laser-off command ({}) "
                                  "after the test fire ({} tries)",
                                  LaserOffCommand(), unanswered);
          }
        }
      }
    }
    fire.unlock();
    if (!unknown.empty()) ReportLaserStateUnknown(unknown);
    lock.lock();
    if (retry && !laserArmed_) {
      laserArmed_ = true;
      laserDeadline_ = link_.clock().Now() + timings_.idlePoll;
    }
  }
}

void MachineControl::LaserOffBeforeClose() {
  bool armed;
  {
    std::lock_guard lock(laserMu_);
    armed = laserArmed_;
  }
  if (!armed && !laserLit_.load()) return;
  if (link_.IsConnected() && !Streaming()) {
    if (auto st = LaserOff(); st.ok() || RefusedByController(st.failure())) {
      laserLit_.store(false);
    } else {
      ReportLaserStateUnknown(fmt::format("the controller did not answer the laser-off command "
                                          "({}) before the port closed",
                                          LaserOffCommand()));
    }
  }
  DisarmTestFire();
}

void MachineControl::LaserOffForShutdown() {
  StopJobForShutdown();
  if (link_.IsConnected() && !Streaming()) {
    if (auto st = LaserOff(); !st.ok()) {
      Logf(kTagApp, "warning: laser off at shutdown failed: {}", st.failure().message());
    } else {
      laserLit_.store(false);
    }
  }
  DisarmTestFire();
}

Json MachineControl::SetLaser(bool on, int power) {
  if (!link_.IsConnected()) return Refused(kNotConnected);
  if (Streaming()) return Refused("Cannot control laser during streaming");
  if (!on) {
    // Never waits for a move: the laser is off during every move already.
    if (auto st = LaserOff(); !st.ok()) {
      if (RefusedByController(st.failure())) laserLit_.store(false);
      return Refused(LaserFailure("Failed to turn off laser: ", st.failure()));
    }
    laserLit_.store(false);
    DisarmTestFire();
    return Json{{"success", true}, {"laserOn", false}};
  }
  // A test fire never lights the laser under a moving head.
  constexpr char kMoving[] = "Cannot test fire while the machine moves: wait for the move to end, then try again.";
  std::unique_lock fire(fireMu_, std::try_to_lock);
  if (!fire.owns_lock()) return Refused(kMoving);
  if (const std::string d = ActiveDialect(); d == "grbl" || d == "smoothie") {
    if (auto st = link_.QueryStatus(); st.ok() && IsMovingState(st->State)) return Refused(kMoving);
  }
  if (power <= 0) power = 10;
  const auto range = link_.GetLaserPowerRange();
  const std::string dialect = ActiveDialect();
  std::string command;
  Json sValue;
  int percent;
  if (dialect == "smoothie") {
    // Smoothieware's laser fires only during G1/G2/G3 moves, whatever M3 says; at rest its
    // console's test fire lights it, for at most the test fire's limit even if nothing here
    // gets through to end it.
    percent = power::NormalizePercent(power);
    command = fmt::format("fire {} {}", percent, timings_.testFireLimit.count());
    sValue = percent / 100.0;
  } else {
    const auto [p, s] = mapPowerInputToSValue(power, range.minS, range.maxS);
    percent = p;
    command = fmt::format("M3 S{}", s);
    sValue = s;
  }
  if (dialect == "grbl") {
    // In laser mode GRBL gives M3 no power at rest unless the modal motion is G1/G2/G3; after
    // any rapid (connecting, homing, framing) it would stay dark. A feed mode without axis
    // words moves nothing.
    if (auto st = sendCommand(fmt::format("G1 F{}", kMoveFeed)); !st.ok()) {
      return Refused(LaserFailure("Failed to set laser power: ", st.failure()));
    }
  }
  // Armed before the command goes out, so even a late acknowledgement is followed by laser-off.
  laserLit_.store(true);
  ArmTestFire();
  const LinkStatus sent = dialect == "smoothie"
                              ? ConsoleCommand(command, "WARNING: Firing laser at")
                              : sendCommand(command);
  if (!sent.ok()) {
    // Refused, the command never ran: the laser is off and there is nothing to watch.
    if (RefusedByController(sent.failure())) {
      laserLit_.store(false);
      DisarmTestFire();
    }
    return Refused(LaserFailure("Failed to set laser power: ", sent.failure()));
  }
  if (auto dark = LaserStayedDark(command)) return Refused(*dark);
  return Json{{"success", true},     {"laserOn", true},        {"powerPercent", percent},
              {"sValue", sValue},    {"minS", range.minS},     {"maxS", range.maxS},
              {"dialect", dialect},  {"limitMs", timings_.testFireLimit.count()}};
}

std::optional<std::string> MachineControl::LaserStayedDark(const std::string& command) {
  // Only GRBL tells the power it gives now (the status report's FS: field).
  if (ActiveDialect() != "grbl") return std::nullopt;
  auto st = link_.QueryStatus();
  if (!st.ok() || st->Raw.find("FS:") == std::string::npos || st->Speed > 0) return std::nullopt;
  if (auto off = sendCommand("M5"); off.ok()) {
    laserLit_.store(false);
    DisarmTestFire();
  }
  return fmt::format(
      "The laser did not come on: the controller reports no power after \"{}\" (state {}). "
      "Check that laser mode is set up on the controller and that nothing holds it, then try "
      "again.",
      command, st->State);
}

Json MachineControl::SetLaserInput(bool on, double power) {
  if (!std::isfinite(power)) return Refused("Failed to set laser power: the power is not a number");
  return SetLaser(on, static_cast<int>(std::clamp(power, -1e6, 1e6)));
}

// ---------------------------------------------------------------- homing

Json MachineControl::HomeAxis() {
  return WithTestFireEnded([&] { return HomeAxisNow(); });
}

Json MachineControl::HomeAxisNow() {
  if (!link_.IsConnected()) return Refused(kNotConnected);
  if (Streaming()) return Refused("Cannot home during streaming");
  const std::string dialect = ActiveDialect();
  if (dialect == "grbl" || dialect == "smoothie") {
    // A jog or a job of its own keeps the controller busy: nothing is sent that it would
    // refuse or queue behind the motion.
    if (auto st = link_.QueryStatus(); st.ok() && BusyState(st->State)) {
      return Refused(fmt::format("Cannot home while the machine is busy (controller state: {}): {}",
                                 st->State, kHomeWhenStopped));
    }
  }
  VerifyFrames();  // never return to an origin the controller has forgotten
  const OriginOp op(originOps_);
  const PositionState before = app_.Position();
  std::vector<std::string> notes;

  if (before.has_user_origin) {
    auto st = StatusOrLast();
    if (st.ok()) {
      const auto [mx, my] = MachinePosition(*st);
      const std::string cmd = fmt::format("G92 X{:.3f} Y{:.3f}", Snap(mx - before.user_origin_x),
                                          Snap(my - before.user_origin_y));
      if (auto r = sendCommand(cmd); !r.ok()) {
        notes.push_back(fmt::format("restore custom frame ({}): {}", cmd, r.failure().message()));
      }
    } else {
      notes.push_back("status query failed: " + st.failure().message());
    }
    if (auto mv = moveToAbsolute(kMoveFeed, 0, 0); !mv.ok()) {
      notes.push_back("move to custom origin: " + mv.failure().message());
      return Refused(fmt::format("Failed to return to custom origin ({})", fmt::join(notes, ", ")));
    }
    const PositionState now = app_.Position();
    (void)WaitForIdle(MoveWaitLimit(std::hypot(now.current_x, now.current_y), timings_.idleLimit));
    if (!syncPositionFromController().ok()) {
      app_.UpdatePosition([](PositionState& p) { p.current_x = p.current_y = 0; });
      emitPositionEvent(Motion{"Idle", 0, 0});
    }
    return PositionReply(true, "");
  }

  double tx = before.has_session_home ? before.session_home_x : 0;
  double ty = before.has_session_home ? before.session_home_y : 0;
  bool fallback = false;
  if (auto mv = moveToAbsolute(kMoveFeed, tx, ty); !mv.ok()) {
    notes.push_back(fmt::format("move {:.3f},{:.3f}: {}", tx, ty, mv.failure().message()));
    fallback = true;
  } else {
    // Judged only once the head has stopped: a move still under way is no failed one.
    const Millis limit =
        MoveWaitLimit(std::hypot(before.current_x - tx, before.current_y - ty), timings_.idleLimit);
    if (!WaitForIdle(limit)) {
      return Refused(fmt::format(
          "Failed to home axis (move {:.3f},{:.3f}: the controller did not report Idle within {}s)",
          tx, ty, limit.count() / 1000.0));
    }
    if (syncPositionFromController().ok()) {
      const PositionState after = app_.Position();
      const bool wasThere = Near(before.current_x, tx, kReachedTolerance) &&
                            Near(before.current_y, ty, kReachedTolerance);
      const bool stillAway = !Near(after.current_x, tx, kReachedTolerance) ||
                             !Near(after.current_y, ty, kReachedTolerance);
      if (!wasThere && stillAway) {
        notes.push_back("work-origin move acknowledged but target was not reached");
        fallback = true;
      }
    }
  }
  if (fallback) {
    // Marlin has no "$H": it answers an unknown command with "ok", which would pass for a
    // homing that never happened. G28 is its homing cycle, answered when it has ended.
    bool homed = false;
    if (dialect != "marlin") {
      const std::uint64_t alarmsBefore = link_.AlarmsSeen();
      if (auto h = sendCommand("$H"); h.ok()) {
        app_.UpdatePosition([](PositionState& p) {
          p.session_home_x = p.session_home_y = 0;
          p.has_session_home = true;
        });
        std::lock_guard lock(noticeMu_);
        hasSessionMachine_ = false;  // homing set up a new machine frame
        homed = true;
      } else {
        notes.push_back("$H: " + h.failure().message());
        if (link_.AlarmsSeen() != alarmsBefore) {
          // The homing cycle itself failed: the controller is locked in alarm and nothing more
          // is sent to it (a G28 would only take the reply that trails the alarm).
          const int code = serial::GrblAlarmCode(link_.LastAlarm());
          return Refused(fmt::format("Failed to home axis ({}). {}", fmt::join(notes, ", "),
                                     code != 0 ? serial::GrblAlarmAction(code)
                                               : std::string_view("Home the machine or unlock it "
                                                                  "($X) before going on.")));
        }
        if (dialect == "grbl") {
          // GRBL's G28 is no homing cycle but a rapid move to a stored position, which without
          // homing is no known place: nothing more is sent.
          const int code = ControllerErrorCode(h.failure());
          std::string advice = "Check the controller and its homing settings, then try again.";
          if (code == 5) {
            advice = "Homing is turned off in the controller's settings ($22=0): turn it on "
                     "($22=1) if the machine has limit switches, or bring the head to its "
                     "origin with the jog controls.";
          } else if (code == 8) {
            advice = std::string("The controller is not at rest: ") + kHomeWhenStopped;
          }
          return Refused(fmt::format("Failed to home axis ({}). {}", fmt::join(notes, ", "), advice));
        }
      }
    }
    if (!homed) {
      if (auto g = sendCommand("G28"); !g.ok()) {
        notes.push_back("G28: " + g.failure().message());
        return Refused(fmt::format("Failed to home axis ({})", fmt::join(notes, ", ")));
      }
      (void)WaitForIdle(timings_.idleLimit);
    }
    tx = ty = 0;
  }
  link_.clock().SleepFor(timings_.homeSettle);
  if (!syncPositionFromController().ok()) {
    app_.UpdatePosition([&](PositionState& p) {
      p.current_x = tx;
      p.current_y = ty;
    });
    emitPositionEvent(Motion{"Idle", 0, 0});
  }
  return PositionReply(true, "");
}

// ---------------------------------------------------------------- origins

Json MachineControl::SetUserOrigin() {
  const OriginOp op(originOps_);
  if (!link_.IsConnected()) return Refused(kNotConnected);
  if (Streaming()) return Refused("Cannot set origin during streaming");
  // A move that was acknowledged when planned may still run: the origin is where it ends (and
  // GRBL applies the G92 only then), not a point on its way.
  (void)WaitForIdle(timings_.idleLimit);
  auto st = RefreshStatus();
  const PositionState p = app_.Position();
  const auto [ox, oy] = st.ok() ? MachinePosition(*st) : std::pair{p.current_x, p.current_y};
  app_.UpdatePosition([ox = ox, oy = oy](PositionState& s) {
    s.user_origin_x = ox;
    s.user_origin_y = oy;
  });
  if (auto r = sendCommand("G92 X0 Y0"); !r.ok()) {
    return Refused("Failed to set user origin: " + r.failure().message());
  }
  app_.UpdatePosition([](PositionState& s) {
    s.has_user_origin = true;
    s.current_x = s.current_y = 0;
  });
  {
    std::lock_guard lock(noticeMu_);
    originNotice_.clear();
  }
  emitPositionEvent(Motion{"Idle", 0, 0});
  return Json{{"success", true}, {"hasUserOrigin", true}, {"machineX", ox},
              {"machineY", oy},  {"workX", 0},            {"workY", 0}};
}

Json MachineControl::ClearUserOrigin() {
  const OriginOp op(originOps_);
  if (!link_.IsConnected()) return Refused(kNotConnected);
  if (Streaming()) return Refused("Cannot clear origin during streaming");
  const PositionState start = app_.Position();
  const bool had = start.has_user_origin;
  const double ox = start.user_origin_x, oy = start.user_origin_y;
  (void)WaitForIdle(timings_.idleLimit);
  (void)syncPositionFromController();
  const PositionState here = app_.Position();
  const double cx = here.current_x, cy = here.current_y;
  const double ex = ox + cx, ey = oy + cy;  // where the head is without the custom frame
  const std::string restore = fmt::format("G92 X{:.3f} Y{:.3f}", Snap(ex), Snap(ey));
  bool fallbackUsed = false;

  auto expectPosition = [&] {
    app_.UpdatePosition([&](PositionState& p) {
      p.current_x = ex;
      p.current_y = ey;
    });
    emitPositionEvent(Motion{"Idle", 0, 0});
  };

  const LinkStatus cleared = sendCommand("G92.1");
  if (!cleared.ok()) {
    if (!had) return Refused("Failed to clear user origin: " + cleared.failure().message());
    if (auto r = sendCommand(restore); !r.ok()) {
      return Refused(fmt::format("Failed to clear user origin (G92.1: {}, fallback G92: {})",
                                 cleared.failure().message(), r.failure().message()));
    }
    fallbackUsed = true;
  }
  auto refreshed = RefreshStatus();
  if (!refreshed.ok()) {
    if (had) expectPosition();
  } else if (had && cleared.ok()) {
    // A controller that ignores G92.1 still shows the custom frame.
    const PositionState now = app_.Position();
    const bool unchanged = Near(now.current_x, cx, kReachedTolerance) &&
                           Near(now.current_y, cy, kReachedTolerance);
    const bool offExpected = !Near(now.current_x, ex, kAtTolerance) ||
                             !Near(now.current_y, ey, kAtTolerance);
    if (unchanged && offExpected && sendCommand(restore).ok()) {
      fallbackUsed = true;
      refreshed = RefreshStatus();
      if (!refreshed.ok()) expectPosition();
    }
  }
  {
    // The work frame changed: the session home follows the session origin's machine position.
    std::lock_guard lock(noticeMu_);
    if (refreshed.ok() && hasSessionMachine_ && refreshed->HasMPos) {
      const double offX = refreshed->MachX - refreshed->WorkX;
      const double offY = refreshed->MachY - refreshed->WorkY;
      app_.UpdatePosition([&](PositionState& p) {
        p.session_home_x = sessionMachX_ - offX;
        p.session_home_y = sessionMachY_ - offY;
      });
    }
  }
  app_.UpdatePosition([](PositionState& p) {
    p.has_user_origin = false;
    p.user_origin_x = p.user_origin_y = 0;
  });
  const PositionState end = app_.Position();
  return Json{{"success", true},         {"hasUserOrigin", false},
              {"workX", end.current_x},  {"workY", end.current_y},
              {"fallbackUsed", fallbackUsed}};
}

Json MachineControl::GoToUserOrigin() {
  return WithTestFireEnded([&] { return GoToUserOriginNow(); });
}

Json MachineControl::GoToUserOriginNow() {
  if (!link_.IsConnected()) return Refused(kNotConnected);
  if (Streaming()) return Refused("Cannot move during streaming");
  VerifyFrames();
  if (!app_.Position().has_user_origin) return Refused("No user origin has been set");
  if (auto st = sendCommand("G90"); !st.ok()) {
    return Refused("Failed to switch to absolute mode: " + st.failure().message());
  }
  if (auto mv = moveToAbsolute(kMoveFeed, 0, 0); !mv.ok()) {
    return Refused("Failed to move to user origin: " + mv.failure().message());
  }
  const PositionState now = app_.Position();
  (void)WaitForIdle(MoveWaitLimit(std::hypot(now.current_x, now.current_y), timings_.idleLimit));
  (void)syncPositionFromController();
  const PositionState p = app_.Position();
  return Json{{"success", true}, {"hasUserOrigin", p.has_user_origin}, {"x", p.current_x},
              {"y", p.current_y}};
}

Json MachineControl::GetUserOrigin() {
  VerifyFrames();
  const PositionState p = app_.Position();
  Json j{{"hasUserOrigin", p.has_user_origin},
         {"machineX", p.user_origin_x},
         {"machineY", p.user_origin_y}};
  std::lock_guard lock(noticeMu_);
  if (!originNotice_.empty()) j["originNotice"] = originNotice_;
  return j;
}

void MachineControl::establishSessionDefaultOrigin() {
  const OriginOp op(originOps_);
  const PositionState before = app_.Position();
  app_.UpdatePosition([&](PositionState& p) {
    p.session_home_x = before.current_x;
    p.session_home_y = before.current_y;
    p.has_session_home = true;
  });
  if (auto st = sendCommand("G92 X0 Y0"); !st.ok()) {
    Logf(kTagApp, "warning: failed to establish session default origin with G92: {}",
         st.failure().message());
    return;
  }
  auto refreshed = RefreshStatus();
  if (refreshed.ok() && refreshed->HasMPos) {
    std::lock_guard lock(noticeMu_);
    hasSessionMachine_ = true;
    sessionMachX_ = refreshed->MachX - refreshed->WorkX;
    sessionMachY_ = refreshed->MachY - refreshed->WorkY;
  }
  const PositionState now = app_.Position();
  if (!refreshed.ok() || (Near(now.current_x, 0, kAtTolerance) && Near(now.current_y, 0, kAtTolerance))) {
    app_.UpdatePosition([](PositionState& p) {
      p.current_x = p.current_y = 0;
      p.session_home_x = p.session_home_y = 0;
      p.has_session_home = true;
    });
    emitPositionEvent(Motion{"Idle", 0, 0});
  }
}

void MachineControl::reapplyUserOriginIfNeeded() {
  if (!app_.Position().has_user_origin) return;
  const OriginOp op(originOps_);
  std::string lastError;
  for (int attempt = 1; attempt <= 4; ++attempt) {
    if (Streaming()) {
      lastError = "streaming still active";
      link_.clock().SleepFor(timings_.reapplyBusyRetry);
      continue;
    }
    const PositionState p = app_.Position();
    auto st = StatusOrLast();
    if (!st.ok()) {
      lastError = "failed to query controller position before origin restore: " +
                  st.failure().message();
    } else {
      const auto [mx, my] = MachinePosition(*st);
      const std::string cmd = fmt::format("G92 X{:.3f} Y{:.3f}", Snap(mx - p.user_origin_x),
                                          Snap(my - p.user_origin_y));
      if (auto r = sendCommand(cmd); !r.ok()) {
        lastError = fmt::format("failed to restore custom origin frame ({}): {}", cmd,
                                r.failure().message());
      } else if (auto mv = moveToAbsolute(kMoveFeed, 0, 0); !mv.ok()) {
        lastError = "failed to return to custom origin after restore: " + mv.failure().message();
      } else {
        if (!syncPositionFromController().ok()) {
          app_.UpdatePosition([](PositionState& s) { s.current_x = s.current_y = 0; });
          emitPositionEvent(Motion{"Idle", 0, 0});
        }
        return;
      }
    }
    link_.clock().SleepFor(timings_.reapplyBackoff * attempt);
  }
  Logf(kTagApp, "warning: failed to re-apply custom origin after stream stop: {}", lastError);
}

void MachineControl::ForgetOriginsAfterReset(const std::string& why) {
  const PositionState p = app_.Position();
  app_.UpdatePosition([](PositionState& s) {
    s.has_user_origin = false;
    s.user_origin_x = s.user_origin_y = 0;
    s.has_session_home = false;
  });
  std::lock_guard lock(noticeMu_);
  hasSessionMachine_ = false;
  if (p.has_user_origin) {
    originNotice_ = "The work origin was lost because " + why + "; set it again.";
    Logf(kTagApp, "work origin lost: {}", why);
  }
}

// ---------------------------------------------------------------- registration

void AddMachineOperations(platform::OperationTable& ops, MachineGetter m) {
  ops.Add("SendManualMove",
          [m](std::string direction, double step) { return m().SendManualMove(direction, step); });
  ops.Add("SendRelativeMove", [m](double dx, double dy) { return m().SendRelativeMove(dx, dy); });
  ops.Add("CancelJog", [m] { return m().CancelJog(); });
  ops.Add("SetLaser", [m](bool on, double power) { return m().SetLaserInput(on, power); });
  ops.Add("HomeAxis", [m] { return m().HomeAxis(); });
  ops.Add("SetUserOrigin", [m] { return m().SetUserOrigin(); });
  ops.Add("ClearUserOrigin", [m] { return m().ClearUserOrigin(); });
  ops.Add("GoToUserOrigin", [m] { return m().GoToUserOrigin(); });
  ops.Add("GetUserOrigin", [m] { return m().GetUserOrigin(); });
}

void RegisterMachineOperations(App& app, platform::OperationTable& ops) {
  AddMachineOperations(ops, [&app]() -> MachineControl& { return MachineOf(app); });
}

}  // namespace quorvel::app
