// Which S value stands for full power in a job: the connected controller's report, else the
// active machine profile's, else the dialect firmware's default; never a made-up 10000.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/machineprofiles/profile.h"
#include "internal/platform/error.h"
#include "internal/platform/json.h"

namespace quorvel::serial {
class Manager;
}

namespace quorvel::app {

// Where a job's S range came from, as the result names it.
inline constexpr std::string_view kPowerFromController = "controller";
inline constexpr std::string_view kPowerFromProfile = "profile";
inline constexpr std::string_view kPowerFromFirmwareDefault = "firmware-default";

struct PowerRange {
  std::int64_t maxS = 0;  // S value for 100 % power
  std::string source;     // one of the three above
  std::string message;    // what the user reads about it
  // The machine profile's S maximum where the job does not use it (the controller reports its
  // own, or the dialect takes S another way); 0 when nothing was set aside. The message says so.
  std::int64_t setAsideMaxS = 0;
};

// The S maximum the connected controller reported, none when the link only holds its
// dialect's stand-in value (not connected, GRBL's $30 not read, dialects without a query).
std::optional<std::int64_t> ReportedControllerMaxS(const serial::Manager& link);

// The fastest feed the controller allows (mm/min) by the link's settings snapshot: the slower
// of its X and Y maximum rates ($110, $111), the one it gave when it gave one; 0 when unknown.
double ReportedControllerMaxFeed(const serial::Manager& link);

// The fastest feed the machine allows (mm/min): the connected controller's, else the active
// profile's; 0 when neither says.
double MachineMaxFeed(const serial::Manager& link, const machineprofiles::MachineProfile* profile);

// Feeds held as the job page holds them: engraving feeds from 100, travel from 1000, up to the
// machine's maximum (13000 and 20000 while it is unknown).
enum class FeedKind { kEngrave, kTravel };
// Holds `feed` (mm/min) to its kind's range. Says what was held ("<what> 9000 mm/min is
// outside what the machine allows (100 to 6000 mm/min) and was held to 6000 mm/min"), nothing
// when the feed was within it. A feed of 0 or less is no feed: it becomes the kind's default
// (travel 12000, engraving 5000 mm/min, within the range) and says so. Where `unsetUses` names
// the feed that an unset one stands for (an edge feed that follows the cut feed), 0 keeps
// meaning that without a word and a negative feed becomes 0, said.
std::optional<std::string> HoldFeed(std::int64_t& feed, FeedKind kind, std::string_view what, double maxFeed,
                                    std::string_view unsetUses = {});

// The S range of a job in `dialect` (canonical name). The profile's range counts only when
// the profile is for the same dialect; on Smoothieware, whose S is a fraction from 0 to 1, a
// profile's maximum never counts. A generic controller without a known maximum fails with a
// message asking for the profile's S maximum.
platform::Result<PowerRange> ChoosePowerRange(std::string_view dialect,
                                              std::optional<std::int64_t> reported,
                                              const machineprofiles::MachineProfile* profile);

platform::Json ToJson(const PowerRange& range);

}  // namespace quorvel::app
