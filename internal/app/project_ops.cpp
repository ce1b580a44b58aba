// Projects: saving the page's layout to a .lproj file, opening one, and their file dialogs.
#include <fmt/format.h>

#include "internal/app/app.h"
#include "internal/platform/files.h"
#include "internal/platform/stored_files.h"
#include "internal/platform/time.h"
#include "internal/project/project.h"

namespace quorvel::app {

namespace {

constexpr std::string_view kNoContext = "application context not initialized";

platform::FileFilter ProjectFilter() { return {"Laser Project (*.lproj)", "*.lproj"}; }

// The end iterator stands in for data that is not an object, so such data, a missing member, a
// value that is not a string and text that fails RFC 3339 parsing all give false.
bool SentCreationTime(const Json& data) {
  const auto it = data.is_object() ? data.find("createdAt") : data.end();
  return it != data.end() && it->is_string() && platform::ParseRfc3339(it->get<std::string>()).ok();
}

// The data is converted first, so bad input fails before the disk is touched. The stamp, window
// title and recent list change after the write succeeds, which leaves all three as they were when
// a save fails.
Result<Json> SaveProject(App& app, const Json& data, const std::string& chosen_path) {
  auto project = project::ProjectFromData(data, app.Now());
  if (!project) return project.error();
  // The extension is settled before the check below because stamps are stored under the final
  // path: "work/Sign" is looked up, written and remembered as "work/Sign.lproj".
  const std::string path = project::WithProjectExtension(chosen_path);
  // The file this window opened or saved is not overwritten when another program (another
  // window) wrote it since.
  if (!app.ProjectFileUnchanged(path)) {
    return Error(fmt::format("failed to write project file: {} was changed by another program since this window "
                             "opened or saved it; save the project under another name to keep both, or open the "
                             "file again",
                             path));
  }
  // Saving over the project's own file keeps the time it was first created.
  if (!SentCreationTime(data)) {
    // A file that is absent or cannot be loaded is no error here; the project then keeps the
    // creation time ProjectFromData gave it.
    if (auto old = project::LoadProjectFile(path); old && platform::ParseRfc3339(old->createdAt).ok()) {
      project->createdAt = old->createdAt;
    }
  }
  if (Status s = project::SaveProjectFile(path, *project); !s) return s.error();
  // With no stamp passed, the file just written is stamped. Without this, the next save from this
  // window would take its own write for another program's.
  app.RememberProjectFile(path);
  app.SetWindowTitle(project::GetProjectBaseName(path));
  app.AddRecentProject(path, project::GetProjectBaseName(path));
  return Json{{"success", true}, {"path", path}, {"name", project->name}};
}

Result<Json> LoadProject(App& app, const std::string& path) {
  // Seen before the read: a write that lands meanwhile makes a later save refuse, never pass.
  const auto seen = platform::StampOf(path);
  auto project = project::LoadProjectFile(path, app.Now());
  if (!project) return project.error();
  if (seen.ok()) app.RememberProjectFile(path, *seen);
  app.SetWindowTitle(project::GetProjectBaseName(path));
  app.AddRecentProject(path, project::GetProjectBaseName(path));
  const Json stored = project::ProjectToJson(*project);
  Json answer = Json::object();
  answer["success"] = true;
  // Indexing a const Json needs the key to exist, so these five rely on ProjectToJson writing
  // them; the two optional lists below are tested first and answered as null when absent.
  for (const char* key : {"name", "description", "createdAt", "modifiedAt", "settings"}) answer[key] = stored[key];
  answer["images"] = project->images ? stored["images"] : Json(nullptr);
  answer["processingProfiles"] = project->processingProfiles ? stored["processingProfiles"] : Json(nullptr);
  project::AppendRest(answer, project->rest);
  return answer;
}

Result<std::string> ShowProjectSaveDialog(App& app, const std::string& name) {
  if (!app.HasContext()) return Error(std::string(kNoContext));
  platform::FileDialogOptions options;
  options.title = "Save Laser Project";
  options.default_filename = name + std::string(project::kProjectExtension);
  options.filters = {ProjectFilter()};
  options.extensions = {std::string(project::kProjectExtension)};
  return app.host().SaveFileDialog(options);
}

Result<std::string> ShowProjectOpenDialog(App& app) {
  if (!app.HasContext()) return Error(std::string(kNoContext));
  platform::FileDialogOptions options;
  options.title = "Open Laser Project";
  options.filters = {ProjectFilter()};
  return app.host().OpenFileDialog(options);
}

}  // namespace

// A load passes the stamp it took before reading, while a save passes none and has the file
// stamped here. If that stamping fails, the map is left as it was.
void App::RememberProjectFile(const std::string& path, std::optional<platform::FileStamp> stamp) {
  if (!stamp) {
    auto now = platform::StampOf(path);
    if (!now.ok()) return;
    stamp = *now;
  }
  std::lock_guard lock(project_files_mu_);
  project_files_[path] = stamp;
}

bool App::ProjectFileUnchanged(const std::string& path) const {
  std::lock_guard lock(project_files_mu_);
  const auto it = project_files_.find(path);
  if (it == project_files_.end()) return true;  // not this window's: the save dialog asked
  const auto changed = platform::ChangedSince(path, it->second);
  // A comparison that fails counts as changed, so the save is refused rather than risking the
  // other program's content.
  return changed.ok() && !*changed;
}

// The handlers hold the App by reference, so it must outlive the table.
void RegisterProjectsOperations(App& app, platform::OperationTable& ops) {
  ops.Add("SaveProject", [&app](const Json& data, std::string path) { return SaveProject(app, data, path); });
  ops.Add("LoadProject", [&app](std::string path) { return LoadProject(app, path); });
  ops.Add("ShowProjectSaveDialog", [&app](std::string name) { return ShowProjectSaveDialog(app, name); });
  ops.Add("ShowProjectOpenDialog", [&app] { return ShowProjectOpenDialog(app); });
}

}  // namespace quorvel::app
