#include "internal/ruida/bridge.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "internal/platform/files.h"
#include "internal/platform/process.h"

namespace quorvel::ruida {

namespace fs = std::filesystem;

namespace {

std::string Canonical(const std::string& path) {
  std::error_code ec;
  const fs::path c = fs::canonical(path, ec);
  return ec ? std::string() : c.string();
}

// "15m0s", "250ms", "2s".
std::string Duration(std::chrono::milliseconds d) {
  const long long ms = d.count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  if (ms < 60000) return fmt::format("{}s", static_cast<double>(ms) / 1000.0);
  return fmt::format("{}m{}s", ms / 60000, (ms % 60000) / 1000);
}

}  // namespace

platform::Result<JobFolder> JobFolders::SaveTempSVG(std::string_view markup) {
  if (markup.empty()) return platform::MakeError("empty svg markup");
  auto dir = platform::MakePrivateTempDir(std::string(kJobDirPrefix) + "*");
  if (!dir.ok()) return dir.error().Wrap("create temp dir");
  const std::string path = platform::JoinPath(*dir, kJobFileName);
  if (auto st = platform::WriteFileAtomic(path, markup, 0644); !st.ok()) {
    std::error_code ec;
    fs::remove_all(*dir, ec);
    return st.error().Wrap("write svg");
  }
  std::lock_guard lock(mu_);
  made_.insert(Canonical(*dir));
  return JobFolder{*dir, path};
}

platform::Status JobFolders::CleanupTempDir(const std::string& dir) {
  if (dir.empty()) return platform::Status::Ok();
  const auto refuse = [&dir] {
    return platform::MakeError(fmt::format("refusing to remove non-ruida temp dir: {}", dir));
  };
  const std::string base = fs::path(dir).lexically_normal().filename().string();
  if (base.rfind(kJobDirPrefix, 0) != 0) return refuse();
  // Only a folder made here, directly inside the temporary folder: a look-alike name elsewhere,
  // or a link that leads somewhere else, is never removed.
  const std::string canonical = Canonical(dir);
  const std::string temp = Canonical(platform::TempDir());
  if (canonical.empty() || temp.empty() || fs::path(canonical).parent_path() != fs::path(temp)) {
    return refuse();
  }
  std::lock_guard lock(mu_);
  if (made_.count(canonical) == 0) return refuse();
  std::error_code ec;
  fs::remove_all(canonical, ec);
  if (ec) return platform::MakeError(fmt::format("remove {}: {}", dir, ec.message()));
  made_.erase(canonical);
  return platform::Status::Ok();
}

std::string OwnProgramDir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

std::optional<std::string> FindTool(const std::vector<std::string>& ownDirs,
                                    std::string_view searchPath) {
  std::vector<std::string> dirs;
  for (const auto& d : ownDirs) {
    if (!d.empty() && d.front() == '/') dirs.push_back(d);
  }
  std::size_t start = 0;
  while (start <= searchPath.size()) {
    std::size_t end = searchPath.find(':', start);
    if (end == std::string_view::npos) end = searchPath.size();
    const std::string_view entry = searchPath.substr(start, end - start);
    if (!entry.empty() && entry.front() == '/') dirs.emplace_back(entry);
    start = end + 1;
  }
  for (const auto& d : dirs) {
    const std::string candidate = platform::JoinPath(d, kToolName);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

platform::Result<ToolOutput> RunTool(const std::string& program, const std::vector<std::string>& args,
                                     const ToolOptions& options) {
  if (program != kToolName) return platform::MakeError(fmt::format("unsupported command: {}", program));
  const char* envPath = std::getenv("PATH");
  const std::string searchPath = options.searchPath.value_or(envPath != nullptr ? envPath : "");
  const std::vector<std::string> own =
      options.ownDirs.empty() ? std::vector<std::string>{OwnProgramDir()} : options.ownDirs;
  const auto tool = FindTool(own, searchPath);
  if (!tool) {
    return platform::MakeError(fmt::format(
        "{} is not installed: it was found neither beside this program nor on the search path",
        kToolName));
  }
  std::vector<std::string> argv{*tool};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions run;
  run.timeout = options.timeout;
  run.cancel = options.cancel;
  auto ran = platform::RunProcess(argv, run);
  if (!ran.ok()) return ran.error();
  if (ran->timed_out) {
    return platform::MakeError(fmt::format("{} did not finish within {} and was stopped", kToolName,
                                           Duration(options.timeout)));
  }
  if (ran->cancelled) return platform::MakeError(fmt::format("{} was cancelled", kToolName));
  return ToolOutput{std::move(ran->out), std::move(ran->err), ran->exit_code};
}

platform::Result<ToolOutput> Bridge::Run(const std::string& program,
                                         const std::vector<std::string>& args, ToolOptions options) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mu_);
    running_.insert(cancel);
  }
  options.cancel = cancel.get();
  auto result = RunTool(program, args, options);
  std::lock_guard lock(mu_);
  running_.erase(cancel);
  return result;
}

int Bridge::CancelAll() {
  std::lock_guard lock(mu_);
  for (const auto& c : running_) c->store(true);
  return static_cast<int>(running_.size());
}

Bridge& GetBridge() {
  static Bridge bridge;
  return bridge;
}

}  // namespace quorvel::ruida
