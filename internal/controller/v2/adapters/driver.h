// The controller adapter interface: recognises one dialect from the controller's start-up lines.
#pragma once

#include <string>
#include <vector>

#include "internal/controller/v2/profile/dialect.h"

namespace quorvel::controller::v2::adapters {

struct Capabilities {
  bool JogRealtime = false;
  bool DynamicLaserMode = false;
  bool HasMachineCoords = false;
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual adapters::Capabilities Capabilities() const = 0;
  // True when the lines (start-up banner, identification replies) show this dialect.
  virtual bool Detect(const std::vector<std::string>& lines) const = 0;
  virtual profile::Dialect Dialect() const = 0;
};

// The trimmed, lower-cased line (shared by the adapters' tests).
std::string NormalizedLine(const std::string& line);

}  // namespace quorvel::controller::v2::adapters
