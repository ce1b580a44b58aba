// The link's three bounded queues of received lines (acknowledgements, status reports, other
// lines). Only the receive task fills them; offers never wait, a full queue drops the line.
// Waiters are woken by a line or by the link going down, so a pending command fails at once
// when the port is closed or unplugged. Each line travels with the class and the status report
// the receive task found in it, so no waiter reads it again.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/serial/clock.h"
#include "internal/serial/lines.h"
#include "internal/serial/status.h"

namespace quorvel::serial {

enum class Queue : unsigned { kAck = 1, kStatus = 2, kMisc = 4 };

inline constexpr unsigned kAnyQueue = 7;

class Inbox {
 public:
  static constexpr std::size_t kCapacity = 16;

  // Waits go by `clock` (the steady clock when empty).
  explicit Inbox(std::shared_ptr<Clock> clock = nullptr);

  struct Received {
    enum class Kind { kLine, kTimeout, kDown } kind = Kind::kTimeout;
    Queue queue = Queue::kMisc;
    std::string line;
    RxLineType type = RxLineType::UNKNOWN;
    std::optional<GRBLStatus> report;  // the status report the line holds, if any
    std::string downReason;            // for kDown
  };

  // False when the queue is full (the line is dropped).
  bool Offer(Queue queue, std::string line, RxLineType type = RxLineType::UNKNOWN,
             std::optional<GRBLStatus> report = std::nullopt);

  // The oldest line of the queues in the mask (lines keep their order of arrival across
  // queues: a "$$" answer's setting lines come before its "ok"), waiting up to the time-out. Lines already queued are returned even when the link
  // is down; only an empty wait reports kDown.
  Received Wait(unsigned mask, Clock::Duration timeout);

  // A line without waiting.
  std::optional<Received> TryTake(unsigned mask);

  // Puts lines taken earlier back at the front of a queue in their order; the text of the lines
  // that do not fit is returned.
  std::vector<std::string> PutBack(Queue queue, std::vector<Received> lines);

  // Raises (or restores) a queue's capacity; returns the one it had. An exchange that expects
  // a burst of lines (the settings list, a stream's acknowledgements) widens its queue.
  std::size_t SetCapacity(Queue queue, std::size_t capacity);
  // Lines dropped from the queue because it was full, since the link was made.
  std::uint64_t Dropped(Queue queue) const;

  void Drain();
  // Marks the link down (waiters wake and fail) until Reset.
  void SetDown(std::string reason);
  // Drains and marks the link up again (a port was opened).
  void Reset();
  std::size_t Size(Queue queue) const;
  bool IsDown() const;

 private:
  struct Entry {
    std::uint64_t seq;
    std::string line;
    RxLineType type;
    std::optional<GRBLStatus> report;
  };
  static std::size_t Index(Queue queue);
  std::deque<Entry>& Q(Queue queue);
  const std::deque<Entry>& Q(Queue queue) const;
  std::optional<Received> TakeLocked(unsigned mask);
  bool HasLocked(unsigned mask) const;

  const std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Entry> ack_, status_, misc_;
  std::size_t capacity_[3] = {kCapacity, kCapacity, kCapacity};
  std::uint64_t dropped_[3] = {0, 0, 0};
  std::uint64_t nextSeq_ = std::uint64_t{1} << 40;  // room below for lines put back
  bool down_ = false;
  std::string downReason_;
};

}  // namespace quorvel::serial
