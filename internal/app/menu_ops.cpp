// The native application menu: its items send "menu:action" to the page; Import File,
// Clear Recent Projects and Quit act in the backend. The Recent Projects submenu follows the
// recent-project list.
#include <chrono>

#include "internal/app/app.h"
#include "internal/app/recent_projects.h"
#include "internal/platform/log.h"

namespace quorvel::app {

namespace {

using platform::Accelerator;
using platform::MenuItem;

}  // namespace

void App::MenuAction(std::string type) { Emit("menu:action", Json{{"type", std::move(type)}}); }

platform::Menu App::BuildMenuLocked() {
  App* self = this;
  auto action = [self](std::string label, Accelerator accel, std::string type) {
    return MenuItem::Action(std::move(label), std::move(accel),
                            [self, type = std::move(type)] { self->MenuAction(type); });
  };

  std::vector<MenuItem> recent;
  if (recent_projects_.empty()) {
    MenuItem none = MenuItem::Action("No Recent Projects", {}, nullptr);
    none.enabled = false;
    recent.push_back(std::move(none));
  } else {
    for (const RecentProject& p : recent_projects_) {
      recent.push_back(MenuItem::Action(p.name, {}, [self, path = p.path] {
        self->Emit("menu:action", Json{{"type", "file.openRecentProject"}, {"path", path}});
      }));
    }
    recent.push_back(MenuItem::Separator());
    recent.push_back(MenuItem::Action("Clear Recent Projects", {}, [self] { self->ClearRecentProjects(); }));
  }

  std::vector<MenuItem> exports = {
      action("Export G-code...", {"e"}, "export.gcode"),
      action("Export Preview SVG...", {}, "export.previewSvg"),
      action("Export Preview PNG...", {}, "export.previewPng"),
  };
  for (MenuItem& item : exports) item.enabled = export_enabled_;

  platform::Menu menu;
  menu.items.push_back(MenuItem::ApplicationRole());
  menu.items.push_back(MenuItem::Submenu(
      "File",
      {
          action("New Project", {"n"}, "file.newProject"),
          MenuItem::Separator(),
          MenuItem::Action("Import File", {"o"},
                           [self] {
                             if (!self->operations().Has("OpenImageDialog")) {
                               platform::Logf(platform::kTagApp, "Import File: no import operation");
                               return;
                             }
                             auto r = self->operations().Call("OpenImageDialog", Json::array());
                             if (!r.ok()) platform::Logf(platform::kTagApp, "Import File: {}", r.error().message());
                           }),
          MenuItem::Separator(),
          action("Open Project", {"o", true}, "file.openProject"),
          MenuItem::Submenu("Recent Projects", std::move(recent)),
          MenuItem::Separator(),
          action("Save Project", {"s"}, "file.saveProject"),
          action("Save Project As...", {"s", true}, "file.saveProjectAs"),
          MenuItem::Separator(),
          action("Template Manager", {}, "file.templateManager"),
          action("Save as Template", {}, "file.saveTemplate"),
          MenuItem::Separator(),
          MenuItem::Submenu("Export", std::move(exports)),
          MenuItem::Separator(),
          // Quit is a close: unsaved changes are asked about first.
          MenuItem::Action("Quit", {"q"}, [self] {
            if (self->WindowClosing()) self->host().Quit();
          }),
      }));
  menu.items.push_back(MenuItem::Submenu(
      "Edit", {
                  action("Undo", {"z"}, "edit.undo"),
                  action("Redo", {"z", true}, "edit.redo"),
                  MenuItem::Separator(),
                  action("Cut", {"x"}, "edit.cut"),
                  action("Copy", {"c"}, "edit.copy"),
                  action("Paste", {"v"}, "edit.paste"),
                  action("Select All", {"a"}, "edit.selectAll"),
                  MenuItem::Separator(),
                  action("Rotate 90° Clockwise", {"r", true}, "edit.rotateCW"),
                  action("Rotate 90° Anti-clockwise", {"e", true}, "edit.rotateCCW"),
                  action("Flip Horizontal", {"h", true}, "edit.flipHorizontal"),
                  action("Flip Vertical", {"j", true}, "edit.flipVertical"),
              }));
  menu.items.push_back(MenuItem::Submenu(
      "View", {
                  action("Zoom In", {"="}, "view.zoomIn"),
                  action("Zoom Out", {"-"}, "view.zoomOut"),
                  action("Reset View", {"0"}, "view.resetView"),
                  MenuItem::Separator(),
                  action("Recenter View", {}, "view.recenterView"),
                  action("Toggle Grid", {"g"}, "view.toggleGrid"),
              }));
  menu.items.push_back(
      MenuItem::Submenu("Tools", {action("Material Test Grid", {}, "tools.materialTestGrid")}));
  menu.items.push_back(MenuItem::Submenu("Ports", {action("Refresh Ports", {}, "ports.refresh")}));
  return menu;
}

void App::RefreshMenuLocked() {
  // Before Startup the window shell has no context to refresh; the state is kept all the same.
  if (!menu_built_ || !HasContext()) return;
  host_.SetMenu(BuildMenuLocked());
}

platform::Menu App::SetupMenu() {
  LoadedRecentProjects loaded = LoadRecentProjects();
  std::lock_guard lock(menu_mu_);
  recent_projects_ = std::move(loaded.list);
  recent_file_unreadable_ = loaded.unreadable;
  recent_seen_ = loaded.stamp;
  export_enabled_ = false;
  menu_built_ = true;
  platform::Menu menu = BuildMenuLocked();
  host_.SetMenu(menu);
  return menu;
}

void App::SetExportEnabled(bool enabled) {
  std::lock_guard lock(menu_mu_);
  export_enabled_ = enabled;
  RefreshMenuLocked();
}

void App::TakeInRecentChangesLocked() {
  if (!RecentProjectsChangedSince(recent_seen_)) return;
  LoadedRecentProjects loaded = LoadRecentProjects();
  recent_projects_ = std::move(loaded.list);
  recent_file_unreadable_ = loaded.unreadable;
  recent_seen_ = loaded.stamp;
}

void App::SaveRecentProjectsLocked() {
  recent_seen_ = SaveRecentProjects(recent_projects_, recent_file_unreadable_);
  recent_file_unreadable_ = false;
  RefreshMenuLocked();
}

void App::AddRecentProject(const std::string& path, const std::string& name) {
  std::lock_guard lock(menu_mu_);
  // Another window's additions are kept: this one goes on top of them.
  TakeInRecentChangesLocked();
  recent_projects_ = WithRecentProject(recent_projects_, path, name, platform::UnixMillis(Now()));
  SaveRecentProjectsLocked();
}

void App::SetClock(std::function<platform::TimePoint()> now) {
  std::lock_guard lock(clock_mu_);
  clock_ = std::move(now);
}

platform::TimePoint App::Now() const {
  std::lock_guard lock(clock_mu_);
  return clock_ ? clock_() : platform::Now();
}

std::vector<RecentProject> App::GetRecentProjects() const {
  std::lock_guard lock(menu_mu_);
  return recent_projects_;
}

void App::ClearRecentProjects() {
  std::lock_guard lock(menu_mu_);
  TakeInRecentChangesLocked();
  recent_projects_.clear();
  SaveRecentProjectsLocked();
}

void RegisterMenuOperations(App& app, platform::OperationTable& ops) {
  ops.Add("SetupMenu", [&app] { return platform::MenuToJson(app.SetupMenu()); });
  ops.Add("SetExportEnabled", [&app](bool enabled) { app.SetExportEnabled(enabled); });
  ops.Add("AddRecentProject",
          [&app](std::string path, std::string name) { app.AddRecentProject(path, name); });
  ops.Add("GetRecentProjects", [&app] { return RecentProjectsToJson(app.GetRecentProjects()); });
  ops.Add("ClearRecentProjects", [&app] { app.ClearRecentProjects(); });
}

}  // namespace quorvel::app
