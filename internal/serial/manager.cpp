/*
 * Holds one serial link to a laser controller: it opens and closes the port, runs the thread that
 * reads it, and caches what that thread learns. Open pulses DTR through openInternal, starts the
 * reader, runs the handshake and settles the S range. From then on rxReaderLoop passes complete
 * lines to HandleLine, which updates the status, alarm and dialect state before it offers the line
 * to the inbox, where command waits and ReadLine pick it up. Teardown has a fixed order:
 * DetachPort halts the reader, markDown wakes the waiters, the port is closed, and stopReader ends
 * the thread. A port that fails by itself takes the route through OnLinkLost instead.
 */
#include "internal/serial/manager.h"

#include <cstdlib>
#include <ctime>
#include <sys/time.h>

#include "internal/platform/log.h"
#include "internal/serial/posix_port.h"

namespace quorvel::serial {

namespace profile = controller::v2::profile;
using platform::kTagSerial;
using platform::Logf;

// Takes the raw number because connectionState_ is an atomic int32. The cases mirror the values of
// ConnectionState, so a new state has to be added in both places or it shows as "unknown".
std::string_view ConnectionStateText(std::int32_t state) {
  switch (state) {
    case 0: return "disconnected";
    case 1: return "connecting";
    case 2: return "connected";
    case 3: return "streaming";
    case 4: return "error";
    default: return "unknown";
  }
}

Timings Timings::Scaled(double factor) const {
  Timings t = *this;
  auto scale = [factor](Millis& m) {
    // Zero means no wait at all, as in the first retry delay, and has to stay zero instead of
    // being raised to 1 ms.
    if (m.count() == 0) return;
    // The product is cut to whole milliseconds and then raised to at least 1: 250 ms at a factor
    // of 0.01 gives 2 ms, and 50 ms at 0.01 gives 0.5, cut to 0 and raised to 1. Without the floor
    // a short wait would become none.
    m = Millis(std::max<long long>(1, static_cast<long long>(m.count() * factor)));
  };
  for (Millis* m : {&t.readTimeout, &t.dtrLow, &t.dtrHigh, &t.settle, &t.wakeWait, &t.prelude,
                    &t.handshake, &t.fastProbe, &t.softResetWait, &t.alarmClearAck,
                    &t.holdResumeGap, &t.resumeAck, &t.runResetRead, &t.marlinProbeAck,
                    &t.marlinReadyAck, &t.statusTimeout, &t.marlinStatusTimeout,
                    &t.postStatusDrain, &t.grblCommand, &t.homing, &t.marlinCommand,
                    &t.smoothieCommand, &t.genericCommand, &t.powerRangeTimeout, &t.settingsGrace,
                    &t.readerStopWait, &t.unknownMove, &t.lineTimeout, &t.marlinLineTimeout,
                    &t.smoothieLineTimeout, &t.charRoomWait, &t.jobStatusPoll, &t.charFinalWait, &t.oversizedAck,
                    &t.readerSlice, &t.stopGap, &t.stopHoldWait, &t.resetRestart,
                    &t.completionGrbl, &t.completionOther, &t.recoveryStatusGrbl,
                    &t.recoveryStatusSmoothie, &t.recoveryStatusMarlin, &t.alarmRecoverAck,
                    &t.probeDrain, &t.postStopReset, &t.postStopListen, &t.postStopHeard,
                    &t.postStopReadiness, &t.postStopAlarmAck, &t.postStopDrain,
                    &t.defaultSettle}) {
    scale(*m);
  }
  // Scaled along with the waits, so that the time allowed for motion keeps its proportion to them.
  t.motionScale *= factor;
  for (auto& d : t.retryDelays) scale(d);
  return t;
}

bool DebugSerialSetting() {
  static const bool on = [] {
    const char* v = std::getenv("DEBUG_SERIAL");
    // The comparison is exact: "TRUE" or "yes" leaves the setting off.
    return v != nullptr && (std::string_view(v) == "1" || std::string_view(v) == "true");
  }();
  return on;
}

Manager& GetManager() {
  static Manager* const manager = NewManager().release();  // lives until the process ends
  return *manager;
}

std::unique_ptr<Manager> NewManager(ManagerOptions options) {
  return std::make_unique<Manager>(std::move(options));
}

// Members are initialised in the order the class declares them, and clock_ is declared before
// inbox_, which is built from it. An empty clock or opener in the options is replaced here, so the
// rest of the class uses both without a check.
Manager::Manager(ManagerOptions options)
    : timings_(options.timings),
      clock_(options.clock ? std::move(options.clock) : SteadyClock()),
      opener_(options.opener ? std::move(options.opener) : PortOpener(OpenPosixSerialPort)),
      inbox_(clock_),
      moveClock_(options.timings.defaultRapid) {
  debugLogging_ = options.debugLogging.value_or(DebugSerialSetting());
  // Starts with GRBL's default range, matching the dialect ActiveDialect falls back to, so that a
  // power range can be asked for before a connection was made.
  const auto& grbl = protocolForDialect(std::string(profile::kDialectGrbl));
  laserMinS_ = grbl.MinS;
  laserMaxS_ = grbl.MaxS;
  rxTraceRing_.reserve(kRxTraceCapacity);
}

// Closing also joins or detaches the receive thread. Destroying reader_ while it is still joinable
// would end the process.
Manager::~Manager() { (void)Close(); }

// ---------------------------------------------------------------- state

bool Manager::IsConnected() const {
  std::lock_guard lock(stateMu_);
  // The flag and the port can be set separately through SetConnected and SetPort, so both are
  // checked.
  return isConnected_ && port_ != nullptr;
}

bool Manager::IsStreaming() const {
  std::lock_guard lock(stateMu_);
  return isStreaming_;
}

void Manager::SetStreaming(bool on) {
  std::lock_guard lock(stateMu_);
  isStreaming_ = on;
}

std::string Manager::GetPortName() const {
  std::lock_guard lock(stateMu_);
  return portName_;
}

int Manager::GetBaudRate() const {
  std::lock_guard lock(stateMu_);
  return baudRate_;
}

std::string Manager::GetConnectionState() const {
  return std::string(ConnectionStateText(connectionState_.load()));
}

ConnectionState Manager::GetConnectionStateValue() const {
  return static_cast<ConnectionState>(connectionState_.load());
}

std::optional<Error> Manager::GetLastError() const {
  std::lock_guard lock(stateMu_);
  return lastError_;
}

std::optional<GRBLStatus> Manager::GetLastStatus() const {
  std::shared_lock lock(statusMu_);
  return lastStatus_;
}

std::uint64_t Manager::StatusSequence() const {
  std::shared_lock lock(statusMu_);
  return statusSeq_;
}

bool Manager::RequestStatusReport() {
  if (!IsConnected()) return false;
  const auto& protocol = protocolForDialect(ActiveDialect());
  if (!protocol.RealtimeStatus || protocol.StatusQuery.empty()) return false;
  // Does not need the exchange lock, in spite of the name: the write takes writeMu_ alone. That
  // lets the query go out during a job without landing in the middle of a program line.
  return writeAllLocked(protocol.StatusQuery).ok();
}

void Manager::SetStatusCallback(std::function<void(const GRBLStatus&)> callback) {
  std::unique_lock lock(statusMu_);
  statusCallback_ = std::move(callback);
}

void Manager::SetControllerDialect(const std::string& name) {
  const std::string trimmed(TrimSpace(name));
  const Dialect d = normalizeControllerDialect(trimmed);
  std::lock_guard lock(stateMu_);
  // A blank name, or one that normalises to nothing, removes the override, and detection decides
  // again.
  dialectOverride_ = (!trimmed.empty() && !d.empty()) ? d : Dialect();
}

Dialect Manager::GetControllerDialect() const { return ActiveDialect(); }

// The order is the rule: what the controller showed on this connection, then the user's override,
// then the stored dialect, then GRBL. A controller that sent a GRBL banner is therefore driven as
// GRBL even with another dialect set by the user.
Dialect Manager::ActiveDialect() const {
  std::lock_guard lock(stateMu_);
  if (!shownDialect_.empty()) return shownDialect_;
  if (!dialectOverride_.empty()) return dialectOverride_;
  if (!controllerDialect_.empty()) return controllerDialect_;
  return Dialect(profile::kDialectGrbl);
}

// The suffix refers to the exchange lock mu_. Calling this with stateMu_ held would deadlock,
// because ActiveDialect takes that mutex itself and it is not recursive.
Dialect Manager::activeDialectLocked() const { return ActiveDialect(); }

// Sets the flag and sends nothing. writeBytes reads it before a program line goes out; the hold
// and laser-off bytes are the job of the stop methods.
void Manager::RequestStop() { stopRequested_.store(1); }

void Manager::SetDebugLogging(bool on) {
  std::lock_guard lock(stateMu_);
  debugLogging_ = on;
}

void Manager::SetPort(std::shared_ptr<IO> io) {
  std::lock_guard lock(stateMu_);
  port_ = std::move(io);
}

void Manager::SetConnected(bool on) {
  std::lock_guard lock(stateMu_);
  isConnected_ = on;
}

// The state is stored outside stateMu_, so it can be read without a lock. The debug flag is copied
// out first, so that no logging happens while stateMu_ is held.
void Manager::setConnectionState(ConnectionState state) {
  connectionState_.store(static_cast<std::int32_t>(state));
  bool debug;
  {
    std::lock_guard lock(stateMu_);
    debug = debugLogging_;
  }
  if (debug) {
    Logf(kTagSerial, "State transition -> {}",
         ConnectionStateText(static_cast<std::int32_t>(state)));
  }
}

// Returns a shared owner, not a reference: a write in progress keeps its port object alive while
// another thread detaches and closes it.
std::shared_ptr<IO> Manager::CurrentPort() const {
  std::lock_guard lock(stateMu_);
  return port_;
}

Failure Manager::NotOpen() const { return Failure::Plain("serial port is not open"); }

// ---------------------------------------------------------------- logging and trace

bool Manager::DebugOn() const {
  // The environment setting wins: with it on, SetDebugLogging(false) does not silence the log.
  if (DebugSerialSetting()) return true;
  std::lock_guard lock(stateMu_);
  return debugLogging_;
}

void Manager::LogDebugText(const std::string& text) const { platform::LogTagged(kTagSerial, text); }

namespace {
std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}
}  // namespace

