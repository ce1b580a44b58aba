// The mixed job road: the page's design turned into one program with its preview and estimate,
// the run folder that keeps its sources and programs, and the debug copies of programs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/app/app.h"
#include "internal/app/job_memory.h"
#include "internal/estimator/v2/estimator.h"
#include "internal/gcode/v2/program.h"
#include "internal/machineprofiles/profile.h"

namespace quorvel::serial {
class Manager;
}

namespace quorvel::app {

// The G-code debug folder: one per user inside the temporary folder. Builds the path only.
std::string GetGCodeDebugDir();
// Makes the debug folder, private to the user (0700); refuses a symbolic link or a folder
// owned by someone else.
Status EnsureGCodeDebugDir();
// The start-up step: makes the folder when QUORVEL_SAVE_GCODE is exactly "1" and prints what
// happened; never stops the start.
void EnsureGCodeDebugDirAtStartup();
// Keeps a debug copy of a program when QUORVEL_SAVE_GCODE is exactly "1"; failures are only
// printed. Labels: "combined", "stream", "dryrun_stream".
void SaveDebugGCode(std::string_view gcode, std::string_view label);

// Where run folders go: Documents/VezidUvurodo/output.
Result<std::string> RunFoldersParent();
// Makes a new run folder named by the stamp inside `parent` (made with its parents). A later
// job in the same second gets "<stamp>-2", "<stamp>-3" and so on: no job writes into the
// folder of another.
Result<std::string> MakeRunFolder(const std::string& parent, const std::string& stamp);

// The profile to estimate with: the active one, else the default one; none when unknown or
// when the store cannot be read (logged).
std::optional<machineprofiles::MachineProfile> ResolveEstimateMachineProfile();
// The estimate of a program as it was emitted (`emitted_gcode`) with that profile (neutral
// timing without one); never fails.
estimator::v2::EstimateResult EstimateProgram(const gcode::v2::Program& program,
                                              std::string_view emitted_gcode);

// The preview of an emitted program; the G-code engine's renderer. A program kept in a file
// leaves memory again behind the reader.
Result<gcode::v2::VisualisationResult> RenderJobPreview(const platform::KeptText& gcode,
                                                        const std::string& quality,
                                                        const std::string& dialect,
                                                        std::int64_t controller_max_s);
// One object's preview SVG written to `path` (a copy in the run folder, not synced); the text.
Result<std::string> WriteObjectPreview(const std::vector<gcode::v2::Segment>& segments,
                                       const std::string& path);

// What a job request reaches outside the App: the controller link (dialect and S range), the
// active machine profile (S range when the controller reports none) and the preview renderer.
struct JobContext {
  serial::Manager& link;
  std::function<Result<gcode::v2::VisualisationResult>(const platform::KeptText&, const std::string&,
                                                       const std::string&, std::int64_t)>
      render_preview = RenderJobPreview;
  std::function<std::optional<machineprofiles::MachineProfile>()> active_profile =
      ResolveEstimateMachineProfile;
  // The whole job's estimated peak may not exceed this (see job_memory.h).
  std::int64_t memory_limit_bytes = JobMemoryLimitBytes();
};

// The job request of the page, answered with the result map or an error. On success the App
// keeps the program and its preview; when the preview fails the kept preview is emptied, so
// that no earlier job's picture stands for this program. Objects, files or a preview that
// failed are listed under "problems" and named in the message.
Result<Json> GenerateGCode(App& app, const JobContext& context, const Json& request);

}  // namespace quorvel::app
