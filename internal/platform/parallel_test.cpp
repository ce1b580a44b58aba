/*
 * Checks how work is spread over threads by noting, inside the tasks, how often each index ran and
 * which thread ran it. QUORVEL_THREADS is set for a scope before the calls under test, so the
 * thread count asked for does not depend on the machine. The notes are read after the call has
 * returned or the threads are joined, which is what makes the plain variables among them usable.
 */
#include "internal/platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/test_support.h"

namespace quorvel::platform {
namespace {

TEST(ParallelFor, RunsEveryTaskExactlyOnceWhateverTheThreadCount) {
  struct Case {
    const char* threads;
    std::size_t count;
  };
  for (const Case& c : {Case{"1", 5}, Case{"3", 0}, Case{"3", 1}, Case{"3", 7}, Case{"16", 1000},
                        Case{"64", 3}}) {
    ScopedEnv env("QUORVEL_THREADS", c.threads);
    std::vector<std::atomic<int>> runs(c.count);
    // Each index has its own counter, so a task run twice shows as 2 and a skipped one as 0; a
    // total could hide one behind the other.
    ParallelFor(c.count, [&](std::size_t i) { runs[i]++; });
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(runs[i].load(), 1) << "threads " << c.threads << " task " << i;
    }
  }
}

TEST(ParallelFor, WorkerCountReadsTheOverrideAndIgnoresNonsense) {
  {
    ScopedEnv env("QUORVEL_THREADS", "5");
    EXPECT_EQ(WorkerCount(), 5u);
  }
  // 0 and 65 lie just outside the accepted range of 1 to 64.
  for (const char* bad : {"0", "65", "-2", "many", ""}) {
    ScopedEnv env("QUORVEL_THREADS", bad);
    const unsigned n = WorkerCount();
    EXPECT_GE(n, 1u) << bad;
    EXPECT_LE(n, 16u) << bad;
  }
}

// Calls from several threads at once, each with calls inside its tasks, run every task once
// and share one set of helpers: no more threads ever work than the helpers and the callers.
TEST(ParallelFor, NestedAndConcurrentCallsShareOneBoundedSetOfThreads) {
  ScopedEnv env("QUORVEL_THREADS", "8");
  constexpr std::size_t kCallers = 3, kOuter = 40, kInner = 25;
  std::mutex mu;
  std::set<std::thread::id> seen;  // guarded by mu
  std::vector<std::atomic<int>> runs(kCallers * kOuter * kInner);
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      ParallelFor(kOuter, [&](std::size_t o) {
        ParallelFor(kInner, [&](std::size_t i) {
          // Every triple has its own slot: caller 1, outer 2, inner 3 gives (1 * 40 + 2) * 25 + 3
          // = 1053 of 3000.
          runs[(c * kOuter + o) * kInner + i]++;
          std::lock_guard lock(mu);
          seen.insert(std::this_thread::get_id());
        });
      });
    });
  }
  for (std::thread& t : callers) t.join();
  for (std::size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(runs[k].load(), 1) << "task " << k;
  // The pool's size worked out again: 8 hardware threads give 7 helpers, 32 give 15, and 1 (or an
  // unknown count, reported as 0) gives 1.
  const unsigned helpers = std::max(std::clamp(std::thread::hardware_concurrency(), 1u, 16u), 2u) - 1;
  EXPECT_LE(seen.size(), helpers + kCallers);
}

TEST(WorkerCount, TakesAtMostFourThreadsUnlessTold) {
  {
    ScopedEnv unset("QUORVEL_THREADS", std::nullopt);
    const unsigned n = WorkerCount();
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 4u);
  }
  ScopedEnv told("QUORVEL_THREADS", "7");
  EXPECT_EQ(WorkerCount(), 7u);
}

TEST(RunBoth, BothHaveFinishedOnReturnAndASerialRunStaysOnTheCallersThread) {
  for (const char* threads : {"1", "4"}) {
    ScopedEnv env("QUORVEL_THREADS", threads);
    std::atomic<int> a{0}, b{0};
    std::thread::id ranB;
    RunBoth([&] { a = 1; }, [&] { b = 2; ranB = std::this_thread::get_id(); });
    EXPECT_EQ(a.load(), 1) << threads;
    EXPECT_EQ(b.load(), 2) << threads;
    // True on both sides for "1", false on both for "4", where a helper must have taken b.
    EXPECT_EQ(ranB == std::this_thread::get_id(), std::string(threads) == "1") << threads;
  }
}

TEST(OneThreadScope, KeepsWorkStartedHereOnThisThreadUntilItEnds) {
  ScopedEnv env("QUORVEL_THREADS", "4");
  const auto threadsOfAFor = [] {
    std::mutex mu;
    std::set<std::thread::id> seen;
    ParallelFor(64, [&](std::size_t) {
      // The pause gives helpers time to join; without it the caller might finish all 64 tasks
      // alone, and a single thread id would prove nothing.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::lock_guard lock(mu);
      seen.insert(std::this_thread::get_id());
    });
    return seen;
  };
  {
    OneThreadScope one;
    {
      OneThreadScope nested;
    }
    EXPECT_EQ(WorkerCount(), 1u) << "an inner scope's end leaves the outer one in force";
    EXPECT_EQ(threadsOfAFor(), std::set<std::thread::id>{std::this_thread::get_id()});
    std::thread::id ranB;
    RunBoth([] {}, [&] { ranB = std::this_thread::get_id(); });
    EXPECT_EQ(ranB, std::this_thread::get_id());
    // Other threads are not held by this thread's scope.
    unsigned elsewhere = 0;
    std::thread([&] { elsewhere = WorkerCount(); }).join();
    EXPECT_EQ(elsewhere, 4u);
  }
  EXPECT_EQ(WorkerCount(), 4u);
}

}  // namespace
}  // namespace quorvel::platform
