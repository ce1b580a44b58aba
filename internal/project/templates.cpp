#include "internal/project/templates.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "internal/platform/files.h"
#include "internal/platform/stored_files.h"
#include "internal/platform/time.h"

namespace quorvel::project {

namespace {

using Mode = RecordReader::Mode;
using platform::MakeError;

constexpr std::string_view kFormatVersion = "2.0";

Result<ImageTemplate> ReadImageSlot(const Json& j, Mode mode, std::int64_t index, std::string path) {
  ImageTemplate slot;
  RecordReader r(j, mode, std::move(path));
  r.Number("x", slot.x);
  r.Number("y", slot.y);
  r.Number("width", slot.width);
  r.Number("height", slot.height);
  if (mode == Mode::kFile) {
    r.Whole("index", slot.index);
  } else {
    r.Skip("index");
    slot.index = index;
  }
  slot.processing = ReadProcessingChoice(r);
  // A template carries no image content, only the slot.
  r.Skip("imageBase64");
  r.Skip("svgMarkup");
  if (!r.status()) return r.status().error();
  slot.rest = r.Rest();
  return slot;
}

Json ImageSlotToJson(const ImageTemplate& s) {
  Json j = Json::object();
  j["x"] = s.x;
  j["y"] = s.y;
  j["width"] = s.width;
  j["height"] = s.height;
  j["index"] = s.index;
  WriteProcessingChoice(j, s.processing);
  AppendRest(j, s.rest);
  return j;
}

Result<OverlayCutout> ReadCutout(const Json& j, Mode mode, std::string path) {
  OverlayCutout c;
  RecordReader r(j, mode, std::move(path));
  r.Text("type", c.type);
  r.Number("cx", c.cx);
  r.Number("cy", c.cy);
  r.Number("radius", c.radius);
  r.Number("x", c.x);
  r.Number("y", c.y);
  r.Number("width", c.width);
  r.Number("height", c.height);
  r.Number("margin", c.margin);
  if (!r.status()) return r.status().error();
  c.rest = r.Rest();
  return c;
}

Json CutoutToJson(const OverlayCutout& c) {
  Json j = Json::object();
  j["type"] = c.type;
  PutIf(j, "cx", c.cx);
  PutIf(j, "cy", c.cy);
  PutIf(j, "radius", c.radius);
  PutIf(j, "x", c.x);
  PutIf(j, "y", c.y);
  PutIf(j, "width", c.width);
  PutIf(j, "height", c.height);
  PutIf(j, "margin", c.margin);
  AppendRest(j, c.rest);
  return j;
}

Result<TemplateOverlay> ReadOverlay(const Json& j, Mode mode, std::string path) {
  TemplateOverlay o;
  RecordReader r(j, mode, path);
  r.Text("id", o.id);
  r.Text("name", o.name);
  r.Text("description", o.description);
  r.Text("role", o.role);
  r.Text("type", o.type);
  r.Text("pathData", o.pathData);
  r.Number("viewBoxWidth", o.viewBoxWidth);
  r.Number("viewBoxHeight", o.viewBoxHeight);
  r.Number("x", o.x);
  r.Number("y", o.y);
  r.Number("width", o.width);
  r.Number("height", o.height);
  r.Text("strokeColor", o.strokeColor);
  r.Number("strokeWidth", o.strokeWidth);
  r.Text("fillColor", o.fillColor);
  r.Number("opacity", o.opacity);
  r.Bool("visible", o.visible);
  r.Bool("allowDelete", o.allowDelete);
  r.Bool("locked", o.locked);
  r.Number("edgeBufferMM", o.edgeBufferMM);
  r.Number("edgeBufferTopMM", o.edgeBufferTopMM);
  r.Number("edgeBufferRightMM", o.edgeBufferRightMM);
  r.Number("edgeBufferBottomMM", o.edgeBufferBottomMM);
  r.Number("edgeBufferLeftMM", o.edgeBufferLeftMM);
  r.Bool("strictEdges", o.strictEdges);
  r.Bool("respectCutouts", o.respectCutouts);
  if (const Json* cutouts = r.Array("cutouts")) {
    o.cutouts.emplace();
    for (std::size_t i = 0; i < cutouts->size(); ++i) {
      const Json& item = (*cutouts)[i];
      if (mode == Mode::kPage && !item.is_object()) continue;
      auto c = ReadCutout(item, mode, fmt::format("{}.cutouts[{}]", path, i));
      if (!c) return c.error();
      o.cutouts->push_back(std::move(c).value());
    }
  }
  if (!r.status()) return r.status().error();
  if (mode == Mode::kPage && !o.strictEdges) o.strictEdges = true;
  o.rest = r.Rest();
  return o;
}

Json OverlayToJson(const TemplateOverlay& o) {
  Json j = Json::object();
  j["id"] = o.id;
  j["name"] = o.name;
  PutIf(j, "description", o.description);
  PutIf(j, "role", o.role);
  j["type"] = o.type;
  PutIf(j, "pathData", o.pathData);
  PutIf(j, "viewBoxWidth", o.viewBoxWidth);
  PutIf(j, "viewBoxHeight", o.viewBoxHeight);
  j["x"] = o.x;
  j["y"] = o.y;
  j["width"] = o.width;
  j["height"] = o.height;
  PutIf(j, "strokeColor", o.strokeColor);
  PutIf(j, "strokeWidth", o.strokeWidth);
  PutIf(j, "fillColor", o.fillColor);
  PutIf(j, "opacity", o.opacity);
  j["visible"] = o.visible;
  j["allowDelete"] = o.allowDelete;
  j["locked"] = o.locked;
  PutIf(j, "edgeBufferMM", o.edgeBufferMM);
  PutIf(j, "edgeBufferTopMM", o.edgeBufferTopMM);
  PutIf(j, "edgeBufferRightMM", o.edgeBufferRightMM);
  PutIf(j, "edgeBufferBottomMM", o.edgeBufferBottomMM);
  PutIf(j, "edgeBufferLeftMM", o.edgeBufferLeftMM);
  PutIf(j, "strictEdges", o.strictEdges);
  PutIf(j, "respectCutouts", o.respectCutouts);
  if (o.cutouts) {
    Json list = Json::array();
    for (const auto& c : *o.cutouts) list.push_back(CutoutToJson(c));
    j["cutouts"] = std::move(list);
  }
  AppendRest(j, o.rest);
  return j;
}

Result<TemplateMaterial> ReadMaterial(const Json& j, Mode mode) {
  TemplateMaterial m;
  RecordReader r(j, mode, "material");
  r.Text("materialId", m.materialId);
  r.Text("materialName", m.materialName);
  r.Text("thickness", m.thickness);
  r.Text("operation", m.operation);
  r.Bool("autoApply", m.autoApply);
  if (!r.status()) return r.status().error();
  m.rest = r.Rest();
  return m;
}

Json MaterialRefToJson(const TemplateMaterial& m) {
  Json j = Json::object();
  j["materialId"] = m.materialId;
  PutIf(j, "materialName", m.materialName);
  PutIf(j, "thickness", m.thickness);
  PutIf(j, "operation", m.operation);
  PutIf(j, "autoApply", m.autoApply);
  AppendRest(j, m.rest);
  return j;
}

// The settings record and whether any typed member came with its type.
Result<std::pair<TemplateSettings, bool>> ReadSettings(const Json& j, Mode mode) {
  TemplateSettings s;
  RecordReader r(j, mode, "settings");
  bool any = false;
  for (auto [key, out] : {std::pair{"rapidFeedRate", &s.rapidFeedRate}, std::pair{"cutFeedRate", &s.cutFeedRate},
                          std::pair{"laserPower", &s.laserPower}, std::pair{"lineSpacing", &s.lineSpacing},
                          std::pair{"vectorFillPitchMicrons", &s.vectorFillPitchMicrons},
                          std::pair{"laserDPI", &s.laserDPI}, std::pair{"lineThreshold", &s.lineThreshold}}) {
    any |= r.Number(key, *out);
  }
  any |= r.Bool("useCustomLineSpacing", s.useCustomLineSpacing);
  any |= r.Bool("useDynamicPower", s.useDynamicPower);
  any |= r.Number("minLaserPower", s.minLaserPower);
  any |= r.Number("maxLaserPower", s.maxLaserPower);
  if (r.Text("imageProcessingType", s.imageProcessingType) && !s.imageProcessingType->empty()) any = true;
  if (!r.status()) return r.status().error();
  s.rest = r.Rest();
  return std::pair{std::move(s), any};
}

Json SettingsToJson(const TemplateSettings& s) {
  Json j = Json::object();
  PutIf(j, "rapidFeedRate", s.rapidFeedRate);
  PutIf(j, "cutFeedRate", s.cutFeedRate);
  PutIf(j, "laserPower", s.laserPower);
  PutIf(j, "lineSpacing", s.lineSpacing);
  PutIf(j, "vectorFillPitchMicrons", s.vectorFillPitchMicrons);
  PutIf(j, "laserDPI", s.laserDPI);
  PutIf(j, "lineThreshold", s.lineThreshold);
  PutIf(j, "useCustomLineSpacing", s.useCustomLineSpacing);
  PutIf(j, "useDynamicPower", s.useDynamicPower);
  PutIf(j, "minLaserPower", s.minLaserPower);
  PutIf(j, "maxLaserPower", s.maxLaserPower);
  PutIf(j, "imageProcessingType", s.imageProcessingType);
  AppendRest(j, s.rest);
  return j;
}

// A template as stored in a file (or inside an export file).
Result<Template> ReadStoredTemplate(const Json& j) {
  Template t;
  RecordReader r(j, Mode::kFile);
  if (!r.status()) return r.status().error();
  r.Text("formatVersion", t.formatVersion);
  r.Text("id", t.id);
  r.Text("name", t.name);
  r.Text("description", t.description);
  r.Text("note", t.note);
  r.Text("createdAt", t.createdAt);
  if (const Json* images = r.Array("images")) {
    for (std::size_t i = 0; i < images->size(); ++i) {
      auto slot = ReadImageSlot((*images)[i], Mode::kFile, 0, fmt::format("images[{}]", i));
      if (!slot) return slot.error();
      t.images.push_back(std::move(slot).value());
    }
  }
  if (const Json* profiles = r.Array("processingProfiles")) {
    auto list = ReadProcessingProfiles(*profiles, Mode::kFile, "processingProfiles");
    if (!list) return list.error();
    t.processingProfiles = std::move(list).value();
  }
  if (const Json* overlays = r.Array("overlays")) {
    t.overlays.emplace();
    for (std::size_t i = 0; i < overlays->size(); ++i) {
      auto o = ReadOverlay((*overlays)[i], Mode::kFile, fmt::format("overlays[{}]", i));
      if (!o) return o.error();
      t.overlays->push_back(std::move(o).value());
    }
  }
  if (const Json* material = r.ObjectMember("material")) {
    auto m = ReadMaterial(*material, Mode::kFile);
    if (!m) return m.error();
    t.material = std::move(m).value();
  }
  if (const Json* settings = r.ObjectMember("settings")) {
    auto s = ReadSettings(*settings, Mode::kFile);
    if (!s) return s.error();
    t.settings = std::move(s->first);
  }
  if (!r.status()) return r.status().error();
  t.rest = r.Rest();
  return t;
}

bool Recognised(const Template& t) { return !t.name.empty() || !t.images.empty(); }

void NormalizeOverlays(Template& t) {
  if (!t.overlays) return;
  for (TemplateOverlay& o : *t.overlays) NormalizeOverlay(o);
}

std::string NewId() { return std::to_string(UniqueNanos()); }

}  // namespace

std::string GetTemplatesDirectory() {
  const auto home = platform::HomeDir();
  if (!home.ok() || home->empty()) return "templates";
  const std::string dir = platform::JoinPath(*home, ".vezid-uvurodo/templates");
  if (!platform::MakeDirs(dir, 0755).ok()) return "templates";
  return dir;
}

Result<std::string> TemplatePath(std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
    std::string shown(id);
    std::replace(shown.begin(), shown.end(), '\0', '?');
    return MakeError(fmt::format("invalid template id \"{}\": it must be a plain file name", shown));
  }
  return platform::JoinPath(GetTemplatesDirectory(), std::string(id) + ".json");
}