void Manager::logTX(std::uint64_t sequence, std::string_view line) const {
  if (!DebugOn()) return;
  Logf(kTagSerial, "TX #{}: {}", sequence, WithoutLineEnd(line));
}

void Manager::logRX(std::string_view line, RxLineType type) const {
  if (!DebugOn()) return;
  const std::string_view l = WithoutLineEnd(line);
  if (l.empty()) return;
  Logf(kTagSerial, "RX [{}]: {}", RxLineTypeName(type), l);
}

// Keeps the last 128 non-blank lines in a ring. Until it is full, lines are appended and the index
// stays 0; after that rxTraceIdx_ points at the oldest entry, which is the next one replaced. The
// 129th line goes to slot 0 and the 130th to slot 1, after which slot 2 holds the oldest.
void Manager::appendRxTrace(std::string_view raw, RxLineType type) {
  const std::string_view line = TrimSpace(raw);
  if (line.empty()) return;
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm local{};
  const std::time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &local);
  std::string entry = fmt::format("{:02}:{:02}:{:02}.{:03} [{}] {}", local.tm_hour, local.tm_min,
                                  local.tm_sec, tv.tv_usec / 1000, RxLineTypeName(type), line);
  // Taken after the entry is formatted, so a snapshot waits no longer than a string move.
  std::lock_guard lock(rxTraceMu_);
  if (rxTraceRing_.size() < kRxTraceCapacity) {
    rxTraceRing_.push_back(std::move(entry));
    return;
  }
  rxTraceRing_[rxTraceIdx_] = std::move(entry);
  rxTraceIdx_ = (rxTraceIdx_ + 1) % kRxTraceCapacity;
  rxTraceWrapped_ = true;
}

