// Simulated controllers on a pseudo-terminal pair, for tests of the link and of streaming.
// The link opens port() like a real serial device; the simulator serves the other end.
//
// Each simulator has a receive side that takes bytes at once (real-time bytes are handled
// there, the rest goes into a bounded receive buffer, whose overflow is dropped as GRBL's
// firmware does) and a worker that executes complete lines one by one, so a slow command
// (homing) leaves later bytes waiting in the buffer.
//
// Fault hooks: SetSilent (reads, answers nothing), SendGarbage (raw bytes now), Unplug (closes
// the master side: the link sees a hang-up), SetAckDelay (each line waits that long before the
// controller takes it up, so its reply comes late; a soft reset drops the waiting line).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/serial/moves.h"

namespace quorvel::serial::testing {

using Millis = std::chrono::milliseconds;

class SimController {
 public:
  virtual ~SimController();
  SimController(const SimController&) = delete;
  SimController& operator=(const SimController&) = delete;

  // The slave device path, e.g. /dev/pts/7.
  const std::string& port() const { return port_; }

  void SetSilent(bool on) { silent_.store(on); }
  void SendGarbage(std::string_view bytes) { WriteRaw(bytes); }
  void Unplug();
  void SetAckDelay(Millis delay) { ackDelayMs_.store(delay.count()); }
  // The next n acknowledgements are lost on the line (the commands still run).
  void DropNextAcks(int n) { dropAcks_.store(n); }
  // Takes and answers bytes no faster than a serial line of this many bytes per second each
  // way (0: at once).
  void SetByteRate(double bytesPerSecond) { byteRate_.store(bytesPerSecond); }
  // Writes one line followed by CR LF (also while silent: it is the test speaking).
  void Emit(std::string_view line);

  // Everything the link wrote, and the complete lines among it (real-time bytes excluded).
  std::string Received() const;
  std::vector<std::string> ReceivedLines() const;
  // True once the received bytes contain the text.
  bool WaitForReceived(std::string_view text, Millis timeout) const;
  std::size_t DroppedBytes() const { return dropped_.load(); }

 protected:
  explicit SimController(std::size_t rxCapacity);
  // Subclass constructors call this last.
  void Start();
  // Stops the threads; subclass destructors call this first.
  void Stop();

  // Called on the receive side for each byte; true when handled (a real-time command).
  virtual bool OnRealtimeByte(char c) { return false; }
  // Called on the worker for each complete line (trimmed, possibly empty).
  virtual void OnLine(const std::string& line) = 0;
  // Called once on the receive side when the first bytes arrive (a board resetting on open).
  virtual void OnFirstBytes() {}
  // Called once when the simulator stops, before its threads are joined.
  virtual void OnStopping() {}

  // Writes a reply line unless silent.
  void Reply(std::string_view line);
  void Ack(std::string_view line = "ok") {
    if (dropAcks_.load() > 0) {
      dropAcks_.fetch_sub(1);
      return;
    }
    Reply(line);
  }
  // Writes bytes as they are unless silent (a burst of several lines in one write).
  void ReplyRaw(std::string_view bytes) {
    if (!silent()) WriteRaw(bytes);
  }
  // Bytes that arrive during the next `duration` are lost (a board in its bootloader); they
  // still count as received.
  void DeafFor(Millis duration);
  // Sleeps in slices; false when interrupted (soft reset, stop).
  bool Busy(Millis duration);
  // A soft reset or the end of the simulator since the current line began.
  bool Interrupted() const { return stopping_.load() || resetGen_.load() != lineGen_.load(); }
  void InterruptBusy() { resetGen_.fetch_add(1); }
  void ClearReceiveBuffer();
  std::size_t FreeRx() const;
  bool silent() const { return silent_.load(); }

  mutable std::mutex mu_;  // simulator state shared by the two sides

 private:
  void WriteRaw(std::string_view bytes);
  void ReceiveLoop();
  void WorkLoop();

