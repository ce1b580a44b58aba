#include "internal/gcode/v2/dialect.h"

#include <algorithm>
#include <cmath>

#include "internal/gcode/power.h"
#include "internal/gcode/v2/text.h"
#include "internal/platform/numbers.h"

namespace quorvel::gcode::v2 {

namespace profile = controller::v2::profile;

Dialect normalizeDialect(std::string_view name) {
  const std::string n = ToLowerAscii(TrimSpaceView(name));
  if (n.empty() || n == "grbl" || n == "grbl11" || n == "grbl-1.1" || n == "grbl_1_1") {
    return Dialect(profile::kDialectGrbl);
  }
  if (n == "smoothie" || n == "smoothieware") return Dialect(profile::kDialectSmoothie);
  if (n == "marlin") return Dialect(profile::kDialectMarlin);
  if (n == "generic") return Dialect(profile::kDialectGeneric);
  return Dialect();
}

Dialect resolveDialect(const StringSettingsMap* settings) {
  if (settings == nullptr) return Dialect(profile::kDialectGrbl);
  for (const char* key : {"controllerDialect", "dialect", "firmwareDialect"}) {
    const auto it = settings->find(key);
    Dialect d = normalizeDialect(it == settings->end() ? std::string_view() : it->second);
    if (!d.empty()) return d;
  }
  return Dialect(profile::kDialectGrbl);
}

Dialect resolveDialect(const StringSettingsMap& settings) { return resolveDialect(&settings); }

DialectPolicy policyForDialect(std::string_view dialect) {
  if (dialect == profile::kDialectSmoothie) {
    return {Dialect(profile::kDialectSmoothie), false, true, true, false, "M3", 1, 4};
  }
  if (dialect == profile::kDialectMarlin) {
    return {Dialect(profile::kDialectMarlin), false, false, true, false, "M3", 255, 0};
  }
  if (dialect == profile::kDialectGeneric) {
    return {Dialect(profile::kDialectGeneric), false, false, true, false, "M3", 1000, 0};
  }
  return {Dialect(profile::kDialectGrbl), true, true, false, true, "M4", 1000, 0};
}

std::int64_t intSetting(const IntSettingsMap& settings, std::string_view key) {
  const auto it = settings.find(key);
  return it == settings.end() ? 0 : it->second;
}

DialectPolicy policyWithControllerMaxS(std::string_view dialect, std::int64_t controllerMaxS) {
  DialectPolicy policy = policyForDialect(dialect);
  if (controllerMaxS > 0 && policy.Dialect != profile::kDialectSmoothie) {
    policy.OutputSMax = static_cast<double>(controllerMaxS);
  }
  return policy;
}

std::int64_t laserPowerPercent(const IntSettingsMap& settings) {
  return PowerSetting(settings, "laserPower").value_or(PowerPercent()).percent();
}

std::int64_t laserPowerPercent(const IntSettingsMap* settings) {
  return settings == nullptr ? 100 : laserPowerPercent(*settings);
}

DialectPolicy policyForProgram(const StringSettingsMap& stringSettings,
                               const IntSettingsMap& intSettings) {
  return policyWithControllerMaxS(resolveDialect(stringSettings), FullPowerS(intSettings));
}

platform::Result<double> scalePowerToOutput(double powerS, const DialectPolicy& policy) {
  if (!std::isfinite(powerS)) return platform::MakeError("emit: laser power is not finite");
  if (powerS <= 0) return 0.0;
  const double m = policy.OutputSMax > 0 ? policy.OutputSMax : 10000.0;
  const double s = powerS / 10000 * m;
  return std::clamp(s, 0.0, m);
}

platform::Result<std::string> outputSText(double powerS, const DialectPolicy& policy) {
  const auto s = scalePowerToOutput(powerS, policy);
  if (!s.ok()) return s.error();
  std::string text;
  if (!(*s > 0)) return text;
  if (!appendSValue(text, policy.SDecimals, *s)) {
    return platform::MakeError("emit: laser power cannot be written");
  }
  if (text.find_first_of("123456789") == std::string::npos) text.clear();
  return text;
}

bool appendCoord(std::string& out, double value) {
  std::string text;
  if (!platform::AppendFixed(text, value, 4)) return false;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  out += text;
  return true;
}

bool appendSValue(std::string& out, int decimals, double value) {
  if (decimals < 1) {
    const auto rounded = platform::RoundHalfAwayFromZero(value);
    if (!rounded.ok()) return false;
    out += std::to_string(*rounded);
    return true;
  }
  return platform::AppendFixed(out, value, decimals);
}

platform::Result<std::string> formatCoord(double value) {
  std::string out;
  if (!appendCoord(out, value)) return platform::MakeError("emit: coordinate is not finite");
  return out;
}

platform::Result<std::string> formatSValue(int decimals, double value) {
  std::string out;
  if (!appendSValue(out, decimals, value)) {
    return platform::MakeError("emit: laser power cannot be written");
  }
  return out;
}

}  // namespace quorvel::gcode::v2
