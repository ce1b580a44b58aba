#include "internal/controller/v2/profile/dialect.h"

#include <algorithm>
#include <cctype>

namespace quorvel::controller::v2::profile {

namespace {
std::string TrimLower(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string out(text.substr(begin, end - begin));
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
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