std::vector<std::string> Manager::snapshotRxTrace(int count) const {
  std::lock_guard lock(rxTraceMu_);
  std::vector<std::string> out;
  if (rxTraceRing_.empty() || count <= 0) return out;
  out.reserve(rxTraceRing_.size());
  // Once wrapped, the oldest entry sits at rxTraceIdx_: the part from there to the end comes
  // first, then the part before it. With the index at 2 the order is slots 2 to 127, then 0 and 1.
  if (rxTraceWrapped_) {
    out.insert(out.end(), rxTraceRing_.begin() + static_cast<std::ptrdiff_t>(rxTraceIdx_),
               rxTraceRing_.end());
    out.insert(out.end(), rxTraceRing_.begin(),
               rxTraceRing_.begin() + static_cast<std::ptrdiff_t>(rxTraceIdx_));
  } else {
    out = rxTraceRing_;
  }
  // The surplus is dropped from the front, so the newest lines remain: 128 lines with a count of
  // 20 lose the first 108.
  if (out.size() > static_cast<std::size_t>(count)) {
    out.erase(out.begin(), out.end() - count);
  }
  return out;
}

// ---------------------------------------------------------------- status and settings cache

void Manager::ApplyOffset(GRBLStatus& status, double x, double y, double z) {
  // Fills in the work position just for a report that has a machine position and neither an offset
  // nor a work position of its own; values the controller sent are left alone. MachX 50 with a
  // cached offset of 10 gives WorkX 40.
  if (status.HasWCO || !status.HasMPos || status.HasWPos) return;
  status.WorkX = status.MachX - x;
  status.WorkY = status.MachY - y;
  status.WorkZ = status.MachZ - z;
}

GRBLStatus Manager::withCachedOffset(GRBLStatus status) const {
  std::shared_lock lock(statusMu_);
  if (statusHasWCO_) ApplyOffset(status, statusWCOX_, statusWCOY_, statusWCOZ_);
  return status;
}

// Publishes a report in one step: the offset, the report and its sequence number change under a
// single hold of statusMu_, so a reader who sees a higher count also finds a report at least that
// new.
void Manager::cacheStatus(GRBLStatus status) {
  std::function<void(const GRBLStatus&)> callback;
  {
    std::unique_lock lock(statusMu_);
    // A report with an offset renews the cached one. A later report without it is completed from
    // the cache, which is why lastStatus_ can hold a work position the controller did not send in
    // that line.
    if (status.HasWCO) {
      statusWCOX_ = status.WCOX;
      statusWCOY_ = status.WCOY;
      statusWCOZ_ = status.WCOZ;
      statusHasWCO_ = true;
    } else if (statusHasWCO_) {
      ApplyOffset(status, statusWCOX_, statusWCOY_, statusWCOZ_);
    }
    lastStatus_ = status;
    ++statusSeq_;
    // Copied so that it runs after the lock is released; a callback that calls GetLastStatus or
    // SetStatusCallback would otherwise deadlock.
    callback = statusCallback_;
  }
  clock_->Notify(statusCv_);
  // Runs on a thread of its own, so a slow callback does not hold up the receive task. Calls for
  // two reports may therefore overlap or arrive out of order, and a callback must cope with both.
  if (callback) {
    std::thread([callback = std::move(callback), status = std::move(status)] { callback(status); })
        .detach();
  }
}

// Expects the caller to hold the exchange lock, not settingsMu_, which it takes itself.
void Manager::applyDefaultPowerRangeLocked(const std::string& dialect) {
  const auto& p = protocolForDialect(dialect);
  std::unique_lock lock(settingsMu_);
  laserMinS_ = p.MinS;
  laserMaxS_ = p.MaxS;
  rangeSource_ = PowerRangeSource::kStandIn;
}

void Manager::cacheGRBLSettings(const power::Settings& settings) {
  const power::SRange range = power::RangeFromSettings(settings);
  const auto max = settings.find("30");
  std::unique_lock lock(settingsMu_);
  grblSettings_ = settings;
  laserMinS_ = range.minS;
  laserMaxS_ = range.maxS;
  // An answer without $30 leaves the firmware default in force.
  rangeSource_ = max != settings.end() && max->second > 0 ? PowerRangeSource::kController
                                                          : PowerRangeSource::kStandIn;
}

Manager::PowerRangeSource Manager::GetLaserPowerRangeSource() const {
  std::shared_lock lock(settingsMu_);
  return rangeSource_;
}

power::SRange Manager::GetLaserPowerRange() const {
  std::shared_lock lock(settingsMu_);
  // Callers get a usable range whatever is stored: a maximum of 0 or less becomes 0 to 10000, and
  // a minimum that is negative or not below the maximum becomes 0. A stored 1000 to 1000 is
  // returned as 0 to 1000.
  if (laserMaxS_ <= 0) return power::SRange{0, 10000};
  const int minS = (laserMinS_ < 0 || laserMinS_ >= laserMaxS_) ? 0 : laserMinS_;
  return power::SRange{minS, laserMaxS_};
}

