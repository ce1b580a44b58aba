// The material test grid's bound operations: defaults, cell mapping, preview, program, saving
// and sending.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "internal/app/app.h"
#include "internal/app/job_ops.h"
#include "internal/project/test_grid.h"

namespace quorvel::app {

// The machine whose work area a grid must fit: the active profile, else the default one.
using ActiveProfile = std::function<std::optional<machineprofiles::MachineProfile>()>;

// Whether the grid lies in the profile's work area; the error says by how much it does not. No
// known profile or work area: any grid fits.
Status TestGridFitsMachine(const project::TestGridConfig& config,
                           const ActiveProfile& active_profile = ResolveEstimateMachineProfile);
// The dialog's layout answers (cells, preview), refusing a grid past the machine's work area.
Json GetTestGridMapping(const Json& config, const ActiveProfile& active_profile = ResolveEstimateMachineProfile);
Json GetTestGridPreviewData(const Json& config, const ActiveProfile& active_profile = ResolveEstimateMachineProfile);

// The S value of full power for a test grid, chosen as for a job: the connected controller's
// report, else the active machine profile's, else the dialect firmware's default. The dialect
// is the link's when connected, else the profile's, else grbl.
Result<std::int64_t> TestGridMaxS();

// GenerateMaterialTestGrid with the S maximum taken from `max_s`.
Json GenerateMaterialTestGrid(const Json& config, const std::function<Result<std::int64_t>()>& max_s,
                              const ActiveProfile& active_profile = ResolveEstimateMachineProfile);
// SaveTestGridGCode: the save dialog, the extension rule and the write.
Json SaveTestGridGCode(App& app, const std::string& gcode, const std::string& default_name);
// Sends a generated test grid through the same stream start and routine as a job send (no
// retry, no recovery); answers success with its message or success false with the error.
Json StreamTestGridProgram(MachineControl& machine, const std::string& gcode);

}  // namespace quorvel::app
