// Writers of JSON members that are left out when unset: an empty optional, an empty text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/json.h"

namespace quorvel::platform {

template <typename T>
void PutIf(Json& out, std::string_view key, const std::optional<T>& value) {
  if (value) out[std::string(key)] = *value;
}

inline void PutIfNotEmpty(Json& out, std::string_view key, const std::string& value) {
  if (!value.empty()) out[std::string(key)] = value;
}

}  // namespace quorvel::platform
