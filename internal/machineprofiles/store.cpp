#include "internal/machineprofiles/store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "internal/machineprofiles/catalog.h"
#include "internal/machineprofiles/json_members.h"
#include "internal/platform/files.h"
#include "internal/machineprofiles/text.h"
#include "internal/platform/log.h"
#include "internal/platform/stored_files.h"

namespace quorvel::machineprofiles {

using platform::MakeError;
using platform::Result;
using platform::Status;

namespace {

using detail::Member;

constexpr std::tuple kDatabaseMembers{
    Member{"schemaVersion", &Database::schemaVersion},
    Member{"defaultProfileId", &Database::defaultProfileId},
    Member{"customProfiles", &Database::customProfiles},
    Member{"builtinOverrides", &Database::builtinOverrides},
};

constexpr std::tuple kLegacyPresetMembers{
    Member{"label", &LegacyPreset::label},
    Member{"width", &LegacyPreset::width},
    Member{"height", &LegacyPreset::height},
    Member{"gridSquare", &LegacyPreset::gridSquare},
    Member{"isCustom", &LegacyPreset::isCustom},
};

constexpr std::tuple kLegacyStateMembers{
    Member{"defaultPreset", &LegacyState::defaultPreset},
    Member{"customPresets", &LegacyState::customPresets},
    Member{"controllerMode", &LegacyState::controllerMode},
    Member{"controllerDialect", &LegacyState::controllerDialect},
};

Json ProfileList(const std::vector<MachineProfile>& profiles) {
  Json list = Json::array();
  for (const MachineProfile& p : profiles) list.push_back(ToJson(p));
  return list;
}

std::string EditableCustomSource(std::string_view source) {
  return std::string(source == kSourceMigrated ? kSourceMigrated : kSourceCustom);
}

// How a warning names an entry of the file: its place in the list and what it calls itself.
std::string EntryName(std::string_view list, std::size_t index, const Json& entry) {
  std::string name = fmt::format("{} {}", list, index + 1);
  if (!entry.is_object()) return name;
  const auto text = [&](const char* key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? TrimSpace(it->get<std::string>()) : std::string();
  };
  const std::string label = text("displayName"), id = text("id");
  if (!label.empty()) name += " \"" + label + "\"";
  if (!id.empty()) name += " (" + id + ")";
  return name;
}

// Reads one list of profiles entry by entry: an entry that cannot be used is set aside, as
// it was read, with a warning that names it; `accept` says why a decoded one cannot be used.
struct ReadList {
  std::vector<MachineProfile> kept;
  std::vector<Json> setAside;
};

ReadList ReadProfileList(const Json& list, std::string_view what, std::vector<std::string>& warnings,
                         const std::function<std::string(MachineProfile&)>& accept) {
  ReadList out;
  std::set<std::string> ids;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& entry = list[i];
    MachineProfile p;
    std::string why;
    if (Status s = DecodeJson(entry, p, fmt::format("[{}]", i)); !s) {
      why = s.error().message();
    } else {
      p.id = TrimSpace(p.id);
      p.displayName = TrimSpace(p.displayName);
      if (p.id.empty() || p.displayName.empty()) {
        why = "it has no id or no display name";
      } else if (ids.count(p.id) != 0) {
        why = "an earlier profile has the id " + p.id;
      } else {
        why = accept(p);
      }
      if (why.empty()) {
        if (Status v = p.Validate(); !v) why = v.error().message();
      }
    }
    if (!why.empty()) {
      warnings.push_back(fmt::format("{} was set aside and is kept in the file unchanged: {}",
                                     EntryName(what, i, entry), why));
      out.setAside.push_back(entry);
      continue;
    }
    ids.insert(p.id);
    out.kept.push_back(std::move(p));
  }
  return out;
}

// Replaces the profile of the same id in place, or adds it at the end.
void PutProfile(std::vector<MachineProfile>& profiles, MachineProfile profile) {
  auto it = std::find_if(profiles.begin(), profiles.end(),
                         [&](const MachineProfile& p) { return p.id == profile.id; });
  if (it != profiles.end()) {
    *it = std::move(profile);
  } else {
    profiles.push_back(std::move(profile));
  }
}

}  // namespace

Json ToJson(const Database& database) {
  Json json = Json::object();
  json["schemaVersion"] = database.schemaVersion;
  json["defaultProfileId"] = database.defaultProfileId;
  json["customProfiles"] = ProfileList(database.customProfiles);
  for (const Json& kept : database.setAsideCustomProfiles) json["customProfiles"].push_back(kept);
  if (!database.builtinOverrides.empty() || !database.setAsideBuiltinOverrides.empty()) {
    json["builtinOverrides"] = ProfileList(database.builtinOverrides);
    for (const Json& kept : database.setAsideBuiltinOverrides) {
      json["builtinOverrides"].push_back(kept);
    }
  }
  return json;
}

