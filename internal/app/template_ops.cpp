// Layout templates: saving, listing, loading and deleting them, and the export and import of
// shareable template files.
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "internal/app/app.h"
#include "internal/platform/files.h"
#include "internal/platform/stored_files.h"
#include "internal/platform/time.h"
#include "internal/project/templates.h"

namespace quorvel::app {

namespace {

constexpr std::string_view kNoContext = "application context not initialized";
platform::FileFilter TemplateFilter() { return {"Quorvel Template (*.qvtemplate)", "*.qvtemplate"}; }

Json Canceled() { return Json{{"success", false}, {"canceled", true}}; }

Result<Json> LoadTemplate(const std::string& id) {
  auto t = project::LoadTemplateByID(id);
  if (!t) return t.error();
  const Json stored = project::TemplateToJson(*t);
  auto member = [&](const char* key) { return stored.contains(key) ? stored[key] : Json(nullptr); };
  Json answer = Json::object();
  answer["success"] = true;
  answer["id"] = t->id;
  answer["name"] = t->name;
  answer["description"] = t->description;
  answer["note"] = t->note.value_or("");
  answer["createdAt"] = t->createdAt;
  answer["images"] = stored["images"];
  answer["processingProfiles"] = member("processingProfiles");
  answer["imageCount"] = t->images.size();
  answer["overlays"] = member("overlays");
  answer["material"] = member("material");
  answer["settings"] = member("settings");
  project::AppendRest(answer, t->rest);
  return answer;
}

Result<Json> ExportTemplate(App& app, const std::string& id) {
  if (!app.HasContext()) return Error(std::string(kNoContext));
  auto t = project::LoadTemplateByID(id);
  if (!t) return t.error();
  platform::FileDialogOptions options;
  options.title = "Export Template";
  options.default_filename = fmt::format("{}.qvtemplate", project::SanitizeFilename(t->name));
  options.filters = {TemplateFilter()};
  auto chosen = app.host().SaveFileDialog(options);
  if (!chosen) return chosen.error();
  if (chosen->empty()) return Canceled();
  const Json file = project::TemplateExportToJson(*t, platform::Rfc3339Local(platform::Now()));
  if (Status s = platform::WriteJsonFile(*chosen, file, 0644); !s) return s.error();
  return Json{{"success", true}, {"path", *chosen}};
}

Result<Json> ImportTemplateFromFile(App& app) {
  if (!app.HasContext()) return Error(std::string(kNoContext));
  platform::FileDialogOptions options;
  options.title = "Import Template";
  options.filters = {TemplateFilter(), {"JSON (*.json)", "*.json"}};
  auto chosen = app.host().OpenFileDialog(options);
  if (!chosen) return chosen.error();
  if (chosen->empty()) return Canceled();
  auto bytes = platform::ReadBoundedFile(*chosen, platform::kMaxTemplateFileBytes);
  if (!bytes) return bytes.error().Wrap("failed to read template file");
  auto decoded = project::DecodeTemplatePayload(*bytes);
  if (!decoded) return decoded.error();
  auto imported = project::ImportTemplate(std::move(decoded).value());
  if (!imported) return imported.error();
  return Json{{"success", true}, {"id", imported->id}, {"name", imported->name}};
}

}  // namespace

void RegisterTemplatesOperations(App& app, platform::OperationTable& ops) {
  ops.Add("GetTemplatesDirectory", [] { return project::GetTemplatesDirectory(); });
  ops.Add("SaveTemplate", [](const Json& object) { return project::SaveTemplate(object); });
  ops.Add("GetTemplates", [] { return project::ListTemplates(); });
  ops.Add("LoadTemplate", [](std::string id) { return LoadTemplate(id); });
  ops.Add("DeleteTemplate", [](std::string id) -> Result<Json> {
    if (Status s = project::DeleteTemplate(id); !s) return s.error();
    return Json{{"success", true}, {"id", id}};
  });
  ops.Add("ExportTemplate", [&app](std::string id) { return ExportTemplate(app, id); });
  ops.Add("ImportTemplateFromFile", [&app] { return ImportTemplateFromFile(app); });
}

}  // namespace quorvel::app