std::string SanitizeFilename(std::string_view name) {
  const std::size_t first = name.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return "template";
  std::string out(name.substr(first, name.find_last_not_of(" \t\r\n\f\v") - first + 1));
  for (char& c : out) {
    if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  }
  const std::size_t begin = out.find_first_not_of(" .");
  if (begin == std::string::npos) return "template";
  out = out.substr(begin, out.find_last_not_of(" .") - begin + 1);
  return out.empty() ? "template" : out;
}

TemplateOverlay OverlayFromMap(const Json& object) {
  auto o = ReadOverlay(object, Mode::kPage, "overlay");
  TemplateOverlay overlay = o ? std::move(o).value() : TemplateOverlay{};
  NormalizeOverlay(overlay);
  return overlay;
}

std::vector<OverlayCutout> ParseOverlayCutouts(const Json& member) {
  std::vector<OverlayCutout> out;
  if (!member.is_array()) return out;
  for (const Json& item : member) {
    if (!item.is_object()) continue;
    if (auto c = ReadCutout(item, Mode::kPage, "cutout")) out.push_back(std::move(c).value());
  }
  return out;
}

void NormalizeOverlay(TemplateOverlay& o) {
  if (o.id.empty()) o.id = fmt::format("overlay-{}", UniqueNanos());
  if (o.name.empty()) o.name = "Template Overlay";
  if (o.type.empty()) o.type = "path";
  if (o.strokeColor.value_or("").empty()) o.strokeColor = "#f97316";
  if (o.strokeWidth.value_or(0) == 0) o.strokeWidth = 2;
  if (o.opacity.value_or(0) == 0) o.opacity = 1;
  if (!o.strictEdges) o.strictEdges = true;
  if (o.cutouts) {
    for (OverlayCutout& c : *o.cutouts) {
      if (c.type.empty()) c.type = "circle";
    }
  }
}

