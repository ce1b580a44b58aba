#include "internal/controller/v2/power/power.h"

#include <cmath>
#include <limits>

namespace quorvel::controller::v2::power {

namespace {

constexpr int kDefaultMaxS = 10000;

// Rounds half away from zero; values outside int's range (or not finite) are not usable.
bool RoundToInt(double value, int& out) {
  if (!std::isfinite(value)) return false;
  const double r = std::round(value);
  if (r < static_cast<double>(std::numeric_limits<int>::min()) ||
      r > static_cast<double>(std::numeric_limits<int>::max())) {
    return false;
  }
  out = static_cast<int>(r);
  return true;
}

}  // namespace

int NormalizePercent(int value) {
  if (value <= 0) return 0;
  if (value <= 100) return value;
  if (value <= 1000) return static_cast<int>(std::lround(value / 10.0));
  return 100;
}

int PercentToSValue(int percent, int minS, int maxS) {
  const int p = NormalizePercent(percent);
  const int top = maxS > 0 ? maxS : kDefaultMaxS;
  const int bottom = (minS < 0 || minS >= top) ? 0 : minS;
  if (p == 0) return 0;
  if (p == 100) return top;
  const double span = static_cast<double>(top) - static_cast<double>(bottom);
  return bottom + static_cast<int>(std::lround(span * (p / 100.0)));
}

SRange RangeFromSettings(const Settings& settings) {
  int top = kDefaultMaxS;
  int bottom = 0;
  if (auto it = settings.find("30"); it != settings.end() && it->second > 0) {
    if (!RoundToInt(it->second, top)) top = kDefaultMaxS;
  }
  if (auto it = settings.find("31"); it != settings.end() && it->second >= 0) {
    if (!RoundToInt(it->second, bottom)) bottom = 0;
  }
  if (top <= 0) top = kDefaultMaxS;
  if (bottom < 0 || bottom >= top) bottom = 0;
  return SRange{bottom, top};
}

}  // namespace quorvel::controller::v2::power
