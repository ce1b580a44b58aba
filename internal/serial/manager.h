// The controller link: the one connection of the process to a laser controller on a serial
// port. It owns the port, the connection state, a receive task that cuts the controller's
// output into classified lines and feeds three bounded queues, the status cache, the
// controller settings with the S range, and the detected dialect with the user's override.
//
// Locking. `mu_` is the exchange lock: it is held for a whole command and the wait for its
// acknowledgement, for opening a port and its handshake, and by a job stream for the whole
// job, so replies always match their command. The small `stateMu_` guards the connection
// fields and is never held while waiting, so connected, streaming and dialect state are
// readable at any time, also during a homing cycle. The receive task never takes `mu_`, and
// closing never waits for it: a close wakes every waiter, which then fails at once.
// Lock order: connectMu_, mu_, stateMu_, then one of statusMu_, settingsMu_, rxTraceMu_, alarmMu_.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/controller/v2/power/power.h"
#include "internal/serial/clock.h"
#include "internal/serial/dialect_protocol.h"
#include "internal/serial/inbox.h"
#include "internal/serial/lines.h"
#include "internal/serial/link_error.h"
#include "internal/serial/moves.h"
#include "internal/serial/port.h"
#include "internal/serial/status.h"
#include "internal/serial/streaming.h"

namespace quorvel::serial {

using Millis = std::chrono::milliseconds;
namespace power = controller::v2::power;

enum class ConnectionState : std::int32_t {
  disconnected = 0,
  connecting = 1,
  connected = 2,
  streaming = 3,
  error = 4,
};

// "disconnected", "connecting", "connected", "streaming", "error"; "unknown" otherwise.
std::string_view ConnectionStateText(std::int32_t state);

// Every wait of the link. Tests shrink them; the defaults are what real controllers need.
struct Timings {
  Millis readTimeout{100};
  Millis dtrLow{50}, dtrHigh{100}, settle{500};
  Millis wakeWait{120}, prelude{250}, handshake{1500}, fastProbe{900}, softResetWait{1200};
  Millis alarmClearAck{1000}, holdResumeGap{50}, resumeAck{1000}, runResetRead{2000};
  // After an alarm line that ended a command: how long its own "ok" or "error:N" (which GRBL
  // still sends after a failed homing) is waited for, so that no later command takes it.
  Millis alarmTrailingReply{150};
  Millis marlinProbeAck{500}, marlinReadyAck{750};
  Millis statusTimeout{600}, marlinStatusTimeout{1500}, postStatusDrain{60};
  Millis grblCommand{2000}, homing{120000}, marlinCommand{5000}, smoothieCommand{2000},
      genericCommand{500};
  Millis powerRangeTimeout{1500};
  Millis settingsGrace{150};  // a bare "ok" before any "$$" setting line may be a late one
  std::vector<Millis> retryDelays{Millis{0}, Millis{250}, Millis{800}};
  Millis readerStopWait{500};
  // Waits for a reply also cover the motion already sent: its length over feed, times the
  // margin (acceleration is not modelled), at this many real seconds per second of motion.
  double motionScale = 1.0;
  double motionMargin = 1.5;
  Millis unknownMove{60000};  // a move of unknown length (G28, probing, no feed yet)
  double defaultRapid = 600;  // mm/min while the controller's rapid rate is unknown
  // Streams, stops and recovery.
  Millis lineTimeout{3000}, marlinLineTimeout{15000}, smoothieLineTimeout{8000};
  Millis charRoomWait{30000}, charFinalWait{60000}, oversizedAck{12000}, readerSlice{50};
  // How often a counting stream asks for the status ("?") while it waits for room.
  Millis jobStatusPoll{250};
  Millis stopGap{10}, stopHoldWait{500}, resetRestart{500};
  Millis completionGrbl{45000}, completionOther{30000};
  Millis recoveryStatusGrbl{1200}, recoveryStatusSmoothie{1500}, recoveryStatusMarlin{2000};
  Millis alarmRecoverAck{1500}, probeDrain{20};
  Millis postStopReset{140}, postStopListen{120}, postStopHeard{250}, postStopReadiness{1500},
      postStopAlarmAck{1200}, postStopDrain{40}, defaultSettle{3000};

