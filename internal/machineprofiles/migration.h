// Pieces of the legacy preset migration, exposed for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/machineprofiles/profile.h"
#include "internal/machineprofiles/store.h"

namespace quorvel::machineprofiles {

// "ruida" for the mode ruida in any letter case, else "gcode".
std::string NormalizeLegacyFamily(std::string_view mode);
// "ruida" for the ruida family; marlin, generic and smoothie(ware) kept; anything else grbl.
std::string NormalizeLegacyDialect(std::string_view family, std::string_view dialect);
std::int64_t DefaultPowerScaleForDialect(std::string_view dialect);
double DefaultMaxFeedForFamily(std::string_view family);
std::string DefaultStartModeForFamily(std::string_view family);
// The id of the first built-in whose display name equals `name` ignoring letter case.
std::string ResolveBuiltInMatchID(const std::vector<MachineProfile>& builtins,
                                  std::string_view name);
platform::Result<MachineProfile> LegacyPresetToProfile(
    const LegacyPreset& preset, std::string_view family, std::string_view dialect,
    const std::function<bool(const std::string&)>& known);

}  // namespace quorvel::machineprofiles
