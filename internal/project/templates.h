// Layout templates: reusable job layouts without image content (image slots, processing
// profiles, guide overlays, a material reference, laser settings), one JSON file each in the
// templates folder, and the shareable .qvtemplate export.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/error.h"
#include "internal/platform/json.h"
#include "internal/project/project.h"
#include "internal/project/record.h"

namespace quorvel::project {

struct ImageTemplate {
  double x = 0, y = 0, width = 0, height = 0;
  std::int64_t index = 0;  // position in the array the page sent, skipped elements counted
  ProcessingChoice processing;
  Json rest = Json::object();
};

struct OverlayCutout {
  std::string type;
  std::optional<double> cx, cy, radius, x, y, width, height, margin;
  Json rest = Json::object();
};

struct TemplateOverlay {
  std::string id, name;
  std::optional<std::string> description, role;
  std::string type;
  std::optional<std::string> pathData;
  std::optional<double> viewBoxWidth, viewBoxHeight;
  double x = 0, y = 0, width = 0, height = 0;
  std::optional<std::string> strokeColor;
  std::optional<double> strokeWidth;
  std::optional<std::string> fillColor;
  std::optional<double> opacity;
  bool visible = true, allowDelete = true, locked = true;
  std::optional<double> edgeBufferMM, edgeBufferTopMM, edgeBufferRightMM, edgeBufferBottomMM, edgeBufferLeftMM;
  std::optional<bool> strictEdges;
  std::optional<bool> respectCutouts;
  std::optional<std::vector<OverlayCutout>> cutouts;
  Json rest = Json::object();
};

struct TemplateMaterial {
  std::string materialId;
  std::optional<std::string> materialName, thickness, operation;
  std::optional<bool> autoApply;
  Json rest = Json::object();
};

struct TemplateSettings {
  std::optional<double> rapidFeedRate, cutFeedRate, laserPower, lineSpacing, vectorFillPitchMicrons, laserDPI,
      lineThreshold;
  std::optional<bool> useCustomLineSpacing, useDynamicPower;
  std::optional<double> minLaserPower, maxLaserPower;
  std::optional<std::string> imageProcessingType;
  Json rest = Json::object();
};

struct Template {
  std::string formatVersion;  // "2.0"; left out when empty
  std::string id, name, description;
  std::optional<std::string> note;
  std::string createdAt;
  std::vector<ImageTemplate> images;
  std::optional<std::vector<ProcessingProfile>> processingProfiles;
  std::optional<std::vector<TemplateOverlay>> overlays;
  std::optional<TemplateMaterial> material;
  std::optional<TemplateSettings> settings;
  Json rest = Json::object();
};

// The folder ~/.vezid-uvurodo/templates, made when possible; else the relative "templates".
std::string GetTemplatesDirectory();
// The file of a template id inside the templates folder. The one place ids become paths: an
// id that is empty, "." or "..", or holds a slash, backslash, colon or NUL is refused, so no
// caller reaches a file outside the folder.
Result<std::string> TemplatePath(std::string_view id);
// A file name made of a template name (see templates.cpp for the rule).
std::string SanitizeFilename(std::string_view name);

// Readers of the page's members.
TemplateOverlay OverlayFromMap(const Json& object);
std::vector<OverlayCutout> ParseOverlayCutouts(const Json& member);
void NormalizeOverlay(TemplateOverlay& overlay);
std::optional<std::vector<TemplateOverlay>> ParseTemplateOverlays(const Json* member);
std::optional<TemplateMaterial> ParseTemplateMaterial(const Json* member);
std::optional<TemplateSettings> ParseTemplateSettings(const Json* member);

Json TemplateToJson(const Template& t);
// An export file's template, else a bare template, each with a name or an image slot; else
// "unrecognized template file".
Result<Template> DecodeTemplatePayload(std::string_view bytes);
Status WriteTemplateToFile(const std::string& path, const Template& t);
// The export file's content.
Json TemplateExportToJson(const Template& t, const std::string& exported_at);

Result<Template> LoadTemplateByID(std::string_view id);
Result<Json> ListTemplates();
// Saves the page's object as a new template: {success, id, name}.
Result<Json> SaveTemplate(const Json& object);
Status DeleteTemplate(std::string_view id);
// Gives a decoded template a new id and creation time and writes it into the folder.
Result<Template> ImportTemplate(Template t);

}  // namespace quorvel::project