std::optional<std::vector<TemplateOverlay>> ParseTemplateOverlays(const Json* member) {
  if (member == nullptr || !member->is_array()) return std::nullopt;
  std::vector<TemplateOverlay> out;
  for (const Json& item : *member) {
    if (item.is_object()) out.push_back(OverlayFromMap(item));
  }
  return out;
}

std::optional<TemplateMaterial> ParseTemplateMaterial(const Json* member) {
  if (member == nullptr || !member->is_object()) return std::nullopt;
  auto m = ReadMaterial(*member, Mode::kPage);
  if (!m || m->materialId.empty()) return std::nullopt;
  if (!m->autoApply) m->autoApply = true;
  return std::move(m).value();
}

std::optional<TemplateSettings> ParseTemplateSettings(const Json* member) {
  if (member == nullptr || !member->is_object()) return std::nullopt;
  auto s = ReadSettings(*member, Mode::kPage);
  // Members the page adds beside the typed ones keep the record too.
  if (!s || (!s->second && s->first.rest.empty())) return std::nullopt;
  return std::move(s->first);
}

Json TemplateToJson(const Template& t) {
  Json j = Json::object();
  platform::PutIfNotEmpty(j, "formatVersion", t.formatVersion);
  j["id"] = t.id;
  j["name"] = t.name;
  j["description"] = t.description;
  PutIf(j, "note", t.note);
  j["createdAt"] = t.createdAt;
  Json images = Json::array();
  for (const auto& s : t.images) images.push_back(ImageSlotToJson(s));
  j["images"] = std::move(images);
  if (t.processingProfiles) {
    Json list = Json::array();
    for (const auto& p : *t.processingProfiles) list.push_back(ProcessingProfileToJson(p));
    j["processingProfiles"] = std::move(list);
  }
  if (t.overlays) {
    Json list = Json::array();
    for (const auto& o : *t.overlays) list.push_back(OverlayToJson(o));
    j["overlays"] = std::move(list);
  }
  if (t.material) j["material"] = MaterialRefToJson(*t.material);
  if (t.settings) j["settings"] = SettingsToJson(*t.settings);
  AppendRest(j, t.rest);
  return j;
}