  // When a serial line of a given speed is free again, for each direction.
  struct LineClock {
    std::chrono::steady_clock::time_point free{};
    // `waiting`: the bytes were already there when the line became free, so it never idled
    // (the time spent handling the previous bytes is not lost line time).
    void Carry(std::size_t bytes, double bytesPerSecond, bool waiting = false);
  };

  std::string port_;
  int master_ = -1;
  int slave_ = -1;
  int wake_ = -1;
  std::size_t rxCapacity_;
  std::atomic<bool> silent_{false};
  std::atomic<long long> ackDelayMs_{0};
  std::atomic<std::chrono::steady_clock::rep> deafUntil_{0};
  std::atomic<int> dropAcks_{0};
  std::atomic<double> byteRate_{0};
  LineClock rxLine_;  // the receive loop's
  LineClock txLine_;  // guarded by writeMu_
  std::string partial_;  // a line the worker has begun to take up (guarded by rxMu_)
  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> resetGen_{0};
  std::atomic<unsigned> lineGen_{0};
  std::atomic<bool> unplugged_{false};
  std::atomic<std::size_t> dropped_{0};
  bool sawBytes_ = false;

  mutable std::mutex rxMu_;
  mutable std::condition_variable rxCv_;
  std::string rx_;  // the bounded receive buffer
  std::string received_;
  std::vector<std::string> receivedLines_;

  std::mutex writeMu_;
  std::thread receiver_;
  std::thread worker_;
};

// GRBL 1.1 as the firmware behaves where the link depends on it:
// - a 128-byte receive buffer; bytes past it are dropped (DroppedBytes), real-time bytes
//   ?, !, ~ and 0x18 are taken at once;
// - a planner of 15 blocks: a move is acknowledged as soon as it is planned, and a full
//   planner stops the reading of further lines; moves take length over feed times timeScale;
// - commands that GRBL runs only on an empty planner (dwell, G92, G10, probing, M3/M5
//   without laser mode, program stops) are acknowledged when motion has ended;
// - "$" commands that need a machine at rest ("$H", settings writes, "$I") are refused with
//   error:8 unless Idle or in Alarm, "$J=" unless Idle or jogging, "$$" while a job runs or
//   holds; G-code lines are refused with error:9 while a jog runs;
// - "$$" answers every setting and "ok" in one burst;
// - status reports carry WCO: only every so many reports (and in the first after a change);
// - ! holds, ~ resumes; a soft reset in motion raises ALARM:3 and clears the planner; every
//   soft reset clears the G92 offset;
// - the jog-cancel byte 0x85 (or "!" during a jog) stops a "$J=" jog where it is, flushes the
//   planner and returns to Idle (0x85 is ignored in any other state);
// - "$H" homes only with homing enabled ($22=1, off in the default settings), else error:5;
//   $22=1 starts locked in Alarm, commands are then refused with error:9 until $H or $X;
// - laser mode ($32=1): M3 gives power only while a G1/G2/G3 move runs, or at rest while the
//   modal motion is G1/G2/G3; M4 gives power only during those moves, none at rest; rapid
//   moves never burn, "$J=" jogs burn like G1 under the spindle state in force; the status
//   report's FS: field tells the power given now;
// - the machine's own hold button and safety door hold a job for as long as they like (the
//   planner stays full, "?" is answered with Hold or Door), and a "~" resumes it.
class GrblSim final : public SimController {
 public:
  struct Options {
    // "Grbl 1.1h ['$' for help]" when the link wakes it; false: a board without auto-reset,
    // which shows no banner when the port opens.
    bool bannerOnOpen = true;
    // A board that restarts when the link first writes and boots this long: what comes
    // meanwhile is lost, then it shows its banner (0: ready at once).
    Millis bootTime{0};
    std::string state = "Idle";    // start in Alarm, Hold:0, Run, ...
    bool stuckUntilReset = false;  // ignores everything until a soft reset
    Millis homingTime{100};
    // Real seconds per second of simulated motion; 0: moves and dwells end at once.
    double timeScale = 0;
    std::map<std::string, std::string> settings = DefaultSettings();
    // A homing cycle that ends in this alarm (9: no limit switch found), followed by the "ok"
    // of "$H" as the firmware sends it; 0: homing succeeds.
    int homingAlarm = 0;
    // Moves already in the planner when the link connects (a job left running or held).
    std::vector<std::string> planned;
  };
  // The 34 settings of GRBL 1.1h with a laser's values ($30=1000, $32=1 laser mode).
  static std::map<std::string, std::string> DefaultSettings();

