#include "internal/serial/grbl_codes.h"

#include <iterator>

#include "internal/serial/lines.h"

namespace quorvel::serial {

namespace {

// Index = code. Worded for the user; the firmware prints only the number.
constexpr std::string_view kErrors[] = {
    "",
    "a G-code word has no letter",
    "a number is missing or badly written",
    "the '$' command is not known to the controller",
    "a value that must be positive is negative",
    "homing is not enabled in the controller's settings ($22)",
    "the step pulse time must be longer than 3 microseconds",
    "the controller's settings could not be read and were restored to their defaults",
    "this '$' command needs the controller to be idle",
    "G-code is locked out while the controller is in alarm or jogging",
    "soft limits need homing to be enabled",
    "the line is longer than the controller accepts; it was not run",
    "the '$' setting exceeds the highest step rate the controller supports",
    "the safety door is open",
    "the startup line or build info is too long for the controller's memory",
    "the jog would leave the machine's travel; it was ignored",
    "the jog command has no '=' or holds G-code a jog may not use",
    "laser mode needs the spindle PWM output",
    "",
    "",
    "unsupported or invalid G-code command",
    "more than one command of the same modal group in one line",
    "no feed rate has been set",
    "this G-code command needs a whole-number value",
    "two commands in one line both need the axis words",
    "a G-code word is repeated in the line",
    "the command needs axis words (X, Y or Z) and has none",
    "the line number is outside 1 to 9,999,999",
    "the command is missing its P or L value",
    "only the work coordinate systems G54 to G59 are supported",
    "G53 needs G0 or G1 motion to be active",
    "axis words are left over while motion is cancelled (G80)",
    "the arc has no axis words in the selected plane",
    "the move's target is invalid (an impossible arc, or a probe target at the current position)",
    "the arc given by its radius cannot be computed; use centre offsets or split it",
    "the arc given by centre offsets lacks its offset word in the selected plane",
    "the line holds words no command uses",
    "the tool length offset can only be applied to its configured axis",
    "the tool number is higher than the controller supports",
};

constexpr std::string_view kAlarms[] = {
    "",
    "hard limit triggered: the position is lost",
    "soft limit: the move would leave the machine's travel; the position is kept",
    "reset while in motion: the position may be lost",
    "probe fail: the probe was not in its expected state before probing",
    "probe fail: the probe made no contact within its travel",
    "homing fail: the homing cycle was reset",
    "homing fail: the safety door opened during homing",
    "homing fail: pull-off did not clear the limit switch",
    "homing fail: no limit switch was found within the search distance",
    "homing fail: the second switch of a dual axis was not found",
};

int CodeAfter(std::string_view line, std::string_view prefix) {
  const std::string_view t = TrimSpace(line);
  if (t.size() <= prefix.size() || ToLower(t.substr(0, prefix.size())) != prefix) return 0;
  int code = 0;
  for (char c : t.substr(prefix.size())) {
    if (c < '0' || c > '9' || code > 1000) return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

template <std::size_t N>
std::string_view Lookup(const std::string_view (&table)[N], int code) {
  return code > 0 && code < static_cast<int>(N) ? table[code] : std::string_view();
}

}  // namespace

std::string_view GrblErrorMeaning(int code) { return Lookup(kErrors, code); }
std::string_view GrblAlarmMeaning(int code) { return Lookup(kAlarms, code); }

std::string_view GrblAlarmAction(int code) {
  switch (code) {
    case 0: return "";
    case 2:
      return "Unlock the controller ($X) to go on; the position and origin still hold.";
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
      return "Check the limit switches and the homing settings, then home again (or unlock "
             "with $X to go on without homing); the origin must be set again.";
    default:
      return "Home the machine (or unlock it with $X) before going on; the origin must be set "
             "again.";
  }
}

int GrblErrorCode(std::string_view line) { return CodeAfter(line, "error:"); }
int GrblAlarmCode(std::string_view line) { return CodeAfter(line, "alarm:"); }

std::string DescribeGrblLine(std::string_view line) {
  const std::string_view t = TrimSpace(line);
  std::string_view meaning = GrblErrorMeaning(GrblErrorCode(t));
  if (meaning.empty()) meaning = GrblAlarmMeaning(GrblAlarmCode(t));
  if (meaning.empty()) return std::string(t);
  return std::string(t) + " (" + std::string(meaning) + ")";
}

}  // namespace quorvel::serial
