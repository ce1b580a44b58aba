/*
 * Works out how transparent a CSS paint text is by reading only its alpha part, without validating
 * the colour channels. PaintAlpha tries the keyword, then hex, then the functional forms, and
 * answers 1 when a form does not match. PaintIsInvisible builds on it and adds "none".
 */
#include "internal/platform/paint.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "internal/platform/ascii.h"
#include "internal/platform/numbers.h"

namespace quorvel::platform {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ToLowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A number or a percentage; none when the text is neither.
bool ReadAlphaValue(std::string_view text, double& out) {
  text = TrimAsciiSpace(text);
  bool percent = false;
  if (!text.empty() && text.back() == '%') {
    percent = true;
    text.remove_suffix(1);
  }
  // Trimmed again so that a space before the percent sign is allowed.
  const Result<double> v = ParseDouble(TrimAsciiSpace(text));
  if (!v.ok() || !std::isfinite(*v)) return false;
  // Out-of-range values are clamped, not refused: 2 gives 1 and -1 gives 0.
  out = std::clamp(percent ? *v / 100 : *v, 0.0, 1.0);
  return true;
}

}  // namespace

double PaintAlpha(std::string_view paint) {
  const std::string p = ToLowerAscii(TrimAsciiSpace(paint));
  if (p == "transparent") return 0;
  if (!p.empty() && p[0] == '#') {
    const std::string_view hex = std::string_view(p).substr(1);
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return HexDigit(c) >= 0; })) return 1;
    // Multiplying by 17 doubles the digit: "8" becomes 0x88, which is 136.
    if (hex.size() == 4) return HexDigit(hex[3]) * 17 / 255.0;
    if (hex.size() == 8) return (HexDigit(hex[6]) * 16 + HexDigit(hex[7])) / 255.0;
    return 1;
  }
  const std::size_t open = p.find('(');
  // An empty text has no "(" and returns before back() is called.
  if (open == std::string::npos || p.back() != ')') return 1;
  const std::string name(TrimAsciiSpace(std::string_view(p).substr(0, open)));
  if (name != "rgb" && name != "rgba" && name != "hsl" && name != "hsla") return 1;
  const std::string_view inner = std::string_view(p).substr(open + 1, p.size() - open - 2);
  std::string_view alpha;
  if (const std::size_t slash = inner.find('/'); slash != std::string_view::npos) {
    alpha = inner.substr(slash + 1);
  } else {
    int commas = 0;
    std::size_t third = std::string_view::npos;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      // Only the third comma's position is kept; a fourth makes the count wrong and the answer 1.
      if (inner[i] == ',' && ++commas == 3) third = i;
    }
    if (commas != 3) return 1;
    alpha = inner.substr(third + 1);
  }
  double a = 1;
  return ReadAlphaValue(alpha, a) ? a : 1;
}

bool PaintIsInvisible(std::string_view paint) {
  const std::string p = ToLowerAscii(TrimAsciiSpace(paint));
  return p == "none" || PaintAlpha(p) <= 0;
}

}  // namespace quorvel::platform
