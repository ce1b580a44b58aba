// Helpers of the readers of program text that run over multi-million-line programs: numbers of
// the common short form read without the general parser, and texts cut into line-aligned parts
// that are read on several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "internal/gcode/gcode_text.h"
#include "internal/gcode/v2/text.h"
#include "internal/platform/numbers.h"

namespace quorvel::gcode::v2 {

// The powers of ten that are exact doubles, for the short decimals read below.
inline constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The value platform::ParseDouble gives for the text [p, e); false where it refuses the text.
// An optional sign, at most 15 digits and an optional fraction are read here: such a mantissa
// and the power of ten are both exact doubles, so their quotient is the correctly rounded value.
// Everything else goes to ParseDouble.
inline bool ReadDecimal(const char* p, const char* e, double& out) {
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

// The code of the line that starts at p: `code` is the line without surrounding white space
// and without its ';' comment, empty for blank lines and lines that start with ';' or '('.
// Returns where the next line starts.
inline const char* NextLineCode(const char* p, const char* end, std::string_view& code) {
  const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  const char* const lineEnd = nl ? nl : end;
  const char* const next = nl ? nl + 1 : end;
  while (p < lineEnd && IsSpaceByte(*p)) ++p;
  if (p == lineEnd || *p == ';' || *p == '(') {
    code = {};
    return next;
  }
  const char* codeEnd = static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(lineEnd - p)));
  if (!codeEnd) codeEnd = lineEnd;
  while (IsSpaceByte(codeEnd[-1])) --codeEnd;  // stops at *p, which is not white space
  code = std::string_view(p, static_cast<std::size_t>(codeEnd - p));
  return next;
}

// The end of the word that starts at p (the first white space or e).
inline const char* WordEnd(const char* p, const char* e) {
  while (p < e && !IsSpaceByte(*p)) ++p;
  return p;
}

// The values of parameter words in [p, e): slotOf(upper-case first letter) names a word's slot
// or gives -1, and per slot the first word whose remainder reads as a number counts, as
// parseFloatParam picks them. Slots already found keep their value.
template <std::size_t N, typename SlotOf>
void ReadParams(const char* p, const char* e, SlotOf&& slotOf, bool (&found)[N], double (&value)[N]) {
  while (p < e) {
    while (p < e && IsSpaceByte(*p)) ++p;
    const char* const start = p;
    p = WordEnd(p, e);
    if (p - start <= 1) continue;
    const int slot = slotOf(ToUpperAscii(*start));
    if (slot < 0 || found[slot]) continue;
    found[slot] = ReadDecimal(start + 1, p, value[slot]);
  }
}

// The parameter words of a line in the form the engine writes, read in one pass: from p (just
// after the command word and its space) words of an upper-case letter and a plain decimal (an
// optional '-', at most 15 digits with an optional fraction), one space apart, up to the line
// feed or e. Each word fills its slot as ReadParams would. Returns where the next line starts,
// or null for a line of any other form (slots may then be partly filled): the caller reads that
// line the general way, which gives the same values for lines of this form.
template <std::size_t N, typename SlotOf>
inline const char* ReadPlainParams(const char* p, const char* e, SlotOf&& slotOf, bool (&found)[N],
                                   double (&value)[N]) {
  const auto digit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
  for (;;) {
    if (p >= e || static_cast<unsigned char>(*p - 'A') >= 26) return nullptr;
    const char letter = *p++;
    const bool negative = p < e && *p == '-';
    if (negative) ++p;
    std::uint64_t mantissa = 0;
    const char* const intStart = p;
    while (p < e && digit(*p)) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
    const std::ptrdiff_t intDigits = p - intStart;
    std::ptrdiff_t fracDigits = 0;
    if (p < e && *p == '.') {
      const char* const fracStart = ++p;
      while (p < e && digit(*p)) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
      fracDigits = p - fracStart;
      if (fracDigits == 0) return nullptr;
    }
    if (intDigits == 0 || intDigits + fracDigits > 15) return nullptr;
    const int slot = slotOf(letter);
    if (slot >= 0 && !found[slot]) {
      const double v = static_cast<double>(mantissa) / kPow10[fracDigits];
      value[slot] = negative ? -v : v;
      found[slot] = true;
    }
    if (p == e) return e;
    if (*p == '\n') return p + 1;
    if (*p != ' ') return nullptr;
    ++p;
  }
}

using gcode::CutAtLines;

}  // namespace quorvel::gcode::v2
