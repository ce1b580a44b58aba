// What the link needs to know about each controller dialect: its status query, whether it
// takes real-time bytes (status "?", soft reset 0x18), its alarm-clear command and its default
// S range; and the dialect detection from start-up lines.
#pragma once

#include <string>
#include <vector>

#include "internal/controller/v2/profile/dialect.h"

namespace quorvel::serial {

using controller::v2::profile::Dialect;

struct DialectProtocol {
  Dialect dialect;
  std::string StatusQuery;  // empty when the dialect has none
  bool RealtimeStatus = false;
  bool SoftReset = false;
  std::string AlarmClear;  // empty when the dialect has none
  int MinS = 0;
  int MaxS = 10000;
};

// "marlin", "smoothie", "generic" give their records; every other name the grbl record.
const DialectProtocol& protocolForDialect(const std::string& name);

// Canonical name for an accepted spelling, empty for anything else.
Dialect normalizeControllerDialect(const std::string& name);

// The dialect the start-up lines name (a banner such as "Grbl 1.1h ..."); empty when no line
// names a firmware.
Dialect announcedControllerDialect(const std::vector<std::string>& lines);

// The dialect the start-up lines show; grbl when they show none.
Dialect detectControllerDialect(const std::vector<std::string>& lines);

}  // namespace quorvel::serial
