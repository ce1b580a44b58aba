// The machine-profile operations of the page, bound to a store (the process's one store in
// the application, a private one in tests).
#pragma once

#include "internal/machineprofiles/store.h"
#include "internal/platform/bridge.h"

namespace quorvel::app {

void AddMachineProfileOperations(platform::OperationTable& ops, machineprofiles::Store& store);

}  // namespace quorvel::app
