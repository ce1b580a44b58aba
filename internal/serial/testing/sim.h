// Simulated controllers on a pseudo-terminal pair, for tests of the link and of streaming.
// The link opens port() like a real serial device; the simulator serves the other end.
//
// Each simulator has a receive side that takes bytes at once (real-time bytes are handled
// there, the rest goes into a bounded receive buffer, whose overflow is dropped as GRBL's
// firmware does) and a worker that executes complete lines one by one, so a slow command
// (homing) leaves later bytes waiting in the buffer.
//
// Fault hooks: SetSilent (reads, answers nothing), SendGarbage (raw bytes now), Unplug (closes
// the master side: the link sees a hang-up), SetAckDelay (each acknowledgement comes late).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

  // Writes a reply line unless silent.
  void Reply(std::string_view line);
  // Waits the acknowledgement delay, then replies.
  void Ack(std::string_view line = "ok");
  // Sleeps in slices; false when interrupted (soft reset, stop).
  bool Busy(Millis duration);
  void InterruptBusy() { resetGen_.fetch_add(1); }
  void ClearReceiveBuffer();
  std::size_t FreeRx() const;
  bool silent() const { return silent_.load(); }

  mutable std::mutex mu_;  // simulator state shared by the two sides

 private:
  void WriteRaw(std::string_view bytes);
  void ReceiveLoop();
  void WorkLoop();

  std::string port_;
  int master_ = -1;
  int slave_ = -1;
  int wake_ = -1;
  std::size_t rxCapacity_;
  std::atomic<bool> silent_{false};
  std::atomic<long long> ackDelayMs_{0};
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

// GRBL 1.1: 128-byte receive buffer, "ok"/"error:N", real-time ?, !, ~ and 0x18, $$ settings,
// $X, $H homing, alarms (commands refused with error:9 until unlocked).
class GrblSim final : public SimController {
 public:
  struct Options {
    bool bannerOnOpen = true;      // "Grbl 1.1h ['$' for help]" when the link wakes it
    std::string state = "Idle";    // start in Alarm, Hold:0, Run, ...
    bool stuckUntilReset = false;  // ignores everything until a soft reset
    Millis homingTime{100};
    std::map<std::string, std::string> settings{
        {"0", "10"}, {"30", "1000"}, {"31", "0"}, {"32", "1"}, {"110", "5000"}, {"111", "4000"}};
  };
  GrblSim() : GrblSim(Options{}) {}
  explicit GrblSim(Options options);
  ~GrblSim() override;

  void TriggerAlarm(int code);
  std::string State() const;
  // The next line that begins with `prefix` raises ALARM:code instead of "ok".
  void AlarmOnCommand(std::string prefix, int code);
  static constexpr std::size_t kRxBuffer = 128;

 private:
  bool OnRealtimeByte(char c) override;
  void OnLine(const std::string& line) override;
  void OnFirstBytes() override;
  std::string StatusReport() const;

  Options opt_;
  std::string state_;
  double x_ = 0, y_ = 0;
  bool stuck_;
  std::string alarmPrefix_;
  int alarmCode_ = 0;
};

// Marlin: line protocol only, "start" banner, M115 identification, M114 position,
// G28 homing with "echo:busy: processing" lines.
class MarlinSim final : public SimController {
 public:
  struct Options {
    bool bannerOnOpen = true;
    bool rejectRealtimeQuery = false;  // answers a lone "?" at once with an unknown-command line
    Millis homingTime{100};
    Millis busyInterval{30};
  };
  MarlinSim() : MarlinSim(Options{}) {}
  explicit MarlinSim(Options options);
  ~MarlinSim() override;

 private:
  bool OnRealtimeByte(char c) override;
  void OnLine(const std::string& line) override;
  void OnFirstBytes() override;
  Options opt_;
};

// Smoothieware: real-time "?" and 0x18, "Smoothie" banner, M999 clears a halt.
class SmoothieSim final : public SimController {
 public:
  struct Options {
    bool bannerOnOpen = true;
    std::string state = "Idle";
  };
  SmoothieSim() : SmoothieSim(Options{}) {}
  explicit SmoothieSim(Options options);
  ~SmoothieSim() override;

 private:
  bool OnRealtimeByte(char c) override;
  void OnLine(const std::string& line) override;
  void OnFirstBytes() override;
  Options opt_;
  std::string state_;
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
