// The events the backend sends to the page: their names, in one list. App::Emit takes only a
// name of this list (checked when it compiles), and a test writes the list out so that the
// page's typed bridge can be compared with it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace quorvel::app {

inline constexpr std::array<std::string_view, 16> kEvents = {
    "menu:action",
    "window:close-requested",
    "stored-files:notice",
    "image-selected",
    "pdf-import-rejected",
    "import-failed",
    "stream-progress",
    "stream-status",
    "stream-path",
    "stream-line-index",
    "laser-position",
    "machine-profile-calibration:status",
    "materialSettingsApplied",
    "update:progress",
    "update:error",
    "update:installing",
};

// An event name from kEvents. Made from a string literal at compile time; a name missing from
// the list does not compile.
class EventName {
 public:
  template <std::size_t N>
  consteval EventName(const char (&name)[N]) : text_(name, N - 1) {
    if (std::find(kEvents.begin(), kEvents.end(), text_) == kEvents.end()) {
      throw "an event the page is not told about: add it to kEvents";
    }
  }
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

}  // namespace quorvel::app
