// The dry run: the same motion as the real job with the laser kept off.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::exporting {

// Rewrites a program so that no line turns the laser on or gives it power: a line that begins
// with M3 or M4 (which also catches M30 and M400) becomes "M5 ; Dry run - laser disabled", any
// other M3/M4 word becomes M5, and every S word outside comments becomes S0. Every line of the
// result, including the empty piece after a final line feed, ends with a line feed.
std::string ConvertToDryRunGCode(std::string_view program);

}  // namespace quorvel::exporting
