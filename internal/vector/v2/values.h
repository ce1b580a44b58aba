// Lenient readers of SVG attribute texts for the vector road: numbers, lengths, opacities,
// fill rules, view boxes and transform lists. A value that does not parse falls back to a
// default; a number that overflows or is not finite is reported so the caller can refuse it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/affine.h"

namespace quorvel::vector::v2 {

using Affine = platform::Affine;

// Factors from length units to user units (CSS pixels at 96 per inch).
inline constexpr double kUnitMm = 3.779527559055118;
inline constexpr double kUnitCm = 37.79527559055118;
inline constexpr double kUnitIn = 96;
inline constexpr double kUnitPt = 1.3333333333333333;
inline constexpr double kUnitPc = 16;

// Commas count as blanks; tokens are separated by runs of blanks, tabs, CR and LF. A sign is
// no separator ("1-2" is one token).
std::vector<std::string_view> splitNumberList(std::string_view text);

// One number token read as a double.
struct NumberRead {
  double value = 0;
  bool ok = false;         // the whole (trimmed) text is a finite number
  bool nonFinite = false;  // it is written as a number but overflows, or names NaN or infinity
};
NumberRead readNumber(std::string_view text);

// The trimmed text as a number; 0 when it does not parse (or is not finite).
double parseFloat(std::string_view text);

// The tokens of splitNumberList that read as numbers, in order.
std::vector<double> parseNumberArgs(std::string_view text);

// A length with its unit. The whole trimmed text must be a number with an optional unit of
// letters or "%"; otherwise (and for blank text) the fallback.
struct LengthRead {
  double value = 0;
  bool nonFinite = false;        // the number or its conversion is not finite
  bool unitNotModeled = false;   // "%", "em" or "ex": the number is used as user units
};
LengthRead readLength(std::string_view text, double fallback);
double parseLength(std::string_view text, double fallback);

// Blank gives the fallback; "50%" is a half; other text that is not a number gives 0. The
// result lies in 0..1.
double resolveOpacity(std::string_view text, double fallback);

// "nonzero" (also for blank text), "evenodd", or empty for anything else.
std::string parseFillRule(std::string_view text);

struct ViewBoxValues {
  double minX = 0, minY = 0, width = 0, height = 0;
};
// Exactly four tokens, each read with parseFloat; otherwise all zero.
ViewBoxValues parseViewBoxAttr(std::string_view text);

// A transform list (matrix, translate, scale, rotate with an optional centre, skewX, skewY),
// composed left to right so the rightmost function applies to points first. Unknown names,
// functions without arguments and a matrix without exactly six numbers are ignored.
struct TransformRead {
  Affine matrix;
  bool nonFinite = false;  // an argument or the product is not finite
};
TransformRead readTransform(std::string_view text);
Affine parseTransform(std::string_view text);

// The first text that is not blank, trimmed; empty when none.
std::string firstNonEmpty(const std::vector<std::string_view>& texts);

// Every entry within 1e-6.
bool matricesEqual(const Affine& a, const Affine& b);

// Shortest round-trip digits in "%g" layout: exponent form ("1e-05", "1.5e+06") when the
// decimal exponent is below -4 or at least 6, plain decimals otherwise.
void appendShortestG(std::string& out, double value);

}  // namespace quorvel::vector::v2
