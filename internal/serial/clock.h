// The link's time. Every wait of the link, and of the machine operations on top of it, reads
// this clock and waits through it: the steady clock for real controllers (each wait is then
// the plain condition-variable wait it always was), a test clock where a test moves time on
// instead of sleeping, or where a fuzz run skips the silences that nothing could end.
//
// A wait sleeps on a condition variable of its own, under its own lock; whoever changes what
// the wait waits for wakes it through Notify, so that a clock that skips time knows which
// waits are still held up by nothing but time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>
#include <atomic>

namespace quorvel::serial {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  static constexpr TimePoint kNever = TimePoint::max();

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;

  // Now plus `d`, without running past kNever.
  TimePoint Deadline(Duration d) const {
    const TimePoint now = Now();
    return d >= kNever - now ? kNever : now + d;
  }

  // Waits on `cv`, whose lock `lock` holds, until `done()` holds or this clock reaches
  // `deadline`; gives done(). kNever waits for `done()` alone.
  template <class Cv, class Lock, class Pred>
  bool WaitUntil(Cv& cv, Lock& lock, TimePoint deadline, Pred done) {
    if (steady_) {
      if (deadline == kNever) {
        cv.wait(lock, done);
        return true;
      }
      return cv.wait_until(lock, deadline, done);
    }
    Waiting w(*this, &cv, &NotifyAll<Cv>, lock.mutex(), &Unheld<typename Lock::mutex_type>,
              deadline);
    for (;;) {
      if (done()) return true;
      const std::optional<Duration> slice = Block(w.record());
      if (!slice) return done();
      cv.wait_for(lock, *slice);
      Unblock(w.record());
    }
  }
  template <class Cv, class Lock, class Pred>
  bool WaitFor(Cv& cv, Lock& lock, Duration d, Pred done) {
    return WaitUntil(cv, lock, Deadline(d), std::move(done));
  }

  // Wakes every wait on `cv`; the change it waits for was made under its lock.
  template <class Cv>
  void Notify(Cv& cv) {
    if (!steady_) Notified(&cv);
    cv.notify_all();
  }

  // Waits until the clock reaches the deadline; nothing else ends it.
  void SleepUntil(TimePoint deadline);
  void SleepFor(Duration d) { SleepUntil(Deadline(d)); }

  // While it lives, a thread takes part in the clock's time: a clock that skips time does so
  // only when every such thread waits for nothing but time. Made by the thread that starts
  // another and moved into it, so that the new thread counts from its start.
  class Taking {
   public:
    explicit Taking(Clock& clock) : clock_(&clock) { clock_->Join(+1); }
    ~Taking() {
      if (clock_ != nullptr) clock_->Join(-1);
    }
    Taking(Taking&& other) noexcept : clock_(std::exchange(other.clock_, nullptr)) {}
    Taking& operator=(Taking&&) = delete;
    Taking(const Taking&) = delete;
    Taking& operator=(const Taking&) = delete;

   private:
    Clock* clock_;
  };
  // While it lives, a thread that takes part waits outside the clock (it joins a thread that
  // waits on it) and counts as waiting for nothing but time.
  class Aside {
   public:
    explicit Aside(Clock& clock) : clock_(clock) { clock_.Away(+1); }
    ~Aside() { clock_.Away(-1); }
    Aside(const Aside&) = delete;
    Aside& operator=(const Aside&) = delete;

   private:
    Clock& clock_;
  };

 protected:
  explicit Clock(bool steady) : steady_(steady) {}

  struct Record {
    void* cv = nullptr;
    void (*notify)(void*) = nullptr;
    void* mutex = nullptr;           // the waiter's
    bool (*unheld)(void*) = nullptr;  // nobody holds it (tried without blocking)
    TimePoint deadline{};
    std::thread::id thread{};
    bool blocked = false;
  };
  virtual void Begin(Record&) {}
  virtual void End(Record&) {}
  // About to sleep on the record's condition variable: how long at most (real time) before it
  // looks again; none when the clock has reached its deadline.
  virtual std::optional<Duration> Block(Record&) { return Duration::zero(); }
  virtual void Unblock(Record&) {}
  virtual void Notified(const void*) {}
  virtual void Join(int) {}
  // A thread that takes part stands aside (+1) or is back (-1).
  virtual void Away(int delta) { Join(-delta); }

 private:
  class Waiting {
   public:
    Waiting(Clock& clock, void* cv, void (*notify)(void*), void* mutex, bool (*unheld)(void*),
            TimePoint deadline)
        : clock_(clock) {
      record_.cv = cv;
      record_.notify = notify;
      record_.mutex = mutex;
      record_.unheld = unheld;
      record_.deadline = deadline;
      record_.thread = std::this_thread::get_id();
      clock_.Begin(record_);
    }
    ~Waiting() { clock_.End(record_); }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    Record& record() { return record_; }

   private:
    Clock& clock_;
    Record record_;
  };

  template <class Cv>
  static void NotifyAll(void* cv) {
    static_cast<Cv*>(cv)->notify_all();
  }
  template <class Mutex>
  static bool Unheld(void* mutex) {
    auto* m = static_cast<Mutex*>(mutex);
    if (!m->try_lock()) return false;
    m->unlock();
    return true;
  }

  const bool steady_;
  std::mutex sleepMu_;
  std::condition_variable sleepCv_;
};

// std::chrono::steady_clock.
std::shared_ptr<Clock> SteadyClock();

// A clock for tests. Running, it is real time plus what the test advanced it by; frozen, it
// moves only when advanced; skipping, it is frozen and, whenever every thread that takes part
// waits for nothing but time, it moves on to the earliest deadline they wait for.
class TestClock final : public Clock {
 public:
  enum class Mode { kRunning, kFrozen, kSkipping };
  explicit TestClock(Mode mode = Mode::kRunning);
  ~TestClock() override;

  TimePoint Now() const override;
  // Moves time on and wakes every wait that fell due.
  void Advance(Duration d);
  // Moves time on by `total` in steps of `step`; after each step, every thread whose wait fell
  // due waits again (for a later deadline or an event), or has ended, before the next step.
  // False when one did neither within the real `bound`.
  bool Step(Duration total, Duration step,
            Duration bound = std::chrono::seconds(10));
  // Waits in progress, and those of them asleep now.
  std::size_t Waits() const;
  std::size_t Blocked() const;
  // A thread that waited on this clock has ended.
  void ThreadEnded(std::thread::id thread);

 protected:
  void Begin(Record& r) override;
  void End(Record& r) override;
  std::optional<Duration> Block(Record& r) override;
  void Unblock(Record& r) override;
  void Notified(const void* cv) override;
  void Join(int delta) override;
  void Away(int delta) override;

 private:
  TimePoint NowLocked() const;
  // Wakes every wait that is due, each once it sleeps on its condition variable (a wake-up
  // given while it is still on its way there would be lost).
  void WakeDue(std::unique_lock<std::mutex>& lock);
  void SkipLoop();
  bool SkipHere(Record& r, TimePoint now);
  // Every thread in `threads` waits for something not yet due.
  bool SettledLocked(const std::vector<std::thread::id>& threads) const;

  const Mode mode_;
  const TimePoint origin_;
  mutable std::mutex mu_;
  std::condition_variable changed_;  // a wait began, blocked or ended
  Duration offset_{};
  std::vector<Record*> records_;
  std::vector<std::thread::id> ended_;
  int taking_ = 0;
  int aside_ = 0;  // threads that take part and stand aside
  bool ending_ = false;
  std::thread skipper_;  // skipping: moves time on when everybody waits for it
};

}  // namespace quorvel::serial
