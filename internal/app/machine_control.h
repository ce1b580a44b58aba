// The machine panel's backend: connecting to a port or device, the connection status, jogging,
// homing, the laser test fire with its hard time limit, and the session and custom origins.
// One MachineControl per App; it talks to the machine only through the controller link.
//
// Frames. The custom origin is stored as the head's machine position (the status report's
// MPos), so the custom frame can be set up again with "G92 X<mx-ox> Y<my-oy>" whatever work
// offset is in force; the session home is kept in the current work frame, as the position is.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "internal/app/app.h"
#include "internal/serial/devices.h"
#include "internal/serial/manager.h"

namespace quorvel::app {

using Millis = std::chrono::milliseconds;

// Every wait of the machine operations; tests shrink them.
struct MachineTimings {
  Millis testFireLimit{2000};   // the laser goes off unless the page renews the test fire
  Millis positionSyncSpacing{800};
  Millis homeSettle{200};       // before the position refresh after homing
  Millis idlePoll{100};         // status polling while waiting for the head to stop
  Millis idleLimit{120000};     // the longest wait for the head to stop
  Millis reapplyBusyRetry{80};  // origin re-application while a stream is still ending
  Millis reapplyBackoff{120};
  Millis resetPause{100};       // between closing and reopening on a reset
  Millis devicePause{150};      // between the ports of a device
  Millis powerRangeTimeout{1200};
  // Job streaming.
  Millis streamTick{300};        // the ticker's progress and position reports
  Millis progressSpacing{250};   // progress from the link's callback, apart from first and last
  Millis streamSettle{2500};     // the recovery's settle time after a stop or lost replies
  Millis retryPause{120};        // before the one automatic retry, and per preflight attempt
  Millis stopWait{8000};         // how long a stop waits for the link to end its stream
  Millis stopPoll{25};
  Millis streamCommandMarlin{15000}, streamCommandOther{6000};
  Millis shutdownStopWait{3000};  // closing the window under a job: the stop's bound
  // Calibration benchmarks.
  Millis calibrationCommandMarlin{15000}, calibrationCommandSmoothie{8000},
      calibrationCommandOther{6000}, calibrationCompletion{60000};

  MachineTimings Scaled(double factor) const;
};

inline constexpr int kBaud = 115200;
inline constexpr int kJogFeedSlow = 6000, kJogFeedMedium = 12000, kJogFeedFast = 24000;
inline constexpr int kMoveFeed = 3000;
inline constexpr double kReachedTolerance = 0.8;  // mm: target reached, position unchanged
inline constexpr double kAtTolerance = 1.0;       // mm: at the origin, at an expected place

// The feed of a manual jog step: 24000 above 20 mm, 12000 above 5 mm, else 6000.
int JogFeed(double step);
// The move of one jog direction ("up", "down-left", ...) by `step` mm; none for an unknown one.
std::optional<std::pair<double, double>> JogOffset(const std::string& direction, double step);
// The commands of one jog: GRBL's cancellable "$J=" jog, else a relative G1 between G91 and G90.
std::vector<std::string> JogCommands(const std::string& dialect, double dx, double dy, int feed);
// A power input (percent, or tenths of a percent from 101 to 1000) as the normalised percent
// and its S value in [minS, maxS].
std::pair<int, int> mapPowerInputToSValue(int percent, int minS, int maxS);
// A status report's state while the head moves (Run, Jog, Home), in any case.
bool IsMovingState(std::string_view state);
// Two names of one port: equal, the cu/tty pair of one device, or a by-id link and its device.
bool portsEquivalent(const std::string& a, const std::string& b);

class MachineControl {
 public:
  MachineControl(App& app, serial::Manager& link, serial::DeviceManager& devices,
                 MachineTimings timings = {});
  // Turns a test fire off and stops its watchdog.
  ~MachineControl();
  MachineControl(const MachineControl&) = delete;
  MachineControl& operator=(const MachineControl&) = delete;

  // --- connection (serial_ops.cpp) ---
  Json GetSerialPorts();
  Json GetSerialDevices();
  Json OpenSerialPort(const std::string& port);
  Json ConnectToDevice(const std::string& deviceKey);
  Json RenameDevice(const std::string& deviceKey, const std::string& name);
  bool IsSerialConnected() const;
  Json GetConnectionStatus();
  Json GetSerialConnectionStatus() const;
  Json GetStreamingStatus() const;
  Json DisconnectSerial();
  Status ResetSerialConnection();

