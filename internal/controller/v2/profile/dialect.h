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

// Maps the accepted spellings of each dialect (trimmed, any letter case) to its canonical name:
// "", "grbl", "grbl11", "grbl-1.1", "grbl_1_1" -> grbl; "smoothie", "smoothieware" -> smoothie;
// "marlin"; "generic". Any other name (ruida included) gives an empty text.
Dialect NormalizeDialect(std::string_view name);

}  // namespace quorvel::controller::v2::profile
