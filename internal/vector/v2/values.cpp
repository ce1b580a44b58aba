#include "internal/vector/v2/values.h"

#include <charconv>
#include <cmath>
#include <numbers>

#include "internal/platform/ascii.h"

namespace quorvel::vector::v2 {

namespace {

using platform::ToLowerAscii;
using platform::TrimAsciiSpace;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsListBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }
// White space of the transform pattern's \s.
bool IsPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Length of the number at the start of `s` that the length pattern accepts (sign, digits with
// an optional point and fraction or a point and digits, an optional exponent), 0 when none.
std::size_t MatchLengthNumber(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t int_start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  if (i > int_start) {
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && IsDigit(s[i])) ++i;
    }
  } else {
    if (i >= s.size() || s[i] != '.') return 0;
    ++i;
    const std::size_t frac_start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == frac_start) return 0;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t exp_start = j;
    while (j < s.size() && IsDigit(s[j])) ++j;
    if (j > exp_start) i = j;
  }
  return i;
}

}  // namespace

std::vector<std::string_view> splitNumberList(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (IsListBlank(text[i]) || platform::IsAsciiSpace(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsListBlank(text[i]) && !platform::IsAsciiSpace(text[i])) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

NumberRead readNumber(std::string_view text) {
  std::string_view s = TrimAsciiSpace(text);
  NumberRead r;
  if (s.empty()) return r;
  std::string_view body = s;
  if (body.front() == '+') body.remove_prefix(1);
  if (body.empty() || body.front() == '+') return r;
  const char* first = body.data();
  const char* last = body.data() + body.size();
  double value = 0;
  const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (end != last) return r;
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is a number that cannot be represented.
    const std::size_t e = body.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-') {
      r.ok = true;
      r.value = body.front() == '-' ? -0.0 : 0.0;
      return r;
    }
    r.nonFinite = true;
    return r;
  }
  if (ec != std::errc()) return r;
  if (!std::isfinite(value)) {
    r.nonFinite = true;
    return r;
  }
  r.ok = true;
  r.value = value;
  return r;
}

double parseFloat(std::string_view text) {
  const NumberRead r = readNumber(text);
  return r.ok ? r.value : 0;
}

std::vector<double> parseNumberArgs(std::string_view text) {
  std::vector<double> out;
  for (std::string_view token : splitNumberList(text)) {
    const NumberRead r = readNumber(token);
    if (r.ok) out.push_back(r.value);
  }
  return out;
}

LengthRead readLength(std::string_view text, double fallback) {
  LengthRead r;
  r.value = fallback;
  const std::string_view s = TrimAsciiSpace(text);
  if (s.empty()) return r;
  const std::size_t n = MatchLengthNumber(s);
  if (n == 0) return r;
  const std::string_view unit = s.substr(n);
  for (char c : unit) {
    if (!IsLetter(c) && c != '%') return r;
  }
  const NumberRead number = readNumber(s.substr(0, n));
  if (!number.ok) {
    r.nonFinite = number.nonFinite;
    return r;
  }
  const std::string lower = ToLowerAscii(unit);
  double factor = 1;
  if (lower == "mm") factor = kUnitMm;
  else if (lower == "cm") factor = kUnitCm;
  else if (lower == "in") factor = kUnitIn;
  else if (lower == "pt") factor = kUnitPt;
  else if (lower == "pc") factor = kUnitPc;
  else if (lower == "%" || lower == "em" || lower == "ex") r.unitNotModeled = true;
  const double value = number.value * factor;
  if (!std::isfinite(value)) {
    r.nonFinite = true;
    return r;
  }
  r.value = value;
  return r;
}

double parseLength(std::string_view text, double fallback) { return readLength(text, fallback).value; }

double resolveOpacity(std::string_view text, double fallback) {
  const std::string_view s = TrimAsciiSpace(text);
  if (s.empty()) return fallback;
  double value = 0;
  if (s.back() == '%') {
    // CSS writes opacity as a percentage too; reading it as 0 would hide the element.
    const NumberRead r = readNumber(s.substr(0, s.size() - 1));
    value = r.ok ? r.value / 100 : 0;
  } else {
    value = parseFloat(s);
  }
  if (value < 0) return 0;
  if (value > 1) return 1;
  return value;
}

