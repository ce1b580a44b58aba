// Starting other programs without a shell: an argument vector goes to the program as it is,
// so no text of a file name or setting can turn into a command.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "internal/platform/error.h"

namespace quorvel::platform {

struct RunOptions {
  std::optional<std::string> input;          // fed to standard input; none: /dev/null
  std::chrono::milliseconds timeout{0};      // zero: wait as long as it takes
  std::size_t max_output_bytes = 64u << 20;  // per stream; past it the program is stopped
  std::string working_dir;                   // empty: ours
  const std::atomic<bool>* cancel = nullptr; // once true, the program is stopped
};

struct RunResult {
  int exit_code = -1;  // -1 when the program was killed by a signal or its end is unknown
  bool timed_out = false;
  bool cancelled = false;
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH) with `argv` and waits for it, capturing standard output and
// standard error together (neither can block the other). On time-out the program and anything
// it started are killed and the result says timed_out; likewise when `cancel` becomes true
// (checked every few milliseconds), and the result says cancelled. An error means the program could not
// be started or its output passed the limit; a failing exit code is not an error.
Result<RunResult> RunProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts a program in a session of its own without waiting for it (the file browser, an
// installer); it is reaped when it ends so no zombie is left. Returns its process id.
Result<pid_t> StartDetached(const std::vector<std::string>& argv);

}  // namespace quorvel::platform
