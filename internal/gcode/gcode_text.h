// Appending G-code words to a growing text buffer without locale or printf.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/numbers.h"

namespace quorvel::gcode {

// Line feeds in a text, eight bytes at a time: programs run to a hundred megabytes, and a
// byte-by-byte count is most of the cost of a pass that only needs their number.
inline std::size_t CountNewlines(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kLow7 = 0x7f7f7f7f7f7f7f7full;
  constexpr std::uint64_t kEven = 0x00ff00ff00ff00ffull, kWords = 0x0001000100010001ull;
  const char* const p = text.data();
  const std::size_t whole = text.size() / 8;
  std::size_t n = 0, i = 0;
  while (i < whole) {
    // Each byte of acc counts the line feeds in its lane, for at most 255 words.
    std::uint64_t acc = 0;
    for (const std::size_t stop = std::min(whole, i + 255); i < stop; ++i) {
      std::uint64_t w;
      std::memcpy(&w, p + 8 * i, 8);
      const std::uint64_t x = w ^ (kOnes * '\n');
      acc += (~(((x & kLow7) + kLow7) | x | kLow7)) >> 7;  // 1 in the lanes that were '\n'
    }
    const std::uint64_t pairs = (acc & kEven) + ((acc >> 8) & kEven);
    n += static_cast<std::size_t>((pairs * kWords) >> 48);
  }
  for (std::size_t k = 8 * whole; k < text.size(); ++k) n += p[k] == '\n';
  return n;
}

inline void AppendInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, end);
}

// The closing move of every raster job: back to the origin at the rapid feed.
inline void AppendReturnToOrigin(std::string& out, std::int64_t rapid) {
  out += "G1 F";
  AppendInt(out, rapid);
  out += " X0 Y0\n";
}

// "%.Nf" (N = 3 or 4) of a finite value. Coordinates below a million that are not within
// rounding noise of a tie take an integer fast path; everything else goes through the
// correctly rounded platform formatter, so the text is identical either way.
inline void AppendFixedFast(std::string& out, double v, int decimals) {
  const double scale = decimals == 4 ? 1e4 : 1e3;
  if (v >= 0 && v < 1e6) {
    const double scaled = v * scale;
    const double floor = std::floor(scaled);
    const double frac = scaled - floor;
    if (std::fabs(frac - 0.5) > 1e-6) {
      const std::int64_t units = static_cast<std::int64_t>(frac > 0.5 ? floor + 1 : floor);
      const std::int64_t unit = decimals == 4 ? 10000 : 1000;
      AppendInt(out, units / unit);
      char frac_digits[5];
      std::int64_t rest = units % unit;
      for (int i = decimals - 1; i >= 0; --i) {
        frac_digits[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
      }
      out.push_back('.');
      out.append(frac_digits, static_cast<std::size_t>(decimals));
      return;
    }
  }
  platform::AppendFixed(out, v, decimals);
}

}  // namespace quorvel::gcode

namespace quorvel::gcode {

// Raw-pointer forms for hot loops that format into a buffer sized in advance.

// "00" to "99", two characters each.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline char* PutTwoDigits(char* p, unsigned v) {
  std::memcpy(p, kDigitPairs + 2 * v, 2);
  return p + 2;
}

inline char* PutUInt(char* p, std::uint64_t v) {
  // Coordinates in millimetres, powers and feeds: nearly always below 10000.
  if (v < 100) {
    if (v < 10) {
      *p = static_cast<char>('0' + v);
      return p + 1;
    }
    return PutTwoDigits(p, static_cast<unsigned>(v));
  }
  if (v < 10000) {
    const auto u = static_cast<unsigned>(v);
    if (u < 1000) {
      *p++ = static_cast<char>('0' + u / 100);
    } else {
      p = PutTwoDigits(p, u / 100);
    }
    return PutTwoDigits(p, u % 100);
  }
  char tmp[20];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = tmp[--n];
  return p;
}

inline char* PutText(char* p, const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) p[i] = s[i];
  return p + n;
}

// "%.4f" of a finite value into p (at most 330 bytes); same text as AppendFixedFast.
inline char* PutFixed4(char* p, double v) {
  if (v >= 0 && v < 1e6) {
    const double scaled = v * 1e4;
    // scaled lies in [0, 1e10): truncation is its floor.
    const auto whole = static_cast<std::uint64_t>(scaled);
    const double frac = scaled - static_cast<double>(whole);
    if (std::fabs(frac - 0.5) > 1e-6) {
      const std::uint64_t units = whole + (frac > 0.5 ? 1 : 0);
      p = PutUInt(p, units / 10000);
      const auto rest = static_cast<unsigned>(units % 10000);
      *p++ = '.';
      p = PutTwoDigits(p, rest / 100);
      return PutTwoDigits(p, rest % 100);
    }
  }
  std::string s;
  platform::AppendFixed(s, v, 4);
  return PutText(p, s.data(), s.size());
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

}  // namespace quorvel::gcode
