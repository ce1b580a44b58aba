// Helpers of the readers of program text that run over multi-million-line programs: numbers of
// the common short form read without the general parser, and texts cut into line-aligned parts
// that are read on several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/platform/numbers.h"

namespace quorvel::gcode::v2 {

// The value platform::ParseDouble gives for the text [p, e); false where it refuses the text.
// An optional sign, at most 15 digits and an optional fraction are read here: such a mantissa
// and the power of ten are both exact doubles, so their quotient is the correctly rounded value.
// Everything else goes to ParseDouble.
inline bool ReadDecimal(const char* p, const char* e, double& out) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* q = p;
  bool negative = false;
  if (q < e && (*q == '-' || *q == '+')) negative = *q++ == '-';
  std::uint64_t mantissa = 0;
  const char* const intStart = q;
  while (q < e && static_cast<unsigned char>(*q - '0') < 10) mantissa = mantissa * 10 + static_cast<unsigned>(*q++ - '0');
  const std::ptrdiff_t intDigits = q - intStart;
  std::ptrdiff_t fracDigits = 0;
  bool plain = intDigits > 0;
  if (q < e && *q == '.') {
    const char* const fracStart = ++q;
    while (q < e && static_cast<unsigned char>(*q - '0') < 10) mantissa = mantissa * 10 + static_cast<unsigned>(*q++ - '0');
    fracDigits = q - fracStart;
    plain = plain && fracDigits > 0;
  }
  if (plain && q == e && intDigits + fracDigits <= 15) {
    const double v = static_cast<double>(mantissa) / kPow10[fracDigits];
    out = negative ? -v : v;
    return true;
  }
  const auto v = platform::ParseDouble(std::string_view(p, static_cast<std::size_t>(e - p)));
  if (!v.ok()) return false;
  out = *v;
  return true;
}

// Offsets that cut `text` into parts of about `partBytes` bytes, each starting at a line start:
// the first is 0, the last text.size(), strictly increasing (just {0} for an empty text).
// partBytes 1 gives every line its own part.
inline std::vector<std::size_t> CutAtLines(std::string_view text, std::size_t partBytes) {
  std::vector<std::size_t> cuts{0};
  if (text.empty()) return cuts;
  if (partBytes == 0) partBytes = 1;
  for (std::size_t at = partBytes; at < text.size();) {
    const std::size_t nl = text.find('\n', at - 1);
    if (nl == std::string_view::npos || nl + 1 >= text.size()) break;
    cuts.push_back(nl + 1);
    at = nl + 1 + partBytes;
  }
  cuts.push_back(text.size());
  return cuts;
}

}  // namespace quorvel::gcode::v2
