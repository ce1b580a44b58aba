#include "internal/controller/v2/profile/dialect.h"

#include <algorithm>

#include "internal/platform/ascii.h"

namespace quorvel::controller::v2::profile {

namespace {
std::string TrimLower(std::string_view text) {
  return platform::ToLowerAscii(platform::TrimAsciiSpace(text));
}
}  // namespace

Dialect NormalizeDialect(std::string_view name) {
  const std::string key = TrimLower(name);
  if (key.empty() || key == "grbl" || key == "grbl11" || key == "grbl-1.1" || key == "grbl_1_1") {
    return Dialect(kDialectGrbl);
  }
  if (key == "marlin") return Dialect(kDialectMarlin);
  if (key == "generic") return Dialect(kDialectGeneric);
  if (key == "smoothie" || key == "smoothieware") return Dialect(kDialectSmoothie);
  return Dialect();
}

}  // namespace quorvel::controller::v2::profile