Json ToJson(const State& state) {
  Json json = Json::object();
  json["schemaVersion"] = state.schemaVersion;
  json["defaultProfileId"] = state.defaultProfileId;
  json["activeProfileId"] = state.activeProfileId;
  json["builtinProfiles"] = ProfileList(state.builtinProfiles);
  json["builtinOverrideIds"] = Json(state.builtinOverrideIds);
  if (state.builtinOverrideIds.empty()) json["builtinOverrideIds"] = Json::array();
  json["customProfiles"] = ProfileList(state.customProfiles);
  detail::PutTexts(json, "warnings", state.warnings);
  return json;
}

Json ToJson(const SaveResult& result) {
  return Json{{"state", ToJson(result.state)}, {"savedProfileId", result.savedProfileId}};
}

Status DecodeJson(const Json& json, Database& out, std::string_view path) {
  return detail::ReadMembers(json, path, out, kDatabaseMembers);
}

Status DecodeJson(const Json& json, LegacyPreset& out, std::string_view path) {
  return detail::ReadMembers(json, path, out, kLegacyPresetMembers);
}

Status DecodeJson(const Json& json, LegacyState& out, std::string_view path) {
  return detail::ReadMembers(json, path, out, kLegacyStateMembers);
}

Result<std::string> EncodeDatabase(const Database& database) {
  return platform::DumpJson(ToJson(database), platform::kJsonFileIndent);
}

std::string ProfilesPathIn(std::string_view configDir) {
  return platform::JoinPath(configDir, "Quorvel/machine_profiles/profiles.json");
}

std::string ProfilesPath() {
  if (auto config = platform::ConfigDir(); config.ok() && !TrimSpace(*config).empty()) {
    return ProfilesPathIn(*config);
  }
  if (auto home = platform::HomeDir(); home.ok() && !TrimSpace(*home).empty()) {
    return ProfilesPathIn(platform::JoinPath(*home, "Documents"));
  }
  return ProfilesPathIn(".");
}

std::string UniqueProfileID(std::string_view label,
                            const std::function<bool(const std::string&)>& known) {
  std::string base = Slugify(label);
  if (base.empty()) base = "machine-profile";
  if (!known(base)) return base;
  for (int n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}", base, n);
    if (!known(candidate)) return candidate;
  }
}

void SortCustomProfiles(std::vector<MachineProfile>& profiles) {
  std::vector<std::pair<std::string, MachineProfile>> keyed;
  keyed.reserve(profiles.size());
  for (MachineProfile& p : profiles) keyed.emplace_back(ToLowerText(p.displayName), std::move(p));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  profiles.clear();
  for (auto& [key, p] : keyed) profiles.push_back(std::move(p));
}

// ---- Store ----

Store::Store(std::string path, BuiltinsLoader loadBuiltins)
    : loadBuiltins_(loadBuiltins ? std::move(loadBuiltins) : BuiltinsLoader(LoadBuiltins)),
      path_(std::move(path)) {}

Status Store::EnsureLoadedLocked() {
  if (loaded_) return Status::Ok();
  auto builtins = loadBuiltins_();
  if (!builtins) return builtins.error();
  builtins_ = std::move(builtins).value();
  if (TrimSpace(path_).empty()) path_ = ProfilesPath();

  database_ = Database{};
  loadWarnings_.clear();
  auto read = platform::ReadStoredFile(path_, platform::kMaxStoreFileBytes);
  if (!read) return read.error().Wrap("read machine profile database");
  if (read->text || !read->damage.empty()) {
    auto json = read->text ? platform::ParseJson(*read->text) : Result<Json>(MakeError(read->damage));
    if (json) {
      // Whole numbers that a hand edit left fractional load as saving writes them.
      platform::WholeNumbersAsStored(
          *json, {"schemaVersion", "customProfiles.*.controller.powerScale.minS",
                  "customProfiles.*.controller.powerScale.maxS", "customProfiles.*.estimator.calibration.measurementCount",
                  "builtinOverrides.*.controller.powerScale.minS", "builtinOverrides.*.controller.powerScale.maxS",
                  "builtinOverrides.*.estimator.calibration.measurementCount"});
    }
    Status decoded = json ? DecodeFileLocked(*json) : Status(json.error());
    if (!decoded) {
      database_ = Database{};
      loadWarnings_.clear();
      // Damaged as a whole: kept beside under a name that says so (the user is told where),
      // and the store goes on as without a file. A file that cannot be moved stays as it is and
      // fails every operation until it is mended or removed; only Reset tries to move it again.
      if (keepFailed_ || !platform::KeepDamagedFile(path_, "The machine profile file", decoded.error().message(),
                                                    "the built-in profiles and defaults are used")) {
        keepFailed_ = true;
        return decoded.error().Wrap("parse machine profile database: " + path_);
      }
      read->text.reset();
    }
  }
  keepFailed_ = false;
  seenText_ = std::move(read->text);
  for (const std::string& w : loadWarnings_) {
    platform::Logf(platform::kTagWarn, "machine profiles: {}: {}", path_, w);
  }
  loaded_ = true;
  EnsureDefaultLocked();
  EnsureActiveProfileLocked();
  return Status::Ok();
}