power::Settings Manager::GetGRBLSettingsSnapshot() const {
  std::shared_lock lock(settingsMu_);
  return grblSettings_;
}

// ---------------------------------------------------------------- receive task

namespace {
// The receive task the current thread runs (it holds that task's lock while it handles lines).
thread_local const void* tCurrentReaderTask = nullptr;
}  // namespace

void Manager::startReader(std::shared_ptr<IO> port) {
  std::lock_guard lock(readerMu_);
  if (reader_.joinable()) {
    if (readerTask_ && readerTask_->running.load()) return;
    reader_.join();  // a task that ended by itself after a hang-up
  }
  // A fresh task object for each thread: the halted flag of an earlier one stays set, so a thread
  // left behind cannot be revived by a new connection.
  readerTask_ = std::make_shared<ReaderTask>();
  readerTask_->clock = clock_;
  readerTask_->taking.emplace(*clock_);
  reader_ = std::thread(&Manager::rxReaderLoop, this, std::move(port), readerTask_);
  logDebug("RX reader started");
}

bool Manager::ReaderRunning() const {
  std::lock_guard lock(readerMu_);
  return readerTask_ && readerTask_->running.load();
}

// Sets the flag the receive loop tests after each read. Taking task->mu first means that a line in
// progress is finished before this returns. When the caller is the receive thread itself, it
// already holds that mutex and locking again would deadlock, hence the check of the thread-local
// pointer.
void Manager::haltReader() {
  std::shared_ptr<ReaderTask> task;
  {
    std::lock_guard lock(readerMu_);
    task = readerTask_;
  }
  if (!task) return;
  if (tCurrentReaderTask == task.get()) {
    task->halted = true;  // asked from within its own line handling: it holds the lock
    return;
  }
  // Waits for a line being handled: the task is then between reads, or past its last one.
  std::lock_guard lock(task->mu);
  task->halted = true;
}

void Manager::stopReader() {
  haltReader();
  std::thread t;
  std::shared_ptr<ReaderTask> task;
  {
    std::lock_guard lock(readerMu_);
    // Moved out under the lock, so that of two threads stopping the reader at once one gets the
    // thread and the other finds nothing to join.
    t = std::move(reader_);
    task = readerTask_;
  }
  if (!t.joinable()) return;
  // A thread cannot join itself, so it is let go and ends when its loop sees the halt.
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();
    return;
  }
  // The port is closed before this, which wakes a read at once; the bound only matters for
  // an IO that ignores Close. A task left behind owns its port and state and touches nothing
  // else: it was halted above.
  bool ended;
  {
    std::unique_lock lock(task->mu);
    // Waits for the running flag, not for the thread, because join has no time limit. After the
    // flag is false the thread has just a notify left, so the join below is short.
    ended = clock_->WaitFor(task->ended, lock, timings_.readerStopWait,
                            [&] { return !task->running.load(); });
  }
  if (!ended) {
    t.detach();
  } else {
    t.join();
  }
  logDebug("RX reader stopped");
}

void Manager::rxReaderLoop(std::shared_ptr<IO> port, std::shared_ptr<ReaderTask> task) {
  // A copy of its own: the last steps of this function use the task and this clock and not the
  // Manager, which may be gone by then if the thread was detached.
  const std::shared_ptr<Clock> clock = task->clock;
  tCurrentReaderTask = task.get();
  // Lives outside the loop because a read can end in the middle of a line, and the rest comes with
  // a later one.
  LineSplitter splitter;
  char buffer[256];
  for (;;) {
    // Read without the task's lock. Otherwise haltReader would have to wait for a silent port.
    auto n = port->Read(std::span<char>(buffer, sizeof buffer));
    // Nothing of the link is touched unless this lock is held and the task is not halted.
    std::lock_guard lock(task->mu);
    // Tested after the read and before its result is used, so bytes or errors that arrive after a
    // halt are thrown away.
    if (task->halted) break;
    if (!n.ok()) {
      const std::string text = n.error().message();
      // A read time-out is the normal case on a quiet line. It is recognised by the word in the
      // error text, so an opener's port has to include "timeout" in that message or silence would
      // count as a lost link.
      if (Contains(ToLower(text), "timeout")) continue;
      // Closed or gone: reading again would only spin on the hang-up.
      logDebug("RX reader error (fatal): {}", text);
      OnLinkLost(port, text);
      break;
    }
    if (*n == 0) continue;
    for (const auto& line : splitter.Feed(std::string_view(buffer, *n))) HandleLine(line);
  }
  tCurrentReaderTask = nullptr;
  {
    std::lock_guard lock(task->mu);
    // Changed under the mutex that stopReader waits with. Otherwise the change could fall between
    // its check and its sleep, and the notification would be missed.
    task->running.store(false);
    task->taking.reset();
  }
  clock->Notify(task->ended);
}