Json TemplateExportToJson(const Template& t, const std::string& exported_at) {
  Json j = Json::object();
  j["formatVersion"] = 1;
  j["exportedAt"] = exported_at;
  j["template"] = TemplateToJson(t);
  return j;
}

Result<Template> DecodeTemplatePayload(std::string_view bytes) {
  auto parsed = platform::ParseJson(bytes);
  if (parsed && parsed->is_object()) {
    if (const auto it = parsed->find("template"); it != parsed->end() && it->is_object()) {
      if (auto t = ReadStoredTemplate(*it); t && Recognised(*t)) return t;
    }
    if (auto t = ReadStoredTemplate(*parsed); t && Recognised(*t)) return t;
  }
  return MakeError("unrecognized template file");
}

Status WriteTemplateToFile(const std::string& path, const Template& t) {
  return platform::WriteJsonFile(path, TemplateToJson(t), 0644);
}

Result<Template> LoadTemplateByID(std::string_view id) {
  auto path = TemplatePath(id);
  if (!path) return path.error();
  auto bytes = platform::ReadBoundedFile(*path, platform::kMaxTemplateFileBytes);
  if (!bytes) return bytes.error().Wrap("template not found");
  auto t = DecodeTemplatePayload(*bytes);
  if (!t) return t.error();
  if (t->id.empty()) t->id = std::string(id);
  if (t->formatVersion.empty()) t->formatVersion = kFormatVersion;
  NormalizeOverlays(*t);
  return t;
}