// The file's top-level values as the database; each profile is read on its own (ReadList), so
// one wrongly typed value costs that profile alone. Only a file that is not a JSON object, or
// whose lists are not lists, fails as a whole.
Status Store::DecodeFileLocked(const Json& json) {
  if (!json.is_object()) return MakeError("json: expected an object");
  // Each on its own: a wrongly typed schema version does not cost the user's default choice.
  const Database defaults;
  if (Status s = detail::ReadMembers(json, "", database_,
                                     std::tuple{Member{"schemaVersion", &Database::schemaVersion}});
      !s) {
    loadWarnings_.push_back("the file's schema version could not be read and was replaced: " + s.error().message());
    database_.schemaVersion = defaults.schemaVersion;
  }
  if (Status s = detail::ReadMembers(json, "", database_,
                                     std::tuple{Member{"defaultProfileId", &Database::defaultProfileId}});
      !s) {
    loadWarnings_.push_back("the file's default profile could not be read and was replaced: " + s.error().message());
    database_.defaultProfileId = defaults.defaultProfileId;
  }
  if (database_.schemaVersion < 1) database_.schemaVersion = kSchemaVersion;
  const auto list = [&](const char* key) -> Result<Json> {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return Json::array();
    if (!it->is_array()) return MakeError(fmt::format("json: {}: expected an array", key));
    return *it;
  };
  auto customs = list("customProfiles");
  if (!customs) return customs.error();
  auto overrides = list("builtinOverrides");
  if (!overrides) return overrides.error();

  ReadList c = ReadProfileList(*customs, "custom profile", loadWarnings_, [](MachineProfile& p) {
    p.source = EditableCustomSource(p.source);
    return std::string();
  });
  SortCustomProfiles(c.kept);
  database_.customProfiles = std::move(c.kept);
  database_.setAsideCustomProfiles = std::move(c.setAside);

  ReadList o = ReadProfileList(*overrides, "built-in override", loadWarnings_, [this](MachineProfile& p) {
    if (BuiltinByIDLocked(p.id) == nullptr) return "no built-in profile has the id " + p.id;
    p.source = std::string(kSourceBuiltinOverride);
    return std::string();
  });
  SortProfiles(o.kept);
  database_.builtinOverrides = std::move(o.kept);
  database_.setAsideBuiltinOverrides = std::move(o.setAside);
  return Status::Ok();
}

const MachineProfile* Store::BuiltinByIDLocked(std::string_view id) const {
  for (const MachineProfile& p : builtins_) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

std::vector<MachineProfile> Store::ResolveBuiltinsLocked(
    std::vector<std::string>* overriddenIds) const {
  std::vector<MachineProfile> resolved = builtins_;
  for (MachineProfile& p : resolved) {
    for (const MachineProfile& o : database_.builtinOverrides) {
      if (o.id != p.id) continue;
      p = o;
      p.source = std::string(kSourceBuiltin);
      if (overriddenIds != nullptr) overriddenIds->push_back(o.id);
      break;
    }
  }
  if (overriddenIds != nullptr) std::sort(overriddenIds->begin(), overriddenIds->end());
  return resolved;
}

bool Store::IsKnownLocked(std::string_view id) const {
  if (id.empty()) return false;
  if (BuiltinByIDLocked(id) != nullptr) return true;
  return std::any_of(database_.customProfiles.begin(), database_.customProfiles.end(),
                     [&](const MachineProfile& p) { return p.id == id; });
}

bool Store::EnsureDefaultLocked() {
  bool changed = false;
  if (database_.schemaVersion != kSchemaVersion) {
    database_.schemaVersion = kSchemaVersion;
    changed = true;
  }
  if (!IsKnownLocked(database_.defaultProfileId)) {
    database_.defaultProfileId = std::string(kFallbackDefaultProfileID);
    changed = true;
  }
  return changed;
}

void Store::EnsureActiveProfileLocked() {
  if (!IsKnownLocked(activeProfileId_)) activeProfileId_ = database_.defaultProfileId;
}

Status Store::SaveLocked() {
  const auto slash = path_.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (Status s = platform::MakeDirs(path_.substr(0, slash), platform::kDirMode); !s) {
      return s.error().Wrap("create machine profile directory");
    }
  }
  // Another window (or the user) may have changed the file since this store read it: that
  // change is never overwritten unseen. The store reads the file again at its next operation.
  auto current = platform::ReadStoredFile(path_, platform::kMaxStoreFileBytes);
  if (!current) return current.error().Wrap("write machine profile database");
  if (current->text != seenText_ || !current->damage.empty()) {
    loaded_ = false;
    return MakeError(fmt::format(
        "write machine profile database: {} was changed by another program (another Quorvel "
        "window?) since it was read; this change was not saved. The profiles are read again "
        "from the file: make the change again",
        path_));
  }
  database_.schemaVersion = kSchemaVersion;
  auto text = EncodeDatabase(database_);
  if (!text) return text.error().Wrap("marshal machine profile database");
  if (Status s = platform::WriteFileAtomic(path_, *text, platform::kFileMode); !s) {
    return s.error().Wrap("write machine profile database");
  }
  seenText_ = std::move(text).value();
  migrated_ = false;
  return Status::Ok();
}

