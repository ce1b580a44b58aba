// The material database: recommended settings per material, thickness and operation, the
// built-in materials, the user's own materials and the file materials.json that keeps them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/error.h"
#include "internal/platform/files.h"
#include "internal/platform/json.h"
#include "internal/platform/time.h"

namespace quorvel::project {

using platform::Error;
using platform::Json;
using platform::Result;
using platform::Status;

struct MaterialSettings {
  std::int64_t rapidFeedRate = 0;
  std::int64_t cutFeedRate = 0;
  std::int64_t laserPower = 0;
  std::int64_t passes = 0;
  std::int64_t pulseFrequency = 0;
  bool airAssist = false;
  double zOffset = 0;
  std::int64_t lineSpacing = 0;
  std::int64_t minLaserPower = 0;
  std::int64_t maxLaserPower = 0;
  bool useDynamicPower = false;

  bool operator==(const MaterialSettings&) const = default;
};

// Thickness ("3mm", "thin", "any") to operation id to settings.
using MaterialSettingsTable = std::map<std::string, std::map<std::string, MaterialSettings>>;

// A time with the zone it is shown in; nullopt is the zero time (never set).
using MaterialTime = std::optional<platform::ZonedTime>;

struct Material {
  std::string id, name, category, description, color, icon;
  bool isCustom = false;
  MaterialTime createdAt, updatedAt;
  std::optional<MaterialSettingsTable> settings;  // nullopt is stored as null
};

struct MaterialCategory {
  std::string id, name, description, icon, color;
};

struct MaterialOperation {
  std::string id, name, description, icon;
};

struct MaterialDatabase {
  std::map<std::string, Material> materials;
  std::map<std::string, MaterialCategory> categories;
  std::map<std::string, MaterialOperation> operations;
  MaterialTime lastUpdated;
};

// How a time is written: the file keeps fractions of a second, the page gets whole seconds.
enum class MaterialTimeText { kFile, kPage };
// RFC 3339 text; the zero time is "0001-01-01T00:00:00Z" in the file and "" for the page.
std::string MaterialTimeToText(const MaterialTime& t, MaterialTimeText form);

Json MaterialSettingsToJson(const MaterialSettings& s);
Json MaterialToJson(const Material& m, MaterialTimeText form);
Json MaterialDatabaseToJson(const MaterialDatabase& db, MaterialTimeText form);
// Strict readers: a member of the wrong type fails. Times are read by `read_time` (the file's
// and the page's rules differ).
using MaterialTimeReader = std::function<Result<MaterialTime>(std::string_view field, const Json& value)>;
Result<Material> MaterialFromJson(const Json& j, const MaterialTimeReader& read_time, std::string_view path = {});
Result<MaterialDatabase> MaterialDatabaseFromJson(const Json& j);

// The 7 categories, 3 operations and 17 materials shipped with the application, made at `now`.
MaterialDatabase BuiltInMaterials(const platform::ZonedTime& now);

// The folder of materials.json: Quorvel/materials in the configuration folder, else in
// ~/Documents, else ./materials. Builds the path only.
std::string MaterialsFolder();

// The database and its file. One lock is held across each whole operation, file access
// included, so concurrent calls never see or write half a change.
class MaterialStore {
 public:
  explicit MaterialStore(std::function<std::string()> folder = MaterialsFolder);

  // (Re)loads the instance from the file, filling and saving the built-in content when the
  // file holds no material. A damaged file (not parsable, too large) is kept aside and the user
  // told (KeepDamagedFile); one that cannot be read or moved is reported and left as it is:
  // later saves refuse to replace it until a load succeeds.
  Status Initialize();
  // A copy of the instance (an empty one when none was loaded); no file access.
  MaterialDatabase Database();
  // The instance when it holds a material; else the result of a fresh Initialize.
  Result<MaterialDatabase> DatabaseOrInitialize();

  std::vector<Material> ByCategory(const std::string& category);
  Result<MaterialSettings> Settings(const std::string& id, const std::string& thickness,
                                    const std::string& operation);
  std::vector<std::string> Thicknesses(const std::string& id);
  std::vector<std::string> Operations(const std::string& id, const std::string& thickness);

  Status Create(Material material);
  Status Update(const std::string& id, Material material);
  Status Delete(const std::string& id);

  std::string FilePath() const;

 private:
  Status InitializeLocked();
  void EnsureLocked();
  Status SaveLocked();
  // Reads the file again when it changed since this store read or wrote it.
  Status RefreshLocked();

  std::function<std::string()> folder_;
  std::mutex mu_;
  std::optional<MaterialDatabase> db_;
  // Why the file was not loaded, while it exists but cannot be read or parsed.
  std::optional<Error> unreadable_;
  // The file as this store last read or wrote it (none: there was none).
  std::optional<platform::FileStamp> seen_;
};

// The one database of the process.
MaterialStore& Materials();

}  // namespace quorvel::project
