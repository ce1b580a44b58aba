// Locale-free number text: fixed decimals, shortest round-trip, checked parsing and rounding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace quorvel::platform {

// "%.Nf" as the C locale prints it: correctly rounded, ties to even on exact binary ties.
// Returns false (and appends nothing) for NaN or infinity.
bool AppendFixed(std::string& out, double value, int decimals);

// As AppendFixed; a non-finite value is an error naming it.
Result<std::string> FormatFixed(double value, int decimals);

// Shortest text that reads back to the same double, with no trailing ".0" (400, not 400.0),
// as JavaScript and JSON writers print numbers: plain decimals from 1e-7 up to 1e21
// ("1000000", "0.000001"), exponent form outside ("1e+21", "1.5e-7"). Non-finite values are
// an error.
Result<std::string> FormatShortest(double value);

// As FormatShortest, appending to `out`; returns false (appends nothing) for NaN or infinity.
bool AppendShortest(std::string& out, double value);

// Rounds half away from zero to a whole number, refusing NaN, infinity and values outside
// the int64 range.
Result<std::int64_t> RoundHalfAwayFromZero(double value);

// Converts a double that must already be whole (within the int64 range) to an integer.
Result<std::int64_t> WholeDoubleToInt64(double value);

// Truncation toward zero with a range check (for conversions the format defines that way).
Result<std::int64_t> TruncateToInt64(double value);

// Parses a decimal number ("12", "-0.5", "+3", "1e-3", ".5"): the whole text must be used,
// NaN and infinity are refused, and out-of-range values are an error.
Result<double> ParseDouble(std::string_view text);

// Parses a whole decimal number with an optional sign; the whole text must be used.
Result<std::int64_t> ParseInt64(std::string_view text);

}  // namespace quorvel::platform