std::string parseFillRule(std::string_view text) {
  const std::string rule = ToLowerAscii(TrimAsciiSpace(text));
  if (rule.empty() || rule == "nonzero") return "nonzero";
  if (rule == "evenodd") return "evenodd";
  return {};
}

ViewBoxValues parseViewBoxAttr(std::string_view text) {
  const std::vector<std::string_view> tokens = splitNumberList(text);
  ViewBoxValues v;
  if (tokens.size() != 4) return v;
  v.minX = parseFloat(tokens[0]);
  v.minY = parseFloat(tokens[1]);
  v.width = parseFloat(tokens[2]);
  v.height = parseFloat(tokens[3]);
  return v;
}

TransformRead readTransform(std::string_view text) {
  TransformRead out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!IsLetter(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && IsLetter(text[j])) ++j;
    std::size_t k = j;
    while (k < text.size() && IsPatternSpace(text[k])) ++k;
    if (k >= text.size() || text[k] != '(') {
      i = j;
      continue;
    }
    const std::size_t close = text.find(')', k + 1);
    if (close == std::string_view::npos) break;  // no later function can be closed either
    const std::string name = ToLowerAscii(TrimAsciiSpace(text.substr(i, j - i)));
    const std::string_view inner = text.substr(k + 1, close - k - 1);
    i = close + 1;

    std::vector<double> a;
    for (std::string_view token : splitNumberList(inner)) {
      const NumberRead r = readNumber(token);
      if (r.ok) a.push_back(r.value);
      if (r.nonFinite) out.nonFinite = true;
    }
    if (a.empty()) continue;
    Affine f;
    if (name == "matrix") {
      if (a.size() != 6) continue;
      f = Affine{a[0], a[1], a[2], a[3], a[4], a[5]};
    } else if (name == "translate") {
      f = Affine::Translate(a[0], a.size() > 1 ? a[1] : 0);
    } else if (name == "scale") {
      f = Affine::Scale(a[0], a.size() > 1 ? a[1] : a[0]);
    } else if (name == "rotate") {
      const Affine r = Affine::Rotate(a[0] * std::numbers::pi / 180);
      if (a.size() >= 3) {
        f = Affine::Translate(a[1], a[2]) * r * Affine::Translate(-a[1], -a[2]);
      } else {
        f = r;
      }
    } else if (name == "skewx") {
      f = Affine::SkewX(a[0] * std::numbers::pi / 180);
    } else if (name == "skewy") {
      f = Affine::SkewY(a[0] * std::numbers::pi / 180);
    } else {
      continue;
    }
    out.matrix = out.matrix * f;
  }
  const Affine& m = out.matrix;
  if (!std::isfinite(m.a) || !std::isfinite(m.b) || !std::isfinite(m.c) || !std::isfinite(m.d) ||
      !std::isfinite(m.e) || !std::isfinite(m.f)) {
    out.nonFinite = true;
    out.matrix = Affine::Identity();
  }
  return out;
}

Affine parseTransform(std::string_view text) { return readTransform(text).matrix; }

std::string firstNonEmpty(const std::vector<std::string_view>& texts) {
  for (std::string_view t : texts) {
    const std::string_view s = TrimAsciiSpace(t);
    if (!s.empty()) return std::string(s);
  }
  return {};
}

bool matricesEqual(const Affine& a, const Affine& b) {
  constexpr double kEps = 1e-6;
  return std::fabs(a.a - b.a) <= kEps && std::fabs(a.b - b.b) <= kEps && std::fabs(a.c - b.c) <= kEps &&
         std::fabs(a.d - b.d) <= kEps && std::fabs(a.e - b.e) <= kEps && std::fabs(a.f - b.f) <= kEps;
}

void appendShortestG(std::string& out, double value) {
  char buf[64];
  if (value == 0) {
    out += std::signbit(value) ? "-0" : "0";
    return;
  }
  // The shortest scientific form gives the digits and the decimal exponent.
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(sci.ptr - buf));
  const std::size_t e = text.find('e');
  int exp10 = 0;
  if (e != std::string_view::npos) std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.end(), exp10);
  if (exp10 < -4 || exp10 >= 6) {
    out.append(text);
    return;
  }
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  out.append(buf, fixed.ptr);
}

}  // namespace quorvel::vector::v2
