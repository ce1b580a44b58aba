#include "internal/app/app.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "internal/app/ai_ops.h"
#include "internal/app/app_files.h"
#include "internal/app/job_ops.h"
#include "internal/app/materials_ops.h"
#include "internal/machineprofiles/store.h"
#include "internal/platform/files.h"
#include "internal/platform/stored_files.h"
#include "internal/project/materials.h"
#include "internal/project/templates.h"
#include "internal/platform/log.h"
#include "internal/platform/time.h"

namespace quorvel::app {

#define QUORVEL_OPERATION_AREA(Name) void Register##Name##Operations(App&, platform::OperationTable&);
#include "internal/app/operation_areas.def"
#undef QUORVEL_OPERATION_AREA

namespace {

// Written once by the process entry before any other thread exists.
std::string& VersionText() {
  static std::string version = "dev";
  return version;
}

}  // namespace

const std::string& Version() { return VersionText(); }
void SetVersion(std::string version) { VersionText() = std::move(version); }

App::App(platform::Host& host, const platform::EmbeddedFileSet& assets) : host_(host), assets_(assets) {
  RegisterOperations();
}

// The stored-file notices are told to the page from Startup on.
App::~App() { platform::SetStoredFileNoticeListener({}); }

void App::RegisterOperations() {
#define QUORVEL_OPERATION_AREA(Name) Register##Name##Operations(*this, ops_);
#include "internal/app/operation_areas.def"
#undef QUORVEL_OPERATION_AREA
}

void App::Startup() {
  has_context_.store(true);
  platform::Printf("App startup called");
  if (files::EnvIsOne("QUORVEL_DEBUG")) WriteLaunchLog();
  // A damaged stored file found from now on is told at once; those found before wait for the
  // page to take them (TakeStoredFileNotices).
  platform::SetStoredFileNoticeListener([this] { Emit("stored-files:notice"); });
  RemoveStaleTemporariesAtStartup();
  InitializeMaterialDatabaseAtStartup();
  EnsureGCodeDebugDirAtStartup();
  InitAIAtStartup();
}

// Saves killed part-way (power loss, kill -9) leave their temporary files in our configuration
// folders; none can be a live save's at start-up but a second window's, which holds its lock.
void App::RemoveStaleTemporariesAtStartup() {
  std::vector<std::string> folders = {project::MaterialsFolder(), project::GetTemplatesDirectory()};
  if (const auto config = platform::ConfigDir(); config.ok()) {
    folders.push_back(platform::JoinPath(*config, "Quorvel"));
  }
  const std::string profiles = machineprofiles::ProfilesPath();
  folders.push_back(profiles.substr(0, profiles.rfind('/')));
  for (const std::string& folder : folders) {
    if (const std::size_t n = platform::RemoveStaleTemporaries(folder); n > 0) {
      platform::Printf("Removed {} temporary files of interrupted saves in {}", n, folder);
    }
  }
}

void App::DomReady() {
  host_.Move(0, 0);
  host_.Maximise();
}

void App::Shutdown() {
  platform::Printf("App shutdown called");
  RunShutdownHooks();
}

bool App::WindowClosing() {
  if (HasContext() && HasUnsavedChanges()) {
    Emit("window:close-requested");
    return false;
  }
  RunShutdownHooks();
  return true;
}

void App::CloseWindow() {
  RunShutdownHooks();
  host_.Quit();
}

void App::RunShutdownHooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(shutdown_mu_);
    if (shutdown_hooks_ran_) return;
    shutdown_hooks_ran_ = true;
    hooks = shutdown_hooks_;
  }
  for (const auto& hook : hooks) hook();
}

void App::OnShutdown(std::function<void()> hook) {
  std::lock_guard lock(shutdown_mu_);
  shutdown_hooks_.push_back(std::move(hook));
}

