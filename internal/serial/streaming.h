// Streaming a whole program to the controller: the options of one stream, its lifecycle
// events and completion status words, and the preparation of the program's command lines.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/platform/json.h"
#include "internal/platform/time.h"
#include "internal/serial/status.h"

namespace quorvel::serial {

// Texts of the completion phase, in the order they can come.
inline constexpr std::string_view kStatusWaitingForIdle = "waiting_for_controller_idle";
inline constexpr std::string_view kStatusIdleConfirmed = "controller_idle_confirmed";
inline constexpr std::string_view kStatusIdleTimeout = "controller_idle_confirmation_timeout";
// A stop came while the controller finished the job's motion: nothing was completed.
inline constexpr std::string_view kStatusIdleStopped = "controller_idle_stopped";
inline constexpr std::string_view kStatusCompleted = "completed";

struct StreamingLifecycleEvent {
  using TimePoint = platform::TimePoint;
  std::string Type;  // "started" or "completed"
  TimePoint Timestamp{};
  TimePoint ControllerCompletedAt{};  // "completed": when the controller was seen idle
  bool CompletionConfirmed = false;

  // Keys type, timestamp, controllerCompletedAt and completionConfirmed (the last two only for
  // "completed" when set); times as RFC 3339 texts.
  platform::Json ToJson() const;
};

// The commands a stream sends, in order (see PrepareStreamCommands). Made from a program they
// are made on a thread of their own while the stream runs: a reader of command i waits only
// until that one is made, so the first line of a long program goes out at once.
class CommandList {
 public:
  // Commands made already.
  explicit CommandList(std::vector<std::string> commands);
  // The commands of `program` for `dialect`, made beside the caller; `program` must outlive
  // the list. A list that goes before it is made whole stops making it.
  CommandList(std::string_view program, std::string_view dialect);
  ~CommandList();
  CommandList(const CommandList&) = delete;
  CommandList& operator=(const CommandList&) = delete;

  // Command i (from 0), or null when the program has no more; waits until that is known.
  const std::string* At(std::size_t i) const;
  // Whether command i, which exists, is the last; waits until that is known.
  bool IsLast(std::size_t i) const;
  // How many commands are made so far (all of them once Done).
  std::size_t Made() const { return made_.load(); }
  bool Done() const { return done_.load(); }
  // Every command; waits until all are made.
  const std::vector<std::string>& All() const;

 private:
  void Make(std::string_view program, bool grbl);
  void Publish(std::size_t made, bool done);
  // Until more than `count` commands are made, or all are.
  void WaitBeyond(std::size_t count) const;

  // Reserved for every line of the program up front: adding a command never moves the ones
  // readers hold.
  std::vector<std::string> lines_;
  std::atomic<std::size_t> made_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> abandoned_{false};  // the list goes: the maker stops where it is
  mutable std::atomic<int> waiting_{0};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::thread maker_;
};

struct StreamingConfig {
  bool WakeUp = false;      // run the handshake before anything is sent
  bool ClearAlarm = false;  // check the controller first; an alarm found then is cleared
  std::chrono::milliseconds CommandTimeout{0};     // one line's reply (line by line); 0: 3 s
  std::chrono::milliseconds CompletionTimeout{0};  // idle confirmation; 0: 45 s (30 s marlin, smoothie)
  // Each line's number counts from 1 among the prepared commands (PrepareStreamCommands).
  std::function<void(int index, int total, const std::string& line)> ProgressFunc;
  // A line was acknowledged. In character-counting mode it comes from the link's reader task;
  // it must not wait for the stream.
  std::function<void(int index, int total)> AckFunc;
  std::function<void(const StreamingLifecycleEvent&)> LifecycleFunc;
  std::function<void(const std::string&)> StatusFunc;
  // Polled before each line and while waiting for room; true stops the stream.
  std::function<bool()> StopCheck;
  std::function<void(const GRBLStatus&)> PositionFunc;
  int PollIntervalMs = 0;
  bool ForceLineByLine = false;
  // Something the user should know that is no failure (an alarm cleared before the start).
  std::function<void(const std::string&)> NoticeFunc;
  // The program's commands as the caller already prepared them for `PreparedDialect`
  // (PrepareStreamCommands): the link sends these instead of reading the program again when
  // it streams to that dialect. They must outlive the stream.
  const CommandList* Prepared = nullptr;
  std::string PreparedDialect;
};

// The program's command lines as written, comments after ';' and blank lines dropped.
std::vector<std::string> parseGCodeLines(std::string_view program);

// GRBL: a lone M3/M4 followed by a lone S word becomes one line ("M4" + "S500" -> "M4 S500").
std::vector<std::string> normalizeGRBLLaserModalLines(std::vector<std::string> lines,
                                                      int* combined = nullptr);

// The commands a stream of this program to this dialect sends, in order: what ProgressFunc
// and AckFunc number.
std::vector<std::string> PrepareStreamCommands(std::string_view program, std::string_view dialect);

// Command predicates of the stream's recovery (on the trimmed, upper-cased command).
bool isMotionCommand(std::string_view command);
bool isLaserModalCommand(std::string_view command);
bool isStandaloneLaserEnableCommand(std::string_view command);
bool isLaserEnableWithPowerCommand(std::string_view command);
bool isStandaloneLaserPowerCommand(std::string_view command);
// The first S word with a number.
bool parseSFromCommand(std::string_view command, double* value);
// Every named X/Y axis within the tolerance of the report's work position.
bool motionTargetReached(const GRBLStatus* status, std::string_view command, double tolerance);
bool laserModalStateApplied(const GRBLStatus* status, std::string_view command);

}  // namespace quorvel::serial
