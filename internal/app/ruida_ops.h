// The RD tool operations of the application object over one bridge (tests give their own).
#pragma once

#include "internal/app/app.h"
#include "internal/ruida/bridge.h"

namespace quorvel::app {

// Asks where to save a copy of the built RD file and writes it there.
Result<Json> SaveRdFile(App& app, const std::string& source);

void AddRuidaOperations(App& app, platform::OperationTable& ops, ruida::Bridge& bridge,
                        ruida::ToolOptions tool);

}  // namespace quorvel::app