  // Every duration multiplied by the factor (at least 1 ms when it was not 0).
  Timings Scaled(double factor) const;
};

struct ManagerOptions {
  PortOpener opener;  // empty: real POSIX ports
  Timings timings;
  std::shared_ptr<Clock> clock;      // empty: the steady clock
  std::optional<bool> debugLogging;  // empty: the DEBUG_SERIAL setting
};

class Manager;

// The recovery's failure on a controller whose firmware is unknown (no reset it could send).
inline constexpr std::string_view kResetByHand =
    "The controller's firmware is unknown, so Quorvel could not clear what it may still hold of "
    "the job. Reset the controller by hand (its reset button, or switch it off and on) before "
    "the next job.";

// The one link of the process, made on the first call.
Manager& GetManager();

// A separate link (tests and tools); GetManager's is made with the defaults.
std::unique_ptr<Manager> NewManager(ManagerOptions options = {});

// The DEBUG_SERIAL environment setting ("1" or "true"), read once.
bool DebugSerialSetting();

class Manager {
 public:
  explicit Manager(ManagerOptions options);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // --- connection ---
  LinkStatus Open(const std::string& portName, int baud);
  LinkStatus ConnectWithRetry(const std::string& portName, int baud);
  void CancelConnect();
  platform::Status Close();
  LinkStatus Disconnect();

  // --- state (never waits for a command in progress) ---
  bool IsConnected() const;
  bool IsStreaming() const;
  std::string GetPortName() const;
  int GetBaudRate() const;
  std::string GetConnectionState() const;
  ConnectionState GetConnectionStateValue() const;
  std::optional<Error> GetLastError() const;
  std::optional<GRBLStatus> GetLastStatus() const;
  // Status reports received so far: a report newer than one seen before has a higher count.
  std::uint64_t StatusSequence() const;
  // Asks for a status report without waiting for it (the receive task caches the answer):
  // only a real-time query, which the controller answers at once, also in the middle of a job.
  // False when the dialect has none or the write failed.
  bool RequestStatusReport();
  void SetStatusCallback(std::function<void(const GRBLStatus&)> callback);
  void SetControllerDialect(const std::string& name);
  Dialect GetControllerDialect() const;
  void RequestStop();
  bool StopRequested() const { return stopRequested_.load() != 0; }
  void SetDebugLogging(bool on);
  // Alarm reports ("ALARM:n") received so far, and the last of them: an alarm during a span
  // (a job, a stop) is told by comparing the count with the one taken before it, whatever
  // replies or failures came with it and whether the controller still answers.
  std::uint64_t AlarmsSeen() const { return alarmsSeen_.load(); }
  std::string LastAlarm() const;
  // After a stop that could not empty the controller (no reset the link can trust): what the
  // user has to do, until the controller is seen to restart (a start-up line), its adapter
  // goes away, or another port is connected. Empty when nothing is pending.
  std::string ResetByHandNeeded() const;

  // --- raw access ---
  platform::Status WriteRaw(std::string_view bytes);
  // The next line of any class; the lock is not held while waiting.
  platform::Result<std::string> ReadLine(Millis timeout);
  void SetPort(std::shared_ptr<IO> io);
  void SetConnected(bool on);

  // --- command exchange and queries ---
  Outcome<std::string> SendCommand(const std::string& command);
  // A command of the firmware's own console (Smoothieware's lower-case shell commands such as
  // "fire"), which answers with a line of text and never "ok": written as it is and answered
  // by the first line that starts with one of `replies` (any case); other lines are passed by.
  Outcome<std::string> SendConsoleCommand(const std::string& command,
                                          const std::vector<std::string>& replies);
  Outcome<GRBLStatus> QueryStatus();
  Outcome<power::Settings> QueryGRBLSettings(Millis timeout);
  Outcome<power::SRange> RefreshPowerRange(Millis timeout);
  power::SRange GetLaserPowerRange() const;
  // Where the S range above comes from.
  enum class PowerRangeSource {
    kStandIn,     // the dialect's default: the controller has not told its S maximum
    kController,  // read from the connected controller on this connection ($30)
    kRemembered,  // this connection's read failed; what this port's controller told earlier
  };
  PowerRangeSource GetLaserPowerRangeSource() const;
  power::Settings GetGRBLSettingsSnapshot() const;

