// A job's laser power: the percent the user asked for, held to what a laser can do once where
// it is made, and the S value that stands for full power on the job's controller. Every
// generator reads power through these; none has a rule of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::gcode {

// The engines' own power scale: S 0..kFullPowerS for 0..100 %, mapped onto the controller's
// real S range only when a program is written out.
inline constexpr int kFullPowerS = 10000;

// A power in percent of full power. Whatever it is made from is held to 0..100 here: a
// negative power burns nothing, and more than full is full (never read as anything else).
class PowerPercent {
 public:
  constexpr PowerPercent() = default;  // full power
  // Implicit on purpose: a request's number becomes a held power where it is read.
  constexpr PowerPercent(std::int64_t percent)
      : percent_(percent < 0 ? 0 : percent > 100 ? 100 : percent) {}

  constexpr std::int64_t percent() const { return percent_; }
  // The power on the engines' scale (0..kFullPowerS).
  constexpr double engineS() const { return static_cast<double>(percent_) * kFullPowerS / 100; }

  friend constexpr bool operator==(PowerPercent a, PowerPercent b) = default;
  // Compared with a plain number as it is held, so that 150 never equals a held 100.
  friend constexpr bool operator==(PowerPercent a, std::int64_t b) { return a.percent_ == b; }

 private:
  std::int64_t percent_ = 100;
};

// The words for a power below 0, which is refused where it is read: held, it would burn nothing
// and end far down the road in an empty program. `whose` names the power's owner, with its
// trailing space ("object 2: its "), or is empty for the job's own.
inline std::string PowerBelowZeroMessage(std::int64_t percent, std::string_view whose) {
  return std::string(whose) + "laser power of " + std::to_string(percent) + "% is below 0; set it between 0 and 100";
}

// The setting `key` of a job's or object's integer settings (the engines' settings maps) as a
// held power; none when the settings do not name it.
inline std::optional<PowerPercent> PowerSetting(const std::map<std::string, std::int64_t, std::less<>>& settings,
                                                std::string_view key) {
  const auto it = settings.find(key);
  if (it == settings.end()) return std::nullopt;
  return PowerPercent(it->second);
}

// The integer setting that carries the S value of full power on the job's controller. The
// application chooses it once per job (the controller's report, else the machine profile's,
// else the firmware's default) and writes it here; the engines only read it. 0 or missing: the
// dialect's firmware default.
inline constexpr std::string_view kFullPowerSSetting = "controllerMaxS";

inline std::int64_t FullPowerS(const std::map<std::string, std::int64_t, std::less<>>& settings) {
  const auto it = settings.find(kFullPowerSSetting);
  return it == settings.end() || it->second <= 0 ? 0 : it->second;
}

}  // namespace quorvel::gcode