  // --- machine control (machine_ops.cpp) ---
  Json SendManualMove(const std::string& direction, double step);
  Json SendRelativeMove(double dx, double dy);
  Json CancelJog();
  Json SetLaser(bool on, int power);
  Json SetLaserInput(bool on, double power);  // the page's number, truncated toward zero
  Json HomeAxis();
  Json SetUserOrigin();
  Json ClearUserOrigin();
  Json GoToUserOrigin();
  Json GetUserOrigin();

  // --- used by the streaming operations ---
  serial::LinkStatus sendCommand(const std::string& command);
  serial::LinkStatus syncPositionFromController();
  void requestAsyncPositionSync(Millis spacing);
  // The one sender of "laser-position": where the head is, with what the controller last said
  // it was doing. Without a report the motion last sent goes again, so a newer position that
  // replaces a pending one on its way to the page never loses the state.
  struct Motion {
    std::string state;
    double feed = 0;
    int speed = 0;
  };
  void emitPositionEvent(std::optional<Motion> motion = std::nullopt);
  serial::LinkStatus moveToAbsolute(int feed, double x, double y);
  void establishSessionDefaultOrigin();
  void reapplyUserOriginIfNeeded();
  // Sends laser-off when the link is up and no job streams (application shutdown).
  void LaserOffForShutdown();
  // The work origin and session home no longer hold (the controller reset): forgotten, and
  // the page is told through `originNotice`.
  void ForgetOriginsAfterReset(const std::string& why);

  // Asks the controller whether the custom (or session) frame still stands: the machine minus
  // work position must be the stored origin. A frame the controller no longer has (a reset
  // cleared its offsets) is forgotten and reported. GRBL and Smoothieware only.
  void VerifyFrames();

  // --- job streaming (stream_ops.cpp) ---
  // The one start of every stream from the page (job send, test grid, calibration): a
  // compare-and-set of the application's streaming flags. Refused with "streaming already in
  // progress" while a stream runs or the previous one is still finishing; the running one's
  // flags are left alone.
  Status BeginStream();
  // Ends a stream begun with BeginStream: the flags cleared, a new stream may begin.
  void EndStream();
  Status SendGeneratedGCode(bool dryRun);
  // Streams a program with progress, path, line-index and position events; the caller began
  // the stream (BeginStream).
  Status StreamGCodeToSerial(std::string_view text);
  Status StopStreaming();
  // How far the last stream got.
  struct StreamReport {
    int sent = 0;   // the last command handed to the controller (1-based)
    int total = 0;  // commands the link sends
    bool motionAcknowledged = false;
  };
  StreamReport LastStreamReport() const;
  // A user stop of a running job, then laser-off, bounded (application shutdown).
  void StopJobForShutdown();

  bool Streaming() const;
  App& app() { return app_; }
  serial::Manager& link() { return link_; }
  const MachineTimings& timings() const { return timings_; }

 private:
  // After a successful open or device connection; `ready` false for a controller that
  // answered but waits for the user (no session origin then).
  void AfterConnect(bool recordPort, Json& result, bool ready);
  // A connection attempt that left the link connected to a controller in alarm or hold:
  // fills `result` (success false, connected true, the error with its action and the error
  // record) after the connection steps, and answers true; false for any other failure.
  bool ConnectedNeedingAttention(const serial::Failure& failure, bool recordPort, Json& result);
  void ClearOriginsForNewConnection();
  // Laser off before the port closes under a test fire.
  void LaserOffBeforeClose();
  // Every move (jog, relative move, homing, going to an origin, a job) first ends a test
  // fire: the laser off, confirmed by the controller. Answers why the move may not run (the
  // laser may still be on), empty when it may; `ended` tells that a test fire was ended.
  std::string EndTestFireBeforeMove(bool& ended);
  // The reply of a move that ended a test fire first says so.
  static void NoteTestFireEnded(Json& reply, bool ended);
  // Runs a move with fireMu_ held, after the test fire has ended; a move the test fire keeps
  // from running is answered with why.
  Json WithTestFireEnded(const std::function<Json()>& move);
  Json ManualMoveNow(const std::string& direction, double step);
  Json RelativeMoveNow(double dx, double dy);
  Json HomeAxisNow();
  Json GoToUserOriginNow();
  void ArmTestFire();
  void DisarmTestFire();
  void WatchdogLoop();
  // Tells the user (the panel's status line) that a test fire's laser-off was not confirmed:
  // the laser may still be on and must be switched off by hand.
  void ReportLaserStateUnknown(const std::string& why);
  // The laser off in the controller's own way (LaserOffCommand): Smoothieware's "fire off",
  // since its M5 does not end a test fire; M5 everywhere else.
  serial::LinkStatus LaserOff();
  std::string LaserOffCommand() const;
  // A console command of the firmware's shell, answered by a line starting with `reply`.
  serial::LinkStatus ConsoleCommand(const std::string& command, const std::string& reply);
  // After a test fire's command: the failure message when the controller reports that it gives
  // no power (the laser then switched off again); none when it did come on or cannot tell.
  std::optional<std::string> LaserStayedDark(const std::string& command);
  // Waits until the controller reports Idle (GRBL, Smoothieware) or its planner drained
  // (Marlin); false when it did not within the bound.
  bool WaitForIdle(Millis limit, const std::function<bool()>& abandon = {});
  serial::Outcome<serial::GRBLStatus> StatusOrLast();
  // syncPositionFromController, answering the report it used.
  serial::Outcome<serial::GRBLStatus> RefreshStatus();
  std::string ActiveDialect() const;
  Json PositionReply(bool ok, const std::string& message);

