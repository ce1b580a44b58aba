// G-code lines as the link sees them: their words, whether the controller holds the reply
// until its motion has ended, and how long the motion a line asks for lasts (length over
// feed), so that waits for a reply can cover the machine's own work.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::serial {

struct GWord {
  char letter = 0;  // upper case
  double value = 0;
};

// The words of one line; comments in parentheses and after ';' are skipped, a letter without
// a number is left out. "$..." system commands have no words.
std::vector<GWord> ParseWords(std::string_view line);

// GRBL answers these only once the planner has drained: dwell, coordinate changes, probing,
// homing and returns, settings writes, spindle and coolant switching, program stops.
bool HoldsReplyUntilMotionEnds(std::string_view line);

// The line could switch the laser on or raise its power: M3, M4, or an S word above 0.
bool CanSwitchLaserOn(std::string_view line);

// The motion of one line as the modal state sees it.
struct Move {
  enum class Kind { kNone, kRapid, kFeed, kArc, kDwell, kUnknown };
  Kind kind = Kind::kNone;
  double seconds = 0;  // for the known kinds
  double x = 0, y = 0, z = 0;  // where the line leaves the head, work coordinates in mm
  double length = 0;   // mm
  double feed = 0;     // mm/min used
};

// Follows the modal state of a program (absolute or relative, mm or inch, motion mode, feed,
// position) line by line and says how long each line's own motion takes. Acceleration is not
// modelled: callers add a margin.
class MoveClock {
 public:
  // The rapid rate in mm/min; 0 or less means unknown (rapid moves then have no duration).
  explicit MoveClock(double rapidMmPerMin = 0) : rapid_(rapidMmPerMin) {}

  void SetRapid(double mmPerMin) { rapid_ = mmPerMin; }
  void SetPosition(double x, double y, double z);
  Move Apply(std::string_view line);

  double x() const { return pos_[0]; }
  double y() const { return pos_[1]; }
  double z() const { return pos_[2]; }
  bool absolute() const { return absolute_; }
  // The modal motion mode: 0 (G0), 1, 2 or 3.
  int motion() const { return motion_; }

 private:
  Move ApplyWords(const std::vector<GWord>& words, bool jog);

  double rapid_;
  double pos_[3] = {0, 0, 0};
  bool absolute_ = true;
  double unit_ = 1;  // mm per program unit
  int motion_ = 0;   // 0, 1, 2, 3
  double feed_ = 0;  // mm/min
};

}  // namespace quorvel::serial
