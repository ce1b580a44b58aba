// The material database's bound operations and the shapes the page sees (times as text).
#pragma once

#include <string>

#include "internal/app/app.h"
#include "internal/project/materials.h"

namespace quorvel::app {

// The start-up step: loads the database; a failure only prints a warning.
void InitializeMaterialDatabaseAtStartup();

// "" for the zero time, else RFC 3339 with whole seconds.
std::string TimeToRFC3339(const project::MaterialTime& t);
// "<field> is required" for "", "<field> is not valid RFC3339" for other bad text.
Result<project::MaterialTime> ParseRFC3339(std::string_view field, const Json& value);
Json MaterialToDTO(const project::Material& m);
Result<project::Material> MaterialFromDTO(const Json& dto);
Json MaterialDatabaseToDTO(const project::MaterialDatabase& db);

}  // namespace quorvel::app
