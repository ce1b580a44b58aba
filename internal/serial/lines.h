// Received lines: splitting the controller's byte stream into lines and sorting each line into
// a class (acknowledgement, error, status report, start-up banner, alarm, message, busy).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::serial {

enum class RxLineType : int {
  UNKNOWN = 0,
  OK = 1,
  ERROR = 2,
  STATUS = 3,
  STARTUP = 4,
  ALARM = 5,
  MSG = 6,
  BUSY = 7,
};

// The upper-case name ("OK", "STATUS", ...).
std::string_view RxLineTypeName(RxLineType type);

// The first matching rule decides: ok..., error.../!!..., <...> or an X:/Y:/Z: position line,
// ...alarm..., grbl.../start.../firmware_name:/smoothie/marlin, busy:/echo:busy:/wait, [...].
RxLineType classifyRxLine(std::string_view line);

// A line that only GRBL (or a firmware that speaks its protocol) sends: its banner
// ("Grbl 1.1h ..."), its build info ("[VER:1.1h...]"), one of its settings ("$30=1000") or a
// status report with its own fields ("<Idle|MPos:...|FS:0,0>").
bool showsGrbl(std::string_view line);

// The trimmed, lower-cased line contains "x:", "y:" and "z:" (Marlin's M114 answer).
bool looksLikeMarlinPositionLine(std::string_view line);

// Trims the command and appends "\n" (an empty command becomes "\n").
std::string normalizeSerialCommand(std::string_view command);

std::string_view TrimSpace(std::string_view text);
std::string ToLower(std::string_view text);
bool StartsWith(std::string_view text, std::string_view prefix);
bool Contains(std::string_view text, std::string_view part);

// Cuts a byte stream into trimmed lines. CR, LF and CR LF each end a line, also when the CR and
// the LF arrive in different reads (the lone LF then makes an empty line, which is dropped).
class LineSplitter {
 public:
  // Appends the bytes and returns the complete, non-empty lines they finish.
  std::vector<std::string> Feed(std::string_view bytes);
  std::size_t pending() const { return pending_.size(); }

 private:
  // A line longer than this is cut: a controller that sends no line ends cannot grow memory.
  static constexpr std::size_t kMaxLine = 4096;
  std::string pending_;
};

}  // namespace quorvel::serial
