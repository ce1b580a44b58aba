// Projects: the user's whole layout in one .lproj file, converted from the page's object,
// written whole and read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/error.h"
#include "internal/platform/json.h"
#include "internal/platform/time.h"
#include "internal/project/record.h"

namespace quorvel::project {

using platform::Result;

inline constexpr std::string_view kProjectExtension = ".lproj";

struct ProjectSettings {
  double gridAreaWidthMM = 0, gridAreaHeightMM = 0, gridSquareSizeMM = 0;
  std::int64_t rapidFeedRate = 0, cutFeedRate = 0, laserPower = 0, lineThreshold = 0, lineSpacing = 0;
  std::optional<std::int64_t> vectorFillPitchMicrons;
  Json rest = Json::object();
};

// The processing members an image keeps, in projects and template slots alike. A member is
// set when it came with its type (or through one of the fall-backs).
struct ProcessingChoice {
  std::optional<std::string> processingGroupId, processingLocalMode;
  std::optional<Json> processingLocalSettings, processingChannels;
  std::optional<std::string> processingProfileId, processingModeOverride;
  std::optional<Json> processingSettingsOverride;
};
// Reads the members and applies the fall-backs of newer members on older ones (a blank group
// id takes the profile id, a blank local mode the mode override, missing or empty local
// settings the settings override) when reading the page's object.
ProcessingChoice ReadProcessingChoice(RecordReader& r);
void WriteProcessingChoice(Json& out, const ProcessingChoice& p);

struct ProjectImage {
  double x = 0, y = 0, width = 0, height = 0;
  std::string imageBase64;
  std::optional<std::string> svgMarkup;
  std::optional<Json> svgSublayerEdits;
  std::optional<std::string> sourceFormat;
  ProcessingChoice processing;
  Json rest = Json::object();
};

// A named processing profile (processing group); also the template's.
struct ProcessingProfile {
  std::string id;
  std::optional<std::string> name, uiColor, mode;
  std::optional<Json> settings;
  Json rest = Json::object();
};
// Profiles of an array member: non-objects skipped, blank ids dropped (from the page) or
// refused (in a file).
Result<std::vector<ProcessingProfile>> ReadProcessingProfiles(const Json& array, RecordReader::Mode mode,
                                                              std::string_view path);
Json ProcessingProfileToJson(const ProcessingProfile& p);

struct Project {
  std::string name, description, createdAt, modifiedAt;
  ProjectSettings settings;
  std::optional<std::vector<ProjectImage>> images;  // written as [] when unset
  std::optional<std::vector<ProcessingProfile>> processingProfiles;
  Json rest = Json::object();
};

// The page's object: settings must be an object ("invalid settings format"), images an array
// ("invalid images format"). The name defaults to "Project <local date and time>"; both times
// are now, except that a valid createdAt the page sent back is kept.
Result<Project> ProjectFromData(const Json& data, platform::TimePoint now = platform::Now());
Json ProjectToJson(const Project& p);
Result<Project> ProjectFromJson(const Json& j);

// Writes the project (".lproj" added when missing), making its folder.
Status SaveProjectFile(std::string path, const Project& p);
// Reads a project; the path must end in ".lproj". modifiedAt becomes now.
Result<Project> LoadProjectFile(const std::string& path, platform::TimePoint now = platform::Now());
// The last path element without its extension ("Sign.final" of "a\b/Sign.final.lproj").
std::string GetProjectBaseName(std::string_view path);
// The path with ".lproj" appended unless it already ends in it (case-sensitive).
std::string WithProjectExtension(std::string path);

}  // namespace quorvel::project
