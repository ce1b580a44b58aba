// The motion of GRBL 1.1 as its planner and stepper make it, for a whole program at once and
// without a clock: the time the firmware takes to run a G-code text, from the settings it holds
// ($11 junction deviation, $12 arc tolerance, $110/$111 maximum rates, $120/$121 accelerations,
// $32 laser mode).
//
// What the firmware does and this model follows:
// - every line move is one planner block; an arc is cut into chords within $12, each a block;
// - a block runs a trapezoid: it speeds up at the block's acceleration (the axes' limits along
//   its direction) to its nominal speed (the feed, or the axes' maximum rates for G0, whichever
//   is lower) and brakes to the speed it may leave with;
// - the speed through a junction is limited by the junction deviation, the angle and the
//   acceleration along the change of direction, and by both blocks' nominal speeds; a reversal
//   stops dead;
// - the planner holds 15 blocks: a block leaves no faster than the head could still stop by the
//   end of the 14 blocks behind it (a streamed job keeps the buffer full);
// - the planner drains (the head stops) before a dwell, a change of M3/M4/M5, a coolant word, a
//   program end and, outside laser mode, before any change of S; in laser mode an S change on a
//   motion line takes effect on the fly.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quorvel::serial::testing {

struct GrblMotionResult {
  double seconds = 0;       // motion and dwells
  double dwellSeconds = 0;
  int blocks = 0;           // planner blocks (arc chords included)
  int stops = 0;            // the head stopped between moves for a synchronised command
};

// Settings as "$n" numbers without the "$" ("11" -> "0.010"); missing ones take GRBL 1.1h's
// defaults with a laser's $32=1.
GrblMotionResult GrblMotionTime(std::string_view program, const std::map<std::string, std::string>& settings);

}  // namespace quorvel::serial::testing
