// The controller adapters that the handshake asks, in the order it asks them.
#pragma once

#include <vector>

#include "internal/controller/v2/adapters/driver.h"

namespace quorvel::controller::v2::discovery {

// grbl, marlin, smoothie, generic. The adapters are stateless and live for the whole process.
const std::vector<const adapters::Driver*>& DefaultDrivers();

}  // namespace quorvel::controller::v2::discovery
