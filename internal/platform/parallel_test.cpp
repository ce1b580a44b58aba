#include "internal/platform/parallel.h"

#include <atomic>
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
  for (const char* bad : {"0", "65", "-2", "many", ""}) {
    ScopedEnv env("QUORVEL_THREADS", bad);
    const unsigned n = WorkerCount();
    EXPECT_GE(n, 1u) << bad;
    EXPECT_LE(n, 16u) << bad;
  }
}

TEST(RunBoth, BothHaveFinishedOnReturnAndASerialRunStaysOnTheCallersThread) {
  for (const char* threads : {"1", "4"}) {
    ScopedEnv env("QUORVEL_THREADS", threads);
    std::atomic<int> a{0}, b{0};
    std::thread::id ranB;
    RunBoth([&] { a = 1; }, [&] { b = 2; ranB = std::this_thread::get_id(); });
    EXPECT_EQ(a.load(), 1) << threads;
    EXPECT_EQ(b.load(), 2) << threads;
    EXPECT_EQ(ranB == std::this_thread::get_id(), std::string(threads) == "1") << threads;
  }
}

}  // namespace
}  // namespace quorvel::platform
