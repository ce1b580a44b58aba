// App: the one application object. Its bound operations are the whole contract between the
// page and the backend; the window host calls them by name, each on a thread of its own.
//
// Adding the bound operations of an area:
//   1. Write internal/app/<area>_ops.cpp defining
//        void Register<Area>Operations(App& app, platform::OperationTable& ops) {
//          ops.Add("DoThing", [&app](std::string path, int count) -> Result<Json> { ... });
//        }
//      (typed parameters are checked against the page's arguments; see platform/bridge.h).
//   2. Add the line `QUORVEL_OPERATION_AREA(<Area>)` to internal/app/operation_areas.def.
//   3. Declare the operation in frontend/src/backend.ts: the bridge contract test compares the
//      page's list with the registered one (and the events of events.h, and the menu).
// Events to the page (named in events.h): app.Emit("stream-status", text) with zero or more values, or
// app.EmitLatest("laser-position", value) for high-rate events (only the latest pending value
// is delivered; that one has a single sender, MachineControl::emitPositionEvent). Both do
// nothing before Startup, like every other use of the host context.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/app/events.h"
#include "internal/platform/bridge.h"
#include "internal/platform/embed.h"
#include "internal/platform/error.h"
#include "internal/platform/files.h"
#include "internal/platform/host.h"
#include "internal/platform/json.h"
#include "internal/platform/kept_text.h"
#include "internal/platform/time.h"

namespace quorvel::app {

class MachineControl;

using platform::Error;
using platform::Json;
using platform::Result;
using platform::Status;

// The application's version text: "dev" unless the process entry set the build's version
// before anything else ran.
const std::string& Version();
void SetVersion(std::string version);

// One entry of the recent-project list.
struct RecentProject {
  std::string path;
  std::string name;
  std::int64_t timestamp = 0;  // Unix milliseconds

  bool operator==(const RecentProject&) const = default;
};

// The program and preview of the last generated job; replaced together.
struct JobOutput {
  std::string gcode;
  std::string svg;
};

// The same, shared instead of copied (a program reaches a hundred megabytes): a kept text is
// never changed, only replaced, so a reader may hold it while a new job is kept. A large
// program is kept in a mapped file of the user's cache folder, off the heap, so that it does
// not weigh on the next job's memory.
struct KeptOutput {
  std::shared_ptr<const platform::KeptText> gcode;
  std::shared_ptr<const std::string> svg;
};

// Where a program to be kept is written as it is made: a large one into an unnamed file of the
// user's cache folder, as SetLastOutput keeps it, a small one (or one that cannot have the
// folder) in memory.
platform::KeptTextWriter NewProgramWriter();

// Run identifier (yyyymmdd-hhmmss) and run folder of the last mixed-road job.
struct JobRun {
  std::string timestamp;
  std::string output_dir;
};

// Where the head is and which origins are known, in millimetres.
struct PositionState {
  double current_x = 0, current_y = 0;
  double user_origin_x = 0, user_origin_y = 0;
  bool has_user_origin = false;
  double session_home_x = 0, session_home_y = 0;
  bool has_session_home = false;
};

class App {
 public:
  // Registers every area's bound operations; the menu is built later by SetupMenu.
  App(platform::Host& host, const platform::EmbeddedFileSet& assets);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::Host& host() { return host_; }
  const platform::EmbeddedFileSet& assets() const { return assets_; }
  const platform::OperationTable& operations() const { return ops_; }

  // True once Startup kept the host context; events, dialogs and window calls need it.
  bool HasContext() const { return has_context_.load(); }

  template <typename... V>
  void Emit(EventName name, V&&... values) {
    if (HasContext()) host_.Emit(name.text(), Json::array({Json(std::forward<V>(values))...}));
  }
  template <typename... V>
  void EmitLatest(EventName name, V&&... values) {
    if (HasContext()) host_.EmitLatest(name.text(), Json::array({Json(std::forward<V>(values))...}));
  }

  // Lifecycle hooks, called by the window host.
  void Startup();
  void DomReady();
  void Shutdown();
  // The user closes the window. With unsaved changes in the page it stays open and the page is
  // asked ("window:close-requested"; it answers with CloseWindow): false. Otherwise the shutdown
  // hooks run now, before it goes (once in all): true.
  bool WindowClosing();
  // The page's answer: close now (its changes saved or discarded).
  void CloseWindow();
  // The page's unsaved-changes flag, mirrored here so a close can be stopped without the page.
  void SetUnsavedChanges(bool unsaved) { page_unsaved_.store(unsaved); }
  bool HasUnsavedChanges() const { return page_unsaved_.load(); }

  // Shell operations.
  void SetWindowTitle(const std::string& name);
  Result<bool> RevealPath(const std::string& path);
  Result<std::string> SavePerfReport(const std::string& report);