// Runs on the receive thread with the task's lock held. The shared state is updated first and the
// line is queued last, so whoever takes a line from the inbox already finds its status, alarm and
// dialect recorded.
void Manager::HandleLine(const std::string& line) {
  const RxLineType type = classifyRxLine(line);
  if (type == RxLineType::STARTUP) {
    {
      std::unique_lock lock(statusMu_);
      // Counted under statusMu_ although it is atomic: a wait on statusCv_ that checks the count
      // cannot then miss the increase just before it sleeps.
      startupSeen_.fetch_add(1);
    }
    clock_->Notify(statusCv_);
    {
      // It restarted: whatever it held of a stopped job is gone.
      std::lock_guard lock(stateMu_);
      resetByHand_.clear();
    }
    // A banner that comes late (a slow board) still tells that this is GRBL.
    if (StartsWith(ToLower(TrimSpace(line)), "grbl ")) NoteAnnounced(Dialect(profile::kDialectGrbl));
  } else if (showsGrbl(line)) {
    // So does any answer only GRBL gives, whoever asked.
    NoteShown(Dialect(profile::kDialectGrbl), false);
  }
  if (type == RxLineType::ALARM) {
    {
      std::lock_guard lock(alarmMu_);
      lastAlarm_ = line;
    }
    // Raised after the text is stored, so a caller who sees the higher count does not read an
    // older alarm from LastAlarm.
    alarmsSeen_.fetch_add(1);
  }
  logRX(line, type);
  appendRxTrace(line, type);
  // Marlin's "ok X:.. Y:.. Z:.." acknowledges and reports at once: every line is tried.
  std::optional<GRBLStatus> report;
  if (auto st = ParseGRBLStatus(line); st.ok()) {
    report = std::move(st.value());
    cacheStatus(*report);
  }
  // Status lines have a queue of their own, and a rejected offer is ignored here because
  // cacheStatus already holds a report that could be parsed.
  if (type == RxLineType::STATUS) {
    (void)inbox_.Offer(Queue::kStatus, line, type, std::move(report));
    return;
  }
  // Acknowledgements are kept apart from the other lines, so that chatter, alarms included, does
  // not use up the room for the "ok" a command waits for.
  if (type == RxLineType::OK || type == RxLineType::ERROR) {
    if (!inbox_.Offer(Queue::kAck, line, type, std::move(report))) {
      logDebug("Warning: ackChan full, dropping: {}", line);
    }
  } else if (!inbox_.Offer(Queue::kMisc, line, type, std::move(report))) {
    logDebug("Warning: miscChan full, dropping: {}", line);
  }
}

std::string Manager::LastAlarm() const {
  std::lock_guard lock(alarmMu_);
  return lastAlarm_;
}

// Called from the receive thread when a read fails for good. The comparison with port_ decides
// whether this is still the link's port; if it was detached or replaced meanwhile, nothing of the
// link is changed.
void Manager::OnLinkLost(const std::shared_ptr<IO>& port, const std::string& reason) {
  bool ours = false;
  const Error lost = LostConnectionError("serial port disconnected: " + reason);
  {
    std::lock_guard lock(stateMu_);
    if (port_ == port) {
      port_.reset();
      isConnected_ = false;
      ours = true;
      // The adapter went away: the board has usually lost its power with it.
      resetByHand_.clear();
      // Kept for the connection status until the next connection attempt.
      lastError_ = lost;
    }
  }
  if (!ours) return;  // closed on purpose meanwhile
  ForgetControllerRange();
  // The inbox goes down before the port is closed, so waiting commands fail with the loss as their
  // reason.
  markDown(lost.Text());
  (void)port->Close();
  // A loss during a connection attempt is reported by the attempt itself.
  if (connectionState_.load() != static_cast<std::int32_t>(ConnectionState::connecting)) {
    setConnectionState(ConnectionState::disconnected);
  }
  Logf(kTagSerial, "Connection lost: {}", reason);
}

// ---------------------------------------------------------------- opening and closing

std::shared_ptr<IO> Manager::DetachPort() {
  // The receive task then takes the coming read error for the close it is.
  haltReader();
  // The port is handed to the caller because closing may take time and must not happen under
  // stateMu_. A null result means that there was none or that someone else detached it first.
  std::shared_ptr<IO> port;
  {
    std::lock_guard lock(stateMu_);
    isConnected_ = false;
    port = std::move(port_);
  }
  ForgetControllerRange();
  return port;
}

void Manager::ForgetControllerRange() {
  // What a controller told holds for its connection only; the value stays as the stand-in.
  std::unique_lock lock(settingsMu_);
  rangeSource_ = PowerRangeSource::kStandIn;
}

bool Manager::SleepUnlessCancelled(Millis duration) {
  std::unique_lock lock(cancelMu_);
  // The wait returns the value of the predicate, so true there means cancelled. As the flag is
  // tested before sleeping, a cancel that came between two pauses ends the next one at once.
  return !clock_->WaitFor(cancelCv_, lock, duration, [this] { return cancelRequested_; });
}