  App& app_;
  serial::Manager& link_;
  serial::DeviceManager& devices_;
  const MachineTimings timings_;

  // Test fire: on until `laserDeadline_` unless renewed. `fireMu_` is held while a test fire
  // is switched on or off and for the whole of every move, so neither runs beside the other;
  // `laserLit_` is set from the moment a test fire's command goes out until its laser-off was
  // confirmed. Lock order: fireMu_, then laserMu_.
  std::mutex fireMu_;
  std::atomic<bool> laserLit_{false};
  std::mutex laserMu_;
  std::condition_variable laserCv_;
  bool laserArmed_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point laserDeadline_{};
  std::thread watchdog_;

  std::mutex syncThreadMu_;
  std::thread syncThread_;  // the background position refresh, at most one
  bool positionSyncWanted_ = false;  // a refresh is asked for; guarded by position_sync_mu
  std::atomic<bool> closing_{false};

  // Streaming.
  serial::LinkStatus preflightStreamTransport();
  // After a stream that stopped or failed: the custom origin set up again, or forgotten when
  // the controller lost its position (an alarm after a reset in motion).
  void RestoreOriginAfterStream(bool alarmed);
  // Whether the controller lost its position since the link's alarm count was `alarmsBefore`:
  // an alarm report came meanwhile, or the controller reports Alarm now (the last report when
  // it does not answer). Decided from the controller, never from a failure's text.
  bool PositionLostSince(std::uint64_t alarmsBefore);
  // What the controller was left in when a job ended short (asked of the controller), and
  // what the user does next, as sentences for the message that ends the job.
  std::string StateAfterJob(bool positionLost);
  // The message of a job the user stopped.
  std::string StoppedText(bool positionLost);
  std::atomic<bool> streamOwned_{false};  // begun and not yet cleared up by its owner
  std::atomic<std::uint64_t> alarmsAtBegin_{0};  // the link's alarm count when the stream began
  std::atomic<unsigned> stopEpoch_{0};        // bumped by every stop request
  // A stop that stopped waiting for the link's stream to end: the stream's owner then does
  // the stop's clearing up (recovery, origin, "Streaming stopped").
  std::atomic<bool> stopHandedOver_{false};
  mutable std::mutex reportMu_;
  StreamReport report_;

  std::atomic<int> originOps_{0};  // our own frame changes in progress: VerifyFrames waits

  std::mutex connectOpMu_;  // one connection operation at a time; only try-locked
  std::mutex jogMu_;  // one jog at a time; non-GRBL jogs wait for the previous one
  bool jogPending_ = false;

  std::mutex motionMu_;
  std::optional<Motion> lastMotion_;  // what the last "laser-position" said the head was doing
  mutable std::mutex noticeMu_;
  std::string originNotice_;
  // The message of the last job that failed, until the next job or connection.
  std::string lastJobError_;
  // Where the session origin sits in machine coordinates, to keep the session home in step
  // when clearing the custom origin changes the work frame.
  bool hasSessionMachine_ = false;
  double sessionMachX_ = 0, sessionMachY_ = 0;
};

// The App's MachineControl over the process's link and device manager, made on first use.
MachineControl& MachineOf(App& app);

// The bound operations, each reaching its MachineControl through `machine` when called.
using MachineGetter = std::function<MachineControl&()>;
void AddSerialOperations(platform::OperationTable& ops, MachineGetter machine);
void AddMachineOperations(platform::OperationTable& ops, MachineGetter machine);
void AddStreamOperations(platform::OperationTable& ops, MachineGetter machine);

// The retry rule and the texts the page shows for a failed stream.
bool shouldAutoRetryStream(std::string_view error);
std::string userFacingStreamError(std::string_view error, bool recovered);

}  // namespace quorvel::app
