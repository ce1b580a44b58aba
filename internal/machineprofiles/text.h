// Text helpers for profile ids and messages: trimming, Unicode lower case, quoting, slugs.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::machineprofiles {

// Removes leading and trailing white space (ASCII and Unicode spaces).
std::string TrimSpace(std::string_view text);

// Lower-cases every letter (Unicode simple mapping); invalid UTF-8 bytes are kept.
std::string ToLowerText(std::string_view text);

// Double-quoted text with quotes, backslashes and control characters escaped, for messages
// that show a value exactly ("unsupported gcode dialect \"GRBL\"").
std::string QuoteText(std::string_view text);

// Lower-case slug: letters and digits kept, every other run of characters one "-", no
// leading or trailing "-". "  Laser -- Room #2 " -> "laser-room-2".
std::string Slugify(std::string_view text);

}  // namespace quorvel::machineprofiles
