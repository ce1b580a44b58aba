#include "internal/controller/v2/adapters/adapters.h"

#include <algorithm>

#include "internal/platform/ascii.h"

namespace quorvel::controller::v2::adapters {

std::string NormalizedLine(const std::string& line) {
  return platform::ToLowerAscii(platform::TrimAsciiSpace(line));
}

namespace {
template <typename Pred>
bool AnyLine(const std::vector<std::string>& lines, Pred pred) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return pred(NormalizedLine(l)); });
}
}  // namespace

bool grbl::Adapter::Detect(const std::vector<std::string>& lines) const {
  return AnyLine(lines, [](const std::string& l) { return l.rfind("grbl ", 0) == 0; });
}

bool marlin::Adapter::Detect(const std::vector<std::string>& lines) const {
  return AnyLine(lines, [](const std::string& l) { return l.find("marlin") != std::string::npos; });
}

bool smoothie::Adapter::Detect(const std::vector<std::string>& lines) const {
  return AnyLine(lines,
                 [](const std::string& l) { return l.find("smoothie") != std::string::npos; });
}

}  // namespace quorvel::controller::v2::adapters
