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

// Renames `path` to "<path>.broken-<UTC time>" and returns the new name.
Result<std::string> MoveAsideWithTimestamp(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  std::tm utc {};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string target = path + ".broken-" + stamp;
  for (int n = 2; platform::PathExists(target); ++n) {
    target = fmt::format("{}.broken-{}-{}", path, stamp, n);
  }
  if (::rename(path.c_str(), target.c_str()) != 0) {
    return MakeError("rename " + path + ": " + platform::ErrnoText(errno));
  }
  return target;
}

Json ProfileList(const std::vector<MachineProfile>& profiles) {
  Json list = Json::array();
  for (const MachineProfile& p : profiles) list.push_back(ToJson(p));
  return list;
}

std::string EditableCustomSource(std::string_view source) {
  return std::string(source == kSourceMigrated ? kSourceMigrated : kSourceCustom);
}

std::vector<MachineProfile> NormalizeCustomProfiles(std::vector<MachineProfile> profiles) {
  std::vector<MachineProfile> kept;
  std::set<std::string> ids;
  for (MachineProfile& p : profiles) {
    p.id = TrimSpace(p.id);
    p.displayName = TrimSpace(p.displayName);
    if (p.id.empty() || p.displayName.empty()) continue;
    p.source = EditableCustomSource(p.source);
    if (ids.count(p.id) != 0) continue;
    if (!p.Validate()) continue;
    ids.insert(p.id);
    kept.push_back(std::move(p));
  }
  SortCustomProfiles(kept);
  return kept;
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
  if (!database.builtinOverrides.empty()) {
    json["builtinOverrides"] = ProfileList(database.builtinOverrides);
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
  detail::PutText(json, "notice", state.notice);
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
  parseFailed_ = false;
  auto text = platform::ReadFileIfExists(path_);
  if (!text) return text.error().Wrap("read machine profile database");
  if (text->has_value()) {
    auto json = platform::ParseJson(**text);
    Status decoded = json ? DecodeJson(*json, database_, "") : Status(json.error());
    if (!decoded) {
      database_ = Database{};
      parseFailed_ = true;
      return decoded.error().Wrap("parse machine profile database: " + path_);
    }
  }
  NormalizeLoadedDataLocked();
  loaded_ = true;
  EnsureDefaultLocked();
  EnsureActiveProfileLocked();
  return Status::Ok();
}

void Store::NormalizeLoadedDataLocked() {
  if (database_.schemaVersion < 1) database_.schemaVersion = kSchemaVersion;
  database_.customProfiles = NormalizeCustomProfiles(std::move(database_.customProfiles));

  std::vector<MachineProfile> overrides;
  std::set<std::string> ids;
  for (MachineProfile& p : database_.builtinOverrides) {
    p.id = TrimSpace(p.id);
    p.displayName = TrimSpace(p.displayName);
    if (p.id.empty() || p.displayName.empty()) continue;
    if (BuiltinByIDLocked(p.id) == nullptr || ids.count(p.id) != 0) continue;
    p.source = std::string(kSourceBuiltinOverride);
    if (!p.Validate()) continue;
    ids.insert(p.id);
    overrides.push_back(std::move(p));
  }
  SortProfiles(overrides);
  database_.builtinOverrides = std::move(overrides);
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
  database_.schemaVersion = kSchemaVersion;
  auto text = EncodeDatabase(database_);
  if (!text) return text.error().Wrap("marshal machine profile database");
  if (Status s = platform::WriteFileAtomic(path_, *text, platform::kFileMode); !s) {
    return s.error().Wrap("write machine profile database");
  }
  return Status::Ok();
}

State Store::SnapshotLocked() const {
  State state;
  state.schemaVersion = kSchemaVersion;
  state.defaultProfileId = database_.defaultProfileId;
  state.activeProfileId = activeProfileId_;
  state.builtinProfiles = ResolveBuiltinsLocked(&state.builtinOverrideIds);
  state.customProfiles = database_.customProfiles;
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
    auto migrated = MigrateLegacyLocked(legacy);
    if (!migrated) return migrated.error();
    changed = *migrated;
  }
  const bool repaired = EnsureDefaultLocked();
  EnsureActiveProfileLocked();
  if (changed || repaired) {
    if (Status s = SaveLocked(); !s) return s.error();
  }
  return SnapshotLocked();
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

Status Store::KeepUnparsableFileAsideLocked(std::string& notice) {
  auto kept = MoveAsideWithTimestamp(path_);
  if (!kept) return kept.error().Wrap("keep unparsable machine profile database aside");
  notice = "The machine profile file could not be parsed; it was kept as " + *kept +
           " and the profiles were reset.";
  platform::Logf(platform::kTagWarn, "machine profiles: unparsable {} kept as {}", path_, *kept);
  return Status::Ok();
}

Result<State> Store::Reset() {
  std::lock_guard lock(mu_);
  std::string notice;
  if (Status s = EnsureLoadedLocked(); !s) {
    if (!parseFailed_) return s.error();
    if (Status kept = KeepUnparsableFileAsideLocked(notice); !kept) return kept.error();
    if (Status again = EnsureLoadedLocked(); !again) return again.error();
  }
  database_ = Database{};
  activeProfileId_ = std::string(kFallbackDefaultProfileID);
  if (Status s = SaveLocked(); !s) return s.error();
  State state = SnapshotLocked();
  state.notice = std::move(notice);
  return state;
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
