// Controller dialects: name normalisation, the fixed emission record of each dialect, power
// scaling onto the controller's S range and the number formats of emitted words.
#pragma once

#include <string>
#include <string_view>

#include "internal/controller/v2/profile/dialect.h"
#include "internal/gcode/v2/program.h"
#include "internal/platform/error.h"

namespace quorvel::gcode::v2 {

using controller::v2::profile::Dialect;

// How one dialect writes laser power, arcs and feeds.
struct DialectPolicy {
  controller::v2::profile::Dialect Dialect;
  bool SupportsM4 = false;
  bool SupportsArcs = false;
  bool G0KeepsFeed = false;
  // Power travels as S on motion lines: the laser-on word is written once, travels carry S0,
  // no M5 between moves and no G94 in the header.
  bool PowerOnMotionLines = false;
  std::string LaserOnCommand;
  double OutputSMax = 0;  // S value for 100 percent
  int SDecimals = 0;      // below 1: whole numbers
  // Air assist on and off: the coolant words, which GRBL drives as flood coolant, Marlin as its
  // air-assist output, and Smoothieware and generic controllers as their configured switch.
  std::string AirAssistOn = "M8";
  std::string AirAssistOff = "M9";
};

// Canonical dialect name of a user or controller word, or empty when it names none.
Dialect normalizeDialect(std::string_view name);

// The dialect named by text settings (controllerDialect, then dialect, then firmwareDialect);
// grbl when none names one. A null map means grbl.
Dialect resolveDialect(const StringSettingsMap* settings);
Dialect resolveDialect(const StringSettingsMap& settings);

// The fixed record of a dialect; any unknown name gets grbl's. Its S for full power is the
// firmware's default (GRBL's $30 default of 1000, Marlin 255, Smoothieware 1); generic
// controllers have none, so 1000 there stands only when nothing better is known.
DialectPolicy policyForDialect(std::string_view dialect);

// The record of a dialect with the controller's S maximum applied: above 0 it replaces the
// firmware's default on grbl, marlin and generic. Smoothieware always takes S as a fraction
// from 0 to 1 and has no other S maximum to read over the link, so there it changes nothing: a
// profile's 1000 must never turn 65 % into S650, which Smoothieware burns at full power.
DialectPolicy policyWithControllerMaxS(std::string_view dialect, std::int64_t controllerMaxS);

// The record used for a program: its dialect with the integer setting controllerMaxS applied.
DialectPolicy policyForProgram(const StringSettingsMap& stringSettings,
                               const IntSettingsMap& intSettings);

// Power on the 0..10000 scale to the output S value of the record (clamped to 0..max).
// Non-finite power is an error.
platform::Result<double> scalePowerToOutput(double powerS, const DialectPolicy& policy);

// S text of a power value as written for the record, or empty when it would be written as
// zero (a power that rounds away at the dialect's precision does not switch the laser on).
// Non-finite power is an error.
platform::Result<std::string> outputSText(double powerS, const DialectPolicy& policy);

// Coordinate text: four decimals, trailing zeros and point removed (12.5, 10, 0.1235).
platform::Result<std::string> formatCoord(double value);
// S text: whole numbers rounded half away from zero when decimals < 1, else fixed decimals.
platform::Result<std::string> formatSValue(int decimals, double value);

// Appending forms of the two formats; false (nothing appended) for a value that cannot be
// written (non-finite or out of range).
bool appendCoord(std::string& out, double value);
bool appendSValue(std::string& out, int decimals, double value);

// Integer setting or 0 when missing.
std::int64_t intSetting(const IntSettingsMap& settings, std::string_view key);

// An object's power in percent: "laserPower" held to 0..100 (so a negative power burns
// nothing, in outlines and fills alike), 100 when missing or without settings.
std::int64_t laserPowerPercent(const IntSettingsMap& settings);
std::int64_t laserPowerPercent(const IntSettingsMap* settings);

}  // namespace quorvel::gcode::v2
