// GRBL 1.1's numbered replies: what each "error:N" and "ALARM:N" means, in the words the user
// reads, so that no bare code reaches a message.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::serial {

// The meaning of GRBL's error:N (1 to 38), empty for a code GRBL 1.1 does not define.
std::string_view GrblErrorMeaning(int code);
// The meaning of GRBL's ALARM:N (1 to 10), empty for a code GRBL does not define.
std::string_view GrblAlarmMeaning(int code);
// What the user can do after ALARM:N: home or unlock, and whether the position is lost.
std::string_view GrblAlarmAction(int code);

// "error:5" -> "error:5 (homing is not enabled in the controller's settings)", "ALARM:9" ->
// "ALARM:9 (homing failed: no limit switch was found ...)"; any other line, or an unknown code,
// is returned as it is (trimmed).
std::string DescribeGrblLine(std::string_view line);

// The code of an "error:N" or "ALARM:N" line (case-insensitive), 0 for any other line.
int GrblErrorCode(std::string_view line);
int GrblAlarmCode(std::string_view line);

}  // namespace quorvel::serial
