// The page's machine-profile screens: each operation is one call of the profile store, its
// result and error passed through unchanged; and the calibration versions the estimator uses.
#include "internal/app/machine_profiles_ops.h"

#include "internal/app/app.h"
#include "internal/estimator/v2/calibration/service.h"

namespace quorvel::app {

namespace mp = machineprofiles;

namespace {

template <typename T>
Result<Json> StateJson(const Result<T>& result) {
  if (!result) return result.error();
  return mp::ToJson(*result);
}

}  // namespace

void AddMachineProfileOperations(platform::OperationTable& ops, mp::Store& store) {
  ops.Add("InitializeMachineProfiles", [&store](const Json& arg) -> Result<Json> {
    auto legacy = mp::FromJson<mp::LegacyState>(arg);
    if (!legacy) return legacy.error();
    return StateJson(store.Initialize(*legacy));
  });
  ops.Add("SaveMachineProfile", [&store](const Json& arg) -> Result<Json> {
    auto profile = mp::FromJson<mp::MachineProfile>(arg);
    if (!profile) return profile.error();
    return StateJson(store.SaveProfile(std::move(profile).value()));
  });
  ops.Add("DeleteMachineProfile",
          [&store](std::string id) { return StateJson(store.DeleteCustomProfile(id)); });
  ops.Add("RevertBuiltInMachineProfile",
          [&store](std::string id) { return StateJson(store.RevertBuiltinOverride(id)); });
  ops.Add("SetDefaultMachineProfile",
          [&store](std::string id) { return StateJson(store.SetDefaultProfile(id)); });
  ops.Add("SetActiveMachineProfile",
          [&store](std::string id) { return StateJson(store.SetActiveProfile(id)); });
  ops.Add("ResetMachineProfiles", [&store] { return StateJson(store.Reset()); });
  ops.Add("GetEstimatorCalibrationMetadata", [] {
    return estimator::v2::calibration::ToJson(
        estimator::v2::calibration::GetEstimatorCalibrationMetadata());
  });
}

void RegisterMachineProfilesOperations(App& app, platform::OperationTable& ops) {
  AddMachineProfileOperations(ops, mp::MachineProfileStore());
}

}  // namespace quorvel::app
