// JSON values exchanged with the interface and stored in files. Key order is kept as inserted
// (ordered_json) because several files and replies have a fixed key order.
#pragma once

#include <nlohmann/json.hpp>

namespace quorvel::platform {

using Json = nlohmann::ordered_json;

}  // namespace quorvel::platform