  // Menu and recent projects.
  platform::Menu SetupMenu();
  void SetExportEnabled(bool enabled);
  void AddRecentProject(const std::string& path, const std::string& name);
  std::vector<RecentProject> GetRecentProjects() const;
  void ClearRecentProjects();
  // The clock of the times this window stamps (recent-list additions, a project's creation and
  // change times): the system clock unless set, so tests give one whose order is a fact.
  void SetClock(std::function<platform::TimePoint()> now);
  platform::TimePoint Now() const;

  // Job fields shared by the job, export and send operations.
  JobOutput LastOutput() const;
  KeptOutput Kept() const;
  // Replaces the program, and the preview too unless `svg` is nullopt (a failed preview leaves
  // the previous one).
  void SetLastOutput(std::string gcode, std::optional<std::string> svg);
  // The same for a program already kept (made with NewProgramWriter).
  void SetLastOutput(std::shared_ptr<const platform::KeptText> gcode, std::optional<std::string> svg);
  // A generation failed: the earlier program no longer matches what the page asked for, so it
  // is handed out no more (export and send would burn a design the user changed away from).
  void ForgetLastOutput();
  // `result` as it is, after forgetting the kept program when it is a failure (an error, or
  // an answer with `success` false).
  Result<Json> ForgetOnFailure(Result<Json> result);
  JobRun LastRun() const;
  void SetLastRun(JobRun run);

  // Streaming flags. Starting a stream is one compare-and-set shared by every operation that
  // streams: true when this caller may stream (and stop_streaming was cleared).
  bool TryBeginStreaming();
  void EndStreaming();
  std::atomic<bool> is_streaming{false};
  std::atomic<bool> stop_streaming{false};
  std::mutex stop_mu;  // serialises stop requests

  // Kept only by the connection reset; the live state belongs to the controller link.
  std::atomic<bool> is_connected{false};
  // Nothing sets these: the port name stays empty and the baud rate 0 (readers fall back).
  const std::string serial_port_name;
  const int serial_baud_rate = 0;

  // The machine panel's backend (machine_control.h), made on its first use (MachineOf).
  std::shared_ptr<MachineControl> machine;
  std::once_flag machine_once;

  // Run by Shutdown in the order added (laser off before the window goes).
  void OnShutdown(std::function<void()> hook);

  // Head position and origins.
  PositionState Position() const;
  template <typename F>
  void UpdatePosition(F&& change) {
    std::lock_guard lock(position_mu_);
    change(position_);
  }

  // Guards position_sync_in_flight and last_position_sync_at.
  std::mutex position_sync_mu;
  bool position_sync_in_flight = false;
  std::chrono::steady_clock::time_point last_position_sync_at{};

 private:
  void RegisterOperations();
  platform::Menu BuildMenuLocked();
  void RefreshMenuLocked();
  void RemoveStaleTemporariesAtStartup();

 public:
  // Project files this window opened or saved, as it last saw them: a save over one that
  // another program changed since is refused (project_ops.cpp). Without a stamp, the file's
  // present one.
  void RememberProjectFile(const std::string& path, std::optional<platform::FileStamp> stamp = std::nullopt);
  bool ProjectFileUnchanged(const std::string& path) const;

 private:
  mutable std::mutex project_files_mu_;
  std::map<std::string, std::optional<platform::FileStamp>> project_files_;
  // Reads the recent list again when another program wrote its file since this one saw it.
  void TakeInRecentChangesLocked();
  void SaveRecentProjectsLocked();
  void MenuAction(std::string type);
  void WriteLaunchLog() const;

  platform::Host& host_;
  const platform::EmbeddedFileSet& assets_;
  platform::OperationTable ops_;
  std::atomic<bool> has_context_{false};
  std::atomic<bool> page_unsaved_{false};

  mutable std::mutex job_mu_;
  KeptOutput output_;
  JobRun run_;

  std::mutex shutdown_mu_;
  std::vector<std::function<void()>> shutdown_hooks_;
  bool shutdown_hooks_ran_ = false;
  void RunShutdownHooks();

  mutable std::mutex position_mu_;
  PositionState position_;

  // Menu state and the recent list; one lock serialises additions, clearing and refreshes.
  mutable std::mutex menu_mu_;
  bool menu_built_ = false;
  bool export_enabled_ = false;
  std::vector<RecentProject> recent_projects_;
  bool recent_file_unreadable_ = false;  // keep a copy before the first save overwrites it
  std::optional<platform::FileStamp> recent_seen_;  // the list file as last read or written
  mutable std::mutex clock_mu_;
  std::function<platform::TimePoint()> clock_;
};

}  // namespace quorvel::app