// Ends the previous connection, prepares the new port and publishes it. Until stateMu_ is taken
// further down the port is known to this function alone, so each early return after the open
// closes it here.
LinkStatus Manager::openInternal(const std::string& portName, int baud) {
  if (auto old = DetachPort()) {
    markDown("serial port closed");
    (void)old->Close();
    stopReader();
  }
  inbox_.Drain();
  auto opened = opener_(portName, baud);
  if (!opened.ok()) {
    return Failure::Plain(
        fmt::format("failed to open serial port {}: {}", portName, opened.error().message()));
  }
  std::shared_ptr<SerialPort> port = std::move(opened.value());
  if (auto st = port->SetReadTimeout(timings_.readTimeout); !st.ok()) {
    (void)port->Close();
    return Failure::Plain("failed to set read timeout: " + st.error().message());
  }
  // Boards with an auto-reset circuit restart on this pulse, which also clears a stuck state.
  logDebug("Toggling DTR for controller reset");
  (void)port->SetDTR(false);
  // A cancel skips the remaining pauses but not the line changes: DTR is raised again in either
  // case, so the board is not left with the line low.
  bool cancelled = !SleepUnlessCancelled(timings_.dtrLow);
  (void)port->SetDTR(true);
  cancelled = cancelled || !SleepUnlessCancelled(timings_.dtrHigh);
  // A port that cannot set RTS is still usable, so this is logged and not treated as a failure.
  if (auto st = port->SetRTS(true); !st.ok()) {
    logDebug("Warning: failed to set RTS: {}", st.error().message());
  }
  cancelled = cancelled || !SleepUnlessCancelled(timings_.settle);
  (void)port->ResetInputBuffer();
  (void)port->ResetOutputBuffer();
  {
    // A last look for a cancel that arrived after the final pause; past this point CancelConnect
    // finds the port through DetachPort.
    std::lock_guard lock(cancelMu_);
    cancelled = cancelled || cancelRequested_;
  }
  if (cancelled) {
    (void)port->Close();
    return Failure::Plain("connection attempt cancelled");
  }
  // Done before the reader starts, so that it cannot affect lines of the new port.
  inbox_.Reset();
  {
    std::lock_guard lock(stateMu_);
    port_ = port;
    portName_ = portName;
    baudRate_ = baud;
    isConnected_ = true;
    // What the last controller showed about its firmware does not hold for this one. The user's
    // override is kept, since it is a setting and not a finding.
    knownGrbl_ = false;
    shownDialect_.clear();
    condition_.reset();
    // Opening the same port again does not empty the controller, so a pending request for a manual
    // reset survives; a different port drops it.
    if (resetByHandPort_ != portName) resetByHand_.clear();
  }
  // A stop left over from an earlier job would hold back the program lines of the next one.
  stopRequested_.store(0);
  txSeqNum_.store(0);
  // A new port owes nothing and has no motion in flight that the link knows of.
  owedReplies_ = 0;
  motionEndsAt_ = {};
  moveClock_ = MoveClock(timings_.defaultRapid);
  // Started last, after port_ is set: OnLinkLost compares the failing port with port_ and would
  // ignore a loss it saw before that.
  startReader(port);
  logDebug("Port opened: {} at {} baud (handshake pending)", portName, baud);
  return LinkStatus::Ok();
}

namespace {
Failure Refusal(std::string_view code, std::string user, std::string tech, bool recoverable,
                std::string action) {
  return Failure::Record(
      Error{std::string(code), std::move(user), std::move(tech), recoverable, std::move(action)});
}

// A failure that already carries a record keeps it; otherwise the text is classified, with
// "unknown error" in place of an empty one.
Error ClassifiedOrUnknown(const Failure& f) {
  if (f.record()) return *f.record();
  return *ClassifyError(f.message().empty() ? "unknown error" : f.message());
}
}  // namespace

// A refusal returns before the state or the last error is touched, so it does not disturb the
// connection or attempt in progress. Once the state is connecting, a failed attempt leaves through
// the fail lambda and ends in the state error. On success the exchange lock is released on return,
// when the S range is settled.
LinkStatus Manager::Open(const std::string& portName, int baud) {
  // Tried and not waited for: a second caller is told at once, instead of queueing and then
  // opening the port again.
  std::unique_lock connect(connectMu_, std::try_to_lock);
  if (!connect.owns_lock()) {
    return Refusal(kConnectInProgress, "Connection attempt already in progress",
                   "connectMu is locked", true,
                   "Wait for the current connection attempt to complete");
  }
  const auto state = GetConnectionStateValue();
  if (state == ConnectionState::connecting) {
    return Refusal(kConnectInProgress, "Connection attempt already in progress",
                   "current state: connecting", true,
                   "Wait for the current connection attempt to complete");
  }
  if (state == ConnectionState::connected) {
    return Refusal(kAlreadyConnected, "Already connected",
                   fmt::format("current state: connected, port: {}", GetPortName()), true,
                   "Disconnect first before connecting to a new port");
  }
  if (state == ConnectionState::streaming) {
    return Refusal(kStreamingActive, "Cannot connect while streaming",
                   "current state: streaming", false, "Stop the current streaming operation first");
  }
  {
    std::lock_guard lock(cancelMu_);
    // Cleared before the state becomes connecting. CancelConnect and Close set the flag just in
    // that state, so a cancel meant for this attempt is not wiped out here.
    cancelRequested_ = false;
  }
  setConnectionState(ConnectionState::connecting);
  {
    std::lock_guard lock(stateMu_);
    lastError_.reset();
  }
  Logf(kTagSerial, "connect init: port={}, baud={}, platform=linux", portName, baud);

  // A failed attempt leaves nothing of its own behind: no detected dialect (job generation
  // would take a guess made while failing for the controller's word) and the S range that was
  // in force before it.
  const power::SRange rangeBefore = GetLaserPowerRange();
  auto fail = [this, rangeBefore](Error e) -> LinkStatus {
    {
      std::lock_guard lock(stateMu_);
      lastError_ = e;
      controllerDialect_.clear();
    }
    {
      std::unique_lock lock(settingsMu_);
      laserMinS_ = rangeBefore.minS;
      laserMaxS_ = rangeBefore.maxS;
      rangeSource_ = PowerRangeSource::kStandIn;  // no controller is connected
    }
    setConnectionState(ConnectionState::error);
    return Failure::Record(std::move(e));
  };

  // The exchange lock keeps every command out until the handshake has finished.
  std::unique_lock exchange(mu_);
  if (auto st = openInternal(portName, baud); !st.ok()) return fail(ClassifiedOrUnknown(st.failure()));

  logDebug("Performing handshake with controller...");
  LinkStatus hs = ensureControllerReady();
  // The port may have been closed or lost while the handshake finished, and its success alone
  // would then report a link that no longer exists.
  if (hs.ok() && !IsConnected()) hs = Failure::Plain("connection closed during handshake");
  if (!hs.ok()) {
    (void)closeLocked();
    Error e = ClassifiedOrUnknown(hs.failure());
    // An error that was classified keeps its own code and advice; just the unknown ones are
    // presented as a silent controller.
    if (e.Code == kUnknown) {
      e.Code = std::string(kNoResponse);
      e.UserMessage = "Controller not responding";
      e.SuggestedAction =
          "Power cycle the laser/controller and try again. Ensure the correct port is selected.";
    }
    return fail(std::move(e));
  }

  const Dialect dialect = ActiveDialect();
  if (dialect == profile::kDialectGrbl) {
    if (auto r = refreshPowerRangeLocked(timings_.powerRangeTimeout); !r.ok()) {
      logDebug("Could not read GRBL power range ($30/$31): {}", r.failure().message());
      // The range this port's controller reported last beats the firmware default: a
      // $30=1000 machine would otherwise burn every power of 10 % or more at full power.
      std::unique_lock lock(settingsMu_);
      // Looked up by port name, and marked as remembered so that callers can tell it from a value
      // read on this connection. Without an entry the range in force stays as it is.
      if (const auto it = lastGoodRange_.find(portName); it != lastGoodRange_.end()) {
        laserMinS_ = it->second.minS;
        laserMaxS_ = it->second.maxS;
        rangeSource_ = PowerRangeSource::kRemembered;
        Logf(kTagSerial, "Keeping the last S range read from {}: {} to {}", portName,
             laserMinS_, laserMaxS_);
      }
    }
  } else {
    applyDefaultPowerRangeLocked(dialect);
  }
  if (const auto st = GetLastStatus(); st && st->HasMPos) {
    moveClock_.SetPosition(st->WorkX, st->WorkY, st->WorkZ);
  }
  setConnectionState(ConnectionState::connected);
  if (auto condition = TakeCondition()) {
    // Connected, so that the user can home, unlock, resume or reset; but not ready.
    Logf(kTagSerial, "Connected to {} (dialect={}), controller needs attention: {}", portName,
         dialect, condition->Text());
    {
      std::lock_guard lock(stateMu_);
      lastError_ = condition;
    }
    // A failure with the port still open: callers have to look at the code, as ConnectWithRetry
    // does with KeepsConnection, before they take it for a lost attempt.
    return Failure::Record(std::move(*condition));
  }
  Logf(kTagSerial, "Connected and handshake successful: {} at {} baud (dialect={})", portName,
       baud, dialect);
  return LinkStatus::Ok();
}

