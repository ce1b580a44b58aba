#include "internal/serial/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace quorvel::serial {
namespace {

using namespace std::chrono_literals;

// The steady clock's waits are the plain ones: an event ends them, time ends them.
TEST(Clock, SteadyWaitsEndByEventOrTime) {
  auto clock = SteadyClock();
  std::mutex mu;
  std::condition_variable cv;
  bool set = false;
  std::unique_lock lock(mu);
  EXPECT_FALSE(clock->WaitFor(cv, lock, 5ms, [&] { return set; }));
  std::thread setter([&] {
    {
      std::lock_guard l(mu);
      set = true;
    }
    clock->Notify(cv);
  });
  EXPECT_TRUE(clock->WaitUntil(cv, lock, Clock::kNever, [&] { return set; }));
  lock.unlock();
  setter.join();
  EXPECT_EQ(clock->Deadline(Clock::Duration::max()), Clock::kNever);
}

// A frozen clock's wait ends when the test moves time past its deadline, and not before;
// Step lets each wait that fell due come round again before the next step.
TEST(TestClock, StepsWakeEachDueWaitInTurn) {
  TestClock clock(TestClock::Mode::kFrozen);
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::atomic<int> ticks{0};
  std::thread ticker([&] {
    std::unique_lock lock(mu);
    while (!stop) {
      if (!clock.WaitFor(cv, lock, 100ms, [&] { return stop; })) ++ticks;
    }
  });
  while (clock.Waits() == 0) std::this_thread::yield();
  ASSERT_TRUE(clock.Step(99ms, 99ms));
  EXPECT_EQ(ticks.load(), 0);
  ASSERT_TRUE(clock.Step(1ms, 1ms));
  EXPECT_EQ(ticks.load(), 1);
  ASSERT_TRUE(clock.Step(900ms, 100ms));
  EXPECT_EQ(ticks.load(), 10);
  {
    std::lock_guard lock(mu);
    stop = true;
  }
  clock.Notify(cv);
  ticker.join();
  EXPECT_EQ(clock.Waits(), 0u);
}

// Skipping, time moves on only while every taking thread waits for nothing but time: a wait
// for an answer that is on its way is never cut short, a silence costs no real time, and a
// wait under a shared lock is woken as well.
TEST(TestClock, SkipsOnlyWhenEveryoneWaitsForTime) {
  auto clock = std::make_shared<TestClock>(TestClock::Mode::kSkipping);
  const Clock::Taking taking(*clock);
  std::mutex mu;
  std::condition_variable cv;
  int answers = 0;
  std::promise<void> asked;
  std::thread other([&, alsoTaking = Clock::Taking(*clock)] {
    asked.get_future().wait();
    {
      std::lock_guard lock(mu);
      ++answers;
    }
    clock->Notify(cv);
  });
  const auto start = clock->Now();
  const auto realStart = std::chrono::steady_clock::now();
  {
    std::unique_lock lock(mu);
    asked.set_value();
    // The other thread takes part and runs: the hour does not go by.
    EXPECT_TRUE(clock->WaitFor(cv, lock, 1h, [&] { return answers == 1; }));
    EXPECT_LT(clock->Now() - start, 1h);
  }
  other.join();
  std::shared_mutex shared;
  std::condition_variable_any anyCv;
  std::shared_lock lock(shared);
  EXPECT_FALSE(clock->WaitFor(anyCv, lock, 1h, [] { return false; }));
  clock->SleepFor(24h);
  EXPECT_GE(clock->Now() - start, 25h);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 10s);
}

// Skipping, threads that wait for time alone see every deadline they wait for, exactly: time
// never jumps past an earlier one, and those that fall due together (on the clock's own sleep
// lock or each on its own) all go on from there.
TEST(TestClock, SkippingKeepsEveryDeadline) {
  auto clock = std::make_shared<TestClock>(TestClock::Mode::kSkipping);
  const auto start = clock->Now();
  struct Waiter {
    std::chrono::milliseconds period;
    bool ownLock;
    std::vector<Clock::Duration> seen;
  };
  std::vector<Waiter> waiters{{1ms, false, {}}, {2ms, false, {}}, {3ms, true, {}}, {3ms, true, {}}};
  constexpr int kTotalMs = 60;
  std::vector<std::thread> threads;
  // Time stands until every waiter has started.
  std::optional<Clock::Taking> starting(std::in_place, *clock);
  for (Waiter& w : waiters) {
    threads.emplace_back([&clock, &w, start, taking = Clock::Taking(*clock)] {
      std::mutex mu;
      std::condition_variable cv;
      for (int i = 0; i < kTotalMs / w.period.count(); ++i) {
        if (w.ownLock) {
          std::unique_lock lock(mu);
          (void)clock->WaitFor(cv, lock, w.period, [] { return false; });
        } else {
          clock->SleepFor(w.period);
        }
        w.seen.push_back(clock->Now() - start);
      }
    });
  }
  starting.reset();
  for (auto& t : threads) t.join();
  for (const Waiter& w : waiters) {
    ASSERT_EQ(w.seen.size(), static_cast<std::size_t>(kTotalMs / w.period.count()));
    for (std::size_t i = 0; i < w.seen.size(); ++i) {
      EXPECT_EQ(w.seen[i], w.period * static_cast<int>(i + 1)) << w.period.count() << " ms, wait " << i;
    }
  }
}

}  // namespace
}  // namespace quorvel::serial
