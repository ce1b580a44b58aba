#include "internal/platform/semver.h"

#include <algorithm>
#include <charconv>

namespace quorvel::platform {

namespace {

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool ParseNumber(std::string_view s, std::uint64_t& out) {
  if (!IsDigits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

int CompareIdentifiers(const std::string& a, const std::string& b) {
  const bool a_num = IsDigits(a);
  const bool b_num = IsDigits(b);
  if (a_num && b_num) {
    // No leading zeros, so the longer number is the larger.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_num != b_num) return a_num ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int Compare3(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

Result<SemVer> ParseSemVer(std::string_view text) {
  const auto invalid = [&](std::string_view why) {
    return MakeError("semver: \"" + std::string(text.substr(0, 64)) + "\" is not a semantic version: " +
                     std::string(why));
  };
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);

  SemVer v;
  const auto plus = rest.find('+');
  if (plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    for (std::string_view id : Split(build, '.')) {
      if (!IsIdentifier(id)) return invalid("bad build metadata");
    }
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  const auto dash = rest.find('-');
  if (dash != std::string_view::npos) {
    for (std::string_view id : Split(rest.substr(dash + 1), '.')) {
      if (!IsIdentifier(id)) return invalid("bad pre-release identifier");
      if (IsDigits(id) && id.size() > 1 && id[0] == '0') return invalid("leading zero in pre-release number");
      v.prerelease.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = Split(rest, '.');
  if (core.size() != 3) return invalid("expected major.minor.patch");
  if (!ParseNumber(core[0], v.major) || !ParseNumber(core[1], v.minor) || !ParseNumber(core[2], v.patch)) {
    return invalid("version numbers must be whole numbers without leading zeros");
  }
  return v;
}

int CompareSemVer(const SemVer& a, const SemVer& b) {
  if (int c = Compare3(a.major, b.major)) return c;
  if (int c = Compare3(a.minor, b.minor)) return c;
  if (int c = Compare3(a.patch, b.patch)) return c;
  if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
  const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = CompareIdentifiers(a.prerelease[i], b.prerelease[i])) return c;
  }
  return Compare3(a.prerelease.size(), b.prerelease.size());
}

}  // namespace quorvel::platform