  GrblSim() : GrblSim(Options{}) {}
  explicit GrblSim(Options options);
  ~GrblSim() override;

  void TriggerAlarm(int code);
  std::string State() const;
  // The next line that begins with `prefix` raises ALARM:code instead of "ok".
  void AlarmOnCommand(std::string prefix, int code);
  // How an alarm raised on a line reaches the wire.
  struct AlarmOrder {
    // The line is refused with error:9 before the alarm report (the alarm came in while the
    // line was being taken up), instead of the report alone.
    bool refusalFirst = false;
    // From the alarm on, "?" goes unanswered (a board that stops reporting).
    bool statusSilentAfter = false;
  };
  void AlarmOnCommand(std::string prefix, int code, AlarmOrder order);
  // The next line that begins with `prefix` is refused with error:code (not run).
  void ErrorOnCommand(std::string prefix, int code);
  // The hold button at the machine (as "!"), the safety door opening (Door:1; closing it
  // leaves Door:0 until a resume), and the resume of either (as "~").
  void PressHold();
  void OpenDoor();
  void CloseDoor();
  void PressResume();
  // The reset button at the machine: what the soft-reset byte does (ALARM:3 in motion).
  void PressReset() { (void)OnRealtimeByte('\x18'); }
  // The power the laser gives now (0 when off).
  double LaserPower() const;
  // "?" goes unanswered (a board busy rebooting, a noisy line).
  void IgnoreStatusQueries(bool on) { ignoreStatus_.store(on); }
  // The next "$$" answers only the first `lines` settings and no "ok"; -1 answers in full.
  void CutSettingsAnswer(int lines) { cutSettings_.store(lines); }
  // How often the laser went on (M3/M4 with power; in laser mode only while burning moves run).
  int LaserOnEvents() const;
  std::size_t PlannedBlocks() const;
  // The machine-frame bounds of every move made with the laser lit.
  struct BurnArea {
    bool any = false;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    void Add(double x, double y);
  };
  BurnArea Burned() const;
  // Every block of motion that ran to its end, in order, with the power the laser gave while it
  // ran (0 unlit): which block a power belonged to, without catching the move while it runs.
  struct RanBlock {
    double x = 0, y = 0;  // machine position at its end
    double power = 0;
  };
  std::vector<RanBlock> RanBlocks() const;
  double MachineX() const;
  double MachineY() const;

  static constexpr std::size_t kRxBuffer = 128;
  static constexpr std::size_t kPlannerBlocks = 15;

 private:
  struct Block {
    double seconds = 0;
    double x = 0, y = 0;  // machine position at the end
    bool burns = false;   // a feed move (G1/G2/G3), which fires the laser in laser mode
    bool jog = false;
    double power = 0;     // the S the block was planned with: laser mode carries it per block
  };
  bool OnRealtimeByte(char c) override;
  void OnLine(const std::string& line) override;
  void OnFirstBytes() override;
  void OnStopping() override;
  void Home();  // "$H" at rest
  std::string StatusReport();
  void MotionLoop();
  double PowerNowLocked() const;
  bool SyncsSpindleLocked(const std::vector<GWord>& words) const;
  // Waits (lock held) until the planner is empty, or has room for one more block.
  bool WaitForPlanner(std::unique_lock<std::mutex>& lock, bool drained);
  bool LaserMode() const;
  void HoldLocked();
  void ResumeLocked();
  void UpdateLaserLocked();
  void CancelJogLocked();
  std::string SettingsBurst();

