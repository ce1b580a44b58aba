#include "internal/controller/v2/adapters/adapters.h"

#include <algorithm>
#include <cctype>

namespace quorvel::controller::v2::adapters {

std::string NormalizedLine(const std::string& line) {
  std::size_t begin = 0;
  std::size_t end = line.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(line[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
  std::string out = line.substr(begin, end - begin);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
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