  // The last received lines, oldest first, "hh:mm:ss.mmm [CLASS] line".
  std::vector<std::string> snapshotRxTrace(int count) const;

  // --- streaming ---
  // Sends a whole program and blocks until every line is acknowledged and the controller was
  // seen idle (or the idle wait ran out, which is no failure). Every failure other than a user
  // stop leaves the controller stopped with the laser off.
  LinkStatus StreamGCode(std::string_view program, StreamingConfig config);

  // --- stops and recovery ---
  // The user stop: feed hold at once (never waiting for the exchange lock), then the laser off
  // without overrunning the controller's receive buffer. Also sets the stop flag.
  void safeUserStop();
  // The stop after a failure: the same, without waiting for the hold to end.
  void safeEmergencyStop();
  void EmergencyStop() { safeEmergencyStop(); }
  void SoftStop() {
    RequestStop();
    safeUserStop();
  }
  // Brings a stopped GRBL or Smoothieware back to a state that takes a new job; on a
  // controller of unknown firmware it fails with kResetByHand.
  LinkStatus RecoverAfterUserStop(Millis settle);
  LinkStatus recoverFromAlarmLocked(const DialectProtocol& protocol);
  Outcome<GRBLStatus> queryStatusForRecoveryLocked(const DialectProtocol& protocol);

  // ===== For the job stream, stops and recovery, which hold the exchange lock =====
  struct StreamRun;
  std::mutex& exchangeMutex() { return mu_; }
  void SetStreaming(bool on);
  void ClearStopRequest() { stopRequested_.store(0); }
  void setConnectionState(ConnectionState state);
  const Timings& timings() const { return timings_; }
  // The time every wait of the link goes by.
  Clock& clock() const { return *clock_; }
  const std::shared_ptr<Clock>& sharedClock() const { return clock_; }

  // Callers hold the exchange lock or are the handshake.
  LinkStatus ensureControllerReady();
  LinkStatus writeAllLocked(std::string_view bytes);
  // A line of a program: written unless a stop has been asked (then `heldBack` is set and nothing
  // is written). The flag is read under the write lock that the stop's own bytes take, so the
  // line goes out before the stop's hold (which the reset then clears) or not at all, never after
  // the reset, where the controller would run it.
  LinkStatus writeProgramLine(std::string_view bytes, bool& heldBack);
  LinkStatus writeProtocolCommand(const std::string& command);
  Outcome<std::string> sendAndWaitLocked(const std::string& command, Millis timeout);
  Outcome<std::string> waitForAck(Millis timeout);
  Millis commandTimeoutForLocked(const std::string& command) const;
  Outcome<GRBLStatus> queryStatusLocked();
  Outcome<GRBLStatus> readStatusResponseLocked(const std::string& query, Millis timeout);
  void drainPostStatusArtifactsLocked(Millis window, bool keepAcks);
  Outcome<power::Settings> queryGRBLSettingsLocked(Millis timeout);
  Outcome<power::SRange> refreshPowerRangeLocked(Millis timeout);

  struct AnyLine {
    std::string line;
    RxLineType type = RxLineType::UNKNOWN;
    std::optional<GRBLStatus> report;
  };
  // The first line of any queue; none after the time-out or when the link went down.
  std::optional<AnyLine> readAnyLine(Millis timeout);
  // A polling slice that does not run past the deadline.
  Millis sliceUntil(Clock::TimePoint deadline, Millis slice) const;
  std::vector<std::string> collectHandshakePrelude(Millis window);
  bool tryFastMarlinProbe(Millis timeout);
  LinkStatus ensureGRBLLikeReady(Millis timeout, const DialectProtocol& protocol);
  LinkStatus ensureMarlinReady(Millis timeout);

  // A reply still owed by a command that timed out comes before any later command's: the link
  // takes them (or learns from an idle controller that they are lost) before it sends again.
  LinkStatus settleOwedRepliesLocked(Millis limit);
  std::size_t OwedReplies() const { return owedReplies_; }
  // Time to allow on top of a command's own limit for the motion already sent before it.
  Millis motionAllowanceLocked(const std::string& command) const;
  // Records the motion of a command the controller accepted.
  void noteMotionLocked(const std::string& command);
  // The controller showed itself as GRBL (its banner, a GRBL status report, its settings or
  // build info): no Marlin probe is ever written to it, and it is driven as GRBL whatever
  // dialect the profile or a job names.
  bool KnownGrbl() const;
  // Asks a controller that has shown nothing whether it is GRBL ("?", which GRBL answers in
  // every state); `answered` tells whether anything came back. The caller holds the exchange
  // lock or is the handshake.
  bool probeForGrblLocked(Millis window, bool& answered);