std::optional<Error> Manager::TakeCondition() {
  std::lock_guard lock(stateMu_);
  // Hands the condition over once; a second call finds none.
  return std::exchange(condition_, std::nullopt);
}

bool Manager::KnownGrbl() const {
  std::lock_guard lock(stateMu_);
  // Two signs count: a report in answer to the status query, noted by NoteGrbl, and a dialect the
  // controller showed itself.
  return knownGrbl_ || shownDialect_ == profile::kDialectGrbl;
}

void Manager::NoteGrbl() {
  std::lock_guard lock(stateMu_);
  knownGrbl_ = true;
}

void Manager::NoteShown(const Dialect& dialect, bool named) {
  if (dialect.empty()) return;
  std::lock_guard lock(stateMu_);
  // A banner replaces an earlier finding, while a weaker sign counts just when nothing was shown
  // before. A GRBL-like answer therefore cannot overrule a banner that named another firmware.
  if (!named && !shownDialect_.empty()) return;
  if (shownDialect_ != dialect) Logf(kTagSerial, "Controller shows itself as {}", dialect);
  shownDialect_ = dialect;
  controllerDialect_ = dialect;
}

void Manager::markDown(std::string reason) {
  inbox_.SetDown(std::move(reason));
  // Waits on the status reports (a stop waiting for the restart) end too.
  { std::unique_lock lock(statusMu_); }
  // The empty lock above closes a gap: a waiter has either not yet checked its condition, and will
  // see the inbox down, or is already asleep and gets this notification.
  clock_->Notify(statusCv_);
}

Dialect Manager::ShownDialect() const {
  std::lock_guard lock(stateMu_);
  return shownDialect_;
}

std::string Manager::ResetByHandNeeded() const {
  std::lock_guard lock(stateMu_);
  return resetByHand_;
}

// Makes one attempt per entry of retryDelays, each after its own pause. With the defaults 0, 250
// and 800 ms that is three attempts with 1050 ms of pauses, and the failure returned is that of
// the last one.
LinkStatus Manager::ConnectWithRetry(const std::string& portName, int baud) {
  std::optional<Failure> last;
  const auto& delays = timings_.retryDelays;
  for (std::size_t i = 0; i < delays.size(); ++i) {
    if (delays[i].count() > 0) {
      Logf(kTagSerial, "Retry attempt {} after {}ms delay...", i + 1, delays[i].count());
      clock_->SleepFor(delays[i]);
    }
    LinkStatus st = Open(portName, baud);
    if (st.ok()) return st;
    const std::string_view code = st.failure().code();
    // Outcomes that end the series: the link is busy or already open, access is denied, the
    // dialect is wrong, or the connection stands and just needs the user. Another attempt would
    // not change these, or would tear down a link that works.
    if (code == kStreamingActive || code == kAlreadyConnected || code == kPermissionDenied ||
        code == kConnectInProgress || code == kDialectMismatch || KeepsConnection(code)) {
      return st;
    }
    Logf(kTagSerial, "Connection attempt {} failed: {}", i + 1, st.failure().message());
    last = st.failure();
  }
  Logf(kTagSerial, "All connection attempts failed");
  // Reached when retryDelays is empty, since the loop then makes no attempt.
  if (!last) return Failure::Plain("no connection attempts configured");
  return *last;
}