  Options opt_;
  std::string state_;
  double x_ = 0, y_ = 0;
  double wcoX_ = 0, wcoY_ = 0;
  int wcoCounter_ = 0;
  bool stuck_;
  std::string errorPrefix_;
  int errorCode_ = 0;
  std::string alarmPrefix_;
  int alarmCode_ = 0;
  AlarmOrder alarmOrder_;
  std::deque<Block> planner_;
  bool executing_ = false;
  bool hold_ = false;
  double startX_ = 0, startY_ = 0, elapsed_ = 0;
  bool spindle_ = false;
  bool dynamic_ = false;  // M4 (power only while burning moves run)
  double s_ = 0;
  bool laserLit_ = false;
  int laserOnEvents_ = 0;
  BurnArea burns_;
  std::vector<RanBlock> ran_;
  MoveClock clock_;
  std::atomic<bool> ignoreStatus_{false};
  std::atomic<int> cutSettings_{-1};
  std::atomic<bool> motionStop_{false};
  bool booting_ = false;  // guarded by mu_
  std::chrono::steady_clock::time_point bootedAt_{};
  std::condition_variable planCv_;
  std::thread motion_;
};

// Marlin: line protocol only, "start" banner, M115 identification, M114 position (moves are
// not modelled: the head stays where it is until homing takes it to 0, 0), G28 homing with
// "echo:busy: processing" lines and the position report before its "ok", and an unknown
// command (such as "$H") answered with `echo:Unknown command: "..."` and "ok".
class MarlinSim final : public SimController {
 public:
  struct Options {
    bool bannerOnOpen = true;
    bool rejectRealtimeQuery = false;  // answers a lone "?" at once with an unknown-command line
    Millis homingTime{100};
    Millis busyInterval{30};
    // Homing finds no switch: the firmware kills itself (no "ok", nothing answered after).
    bool homingFails = false;
    // Built with NO_MOTION_BEFORE_HOMING: G0/G1 before the first G28 answer "Home XYZ First".
    bool noMotionBeforeHoming = false;
  };
  MarlinSim() : MarlinSim(Options{}) {}
  explicit MarlinSim(Options options);
  ~MarlinSim() override;

 private:
  bool OnRealtimeByte(char c) override;
  void OnLine(const std::string& line) override;
  void OnFirstBytes() override;
  std::string Position() const;
  Options opt_;
  double x_ = 10, y_ = 20;  // guarded by mu_
  bool killed_ = false;     // guarded by mu_
  bool homed_ = false;      // guarded by mu_
};

// Smoothieware: real-time "?" and 0x18, "Smoothie" banner, M999 clears a halt.
// Its laser module fires only while G1/G2/G3 moves run (not modelled here) or by the console
// command "fire <percent> [<ms>]" ("fire off" or "fire 0" ends it, a duration ends it by
// itself); M3 and M5 leave the laser alone. Console commands (lower case) answer with a line
// of text and no "ok", and are ignored while halted; a halt or reset turns the laser off.
class SmoothieSim final : public SimController {
 public:
  struct Options {
    bool bannerOnOpen = true;
    std::string state = "Idle";
  };
  SmoothieSim() : SmoothieSim(Options{}) {}
  explicit SmoothieSim(Options options);
  ~SmoothieSim() override;

  // The laser's power now, percent (0 when off).
  double LaserPower() const;

 private:
  bool OnRealtimeByte(char c) override;
  void OnLine(const std::string& line) override;
  void OnFirstBytes() override;
  void Fire(const std::string& args);
  Options opt_;
  std::string state_;
  double firePercent_ = 0;
  bool fireTimed_ = false;
  std::chrono::steady_clock::time_point fireUntil_{};
};

// A controller of unknown make: "ok" to every line, no status query, an optional greeting.
class GenericSim final : public SimController {
 public:
  explicit GenericSim(std::string greeting = "");
  ~GenericSim() override;

 private:
  void OnLine(const std::string& line) override;
  void OnFirstBytes() override;
  std::string greeting_;
};

}  // namespace quorvel::serial::testing