  // Writes the soft-reset byte and reads until the controller has restarted; gives the alarm
  // line it reported meanwhile (ALARM:3 after a reset in motion), empty when none.
  Outcome<std::string> softResetLocked();

  Dialect activeDialectLocked() const;
  void applyDefaultPowerRangeLocked(const std::string& dialect);
  void cacheGRBLSettings(const power::Settings& settings);
  void cacheStatus(GRBLStatus status);
  void drainChannels() { inbox_.Drain(); }
  bool ReaderRunning() const;
  Inbox& inbox() { return inbox_; }
  std::uint64_t NextSequence() { return txSeqNum_.fetch_add(1) + 1; }

  void logTX(std::uint64_t sequence, std::string_view line) const;
  void logRX(std::string_view line, RxLineType type) const;
  template <typename... Args>
  void logDebug(fmt::format_string<Args...> format, Args&&... args) const {
    if (DebugOn()) LogDebugText(fmt::format(format, std::forward<Args>(args)...));
  }
  void appendRxTrace(std::string_view line, RxLineType type);

 private:
  std::shared_ptr<IO> CurrentPort() const;
  LinkStatus writeBytes(std::string_view bytes, bool unlessStopped, bool& heldBack);
  bool DebugOn() const;
  void LogDebugText(const std::string& text) const;
  LinkStatus openInternal(const std::string& portName, int baud);
  platform::Status closeLocked();
  // The adapter is gone: the port is closed and the link's lost-connection record kept and
  // returned (the receive task's own, when it saw the loss first). Holds mu_.
  Failure deviceGoneLocked(const std::string& technical);
  // Detaches the port from the link; returns it for closing outside stateMu_.
  std::shared_ptr<IO> DetachPort();
  // The S range no longer counts as the controller's (its connection ended).
  void ForgetControllerRange();
  // What the receive task shares with the link: a task that outlives the link (a port that
  // ignores Close) owns it, and once `halted` is set it touches nothing else of the link.
  struct ReaderTask {
    std::mutex mu;  // held by the task while it handles what it read
    bool halted = false;
    std::atomic<bool> running{true};
    std::condition_variable ended;  // running went false
    std::shared_ptr<Clock> clock;
    std::optional<Clock::Taking> taking;  // the task takes part in the clock's time
  };
  void startReader(std::shared_ptr<IO> port);
  // From its return on, the current receive task no longer touches the link.
  void haltReader();
  void stopReader();
  void rxReaderLoop(std::shared_ptr<IO> port, std::shared_ptr<ReaderTask> task);
  void HandleLine(const std::string& line);
  // The link is down: every waiter wakes and fails.
  void markDown(std::string reason);
  void OnLinkLost(const std::shared_ptr<IO>& port, const std::string& reason);
  Dialect ActiveDialect() const;
  Outcome<GRBLStatus> QueryStatusWhileBusy();
  // The report with the last known work offset applied (GRBL sends WCO: only now and then).
  GRBLStatus withCachedOffset(GRBLStatus status) const;
  static void ApplyOffset(GRBLStatus& status, double x, double y, double z);
  Failure TimedOutLocked(const std::string& command, Failure failure);
  // It answered "?" with a report: no Marlin board (the report alone does not tell GRBL from
  // Smoothieware).
  void NoteGrbl();
  // The controller showed its firmware: that dialect holds for this connection. A banner
  // (`named`) always counts; another sign only while nothing has been shown yet.
  void NoteShown(const Dialect& dialect, bool named);
  void NoteAnnounced(const Dialect& dialect) { NoteShown(dialect, true); }
  Dialect ShownDialect() const;
  // Where the controller waits for the user after a handshake (alarm, hold); none when ready.
  std::optional<Error> TakeCondition();
  static Failure DialectMismatch(const Dialect& tried, std::string_view looksLike,
                                 const std::string& technical);
  // Sleeps unless a cancel arrives first; false when cancelled.
  bool SleepUnlessCancelled(Millis duration);
  Failure NotOpen() const;
  // Stops and streams.
  void StopSequence(bool waitForHold);
  bool WaitForHeldOrIdle(Millis limit);
  bool WaitForRestart(std::uint64_t since, Millis limit);
  LinkStatus FailStream(const StreamRun& run, Failure failure);
  LinkStatus prepareStreamStartLocked(bool clearAlarm, const DialectProtocol& protocol,
                                      const StreamingConfig& config);
  // A stop asked for before line i (the callback or the flag); sends the user stop when the
  // flag was not set yet.
  bool StopBeforeLine(const StreamRun& run, int i, std::string_view what);
  LinkStatus streamLineByLine(StreamRun& run);
  LinkStatus streamCharCounting(StreamRun& run);
  struct IdleResult {
    bool confirmed = false;
    platform::TimePoint at{};
    std::string alarm{};  // the controller went into alarm instead (its state word)
  };
  IdleResult waitForControllerIdle(StreamRun& run);
  IdleResult waitForControllerIdleStatus(Millis timeout, Millis interval,
                                         const DialectProtocol& protocol);

