/*
 * Runs small real programs (sh, cat, head, ls) and checks what comes back from them: output, exit
 * code, time-out flag and error text. The awkward cases are built on purpose: more data than a
 * pipe holds, input nobody reads, programs that outlast their limit. The detached start has no
 * result to look at, so it is watched through its process id and a file it writes.
 */
#include "internal/platform/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "internal/platform/files.h"
#include "internal/platform/test_support.h"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;

// For runs that should start and finish: an error fails the test with its message, and the test
// goes on with an empty result whose exit code is -1.
RunResult MustRun(const std::vector<std::string>& argv, const RunOptions& options = {}) {
  auto result = RunProcess(argv, options);
  EXPECT_TRUE(result.ok()) << result.error().message();
  return result.ok() ? *result : RunResult{};
}

TEST(RunProcess, CapturesOutputStreamsAndExitCode) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int exit_code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"plain", {"echo", "hi"}, 0, "hi\n", ""},
      {"both streams and code", {"sh", "-c", "echo out; echo err >&2; exit 3"}, 3, "out\n", "err\n"},
      {"arguments are not parsed by a shell", {"printf", "%s|", "a b; echo x", "$HOME"}, 0,
       "a b; echo x|$HOME|", ""},
      {"killed by a signal", {"sh", "-c", "kill -9 $$"}, -1, "", ""},
      {"stdin is empty", {"cat"}, 0, "", ""},
  };
  for (const auto& c : cases) {
    RunResult r = MustRun(c.argv);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_FALSE(r.timed_out) << c.name;
  }
}

TEST(RunProcess, DrainsBothPipesWithoutDeadlock) {
  // Far more than a pipe holds, stderr first: reading one stream to its end would hang.
  RunResult r = MustRun({"sh", "-c", "head -c 300000 /dev/zero >&2; head -c 200000 /dev/zero"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err.size(), 300000u);
  EXPECT_EQ(r.out.size(), 200000u);
}

TEST(RunProcess, FeedsInputWhileReading) {
  std::string input;
  // About 1.09 million bytes. cat writes while it reads, so sending all of it before reading
  // anything back would leave both sides stuck.
  for (int i = 0; i < 100000; ++i) input += "line " + std::to_string(i) + "\n";
  RunOptions options;
  options.input = input;
  EXPECT_EQ(MustRun({"cat"}, options).out, input);

  // A program that never reads its input must not take us down with SIGPIPE.
  RunResult ignored = MustRun({"true"}, options);
  EXPECT_EQ(ignored.exit_code, 0);
}

TEST(RunProcess, TimeOutKillsTheProgramAndWhatItStarted) {
  RunOptions options;
  options.timeout = 200ms;
  RunResult r = MustRun({"sh", "-c", "sleep 30; echo late"}, options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  // "late" would come after 30 s, 150 times the limit, so an empty output shows the run was cut
  // short.
  EXPECT_EQ(r.out, "");
}

TEST(RunProcess, FailsClearly) {
  auto missing = RunProcess({"quorvel-no-such-program"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "start quorvel-no-such-program: no such file or directory");
  // An empty argument list is refused before anything is spawned.
  EXPECT_FALSE(RunProcess({}).ok());

  RunOptions small;
  small.max_output_bytes = 1000;
  // The sleep keeps the streams open after the data, so the run has to end through the limit and
  // not through the end of output.
  auto big = RunProcess({"sh", "-c", "head -c 100000 /dev/zero; sleep 30"}, small);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "sh: output larger than 1000 bytes");
}

TEST(RunProcess, RunsInWorkingFolder) {
  TempFolder dir;
  RunOptions options;
  options.working_dir = dir.path();
  ASSERT_TRUE(WriteFileAtomic(JoinPath(dir.path(), "marker"), "x").ok());
  EXPECT_EQ(MustRun({"ls"}, options).out, "marker\n");
}

TEST(StartDetached, StartsWithoutWaitingAndLeavesNoZombie) {
  TempFolder dir;
  const std::string done = JoinPath(dir.path(), "done");
  // sh puts the argument after the script into $0, so the path is passed as data and needs no
  // quoting inside the script text.
  auto pid = StartDetached({"sh", "-c", "echo ok > \"$0\"", done});
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  // A zombie still answers kill(pid, 0); only a reaped process is gone.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    // ESRCH is asked for by name because kill can also fail for a process that exists, with EPERM.
    gone = ::kill(*pid, 0) != 0 && errno == ESRCH;
    // At most 500 waits of 10 ms, about 5 s, before the test gives up.
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(*ReadFile(done), "ok\n");
  // A program that cannot be started is reported by the call itself, before any waiting thread
  // exists.
  EXPECT_EQ(StartDetached({"quorvel-no-such-program"}).error().message(),
            "start quorvel-no-such-program: no such file or directory");
}

}  // namespace
}  // namespace quorvel::platform
