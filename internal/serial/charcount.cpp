// GRBL character counting: as many unacknowledged lines in the controller's 128-byte receive
// buffer as fit, a reader task freeing the oldest line's bytes at each acknowledgement.
#include <condition_variable>
#include <deque>
#include <limits>

#include "internal/platform/log.h"
#include "internal/serial/grbl_codes.h"
#include "internal/serial/manager.h"
#include "internal/serial/stream_run.h"

namespace quorvel::serial {

using Kind = Inbox::Received::Kind;
using platform::kTagSerial;
using platform::Logf;

namespace {

constexpr int kBudget = 128;  // GRBL's receive buffer

struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  int bytesInFlight = 0;
  std::deque<int> inFlight;
  int acked = 0;
  std::optional<Failure> firstError;
  bool readerExited = false;
  Clock::TimePoint lastProgress{};  // an ack, or a report of a hold
  Clock::TimePoint lastAck{};

  void Fail(Failure f) {
    if (!firstError) firstError = std::move(f);
  }
};

bool HeldState(const std::string& state) {
  const std::string lower = ToLower(state);
  return StartsWith(lower, "hold") || StartsWith(lower, "door");
}

}  // namespace

LinkStatus Manager::streamCharCounting(StreamRun& run) {
  // The number of commands, known once the last one is sent (they may be made meanwhile).
  int n = std::numeric_limits<int>::max();
  Shared shared;
  shared.lastProgress = shared.lastAck = clock_->Now();
  // Every acknowledgement of the lines in flight must fit in the queue (an empty line costs 1
  // byte, so at most 128 are in flight).
  struct Widened {
    Inbox& inbox;
    std::size_t before = inbox.SetCapacity(Queue::kAck, kBudget + 16);
    ~Widened() { inbox.SetCapacity(Queue::kAck, before); }
  } widened{inbox_};
  const std::uint64_t droppedBefore = inbox_.Dropped(Queue::kAck);

  std::thread reader([&, taking = Clock::Taking(*clock_)] {
    const unsigned mask = static_cast<unsigned>(Queue::kAck) | static_cast<unsigned>(Queue::kMisc);
    for (;;) {
      {
        std::lock_guard lock(shared.mu);
        if (shared.acked >= n || shared.firstError) break;
      }
      auto r = inbox_.Wait(mask, timings_.readerSlice);
      std::lock_guard lock(shared.mu);
      if (r.kind == Kind::kDown) {
        shared.Fail(Failure::LinkLost(r.downReason));
        break;
      }
      if (r.kind == Kind::kTimeout) {
        if (StopRequested()) {
          shared.Fail(Failure::Plain("streaming stopped by user"));
          break;
        }
        continue;
      }
      const RxLineType type = r.type;
      if (r.queue == Queue::kMisc) {
        if (type == RxLineType::ALARM) {
          shared.Fail(Failure::Plain("controller alarm during stream: " + DescribeAlarm(r.line)));
          break;
        }
        continue;
      }
      if (type != RxLineType::OK && type != RxLineType::ERROR) {
        logDebug("Char-counting reader: unexpected ack line type {}: {}", RxLineTypeName(type), r.line);
        continue;
      }
      if (!shared.inFlight.empty()) {
        shared.bytesInFlight -= shared.inFlight.front();
        shared.inFlight.pop_front();
      }
      ++shared.acked;
      shared.lastProgress = shared.lastAck = clock_->Now();
      if (run.config.AckFunc) {
        const bool known = n != std::numeric_limits<int>::max();
        run.config.AckFunc(shared.acked, known ? n : static_cast<int>(run.lines->Made()));
      }
      clock_->Notify(shared.cv);
      if (type == RxLineType::ERROR) {
        shared.Fail(Failure::Plain(fmt::format("controller error at command {}: {}", shared.acked,
                                               DescribeGrblLine(r.line))));
        Logf(kTagSerial, "Character-counting stream error at ack {}: {}", shared.acked, r.line);
        break;
      }
    }
    std::lock_guard lock(shared.mu);
    shared.readerExited = true;
    clock_->Notify(shared.cv);
  });

  // The stop flag and the stop callback are looked at every reader slice while waiting.
  auto stopWanted = [&] { return StopRequested() || (run.config.StopCheck && run.config.StopCheck()); };

  std::optional<Failure> result;
  bool userStop = false;
  const auto stoppedByUser = [&] {
    userStop = true;
    result = Failure::Plain("streaming stopped by user");
  };
  // The same look with the shared lock held: it is given up meanwhile, as the stop callback
  // may take its time.
  const auto stopWantedUnlocked = [&](std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    const bool stop = stopWanted();
    lock.lock();
    return stop;
  };
  // A hold at the machine (its button, a door) keeps the buffer full for as long as it lasts:
  // while the controller's reports say so, waiting is no failure and the page is told.
  std::uint64_t seenReport = 0;
  Clock::TimePoint lastPoll{};
  bool paused = false;
  Clock::TimePoint pausedAt{};  // the last report of the hold
  const auto watchForHold = [&](std::unique_lock<std::mutex>& lock) {
    const auto now = clock_->Now();
    // Asked only while the acknowledgements stall: a flowing job needs no report.
    const bool ask = now - std::max(lastPoll, shared.lastAck) >= timings_.jobStatusPoll;
    std::optional<std::string> state;
    lock.unlock();
    if (ask) {
      (void)writeAllLocked(run.protocol->StatusQuery);
      lastPoll = now;
    }
    {
      std::shared_lock status(statusMu_);
      if (statusSeq_ != seenReport && lastStatus_) {
        seenReport = statusSeq_;
        state = lastStatus_->State;
      }
    }
    lock.lock();
    // Acknowledgements again after the hold: the job goes on.
    if (!state && paused && shared.lastAck > pausedAt) state = "Run";
    if (!state) return;
    if (HeldState(*state)) {
      // Counted as progress: a controller that stops answering still fails the job.
      shared.lastProgress = std::max(shared.lastProgress, now);
      pausedAt = now;
      if (!paused) {
        paused = true;
        Logf(kTagSerial, "Controller holds the job ({}): waiting for a resume", *state);
        if (run.config.NoticeFunc) {
          run.config.NoticeFunc(fmt::format(
              "Job paused at the controller ({}): resume it to continue{}", *state,
              StartsWith(ToLower(*state), "door") ? " once the door is closed" : ""));
        }
      }
    } else if (paused) {
      paused = false;
      Logf(kTagSerial, "Controller resumed the job ({})", *state);
      if (run.config.NoticeFunc) run.config.NoticeFunc("Job resumed");
    }
  };
  for (int i = 1; !result; ++i) {
    const std::string* next = run.Line(i);
    if (next == nullptr) {
      std::lock_guard lock(shared.mu);
      n = i - 1;
      clock_->Notify(shared.cv);
      break;
    }
    const std::string& line = *next;
    if (i == 1) run.Started();
    if (StopBeforeLine(run, i, "Char-counting stop")) {
      stoppedByUser();
      break;
    }
    {
      std::lock_guard lock(shared.mu);
      if (shared.firstError) {
        result = *shared.firstError;
        break;
      }
    }
    if (run.config.ProgressFunc) run.config.ProgressFunc(i, run.CountWith(i), line);
    const int cost = static_cast<int>(line.size()) + 1;
    if (cost > kBudget) {
      Logf(kTagSerial, "Char-counting: command {} exceeds RX buffer ({} > {}), sent alone", i, cost, kBudget);
    }
    {
      // Room: the line fits beside those in flight, or it is sent alone into an empty buffer.
      // The limit counts from the last acknowledgement and covers the motion still to run.
      std::unique_lock lock(shared.mu);
      const auto waitStart = clock_->Now();
      for (;;) {
        if (shared.firstError || shared.readerExited) break;
        if (shared.bytesInFlight + cost <= kBudget || shared.inFlight.empty()) break;
        if (stopWantedUnlocked(lock)) {
          stoppedByUser();
          break;
        }
        if (run.protocol->RealtimeStatus) watchForHold(lock);
        // Counted from the last sign of progress, with the motion that was still to run then.
        const auto since = std::max(waitStart, shared.lastProgress);
        const Millis limit = (cost > kBudget ? timings_.oversizedAck : timings_.charRoomWait) +
                             run.Allowance(timings_, since);
        if (clock_->Now() - since > limit) {
          result = Failure::Plain(fmt::format(
              "char-counting timeout: buffer stuck at {}/{} bytes, {} commands pending",
              shared.bytesInFlight, kBudget, shared.inFlight.size()));
          break;
        }
        // Woken by an acknowledgement; the stop flag and the hold are looked at every slice.
        (void)clock_->WaitUntil(
            shared.cv, lock, std::min(clock_->Deadline(timings_.readerSlice), since + limit + Millis(1)),
            [&] {
              return shared.firstError || shared.readerExited ||
                     shared.bytesInFlight + cost <= kBudget || shared.inFlight.empty();
            });
      }
      if (!result && (shared.firstError || shared.readerExited)) {
        // The stop's own lines are answered too and can end the reader: a stop is what happened.
        if (stopWantedUnlocked(lock)) stoppedByUser();
      }
      if (result) break;
      if (shared.firstError) {
        result = *shared.firstError;
        break;
      }
      if (shared.readerExited) {
        result = Failure::Plain("char-counting reader exited while buffer full");
        break;
      }
      shared.bytesInFlight += cost;
      shared.inFlight.push_back(cost);
    }
    const std::uint64_t seq = NextSequence();
    const std::string out = normalizeSerialCommand(line);
    logTX(seq, out);
    LinkStatus w;
    bool heldBack = false;
    {
      std::lock_guard exchange(mu_);
      w = writeProgramLine(out, heldBack);
      if (!w.ok() && !heldBack && ShowsDeviceGone(w.failure())) {
        // The adapter went away under the write, before the receive task saw it: the job ends
        // with the link's lost connection all the same.
        w = deviceGoneLocked(fmt::format("write failed at command {}: {}", i, w.failure().message()));
      }
    }
    if (heldBack) {
      stoppedByUser();
      break;
    }
    if (!w.ok()) {
      result = w.failure().record() ? w.failure()
                                    : Failure::Plain(fmt::format("write failed at command {}: {}", i,
                                                                 w.failure().message()));
      break;
    }
    run.NoteSent(line, timings_, clock_->Now());
  }

  if (!result) {
    // The last acknowledgements, with the same moving limit.
    std::unique_lock lock(shared.mu);
    while (shared.acked < n && !shared.firstError && !shared.readerExited) {
      if (stopWantedUnlocked(lock)) {
        userStop = true;
        shared.Fail(Failure::Plain("streaming stopped by user"));
        break;
      }
      if (run.protocol->RealtimeStatus) watchForHold(lock);
      const Millis limit = timings_.charFinalWait + run.Allowance(timings_, shared.lastProgress);
      if (clock_->Now() - shared.lastProgress > limit) {
        shared.Fail(Failure::Plain(fmt::format("char-counting timeout waiting for final acks: {}/{} received",
                                               shared.acked, n)));
        break;
      }
      const int acked = shared.acked;
      (void)clock_->WaitUntil(
          shared.cv, lock,
          std::min(clock_->Deadline(timings_.readerSlice), shared.lastProgress + limit + Millis(1)),
          [&] { return shared.acked != acked || shared.firstError || shared.readerExited; });
    }
    if (shared.firstError) {
      result = *shared.firstError;
    } else if (shared.acked < n) {
      result = Failure::Plain(fmt::format("char-counting timeout waiting for final acks: {}/{} received",
                                          shared.acked, n));
    }
  }
  {
    std::lock_guard lock(shared.mu);
    if (result) shared.Fail(*result);
    clock_->Notify(shared.cv);
  }
  {
    // It sees the end at its next look (a reader slice).
    const Clock::Aside aside(*clock_);
    reader.join();
  }
  if (inbox_.Dropped(Queue::kAck) != droppedBefore && !result) {
    result = Failure::Plain("char-counting lost acknowledgements (queue full)");
  }
  if (result) {
    if (result->message() == "streaming stopped by user") {
      // The one who set the stop flag has sent the stop sequence.
      if (!userStop && !StopRequested()) safeUserStop();
      return *result;
    }
    return FailStream(run, *result);
  }
  Logf(kTagSerial, "Character-counting stream complete: {} commands sent and acked", n);
  return LinkStatus::Ok();
}

}  // namespace quorvel::serial
