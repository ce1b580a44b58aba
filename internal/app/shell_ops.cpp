// The shell's own bound operations: window title, version, revealing files, performance reports.
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "internal/app/app.h"
#include "internal/app/app_files.h"
#include "internal/platform/desktop.h"
#include "internal/platform/stored_files.h"
#include "internal/platform/files.h"

namespace quorvel::app {


void App::SetWindowTitle(const std::string& name) {
  if (!HasContext()) return;
  host_.SetTitle(fmt::format("Quorvel - {}", name));
}

Result<bool> App::RevealPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Error(fmt::format("stat {}: {}", path, platform::ErrnoText(errno)));
  }
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return Error(fmt::format("realpath {}: {}", path, platform::ErrnoText(errno)));
    absolute = resolved;
    ::free(resolved);
  }
  if (Status s = platform::ShowInFileManager(absolute, S_ISDIR(st.st_mode)); !s.ok()) return s.error();
  return true;
}

Result<std::string> App::SavePerfReport(const std::string& report) {
  platform::FileDialogOptions options;
  options.title = "Save Performance Report";
  options.default_filename =
      fmt::format("quorvel-perf-{}.json", files::LocalTimeText(std::time(nullptr), "%Y-%m-%dT%H-%M-%S"));
  if (const auto home = platform::HomeDir(); home.ok()) {
    const std::string downloads = *home + "/Downloads";
    options.default_directory = files::IsDirectory(downloads) ? downloads : *home;
  }
  options.filters.push_back({"JSON Files (*.json)", "*.json"});
  // The dialog adds the extension before it asks about replacing, so the file written is the one
  // the user confirmed.
  options.extensions = {".json"};
  Result<std::string> chosen = host_.SaveFileDialog(options);
  if (!chosen.ok()) return chosen.error().Wrap("save dialog error");
  if (chosen->empty()) return std::string();
  const std::string& path = *chosen;
  if (Status s = platform::WriteFileAtomic(path, report, 0644); !s.ok()) {
    return s.error().Wrap("failed to write file");
  }
  return path;
}

void RegisterShellOperations(App& app, platform::OperationTable& ops) {
  ops.Add("SetWindowTitle", [&app](std::string name) { app.SetWindowTitle(name); });
  ops.Add("SetUnsavedChanges", [&app](bool unsaved) { app.SetUnsavedChanges(unsaved); });
  ops.Add("CloseWindow", [&app] { app.CloseWindow(); });
  ops.Add("GetVersion", [] { return Version(); });
  ops.Add("RevealPath", [&app](std::string path) { return app.RevealPath(path); });
  ops.Add("SavePerfReport", [&app](std::string report) { return app.SavePerfReport(report); });
  ops.Add("TakeStoredFileNotices", [] { return Json(platform::TakeStoredFileNotices()); });
}

}  // namespace quorvel::app
