// The machine-profile store: the built-in catalog joined with the user's profiles and edits of
// built-ins, kept in profiles.json, with a stored default and a per-process active profile.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/machineprofiles/profile.h"
#include "internal/platform/error.h"

namespace quorvel::machineprofiles {

inline constexpr std::string_view kFallbackDefaultProfileID = "xtool-s1";
inline constexpr std::int64_t kSchemaVersion = 3;

// The content of profiles.json.
struct Database {
  std::int64_t schemaVersion = kSchemaVersion;
  std::string defaultProfileId = std::string(kFallbackDefaultProfileID);
  std::vector<MachineProfile> customProfiles;    // "custom" or "migrated"
  std::vector<MachineProfile> builtinOverrides;  // "builtin_override", one per built-in id
  // Entries of the file that could not be used (wrongly typed, invalid, repeated, an override
  // of no built-in), kept as they were read and written back after the usable ones, so that
  // a save never loses what the user wrote.
  std::vector<Json> setAsideCustomProfiles;
  std::vector<Json> setAsideBuiltinOverrides;
};

// What the store's operations hand to the interface.
struct State {
  std::int64_t schemaVersion = kSchemaVersion;
  std::string defaultProfileId;
  std::string activeProfileId;
  std::vector<MachineProfile> builtinProfiles;  // overridden ones show the override's content
  std::vector<std::string> builtinOverrideIds;  // byte order
  std::vector<MachineProfile> customProfiles;
  // Profiles of the file that were set aside and legacy presets that were skipped, each named.
  std::vector<std::string> warnings;
};

struct SaveResult {
  State state;
  std::string savedProfileId;
};

struct ProfileLookup {
  MachineProfile profile;
  bool found = false;
};

// Presets that older versions of the interface kept.
struct LegacyPreset {
  std::string label;
  double width = 0;
  double height = 0;
  double gridSquare = 0;
  bool isCustom = false;
};

struct LegacyState {
  std::string defaultPreset;
  std::vector<LegacyPreset> customPresets;
  std::string controllerMode;
  std::string controllerDialect;
};

Json ToJson(const Database& database);
Json ToJson(const State& state);
Json ToJson(const SaveResult& result);
platform::Status DecodeJson(const Json& json, Database& out, std::string_view path);
platform::Status DecodeJson(const Json& json, LegacyPreset& out, std::string_view path);
platform::Status DecodeJson(const Json& json, LegacyState& out, std::string_view path);

// The database file's text: two-space indentation, no final line break.
platform::Result<std::string> EncodeDatabase(const Database& database);

// <config>/Quorvel/machine_profiles/profiles.json, where <config> is the user's configuration
// folder, else <home>/Documents, else ".".
std::string ProfilesPath();
// The same file below a given configuration folder.
std::string ProfilesPathIn(std::string_view configDir);

// The slug of `label` ("machine-profile" when empty), with "-2", "-3", ... while taken.
std::string UniqueProfileID(std::string_view label,
                            const std::function<bool(const std::string&)>& known);

// By display name in lower case, compared byte by byte.
void SortCustomProfiles(std::vector<MachineProfile>& profiles);

// Loads on its first operation. A file damaged as a whole (not JSON, too large, lists that are
// no lists) is then kept aside with a notice for the user (platform::KeepDamagedFile) and the
// store starts from the catalog; a profile of the file that cannot be used is set aside alone
// and written back unchanged by every save.
class Store {
 public:
  using BuiltinsLoader = std::function<platform::Result<std::vector<MachineProfile>>()>;

  // A blank path means ProfilesPath(), found on the first load; no loader means the embedded
  // catalog.
  explicit Store(std::string path = {}, BuiltinsLoader loadBuiltins = {});

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Loads the store and, when no profile file exists yet, migrates the legacy presets.
  platform::Result<State> Initialize(const LegacyState& legacy);
  platform::Result<SaveResult> SaveProfile(MachineProfile profile);
  platform::Result<State> DeleteCustomProfile(std::string_view id);
  platform::Result<State> RevertBuiltinOverride(std::string_view id);
  platform::Result<State> SetDefaultProfile(std::string_view id);
  platform::Result<State> SetActiveProfile(std::string_view id);
  // Back to the catalog alone. A damaged profile file that could not be kept aside when it was
  // read is tried again.
  platform::Result<State> Reset();
  // A blank id means the active profile, else the default one.
  platform::Result<ProfileLookup> GetProfile(std::string_view id);

 private:
  // Every *Locked member expects mu_ held and never takes it.
  platform::Status EnsureLoadedLocked();
  std::vector<MachineProfile> ResolveBuiltinsLocked(std::vector<std::string>* overriddenIds) const;
  bool IsKnownLocked(std::string_view id) const;
  const MachineProfile* BuiltinByIDLocked(std::string_view id) const;
  bool EnsureDefaultLocked();
  void EnsureActiveProfileLocked();
  platform::Status SaveLocked();
  State SnapshotLocked() const;
  platform::Result<std::string> SaveBuiltinOverrideLocked(MachineProfile profile);
  platform::Result<std::string> SaveCustomProfileLocked(MachineProfile profile);
  platform::Result<bool> MigrateLegacyLocked(const LegacyState& legacy);
  platform::Status DecodeFileLocked(const Json& json);

  std::mutex mu_;
  BuiltinsLoader loadBuiltins_;
  std::string path_;
  Database database_;
  std::vector<MachineProfile> builtins_;
  bool loaded_ = false;
  bool keepFailed_ = false;  // a damaged file could not be kept aside; loads fail until mended
  std::string activeProfileId_;
  // The file as this store last read or wrote it (none: absent). A write is refused when the
  // file no longer holds it: another program (a second window) changed it meanwhile.
  std::optional<std::string> seenText_;
  std::vector<std::string> loadWarnings_;    // entries set aside at the last load
  std::vector<std::string> migrationWarnings_;  // presets the migration skipped
  bool migrated_ = false;  // the legacy presets are in memory, the file may not be written yet
};

// The one store of the process.
Store& MachineProfileStore();

}  // namespace quorvel::machineprofiles