// Works without the exchange lock, which Open holds for the whole attempt. The flag ends the
// pauses before the port is published, and closing the port ends a handshake that is waiting for a
// reply.
void Manager::CancelConnect() {
  if (GetConnectionStateValue() != ConnectionState::connecting) return;
  Logf(kTagSerial, "Cancelling connection attempt");
  {
    std::lock_guard lock(cancelMu_);
    cancelRequested_ = true;
  }
  clock_->Notify(cancelCv_);
  // Before the port closes: the attempt that then fails ends in the state error.
  setConnectionState(ConnectionState::disconnected);
  if (auto port = DetachPort()) {
    markDown("connection attempt cancelled");
    (void)port->Close();
    stopReader();
  }
}

// Called by Open with the exchange lock and by Close without it, so it must not rely on holding
// it. The port is detached first, which halts the reader and keeps the read error caused by
// closing from being reported as a lost link.
platform::Status Manager::closeLocked() {
  auto port = DetachPort();
  if (!port) {
    stopReader();  // a receive task that ended by itself after a hang-up
    return platform::Status::Ok();
  }
  markDown("serial port closed");
  platform::Status st = port->Close();
  stopReader();
  // After the reader has stopped, so that no line of the old connection is queued behind the
  // drain.
  inbox_.Drain();
  Logf(kTagSerial, "Connection closed");
  return st;
}

// Takes neither connectMu_ nor mu_, so it does not wait for a command or an attempt in progress.
// The state ends as disconnected even if closing the port reports an error, which is returned to
// the caller.
platform::Status Manager::Close() {
  if (GetConnectionStateValue() == ConnectionState::connecting) {
    // A close during a connection attempt abandons it, also before its port is open.
    std::lock_guard lock(cancelMu_);
    cancelRequested_ = true;
  }
  clock_->Notify(cancelCv_);
  platform::Status st = closeLocked();
  setConnectionState(ConnectionState::disconnected);
  return st;
}

LinkStatus Manager::Disconnect() {
  // This check is what protects a running job: Close itself does not ask and would cut the stream
  // off.
  if (GetConnectionStateValue() == ConnectionState::streaming) {
    return Refusal(kStreamingActive, "Cannot disconnect while streaming",
                   "streaming is in progress", false, "Stop the streaming operation first");
  }
  if (auto st = Close(); !st.ok()) return Failure::Plain(st.error().message());
  return LinkStatus::Ok();
}

// ---------------------------------------------------------------- raw access

LinkStatus Manager::writeAllLocked(std::string_view bytes) {
  // Required by the signature alone: with unlessStopped false the bytes go out even after a stop
  // was asked, as the stop's own commands must.
  bool heldBack = false;
  return writeBytes(bytes, false, heldBack);
}

LinkStatus Manager::writeProgramLine(std::string_view bytes, bool& heldBack) {
  return writeBytes(bytes, true, heldBack);
}

// The common path of all writes. Ok does not always mean sent: when heldBack is set, nothing was
// written, and a caller that passes unlessStopped has to check it before it waits for an
// acknowledgement.
LinkStatus Manager::writeBytes(std::string_view bytes, bool unlessStopped, bool& heldBack) {
  auto port = CurrentPort();
  // Gone because the adapter went away (not closed on purpose): that is what the caller reports.
  if (!port) return inbox_.IsDown() ? Failure::LinkLost("serial port disconnected") : NotOpen();
  std::lock_guard lock(writeMu_);
  heldBack = unlessStopped && StopRequested();
  if (heldBack) return LinkStatus::Ok();
  std::size_t done = 0;
  // A port may accept part of the bytes: if 60 of 100 are taken, the next turn offers the
  // remaining 40. The lock is kept across the turns, so other bytes cannot slip in between.
  while (done < bytes.size()) {
    auto n = port->Write(bytes.substr(done));
    if (!n.ok()) return Failure::Plain(n.error().message());
    // No progress and no error would make this loop run forever, so it ends as a failure that
    // tells how far the write came.
    if (*n == 0) {
      return Failure::Plain(fmt::format("short write: wrote {}/{} bytes", done, bytes.size()));
    }
    done += *n;
  }
  return LinkStatus::Ok();
}

platform::Status Manager::WriteRaw(std::string_view bytes) {
  if (auto st = writeAllLocked(bytes); !st.ok()) {
    return platform::MakeError(st.failure().message());
  }
  return platform::Status::Ok();
}

platform::Result<std::string> Manager::ReadLine(Millis timeout) {
  {
    std::lock_guard lock(stateMu_);
    if (!port_) return platform::MakeError("serial port is not open");
    if (isStreaming_) return platform::MakeError("cannot read during streaming");
  }
  // Draws on the same queues as the command waits, so a reply taken here is no longer there for a
  // command. That is why a running stream is refused above.
  auto r = inbox_.Wait(kAnyQueue, timeout);
  if (r.kind == Inbox::Received::Kind::kLine) return std::move(r.line);
  if (r.kind == Inbox::Received::Kind::kDown) return platform::MakeError(r.downReason);
  return platform::MakeError("timeout");
}

Millis Manager::sliceUntil(Clock::TimePoint deadline, Millis slice) const {
  const auto now = clock_->Now();
  if (now >= deadline) return Millis(0);
  // Rounded up, because a remainder under one millisecond would otherwise become a wait of 0 and
  // let a polling loop spin until the deadline. With a slice of 50 ms and 12.3 ms left the result
  // is 13 ms.
  return std::min(slice, std::chrono::ceil<Millis>(deadline - now));
}

std::optional<Manager::AnyLine> Manager::readAnyLine(Millis timeout) {
  auto r = inbox_.Wait(kAnyQueue, timeout);
  // A time-out and a link that went down look the same to the caller; one that must tell them
  // apart has to ask the link state separately.
  if (r.kind != Inbox::Received::Kind::kLine) return std::nullopt;
  AnyLine out;
  out.type = r.type;
  out.line = std::move(r.line);
  out.report = std::move(r.report);
  return out;
}

}  // namespace quorvel::serial
