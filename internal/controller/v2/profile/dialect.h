// The controller dialect name: one of the canonical names below (a plain text value).
#pragma once

#include <string>
#include <string_view>

namespace quorvel::controller::v2::profile {

using Dialect = std::string;

inline constexpr std::string_view kDialectGrbl = "grbl";
inline constexpr std::string_view kDialectSmoothie = "smoothie";
inline constexpr std::string_view kDialectMarlin = "marlin";
inline constexpr std::string_view kDialectGeneric = "generic";

}  // namespace quorvel::controller::v2::profile