void App::WriteLaunchLog() const {
  const auto home = platform::HomeDir();
  if (!home.ok()) return;
  const std::string dir = *home + "/Library/Caches/Quorvel";
  (void)platform::MakeDirs(dir, 0755);
  const std::string path = dir + "/launch.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  auto line = [fd](std::string_view text) {
    const std::string out = fmt::format("[{}] {}\n", platform::Rfc3339Local(platform::Now()), text);
    (void)!::write(fd, out.data(), out.size());
  };
  line("startup() called");
  if (const auto index = assets_.Read("index.html")) {
    line(fmt::format("Embedded index.html size: {} bytes", index->size()));
  } else {
    line("ERROR reading embedded index.html: open frontend/dist/index.html: file does not exist");
  }
  const std::vector<std::string> entries = assets_.List("assets");
  if (entries.empty()) {
    line("WARNING cannot list frontend/dist/assets: open frontend/dist/assets: file does not exist");
  } else {
    int logged = 0;
    for (const std::string& name : entries) {  // List is sorted by name
      if (logged == 5) break;
      if (name.size() >= 3 && name.compare(name.size() - 3, 3, ".js") == 0) {
        line(fmt::format("Found asset JS: {}", name));
        ++logged;
      }
    }
  }
  ::close(fd);
}

JobOutput App::LastOutput() const {
  const KeptOutput kept = Kept();
  return JobOutput{std::string(kept.gcode->view()), *kept.svg};
}

KeptOutput App::Kept() const {
  static const auto kNoText = std::make_shared<const platform::KeptText>();
  static const auto kNone = std::make_shared<const std::string>();
  std::lock_guard lock(job_mu_);
  return KeptOutput{output_.gcode ? output_.gcode : kNoText, output_.svg ? output_.svg : kNone};
}

namespace {

// Smaller programs stay on the heap: a file would cost more than it saves.
constexpr std::size_t kProgramInFileBytes = std::size_t{1} << 20;

// The folder large programs are kept in; empty (kept in memory) when it cannot be had.
std::string ProgramKeepDir() {
  auto cache = platform::CacheDir();
  if (!cache) return {};
  std::string dir = platform::JoinPath(*cache, "Quorvel");
  if (Status s = platform::EnsurePrivateUserDir(dir); !s) {
    platform::Printf("Keeping the program in memory: {}", s.error().message());
    return {};
  }
  return dir;
}

platform::KeptText KeepProgram(std::string gcode) {
  if (gcode.size() < kProgramInFileBytes) return platform::KeptText(std::move(gcode));
  const std::string dir = ProgramKeepDir();
  if (dir.empty()) return platform::KeptText(std::move(gcode));
  return platform::KeptText::InFileOrMemory(std::move(gcode), dir);
}

}  // namespace

platform::KeptTextWriter NewProgramWriter() {
  return platform::KeptTextWriter(ProgramKeepDir, kProgramInFileBytes);
}

void App::SetLastOutput(std::string gcode, std::optional<std::string> svg) {
  // Made before the lock is taken: the lock is held only to swap the pointers.
  SetLastOutput(std::make_shared<const platform::KeptText>(KeepProgram(std::move(gcode))), std::move(svg));
}

void App::SetLastOutput(std::shared_ptr<const platform::KeptText> kept_gcode, std::optional<std::string> svg) {
  std::shared_ptr<const std::string> kept_svg;
  if (svg) kept_svg = std::make_shared<const std::string>(std::move(*svg));
  std::shared_ptr<const platform::KeptText> old_gcode;  // both freed after the lock is given back
  std::shared_ptr<const std::string> old_svg;
  std::lock_guard lock(job_mu_);
  old_gcode = std::exchange(output_.gcode, std::move(kept_gcode));
  if (kept_svg) old_svg = std::exchange(output_.svg, std::move(kept_svg));
}

void App::ForgetLastOutput() { SetLastOutput(std::string(), std::string()); }

Result<Json> App::ForgetOnFailure(Result<Json> result) {
  const bool refused = result && result->is_object() && result->contains("success") &&
                       (*result)["success"].is_boolean() && !(*result)["success"].get<bool>();
  if (!result || refused) ForgetLastOutput();
  return result;
}

JobRun App::LastRun() const {
  std::lock_guard lock(job_mu_);
  return run_;
}

void App::SetLastRun(JobRun run) {
  std::lock_guard lock(job_mu_);
  run_ = std::move(run);
}

bool App::TryBeginStreaming() {
  bool expected = false;
  if (!is_streaming.compare_exchange_strong(expected, true)) return false;
  stop_streaming.store(false);
  return true;
}

void App::EndStreaming() {
  is_streaming.store(false);
  stop_streaming.store(false);
}

PositionState App::Position() const {
  std::lock_guard lock(position_mu_);
  return position_;
}

}  // namespace quorvel::app
