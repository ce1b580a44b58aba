// Turns the machine presets that older interface versions kept into migrated custom profiles,
// once, when no profile file exists yet.
#include <map>
#include <set>

#include <fmt/format.h>

#include "internal/machineprofiles/migration.h"
#include "internal/machineprofiles/store.h"
#include "internal/machineprofiles/text.h"

namespace quorvel::machineprofiles {

using platform::MakeError;
using platform::Result;
using platform::Status;

namespace {

// Stand in for a preset's missing sizes, and size the profile made for a default name that matches
// nothing.
constexpr double kDefaultPresetWidthMM = 60;
constexpr double kDefaultPresetHeightMM = 60;
constexpr double kDefaultPresetGridMM = 5;

}  // namespace

// Anything other than ruida, blank text included, becomes G-code, so the result is one of two
// known families.
std::string NormalizeLegacyFamily(std::string_view mode) {
  return std::string(ToLowerText(TrimSpace(mode)) == kFamilyRuida ? kFamilyRuida : kFamilyGCode);
}

// The family has to be normalized already, because it is compared exactly. Ruida overrides
// whatever dialect was stored; for G-code an unknown or blank dialect becomes GRBL.
std::string NormalizeLegacyDialect(std::string_view family, std::string_view dialect) {
  if (family == kFamilyRuida) return std::string(kDialectRuida);
  const std::string d = ToLowerText(TrimSpace(dialect));
  if (d == kDialectMarlin) return std::string(kDialectMarlin);
  if (d == kDialectGeneric) return std::string(kDialectGeneric);
  if (d == kDialectSmoothie || d == "smoothieware") return std::string(kDialectSmoothie);
  return std::string(kDialectGrbl);
}

// Gives the top of the power scale. Expects a normalized dialect: " Marlin " would miss its case
// and get 1000 instead of 255.
std::int64_t DefaultPowerScaleForDialect(std::string_view dialect) {
  if (dialect == kDialectRuida) return 100;
  if (dialect == kDialectMarlin) return 255;
  return 1000;
}

double DefaultMaxFeedForFamily(std::string_view family) {
  return family == kFamilyRuida ? 30000 : 12000;
}

std::string DefaultStartModeForFamily(std::string_view family) {
  return std::string(family == kFamilyRuida ? kStartModeAbsolute : kStartModeCurrentPosition);
}

// Matches the whole display name, ignoring case and outer blanks: " XTOOL S1 " finds "xTool S1"
// and not "xTool S1 10W". The first match wins, and an empty result means none.
std::string ResolveBuiltInMatchID(const std::vector<MachineProfile>& builtins,
                                  std::string_view name) {
  const std::string wanted = ToLowerText(TrimSpace(name));
  for (const MachineProfile& p : builtins) {
    if (ToLowerText(p.displayName) == wanted) return p.id;
  }
  return {};
}

// The known callback has to report ids already handed out as well as stored ones, since the new id
// is chosen against it. The label fills both model and display name; the brand is left unset.
Result<MachineProfile> LegacyPresetToProfile(const LegacyPreset& preset, std::string_view family,
                                             std::string_view dialect,
                                             const std::function<bool(const std::string&)>& known) {
  const std::string label = TrimSpace(preset.label);
  if (label.empty()) return MakeError("legacy preset label is required");
  MachineProfile p;
  p.id = UniqueProfileID(label, known);
  p.source = std::string(kSourceMigrated);
  p.model = label;
  p.displayName = label;
  // Each measure falls back on its own: width 300 with height 0 gives 300 x 60.
  p.workArea.widthMM = preset.width > 0 ? preset.width : kDefaultPresetWidthMM;
  p.workArea.heightMM = preset.height > 0 ? preset.height : kDefaultPresetHeightMM;
  p.workArea.gridSquareMM = preset.gridSquare > 0 ? preset.gridSquare : kDefaultPresetGridMM;
  p.controller.family = std::string(family);
  p.controller.dialect = std::string(dialect);
  // Ruida gets 0 to 100, feed 30000 and absolute start; GRBL gets 0 to 1000, feed 12000 and start
  // at the current position.
  p.controller.powerScale = PowerScale{0, DefaultPowerScaleForDialect(dialect)};
  p.controller.maxFeedRateMMMin = DefaultMaxFeedForFamily(family);
  p.controller.startMode = DefaultStartModeForFamily(family);
  p.verification.confidence = std::string(kConfidenceLow);
  p.verification.notes = {"Migrated from legacy preset data.",
                          "Work area and controller defaults were imported from local app "
                          "settings."};
  if (Status s = p.Validate(); !s) return s.error();
  return p;
}

// Builds the profiles first and changes the store last, so an error return leaves it as it was.
// False means there was nothing to migrate; true is returned even if all presets were skipped for
// lack of a name.
Result<bool> Store::MigrateLegacyLocked(const LegacyState& legacy) {
  const std::string defaultPreset = TrimSpace(legacy.defaultPreset);
  if (defaultPreset.empty() && legacy.customPresets.empty()) return false;
  const std::string family = NormalizeLegacyFamily(legacy.controllerMode);
  const std::string dialect = NormalizeLegacyDialect(family, legacy.controllerDialect);

  std::set<std::string> newIds;
  // New profiles are not in the database yet, so their ids are tracked in newIds. Without it two
  // presets with the same label could be given the same id.
  auto known = [&](const std::string& id) { return newIds.count(id) != 0 || IsKnownLocked(id); };
  std::vector<MachineProfile> migrated;
  std::map<std::string, std::string> idByLabel;
  std::vector<std::string> skipped;
  for (std::size_t i = 0; i < legacy.customPresets.size(); ++i) {
    const LegacyPreset& preset = legacy.customPresets[i];
    if (TrimSpace(preset.label).empty()) {
      // Failing here would fail the migration at every start; the rest is migrated.
      skipped.push_back(fmt::format("legacy preset {} has no name and was not migrated", i + 1));
      continue;
    }
    auto profile = LegacyPresetToProfile(preset, family, dialect, known);
    if (!profile) return profile.error();
    // The id is copied here and below before the profile is moved away.
    newIds.insert(profile->id);
    // For repeated labels the last preset wins. Unlike the built-in match, this lookup is
    // case-sensitive.
    idByLabel[TrimSpace(preset.label)] = profile->id;
    migrated.push_back(std::move(profile).value());
  }

  std::string defaultId = database_.defaultProfileId;
  if (!defaultPreset.empty()) {
    // Built-ins are tried first: a preset labelled like one is still migrated, but the built-in
    // becomes the default.
    if (std::string builtin = ResolveBuiltInMatchID(builtins_, defaultPreset); !builtin.empty()) {
      defaultId = builtin;
    } else if (auto it = idByLabel.find(defaultPreset); it != idByLabel.end()) {
      defaultId = it->second;
    } else {
      // The name matches neither a built-in nor a preset, so a 60 x 60 profile is made for the
      // default to point to.
      LegacyPreset extra{defaultPreset, kDefaultPresetWidthMM, kDefaultPresetHeightMM,
                         kDefaultPresetGridMM, false};
      auto profile = LegacyPresetToProfile(extra, family, dialect, known);
      if (!profile) return profile.error();
      defaultId = profile->id;
      migrated.push_back(std::move(profile).value());
    }
  }

  // Existing custom profiles stay; the migrated ones join them.
  auto& customs = database_.customProfiles;
  customs.insert(customs.end(), std::make_move_iterator(migrated.begin()),
                 std::make_move_iterator(migrated.end()));
  // The active profile follows a default that changes while the two are equal.
  if (activeProfileId_ == database_.defaultProfileId) activeProfileId_ = defaultId;
  // Has to follow the comparison above, which needs the old default. Set earlier, an active
  // profile that equalled the old default would no longer be recognized and would stay behind.
  database_.defaultProfileId = defaultId;
  SortCustomProfiles(customs);
  // Replaces earlier warnings, leaving none if no preset was skipped.
  migrationWarnings_ = std::move(skipped);
  return true;
}

}  // namespace quorvel::machineprofiles
