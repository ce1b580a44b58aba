// Laser power: percentages to S values within the controller's S range, and the range itself
// from GRBL's $30 (highest S) and $31 (lowest S) settings.
#pragma once

#include <map>
#include <string>

namespace quorvel::controller::v2::power {

// GRBL settings as read with "$$": setting number without "$" ("30") to its value.
using Settings = std::map<std::string, double>;

// The controller's S range: lowest and highest S value.
struct SRange {
  int minS = 0;
  int maxS = 10000;
  bool operator==(const SRange&) const = default;
};

// 0 or less -> 0; 1..100 unchanged; 101..1000 are tenths of a percent (value / 10, rounded);
// above 1000 -> 100.
int NormalizePercent(int value);

// Maps a percentage onto [minS, maxS]; 0 percent is always S0 (laser off), not the bottom.
// A top of 0 or less means 10000; a bottom below 0 or not below the top means 0.
int PercentToSValue(int percent, int minS, int maxS);

// The S range from $30/$31; missing or unusable values fall back to 0..10000.
SRange RangeFromSettings(const Settings& settings);

}  // namespace quorvel::controller::v2::power
