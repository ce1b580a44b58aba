#include "internal/project/project.h"

#include <fmt/format.h>

#include "internal/platform/files.h"
#include "internal/platform/stored_files.h"
#include "internal/platform/time.h"

namespace quorvel::project {

namespace {

using Mode = RecordReader::Mode;

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Result<ProjectSettings> ReadSettings(const Json& j, Mode mode) {
  ProjectSettings s;
  RecordReader r(j, mode, "settings");
  r.Number("gridAreaWidthMM", s.gridAreaWidthMM);
  r.Number("gridAreaHeightMM", s.gridAreaHeightMM);
  r.Number("gridSquareSizeMM", s.gridSquareSizeMM);
  r.Whole("rapidFeedRate", s.rapidFeedRate);
  r.Whole("cutFeedRate", s.cutFeedRate);
  r.Whole("laserPower", s.laserPower);
  r.Whole("lineThreshold", s.lineThreshold);
  r.Whole("lineSpacing", s.lineSpacing);
  r.Whole("vectorFillPitchMicrons", s.vectorFillPitchMicrons);
  if (!r.status()) return r.status().error();
  s.rest = r.Rest();
  return s;
}

Json SettingsToJson(const ProjectSettings& s) {
  Json j = Json::object();
  j["gridAreaWidthMM"] = s.gridAreaWidthMM;
  j["gridAreaHeightMM"] = s.gridAreaHeightMM;
  j["gridSquareSizeMM"] = s.gridSquareSizeMM;
  j["rapidFeedRate"] = s.rapidFeedRate;
  j["cutFeedRate"] = s.cutFeedRate;
  j["laserPower"] = s.laserPower;
  j["lineThreshold"] = s.lineThreshold;
  j["lineSpacing"] = s.lineSpacing;
  PutIf(j, "vectorFillPitchMicrons", s.vectorFillPitchMicrons);
  AppendRest(j, s.rest);
  return j;
}

Result<ProjectImage> ReadImage(const Json& j, Mode mode, std::string path) {
  ProjectImage img;
  RecordReader r(j, mode, std::move(path));
  r.Number("x", img.x);
  r.Number("y", img.y);
  r.Number("width", img.width);
  r.Number("height", img.height);
  r.Text("imageBase64", img.imageBase64);
  r.Text("svgMarkup", img.svgMarkup);
  r.Object("svgSublayerEdits", img.svgSublayerEdits);
  r.Text("sourceFormat", img.sourceFormat);
  img.processing = ReadProcessingChoice(r);
  if (!r.status()) return r.status().error();
  img.rest = r.Rest();
  return img;
}

Json ImageToJson(const ProjectImage& img) {
  Json j = Json::object();
  j["x"] = img.x;
  j["y"] = img.y;
  j["width"] = img.width;
  j["height"] = img.height;
  j["imageBase64"] = img.imageBase64;
  PutIf(j, "svgMarkup", img.svgMarkup);
  PutIf(j, "svgSublayerEdits", img.svgSublayerEdits);
  PutIf(j, "sourceFormat", img.sourceFormat);
  WriteProcessingChoice(j, img.processing);
  AppendRest(j, img.rest);
  return j;
}

// Shared by the page's object and the file: the page's elements of other types are skipped,
// a file's are an error.
Result<Project> ReadProject(const Json& j, Mode mode) {
  Project p;
  RecordReader r(j, mode);
  if (!r.status()) return r.status().error();
  if (const Json* settings = r.ObjectMember("settings")) {
    auto s = ReadSettings(*settings, mode);
    if (!s) return s.error();
    p.settings = std::move(s).value();
  }
  if (const Json* images = r.Array("images")) {
    p.images.emplace();
    for (std::size_t i = 0; i < images->size(); ++i) {
      const Json& item = (*images)[i];
      if (mode == Mode::kPage && !item.is_object()) continue;
      auto img = ReadImage(item, mode, fmt::format("images[{}]", i));
      if (!img) return img.error();
      p.images->push_back(std::move(img).value());
    }
  }
  if (const Json* profiles = r.Array("processingProfiles")) {
    auto list = ReadProcessingProfiles(*profiles, mode, "processingProfiles");
    if (!list) return list.error();
    p.processingProfiles = std::move(list).value();
  }
  r.Text("name", p.name);
  r.Text("description", p.description);
  r.Text("createdAt", p.createdAt);
  r.Text("modifiedAt", p.modifiedAt);
  if (!r.status()) return r.status().error();
  p.rest = r.Rest();
  return p;
}

}  // namespace

ProcessingChoice ReadProcessingChoice(RecordReader& r) {
  ProcessingChoice p;
  r.Text("processingGroupId", p.processingGroupId);
  r.Text("processingLocalMode", p.processingLocalMode);
  r.Object("processingLocalSettings", p.processingLocalSettings);
  r.Object("processingChannels", p.processingChannels);
  r.Text("processingProfileId", p.processingProfileId);
  r.Text("processingModeOverride", p.processingModeOverride);
  r.Object("processingSettingsOverride", p.processingSettingsOverride);
  if (r.mode() != RecordReader::Mode::kPage) return p;
  if (p.processingProfileId && IsBlank(p.processingGroupId.value_or(""))) {
    p.processingGroupId = p.processingProfileId;
  }
  if (p.processingModeOverride && IsBlank(p.processingLocalMode.value_or(""))) {
    p.processingLocalMode = p.processingModeOverride;
  }
  if (p.processingSettingsOverride && (!p.processingLocalSettings || p.processingLocalSettings->empty())) {
    p.processingLocalSettings = p.processingSettingsOverride;
  }
  return p;
}

void WriteProcessingChoice(Json& out, const ProcessingChoice& p) {
  PutIf(out, "processingGroupId", p.processingGroupId);
  PutIf(out, "processingLocalMode", p.processingLocalMode);
  PutIf(out, "processingLocalSettings", p.processingLocalSettings);
  PutIf(out, "processingChannels", p.processingChannels);
  PutIf(out, "processingProfileId", p.processingProfileId);
  PutIf(out, "processingModeOverride", p.processingModeOverride);
  PutIf(out, "processingSettingsOverride", p.processingSettingsOverride);
}

Result<std::vector<ProcessingProfile>> ReadProcessingProfiles(const Json& array, RecordReader::Mode mode,
                                                              std::string_view path) {
  std::vector<ProcessingProfile> out;
  for (std::size_t i = 0; i < array.size(); ++i) {
    const Json& item = array[i];
    if (mode == Mode::kPage && !item.is_object()) continue;
    ProcessingProfile p;
    RecordReader r(item, mode, fmt::format("{}[{}]", path, i));
    r.Text("id", p.id);
    r.Text("name", p.name);
    r.Text("uiColor", p.uiColor);
    r.Text("mode", p.mode);
    r.Object("settings", p.settings);
    if (!r.status()) return r.status().error();
    if (IsBlank(p.id)) continue;
    p.rest = r.Rest();
    out.push_back(std::move(p));
  }
  return out;
}

Json ProcessingProfileToJson(const ProcessingProfile& p) {
  Json j = Json::object();
  j["id"] = p.id;
  PutIf(j, "name", p.name);
  PutIf(j, "uiColor", p.uiColor);
  PutIf(j, "mode", p.mode);
  PutIf(j, "settings", p.settings);
  AppendRest(j, p.rest);
  return j;
}

Result<Project> ProjectFromData(const Json& data, platform::TimePoint now_time) {
  if (!data.is_object() || !data.contains("settings") || !data["settings"].is_object()) {
    return platform::MakeError("invalid settings format");
  }
  if (!data.contains("images") || !data["images"].is_array()) return platform::MakeError("invalid images format");
  auto p = ReadProject(data, Mode::kPage);
  if (!p) return p.error();
  if (p->name.empty()) p->name = fmt::format("Project {}", platform::LocalDateTime(now_time));
  const std::string now = platform::Rfc3339Local(now_time);
  // A creation time the page sent back (from the project it opened) stays; else it is now.
  if (!platform::ParseRfc3339(p->createdAt).ok()) p->createdAt = now;
  p->modifiedAt = now;
  return p;
}

Json ProjectToJson(const Project& p) {
  Json j = Json::object();
  j["name"] = p.name;
  j["description"] = p.description;
  j["createdAt"] = p.createdAt;
  j["modifiedAt"] = p.modifiedAt;
  j["settings"] = SettingsToJson(p.settings);
  Json images = Json::array();
  if (p.images) {
    for (const ProjectImage& img : *p.images) images.push_back(ImageToJson(img));
  }
  j["images"] = std::move(images);
  if (p.processingProfiles) {
    Json profiles = Json::array();
    for (const ProcessingProfile& pp : *p.processingProfiles) profiles.push_back(ProcessingProfileToJson(pp));
    j["processingProfiles"] = std::move(profiles);
  }
  AppendRest(j, p.rest);
  return j;
}

Result<Project> ProjectFromJson(const Json& j) { return ReadProject(j, Mode::kFile); }

std::string WithProjectExtension(std::string path) {
  if (!EndsWith(path, kProjectExtension)) path += kProjectExtension;
  return path;
}

Status SaveProjectFile(std::string path, const Project& p) {
  path = WithProjectExtension(std::move(path));
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (Status s = platform::MakeDirs(path.substr(0, slash), 0755); !s) {
      return s.error().Wrap("failed to create directory");
    }
  }
  auto text = platform::DumpJson(ProjectToJson(p), platform::kJsonFileIndent);
  if (!text) return text.error().Wrap("failed to marshal project");
  if (Status s = platform::WriteFileAtomic(path, *text, 0644); !s) return s.error().Wrap("failed to write project file");
  return Status::Ok();
}

Result<Project> LoadProjectFile(const std::string& path, platform::TimePoint now) {
  if (!EndsWith(path, kProjectExtension)) return platform::MakeError("invalid project file format");
  auto text = platform::ReadBoundedFile(path, platform::kMaxProjectFileBytes);
  if (!text) return text.error().Wrap("failed to read project file");
  auto parsed = platform::ParseJson(*text);
  if (!parsed) return parsed.error().Wrap("failed to parse project file");
  auto p = ProjectFromJson(*parsed);
  if (!p) return p.error().Wrap("failed to parse project file");
  p->modifiedAt = platform::Rfc3339Local(now);
  return p;
}

std::string GetProjectBaseName(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

}  // namespace quorvel::project
