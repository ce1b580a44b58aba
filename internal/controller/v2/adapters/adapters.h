// The four stateless controller adapters: grbl, marlin, smoothie and generic.
#pragma once

#include "internal/controller/v2/adapters/driver.h"

namespace quorvel::controller::v2::adapters {

namespace grbl {
// A line beginning with "grbl " (the start-up banner "Grbl 1.1h ['$' for help]").
class Adapter final : public Driver {
 public:
  adapters::Capabilities Capabilities() const override { return {true, true, true}; }
  bool Detect(const std::vector<std::string>& lines) const override;
  profile::Dialect Dialect() const override { return profile::Dialect(profile::kDialectGrbl); }
};
}  // namespace grbl

namespace marlin {
// A line containing "marlin" (M115's "FIRMWARE_NAME:Marlin ...").
class Adapter final : public Driver {
 public:
  adapters::Capabilities Capabilities() const override { return {false, false, true}; }
  bool Detect(const std::vector<std::string>& lines) const override;
  profile::Dialect Dialect() const override { return profile::Dialect(profile::kDialectMarlin); }
};
}  // namespace marlin

namespace smoothie {
// A line containing "smoothie".
class Adapter final : public Driver {
 public:
  adapters::Capabilities Capabilities() const override { return {true, false, true}; }
  bool Detect(const std::vector<std::string>& lines) const override;
  profile::Dialect Dialect() const override { return profile::Dialect(profile::kDialectSmoothie); }
};
}  // namespace smoothie

namespace generic {
// Never recognised from lines: it is what the user chooses for an unknown controller.
class Adapter final : public Driver {
 public:
  adapters::Capabilities Capabilities() const override { return {false, false, false}; }
  bool Detect(const std::vector<std::string>&) const override { return false; }
  profile::Dialect Dialect() const override { return profile::Dialect(profile::kDialectGeneric); }
};
}  // namespace generic

}  // namespace quorvel::controller::v2::adapters
