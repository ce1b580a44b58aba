// Semantic versions (semver.org 2.0.0): parsing with an optional leading "v" and precedence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"

namespace quorvel::platform {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers after '-'
  std::string build;                    // after '+'; ignored by precedence
};

// Parses "1.2.3", "v2.2.0-beta.60", "1.0.0-rc.1+build.5". Numbers have no leading zeros
// (numeric pre-release identifiers neither); identifiers are [0-9A-Za-z-] and not empty.
Result<SemVer> ParseSemVer(std::string_view text);

// Precedence: negative when a < b, zero when equal, positive when a > b. A release ranks
// above its pre-releases; pre-release identifiers compare numerically when both are numbers,
// numbers below text, text by ASCII order, and a shorter list below a longer one with the
// same start. Build metadata does not count.
int CompareSemVer(const SemVer& a, const SemVer& b);

}  // namespace quorvel::platform