  const Timings timings_;
  const std::shared_ptr<Clock> clock_;
  PortOpener opener_;

  std::mutex mu_;         // the exchange lock
  std::mutex connectMu_;  // one connection attempt at a time; only try-locked
  std::mutex writeMu_;    // whole writes never interleave (a real-time "?" from a status poll)

  mutable std::mutex stateMu_;
  std::shared_ptr<IO> port_;
  std::string portName_;
  int baudRate_ = 0;
  bool isConnected_ = false;
  bool isStreaming_ = false;
  bool debugLogging_ = false;
  std::optional<Error> lastError_;
  Dialect controllerDialect_ = "grbl";
  // What the controller showed itself as on this connection (its banner at any time, or
  // GRBL's own answers): it decides the link's protocol over the override, which only stands
  // in for a controller that has shown nothing.
  Dialect shownDialect_;
  Dialect dialectOverride_;
  bool knownGrbl_ = false;
  std::string resetByHand_;      // see ResetByHandNeeded
  std::string resetByHandPort_;  // the port it concerns
  std::optional<Error> condition_;

  std::atomic<std::int32_t> connectionState_{0};
  std::atomic<std::int32_t> stopRequested_{0};
  std::atomic<std::uint64_t> txSeqNum_{0};
  std::atomic<std::uint64_t> startupSeen_{0};  // start-up lines received (a reset finished)
  std::atomic<std::uint64_t> alarmsSeen_{0};   // alarm lines received
  mutable std::mutex alarmMu_;
  std::string lastAlarm_;

  std::mutex cancelMu_;
  std::condition_variable cancelCv_;
  bool cancelRequested_ = false;

  Inbox inbox_;

  mutable std::mutex readerMu_;
  std::thread reader_;
  std::shared_ptr<ReaderTask> readerTask_;

  mutable std::shared_mutex statusMu_;
  std::optional<GRBLStatus> lastStatus_;
  std::function<void(const GRBLStatus&)> statusCallback_;
  double statusWCOX_ = 0, statusWCOY_ = 0, statusWCOZ_ = 0;
  bool statusHasWCO_ = false;
  std::uint64_t statusSeq_ = 0;
  std::condition_variable_any statusCv_;

  mutable std::shared_mutex settingsMu_;
  power::Settings grblSettings_;
  int laserMinS_ = 0;
  int laserMaxS_ = 10000;
  PowerRangeSource rangeSource_ = PowerRangeSource::kStandIn;
  std::map<std::string, power::SRange> lastGoodRange_;  // by port name, from a full "$$"

  // Guarded by mu_ (only exchanges touch them).
  std::size_t owedReplies_ = 0;
  MoveClock moveClock_;
  Clock::TimePoint motionEndsAt_{};

  mutable std::mutex rxTraceMu_;
  std::vector<std::string> rxTraceRing_;
  std::size_t rxTraceIdx_ = 0;
  bool rxTraceWrapped_ = false;
  static constexpr std::size_t kRxTraceCapacity = 128;
};

}  // namespace quorvel::serial
