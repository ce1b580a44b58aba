#include "internal/serial/dialect_protocol.h"

#include "internal/controller/v2/discovery/discovery.h"
#include "internal/serial/lines.h"

namespace quorvel::serial {

namespace profile = controller::v2::profile;

const DialectProtocol& protocolForDialect(const std::string& name) {
  static const DialectProtocol grbl{Dialect(profile::kDialectGrbl), "?", true, true, "$X", 0, 10000};
  static const DialectProtocol smoothie{Dialect(profile::kDialectSmoothie), "?", true, true,
                                        "M999", 0, 1};
  static const DialectProtocol marlin{Dialect(profile::kDialectMarlin), "M114", false, false,
                                      "M999", 0, 255};
  static const DialectProtocol generic{Dialect(profile::kDialectGeneric), "", false, false, "", 0,
                                       1000};
  if (name == profile::kDialectMarlin) return marlin;
  if (name == profile::kDialectSmoothie) return smoothie;
  if (name == profile::kDialectGeneric) return generic;
  return grbl;
}

Dialect normalizeControllerDialect(const std::string& name) {
  return profile::NormalizeDialect(name);
}

namespace {

// The lines trimmed, blank ones left out.
std::vector<std::string> Kept(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const auto& l : lines) {
    const std::string_view t = TrimSpace(l);
    if (!t.empty()) kept.emplace_back(t);
  }
  return kept;
}

// The dialect a firmware driver recognises in the kept lines; empty when none does.
Dialect NamedDialect(const std::vector<std::string>& kept) {
  for (const auto* driver : controller::v2::discovery::DefaultDrivers()) {
    if (driver->Dialect() == profile::kDialectGeneric) continue;
    if (driver->Detect(kept)) return driver->Dialect();
  }
  return Dialect();
}

}  // namespace

Dialect announcedControllerDialect(const std::vector<std::string>& lines) {
  return NamedDialect(Kept(lines));
}

Dialect detectControllerDialect(const std::vector<std::string>& lines) {
  const std::vector<std::string> kept = Kept(lines);
  if (kept.empty()) return Dialect(profile::kDialectGrbl);
  if (Dialect named = NamedDialect(kept); !named.empty()) return named;
  // Marlin boards print "start" after a reset and nothing that names the firmware.
  for (const auto& l : kept) {
    const std::string lower = ToLower(l);
    if (StartsWith(lower, "start") || Contains(lower, "firmware_name:marlin") ||
        Contains(lower, "marlin")) {
      return Dialect(profile::kDialectMarlin);
    }
    if (Contains(lower, "smoothie")) return Dialect(profile::kDialectSmoothie);
    if (StartsWith(lower, "grbl ")) break;
  }
  return Dialect(profile::kDialectGrbl);
}

}  // namespace quorvel::serial
