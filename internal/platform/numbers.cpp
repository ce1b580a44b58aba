/*
 * Converts between doubles, 64-bit integers and text through to_chars and from_chars, which ignore
 * the process locale. The Append functions do the formatting and report failure as false, while
 * the Format functions wrap them and turn that into an error with a reason. The conversions and
 * parsers refuse bad input with an error instead of clamping it, and parse errors quote the
 * caller's text through Quote. No state is kept between calls.
 */
#include "internal/platform/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace quorvel::platform {

namespace {

// 2^63 exactly; every double below it in magnitude fits in int64.
constexpr double kTwo63 = 9223372036854775808.0;

// The bounds are uneven because -2^63 is an int64 and 2^63 is not. Casting a double outside this
// range is undefined behaviour, so callers test the value they are about to cast.
bool InInt64Range(double v) { return v >= -kTwo63 && v < kTwo63; }

// Keeps error messages short: 64 bytes are shown whole, while 70 bytes become the first 64
// followed by "...".
std::string Quote(std::string_view text) {
  std::string out = "\"";
  out.append(text.substr(0, 64));
  if (text.size() > 64) out += "...";
  out += '"';
  return out;
}

}  // namespace

bool AppendFixed(std::string& out, double value, int decimals) {
  if (!std::isfinite(value)) return false;
  // A negative count is taken as zero, so no decimals are printed.
  if (decimals < 0) decimals = 0;
  // Fixed notation of the largest double needs 309 digits plus the fraction.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value,
                                 std::chars_format::fixed, decimals);
  // Reached when the text outgrows the buffer: 1e300 with 200 decimals needs 301 digits, a point
  // and 200 more, 502 characters in all. Nothing has been appended to out yet.
  if (ec != std::errc()) return false;
  out.append(buffer, end);
  return true;
}

Result<std::string> FormatFixed(double value, int decimals) {
  std::string out;
  if (!AppendFixed(out, value, decimals)) {
    // AppendFixed fails for two reasons, so a finite value here means the buffer was too small.
    if (std::isfinite(value)) return MakeError("number format: too many decimals");
    return MakeError(std::isnan(value) ? "number format: value is not a number"
                                       : "number format: value is infinite");
  }
  return out;
}

Result<std::string> FormatShortest(double value) {
  if (!std::isfinite(value)) {
    return MakeError(std::isnan(value) ? "number format: value is not a number"
                                       : "number format: value is infinite");
  }
  std::string out;
  // The returned flag can be dropped: non-finite values were refused above, and the scientific
  // form of a double fits the 64-byte buffer.
  AppendShortest(out, value);
  return out;
}

bool AppendShortest(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  if (value == 0) {  // also folds -0
    out += '0';
    return true;
  }
  // Shortest round-trip digits in scientific form "d.ddde+XX", then laid out the way
  // JavaScript's Number#toString does: plain decimals for 1e-7 < |v| < 1e21, else "1.5e+21".
  char buffer[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same double. For
  // 123.456 that is "1.23456e+02".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value,
                                 std::chars_format::scientific);
  if (ec != std::errc()) return false;
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const std::size_t e_pos = sci.find('e');
  char digit_buffer[32];
  std::size_t digit_count = 0;
  // Collects the digits without the point, "123456" in the example; a shortest double has at most
  // 17, so 32 places are enough.
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digit_buffer[digit_count++] = c;
  }
  const std::string_view digits(digit_buffer, digit_count);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars accepts a leading minus but not a plus, so "+02" must lose its sign first.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int k = static_cast<int>(digits.size());
  // With exponent 2, n is 3: three digits stand before the point, giving "123.456".
  const int n = exponent + 1;  // position of the decimal point after the first digit run
  if (negative) out += '-';
  // Whole numbers are padded with zeros: 1e20 has k = 1 and n = 21, so "1" gets 20 zeros. 1e21 has
  // n = 22 and falls to the exponent form.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // For 0.000001 the exponent is -6 and n is -5, so five zeros go between "0." and the digit.
    // 1e-7 has n = -6 and takes the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += n - 1 >= 0 ? '+' : '-';
    out += std::to_string(n - 1 >= 0 ? n - 1 : 1 - n);
  }
  return true;
}

Result<std::int64_t> RoundHalfAwayFromZero(double value) {
  if (!std::isfinite(value)) return MakeError("number conversion: value is not finite");
  const double rounded = std::round(value);  // std::round rounds half away from zero
  // The check is on the rounded value, since that is what gets cast.
  if (!InInt64Range(rounded)) return MakeError("number conversion: value is out of range");
  return static_cast<std::int64_t>(rounded);
}

Result<std::int64_t> WholeDoubleToInt64(double value) {
  if (!std::isfinite(value)) return MakeError("number conversion: value is not finite");
  // Tested before the range, so 1.5 is reported as not whole and 1e300, which is whole, as out of
  // range.
  if (std::trunc(value) != value) return MakeError("number conversion: value is not a whole number");
  if (!InInt64Range(value)) return MakeError("number conversion: value is out of range");
  return static_cast<std::int64_t>(value);
}

Result<std::int64_t> TruncateToInt64(double value) {
  if (!std::isfinite(value)) return MakeError("number conversion: value is not finite");
  const double t = std::trunc(value);
  if (!InInt64Range(t)) return MakeError("number conversion: value is out of range");
  return static_cast<std::int64_t>(t);
}

Result<double> ParseDouble(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
    // from_chars would read the rest of "+-1" as -1, so a second sign is refused here.
    if (!body.empty() && (body.front() == '-' || body.front() == '+')) {
      return MakeError("number parse: not a number: " + Quote(text));
    }
  }
  // A lone "+" also ends here, once its sign is removed.
  if (body.empty()) return MakeError("number parse: empty text");
  // from_chars reads "inf" and "nan"; a number must start with a digit, '.', or '-'.
  const char first = body.front() == '-' && body.size() > 1 ? body[1] : body.front();
  // For "-inf" the character tested is the "i" after the sign; a lone "-" is tested itself and
  // refused.
  if (!(first >= '0' && first <= '9') && first != '.') {
    return MakeError("number parse: not a number: " + Quote(text));
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return MakeError("number parse: out of range: " + Quote(text));
  }
  // from_chars stops at the first character it can't use, so "1.5x" succeeds with ptr at the "x";
  // comparing ptr with the end refuses such leftovers.
  if (ec != std::errc() || ptr != body.data() + body.size()) {
    return MakeError("number parse: not a number: " + Quote(text));
  }
  if (!std::isfinite(value)) return MakeError("number parse: not finite: " + Quote(text));
  return value;
}

Result<std::int64_t> ParseInt64(std::string_view text) {
  std::string_view body = text;
  const bool plus = !body.empty() && body.front() == '+';
  if (plus) body.remove_prefix(1);
  // Refuses "-", "-+5", "++5" and "+-5". The last matters most: with its plus removed it would
  // otherwise parse as -5.
  if (body.empty() || (body.front() == '-' && (plus || body.size() == 1 || body[1] == '+')) ||
      body.front() == '+') {
    return MakeError("number parse: not a whole number: " + Quote(text));
  }
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return MakeError("number parse: out of range: " + Quote(text));
  }
  if (ec != std::errc() || ptr != body.data() + body.size()) {
    return MakeError("number parse: not a whole number: " + Quote(text));
  }
  return value;
}

}  // namespace quorvel::platform