Result<Json> ListTemplates() {
  namespace fs = std::filesystem;
  const std::string dir = GetTemplatesDirectory();
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return MakeError(fmt::format("failed to read templates directory: {}", ec.message()));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  Json list = Json::array();
  for (const auto& entry : entries) {
    std::error_code type_ec;
    if (entry.is_directory(type_ec) || entry.path().extension().string() != ".json") continue;
    auto bytes = platform::ReadBoundedFile(entry.path().string(), platform::kMaxTemplateFileBytes);
    auto t = bytes ? DecodeTemplatePayload(*bytes) : Result<Template>(bytes.error());
    if (!t) {
      // Listed, so that the user learns of it and can delete it, under the id it deletes by.
      list.push_back(Json{{"id", entry.path().stem().string()},
                          {"name", entry.path().filename().string()},
                          {"description", ""},
                          {"createdAt", ""},
                          {"imageCount", 0},
                          {"unreadable", t.error().message()}});
      continue;
    }
    // A file without an id is listed under its file name, the id it loads and deletes by.
    const std::string id = t->id.empty() ? entry.path().stem().string() : t->id;
    list.push_back(Json{{"id", id},
                        {"name", t->name},
                        {"description", t->description},
                        {"createdAt", t->createdAt},
                        {"imageCount", t->images.size()}});
  }
  return list;
}

Result<Json> SaveTemplate(const Json& object) {
  (void)GetTemplatesDirectory();
  Template t;
  RecordReader r(object, Mode::kPage);
  r.Skip("formatVersion");
  r.Skip("id");
  r.Skip("createdAt");
  r.Text("name", t.name);
  if (t.name.empty()) t.name = fmt::format("Template {}", platform::LocalDateTime(platform::Now()));
  r.Text("description", t.description);
  r.Text("note", t.note);
  if (const Json* images = r.Array("images")) {
    for (std::size_t i = 0; i < images->size(); ++i) {
      const Json& item = (*images)[i];
      if (!item.is_object()) continue;
      if (auto slot = ReadImageSlot(item, Mode::kPage, static_cast<std::int64_t>(i), "images")) {
        t.images.push_back(std::move(slot).value());
      }
    }
  }
  if (const Json* profiles = r.Array("processingProfiles")) {
    t.processingProfiles = ReadProcessingProfiles(*profiles, Mode::kPage, "processingProfiles").value();
  }
  r.Skip("overlays");
  r.Skip("material");
  r.Skip("settings");
  if (object.is_object()) {
    const auto member = [&](const char* key) { return object.contains(key) ? &object[key] : nullptr; };
    t.overlays = ParseTemplateOverlays(member("overlays"));
    t.material = ParseTemplateMaterial(member("material"));
    t.settings = ParseTemplateSettings(member("settings"));
  }
  t.rest = r.Rest();
  t.id = NewId();
  t.createdAt = platform::Rfc3339Local(platform::Now());
  t.formatVersion = kFormatVersion;
  auto path = TemplatePath(t.id);
  if (!path) return path.error();
  if (Status s = WriteTemplateToFile(*path, t); !s) return s.error().Wrap("failed to write template file");
  return Json{{"success", true}, {"id", t.id}, {"name", t.name}};
}

Status DeleteTemplate(std::string_view id) {
  auto path = TemplatePath(id);
  if (!path) return path.error();
  std::error_code ec;
  if (!std::filesystem::remove(*path, ec)) {
    const std::string cause = ec ? ec.message() : "no such file or directory";
    return MakeError(fmt::format("failed to delete template: remove {}: {}", *path, cause));
  }
  return Status::Ok();
}

Result<Template> ImportTemplate(Template t) {
  t.id = NewId();
  t.createdAt = platform::Rfc3339Local(platform::Now());
  if (t.formatVersion.empty()) t.formatVersion = kFormatVersion;
  NormalizeOverlays(t);
  if (t.name.empty()) t.name = fmt::format("Imported Template {}", platform::LocalDateTime(platform::Now()));
  auto path = TemplatePath(t.id);
  if (!path) return path.error();
  if (Status s = WriteTemplateToFile(*path, t); !s) return s.error();
  return t;
}

}  // namespace quorvel::project