State Store::SnapshotLocked() const {
  State state;
  state.schemaVersion = kSchemaVersion;
  state.defaultProfileId = database_.defaultProfileId;
  state.activeProfileId = activeProfileId_;
  state.builtinProfiles = ResolveBuiltinsLocked(&state.builtinOverrideIds);
  state.customProfiles = database_.customProfiles;
  state.warnings = loadWarnings_;
  return state;
}

Result<std::string> Store::SaveBuiltinOverrideLocked(MachineProfile profile) {
  profile.source = std::string(kSourceBuiltinOverride);
  if (Status s = profile.Validate(); !s) return s.error();
  std::string id = profile.id;
  PutProfile(database_.builtinOverrides, std::move(profile));
  SortProfiles(database_.builtinOverrides);
  return id;
}

Result<std::string> Store::SaveCustomProfileLocked(MachineProfile profile) {
  profile.source = EditableCustomSource(profile.source);
  if (profile.id.empty()) {
    profile.id = UniqueProfileID(profile.displayName,
                                 [this](const std::string& id) { return IsKnownLocked(id); });
  }
  if (Status s = profile.Validate(); !s) return s.error();
  std::string id = profile.id;
  PutProfile(database_.customProfiles, std::move(profile));
  SortCustomProfiles(database_.customProfiles);
  return id;
}

Result<State> Store::Initialize(const LegacyState& legacy) {
  std::lock_guard lock(mu_);
  if (Status s = EnsureLoadedLocked(); !s) return s.error();
  bool changed = false;
  if (!platform::PathExists(path_)) {
    if (migrated_) {
      changed = true;  // migrated before, but the file could not be written: only write it
    } else {
      auto migrated = MigrateLegacyLocked(legacy);
      if (!migrated) return migrated.error();
      changed = migrated_ = *migrated;
    }
  }
  // A default that names a profile set aside is repaired in memory only: the file keeps the
  // user's choice until the user saves.
  const bool setAside = !database_.setAsideCustomProfiles.empty() ||
                        !database_.setAsideBuiltinOverrides.empty();
  const bool repaired = EnsureDefaultLocked() && !setAside;
  EnsureActiveProfileLocked();
  if (changed || repaired) {
    if (Status s = SaveLocked(); !s) return s.error();
  }
  // The presets the migration skipped are told once, with the state that holds the rest.
  State state = SnapshotLocked();
  state.warnings.insert(state.warnings.end(), migrationWarnings_.begin(), migrationWarnings_.end());
  migrationWarnings_.clear();
  return state;
}

Result<SaveResult> Store::SaveProfile(MachineProfile profile) {
  std::lock_guard lock(mu_);
  if (Status s = EnsureLoadedLocked(); !s) return s.error();
  profile.id = TrimSpace(profile.id);
  profile.displayName = TrimSpace(profile.displayName);
  if (profile.displayName.empty()) return MakeError("profile displayName is required");
  auto saved = BuiltinByIDLocked(profile.id) != nullptr
                   ? SaveBuiltinOverrideLocked(std::move(profile))
                   : SaveCustomProfileLocked(std::move(profile));
  if (!saved) return saved.error();
  EnsureDefaultLocked();
  EnsureActiveProfileLocked();
  if (Status s = SaveLocked(); !s) return s.error();
  return SaveResult{SnapshotLocked(), *saved};
}

