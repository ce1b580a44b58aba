// Writers for optional keys of the profile records: each leaves out an empty value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/json.h"

namespace quorvel::machineprofiles::detail {

// An empty text and a missing key look the same once written.
inline void PutText(platform::Json& json, std::string_view key, const std::string& value) {
  if (!value.empty()) json[std::string(key)] = value;
}

// Zero is left out, so a reader cannot tell it from a value never set; negative numbers are
// written.
inline void PutNumber(platform::Json& json, std::string_view key, double value) {
  if (value != 0) json[std::string(key)] = value;
}

inline void PutWhole(platform::Json& json, std::string_view key, std::int64_t value) {
  if (value != 0) json[std::string(key)] = value;
}

// False is never written, so a reader has to take a missing key as false.
inline void PutFlag(platform::Json& json, std::string_view key, bool value) {
  if (value) json[std::string(key)] = true;
}

// The list is written whole, including any empty texts inside it.
inline void PutTexts(platform::Json& json, std::string_view key,
                     const std::vector<std::string>& values) {
  if (!values.empty()) json[std::string(key)] = values;
}

}  // namespace quorvel::machineprofiles::detail
