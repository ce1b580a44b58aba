#include "internal/app/materials_ops.h"

#include <fmt/format.h>

#include "internal/platform/log.h"
#include "internal/platform/time.h"

namespace quorvel::app {

namespace {

using project::Materials;

Json TextList(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const auto& s : items) list.push_back(s);
  return list;
}

Json GetMaterialDatabase() {
  auto db = Materials().DatabaseOrInitialize();
  if (db) return MaterialDatabaseToDTO(*db);
  return Json{{"materials", Json::object()},
              {"categories", Json::object()},
              {"operations", Json::object()},
              {"lastUpdated", platform::Rfc3339Local(platform::Now())}};
}

Status ApplyMaterialSettings(App& app, const std::string& id, const std::string& thickness,
                             const std::string& operation) {
  auto settings = Materials().Settings(id, thickness, operation);
  if (!settings) return settings.error();
  app.Emit("materialSettingsApplied", Json{{"materialID", id},
                                           {"thickness", thickness},
                                           {"operation", operation},
                                           {"settings", project::MaterialSettingsToJson(*settings)}});
  return Status::Ok();
}

}  // namespace

void InitializeMaterialDatabaseAtStartup() {
  if (Status s = Materials().Initialize(); !s) {
    platform::Printf("Warning: Failed to initialize material database: {}", s.error().message());
  } else {
    platform::Printf("Material database initialized successfully");
  }
}

std::string TimeToRFC3339(const project::MaterialTime& t) {
  return project::MaterialTimeToText(t, project::MaterialTimeText::kPage);
}

Result<project::MaterialTime> ParseRFC3339(std::string_view field, const Json& value) {
  if (!value.is_string()) return Error(fmt::format("{} is not valid RFC3339", field));
  const std::string text = value.get<std::string>();
  if (text.empty()) return Error(fmt::format("{} is required", field));
  auto t = platform::ParseRfc3339(text);
  if (!t) return Error(fmt::format("{} is not valid RFC3339", field));
  return project::MaterialTime(*t);
}

Json MaterialToDTO(const project::Material& m) { return project::MaterialToJson(m, project::MaterialTimeText::kPage); }

Result<project::Material> MaterialFromDTO(const Json& dto) {
  // The times first, in this order, so their message is the one the page sees.
  for (const char* field : {"createdAt", "updatedAt"}) {
    const auto it = dto.is_object() ? dto.find(field) : dto.end();
    auto t = ParseRFC3339(field, dto.is_object() && it != dto.end() ? *it : Json(""));
    if (!t) return t.error();
  }
  return project::MaterialFromJson(dto, ParseRFC3339);
}

Json MaterialDatabaseToDTO(const project::MaterialDatabase& db) {
  return project::MaterialDatabaseToJson(db, project::MaterialTimeText::kPage);
}

void RegisterMaterialsOperations(App& app, platform::OperationTable& ops) {
  ops.Add("InitializeMaterialDatabase", [] { return Materials().Initialize(); });
  ops.Add("GetMaterialDatabase", [] { return GetMaterialDatabase(); });
  ops.Add("GetMaterialsByCategory", [](std::string category) {
    Json list = Json::array();
    for (const auto& m : Materials().ByCategory(category)) list.push_back(MaterialToDTO(m));
    return list;
  });
  ops.Add("GetMaterialSettings", [](std::string id, std::string thickness, std::string operation) -> Result<Json> {
    auto s = Materials().Settings(id, thickness, operation);
    if (!s) return s.error();
    return project::MaterialSettingsToJson(*s);
  });
  ops.Add("ApplyMaterialSettings", [&app](std::string id, std::string thickness, std::string operation) {
    return ApplyMaterialSettings(app, id, thickness, operation);
  });
  ops.Add("CreateCustomMaterial", [](const Json& dto) -> Status {
    auto m = MaterialFromDTO(dto);
    if (!m) return m.error();
    return Materials().Create(std::move(m).value());
  });
  ops.Add("UpdateCustomMaterial", [](std::string id, const Json& dto) -> Status {
    auto m = MaterialFromDTO(dto);
    if (!m) return m.error();
    return Materials().Update(id, std::move(m).value());
  });
  ops.Add("DeleteCustomMaterial", [](std::string id) { return Materials().Delete(id); });
  ops.Add("GetAvailableThicknesses", [](std::string id) { return TextList(Materials().Thicknesses(id)); });
  ops.Add("GetAvailableOperations", [](std::string id, std::string thickness) {
    return TextList(Materials().Operations(id, thickness));
  });
}

}  // namespace quorvel::app