Result<State> Store::DeleteCustomProfile(std::string_view rawId) {
  std::lock_guard lock(mu_);
  if (Status s = EnsureLoadedLocked(); !s) return s.error();
  const std::string id = TrimSpace(rawId);
  if (id.empty()) return MakeError("profile id is required");
  if (BuiltinByIDLocked(id) != nullptr) {
    return MakeError("cannot delete built-in profile " + QuoteText(id));
  }
  auto& customs = database_.customProfiles;
  const auto before = customs.size();
  customs.erase(std::remove_if(customs.begin(), customs.end(),
                               [&](const MachineProfile& p) { return p.id == id; }),
                customs.end());
  if (customs.size() == before) return MakeError("custom profile not found: " + id);
  if (database_.defaultProfileId == id) {
    database_.defaultProfileId = std::string(kFallbackDefaultProfileID);
  }
  EnsureDefaultLocked();
  EnsureActiveProfileLocked();
  if (Status s = SaveLocked(); !s) return s.error();
  return SnapshotLocked();
}

Result<State> Store::RevertBuiltinOverride(std::string_view rawId) {
  std::lock_guard lock(mu_);
  if (Status s = EnsureLoadedLocked(); !s) return s.error();
  const std::string id = TrimSpace(rawId);
  if (id.empty()) return MakeError("profile id is required");
  if (BuiltinByIDLocked(id) == nullptr) return MakeError("built-in profile not found: " + id);
  auto& overrides = database_.builtinOverrides;
  const auto before = overrides.size();
  overrides.erase(std::remove_if(overrides.begin(), overrides.end(),
                                 [&](const MachineProfile& p) { return p.id == id; }),
                  overrides.end());
  if (overrides.size() == before) return MakeError("built-in override not found: " + id);
  EnsureActiveProfileLocked();
  if (Status s = SaveLocked(); !s) return s.error();
  return SnapshotLocked();
}

Result<State> Store::SetDefaultProfile(std::string_view rawId) {
  std::lock_guard lock(mu_);
  if (Status s = EnsureLoadedLocked(); !s) return s.error();
  const std::string id = TrimSpace(rawId);
  if (id.empty()) return MakeError("profile id is required");
  if (!IsKnownLocked(id)) return MakeError("profile not found: " + id);
  const std::string oldDefault = database_.defaultProfileId;
  database_.defaultProfileId = id;
  EnsureDefaultLocked();
  if (TrimSpace(activeProfileId_).empty() || activeProfileId_ == oldDefault) {
    activeProfileId_ = database_.defaultProfileId;
  }
  if (Status s = SaveLocked(); !s) return s.error();
  return SnapshotLocked();
}

Result<State> Store::SetActiveProfile(std::string_view rawId) {
  std::lock_guard lock(mu_);
  if (Status s = EnsureLoadedLocked(); !s) return s.error();
  const std::string id = TrimSpace(rawId);
  if (id.empty()) {
    activeProfileId_ = database_.defaultProfileId;
  } else {
    if (!IsKnownLocked(id)) return MakeError("profile not found: " + id);
    activeProfileId_ = id;
  }
  return SnapshotLocked();
}

Result<State> Store::Reset() {
  std::lock_guard lock(mu_);
  // The user asked to start afresh: a damaged file that could not be moved aside before is
  // tried again (it is never replaced in its place).
  keepFailed_ = false;
  if (Status s = EnsureLoadedLocked(); !s) return s.error();
  database_ = Database{};
  activeProfileId_ = std::string(kFallbackDefaultProfileID);
  if (Status s = SaveLocked(); !s) return s.error();
  return SnapshotLocked();
}

Result<ProfileLookup> Store::GetProfile(std::string_view rawId) {
  std::lock_guard lock(mu_);
  if (Status s = EnsureLoadedLocked(); !s) return s.error();
  std::string id = TrimSpace(rawId);
  if (id.empty()) id = activeProfileId_;
  if (id.empty()) id = database_.defaultProfileId;
  for (const MachineProfile& p : database_.customProfiles) {
    if (p.id == id) return ProfileLookup{p, true};
  }
  if (BuiltinByIDLocked(id) != nullptr) {
    for (MachineProfile& p : ResolveBuiltinsLocked(nullptr)) {
      if (p.id == id) return ProfileLookup{std::move(p), true};
    }
  }
  return ProfileLookup{};
}

Store& MachineProfileStore() {
  static Store store;
  return store;
}

}  // namespace quorvel::machineprofiles
