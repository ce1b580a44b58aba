// The bridge to the external RD tool "quorvel-ruida": the job folders it works in, finding the
// tool by an absolute path, and running it without a shell under a time limit.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"

namespace quorvel::ruida {

inline constexpr std::string_view kToolName = "quorvel-ruida";
inline constexpr std::string_view kJobDirPrefix = "qv-ruida-";
inline constexpr std::string_view kJobFileName = "job.svg";

struct JobFolder {
  std::string dir;
  std::string path;  // the design, dir/job.svg
};

// The job folders made by this process; only those can be removed again.
class JobFolders {
 public:
  // A new private folder "qv-ruida-*" in the temporary folder holding `markup` as job.svg.
  platform::Result<JobFolder> SaveTempSVG(std::string_view markup);
  // Removes a folder made by SaveTempSVG (an empty path: nothing to do). Any other folder is
  // refused, also one elsewhere whose name merely starts with the prefix.
  platform::Status CleanupTempDir(const std::string& dir);

 private:
  std::mutex mu_;
  std::set<std::string> made_;  // canonical paths
};

// Where the tool is: the program's own folder first, then the absolute entries of `searchPath`
// (relative ones are skipped, so the working folder never decides which program runs).
std::optional<std::string> FindTool(const std::vector<std::string>& ownDirs,
                                    std::string_view searchPath);
// The folder of the running executable; empty when unknown.
std::string OwnProgramDir();

struct ToolOutput {
  std::string out;
  std::string err;
  int code = -1;
};

struct ToolOptions {
  std::chrono::milliseconds timeout{std::chrono::minutes(15)};
  const std::atomic<bool>* cancel = nullptr;
  std::vector<std::string> ownDirs;  // empty: OwnProgramDir()
  std::optional<std::string> searchPath;  // none: $PATH
};

// Runs the tool with `args`, each one argument. A program name other than exactly
// "quorvel-ruida" is refused and nothing starts. A tool that ran answers its output and exit
// code, whatever the code; not found, not startable, stopped by the time limit or cancelled
// is an error.
platform::Result<ToolOutput> RunTool(const std::string& program, const std::vector<std::string>& args,
                                     const ToolOptions& options = {});

// The bridge of one process: its job folders and the tool runs that a cancel stops.
class Bridge {
 public:
  JobFolders& folders() { return folders_; }
  // RunTool with this bridge's cancel: CancelAll stops every run in progress.
  platform::Result<ToolOutput> Run(const std::string& program, const std::vector<std::string>& args,
                                   ToolOptions options = {});
  // Stops every tool run in progress; answers how many.
  int CancelAll();

 private:
  JobFolders folders_;
  std::mutex mu_;
  std::set<std::shared_ptr<std::atomic<bool>>> running_;
};

// The process's bridge.
Bridge& GetBridge();

}  // namespace quorvel::ruida
