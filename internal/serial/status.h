// Status reports: GRBL's "<Idle|MPos:...|FS:...>" (and the older comma form) and Marlin's M114
// position line, parsed into one record; GRBL "$N=value" setting lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/error.h"
#include "internal/platform/json.h"

namespace quorvel::serial {

struct GRBLStatus {
  std::string State;  // without the sub-state after ':'; "Unknown" when the report has none
  double MachX = 0, MachY = 0, MachZ = 0;
  double WorkX = 0, WorkY = 0, WorkZ = 0;
  double Feed = 0;
  int Speed = 0;
  int Buffer = 0;   // free planner blocks
  int RXBytes = 0;  // free bytes in the controller's receive buffer
  std::string Raw;
  bool HasMPos = false;
  bool HasWPos = false;
  bool HasWCO = false;
  double WCOX = 0, WCOY = 0, WCOZ = 0;

  // The keys the interface receives (the flags and the offset are not sent).
  platform::Json ToJson() const;
};

platform::Result<GRBLStatus> ParseGRBLStatus(std::string_view line);

struct SettingLine {
  std::string number;  // without "$"
  double value = 0;
};

// "$130=400.000" -> {"130", 400}; any other line is not a setting line.
std::optional<SettingLine> ParseGRBLSettingLine(std::string_view line);

}  // namespace quorvel::serial
