/*
 * Works out the feeds and the S value for full power from what the connected controller reports,
 * then the machine profile, then built-in figures. The functions that read the link give nothing
 * or 0 when it has no usable figure, which is what lets the next source take over. MachineMaxFeed
 * yields a ceiling in the form HoldFeed takes, and ReportedControllerMaxS yields the reported
 * value ChoosePowerRange takes. Replaced or set-aside values are explained in text meant for the
 * user.
 */
#include "internal/app/job_power.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/gcode/v2/dialect.h"
#include "internal/serial/manager.h"

namespace quorvel::app {

namespace profile = controller::v2::profile;

namespace {

// Any dialect not matched here is named GRBL, so a new dialect needs its own line.
std::string FirmwareName(std::string_view dialect) {
  if (dialect == profile::kDialectSmoothie) return "Smoothieware";
  if (dialect == profile::kDialectMarlin) return "Marlin";
  if (dialect == profile::kDialectGeneric) return "generic controller";
  return "GRBL";
}

std::string ProfileName(const machineprofiles::MachineProfile& p) {
  return p.displayName.empty() ? p.id : p.displayName;
}

}  // namespace

std::optional<std::int64_t> ReportedControllerMaxS(const serial::Manager& link) {
  if (!link.IsConnected()) return std::nullopt;
  // The link holds its dialect's stand-in range until the controller tells it its own.
  if (link.GetLaserPowerRangeSource() == serial::Manager::PowerRangeSource::kStandIn) return std::nullopt;
  const serial::power::SRange range = link.GetLaserPowerRange();
  // A maximum of 0 or less cannot scale power, so it counts as not reported.
  if (range.maxS <= 0) return std::nullopt;
  return range.maxS;
}

double ReportedControllerMaxFeed(const serial::Manager& link) {
  const auto settings = link.GetGRBLSettingsSnapshot();
  auto value = [&settings](const char* key) {
    const auto it = settings.find(key);
    return it == settings.end() ? 0.0 : it->second;
  };
  // The head moves no faster than its slower axis allows.
  const double x = value("110"), y = value("111");
  if (x > 0 && y > 0) return std::min(x, y);
  // A missing axis reads as 0, so the larger value is the known one: x 6000 with y missing gives
  // 6000, where the minimum would give 0.
  if (x > 0 || y > 0) return std::max(x, y);
  return 0;
}

// A null profile is allowed. The result 0 means unknown, and HoldFeed then uses its own ceiling.
double MachineMaxFeed(const serial::Manager& link, const machineprofiles::MachineProfile* profile) {
  if (link.IsConnected()) {
    if (const double reported = ReportedControllerMaxFeed(link); reported > 0) return reported;
  }
  return profile != nullptr && profile->controller.maxFeedRateMMMin > 0 ? profile->controller.maxFeedRateMMMin : 0;
}

// Corrects feed in place and returns the message to show, or nullopt when there is nothing to
// tell. Each message is built before feed is overwritten, so it quotes the value that was asked
// for.
std::optional<std::string> HoldFeed(std::int64_t& feed, FeedKind kind, std::string_view what, double maxFeed,
                                    std::string_view unsetUses) {
  const bool travel = kind == FeedKind::kTravel;
  const std::int64_t lowest = travel ? 1000 : 100;
  const std::int64_t unknown = travel ? 20000 : 13000;
  // Keeping highest at or above lowest is required by std::clamp below, and the 1e9 cap keeps the
  // cast from double within range.
  const std::int64_t highest =
      std::max(lowest, maxFeed > 0 ? static_cast<std::int64_t>(std::min(maxFeed, 1e9)) : unknown);
  if (feed <= 0) {
    if (!unsetUses.empty()) {
      // Zero means unset and passes silently; a negative feed is reported and then turned into
      // that same unset 0.
      if (feed == 0) return std::nullopt;
      std::string text = fmt::format("{} {} mm/min is not a feed the machine can move at; {} is used instead", what,
                                     feed, unsetUses);
      feed = 0;
      return text;
    }
    // The default obeys the ceiling too: with a maxFeed of 3000, a feed that is not travel falls
    // back to 3000 instead of 5000.
    const std::int64_t fallback = std::clamp<std::int64_t>(travel ? 12000 : 5000, lowest, highest);
    std::string text = fmt::format("{} {} mm/min is not a feed the machine can move at; the default of {} mm/min "
                                   "is used instead",
                                   what, feed, fallback);
    feed = fallback;
    return text;
  }
  // With no known maximum, a travel feed of 500 is raised to 1000 and a travel feed of 25000 is
  // lowered to 20000.
  const std::int64_t held = std::clamp(feed, lowest, highest);
  if (held == feed) return std::nullopt;
  std::string text = fmt::format("{} {} mm/min is outside what the machine allows ({} to {} mm/min) and was held to {} mm/min",
                                 what, feed, lowest, highest, held);
  feed = held;
  return text;
}

platform::Result<PowerRange> ChoosePowerRange(std::string_view dialect,
                                              std::optional<std::int64_t> reported,
                                              const machineprofiles::MachineProfile* profile) {
  const bool smoothie = dialect == profile::kDialectSmoothie;
  // The dialect argument is compared as given, so it must already be in normalized form. A profile
  // for another dialect contributes no S maximum.
  const bool same_dialect =
      profile != nullptr && gcode::v2::normalizeDialect(profile->controller.dialect) == dialect;
  const std::int64_t profile_max = same_dialect ? profile->controller.powerScale.maxS : 0;
  if (reported && *reported > 0 && !smoothie) {
    PowerRange range{*reported, std::string(kPowerFromController),
                     fmt::format("S 0 to {} for full power, as the connected controller reports it", *reported)};
    // A profile that says otherwise is told, so that the user can mend whichever is wrong.
    if (profile_max > 0 && profile_max != *reported) {
      range.message += fmt::format(" (the machine profile \"{}\" says S 0 to {}, which is set aside)",
                                   ProfileName(*profile), profile_max);
      range.setAsideMaxS = profile_max;
    }
    return range;
  }
  if (profile_max > 0 && !smoothie) {
    return PowerRange{profile_max, std::string(kPowerFromProfile),
                      fmt::format("S 0 to {} for full power, from the machine profile \"{}\"",
                                  profile_max, ProfileName(*profile))};
  }
  // A generic controller has no firmware default to fall back on, so the job fails with a message
  // fitted to whether a profile is missing or unsuitable.
  if (dialect == profile::kDialectGeneric) {
    if (profile == nullptr) {
      return platform::MakeError(
          "The S value for full power of this generic controller is unknown: choose a machine "
          "profile for it, set its S maximum (maxS), then generate again");
    }
    return platform::MakeError(fmt::format(
        "The S value for full power of this generic controller is unknown: set the S maximum "
        "(maxS) of the machine profile \"{}\"{}, then generate again",
        ProfileName(*profile), same_dialect ? "" : " and make it a generic G-code profile"));
  }
  const auto max_s = static_cast<std::int64_t>(gcode::v2::policyForDialect(dialect).OutputSMax);
  PowerRange range{max_s, std::string(kPowerFromFirmwareDefault),
                   fmt::format("S 0 to {} for full power, the {} default", max_s, FirmwareName(dialect))};
  // Smoothieware skips both earlier sources, so a larger profile maximum is only noted here; a
  // value of 1 already agrees with the fraction range.
  if (smoothie && profile_max > 1) {
    range.message += fmt::format(" (the profile's S maximum of {} does not apply: Smoothieware takes S "
                                 "as a fraction from 0 to 1)", profile_max);
    range.setAsideMaxS = profile_max;
  }
  return range;
}

platform::Json ToJson(const PowerRange& range) {
  return platform::Json{{"maxS", range.maxS},
                        {"source", range.source},
                        {"message", range.message},
                        {"setAsideMaxS", range.setAsideMaxS}};
}

}  // namespace quorvel::app
