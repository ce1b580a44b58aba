// The vector road's generating operations of the application object.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "internal/app/app.h"
#include "internal/app/job_ops.h"
#include "internal/app/job_power.h"
#include "internal/estimator/v2/estimator.h"
#include "internal/gcode/v2/program.h"
#include "internal/machineprofiles/profile.h"
#include "internal/vector/v2/requests.h"

namespace quorvel::serial {
class Manager;
}

namespace quorvel::app {

class AnalyzedDocuments;

// What generation reaches outside the App: the controller link and the active profile, for
// the S value of full power; and the documents the analysis kept, which a request may name
// (none: every request carries its document).
struct VectorContext {
  serial::Manager& link;
  std::function<std::optional<machineprofiles::MachineProfile>()> active_profile = ResolveEstimateMachineProfile;
  AnalyzedDocuments* documents = nullptr;
};

// The S range of vector programs in `dialect`, chosen as on the job road (ChoosePowerRange): the
// connected controller's, else the active machine profile's, else the firmware default. The
// page sends none; it learns the range from the reply.
Result<PowerRange> ResolveVectorPowerRange(const VectorContext& context, std::string_view dialect);

// The estimate of a result with the active profile; `built` is the program that was emitted
// when the caller has it (a batch), else it is built from the operations. Never fails.
estimator::v2::EstimateResult estimateVectorV2Result(std::string_view dialect, const vector::v2::GenerateResult& result,
                                                     const vector::v2::GeneralLaserSettings& general,
                                                     const gcode::v2::Program* built);

// A generation request with this member set to kSummaryReply is answered with the result's
// summary (vector::v2::ToSummaryJson, without the document and the toolpaths: a large design's
// full reply is hundreds of megabytes the page never reads); a batch answers as its first
// request asks, as it takes that request's settings for the estimate.
inline constexpr std::string_view kReplyFormKey = "replyForm";
inline constexpr std::string_view kSummaryReply = "summary";

Result<Json> GenerateVectorV2(App& app, const VectorContext& context, const Json& request);
Result<Json> GenerateVectorV2Batch(App& app, const VectorContext& context, const Json& requests);

}  // namespace quorvel::app
