/*
 * Estimates how long GRBL takes to run a program by replaying it through a model of its look-ahead
 * planner. GrblMotionTime reads the text line by line, keeps the modal state and hands moves to a
 * Planner, which stores each as a straight block with the highest speed at which it may be
 * entered. Commands that need the head at rest call Sync before the move of their line is added.
 * Time is worked out only in Finish, because the exit speed of a block depends on the blocks after
 * it. Block lengths are in mm and block speeds in mm/s, while feeds arrive in mm/min.
 */
#include "internal/serial/testing/grbl_motion.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace quorvel::serial::testing {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The number of blocks Finish looks at, the current one included. It caps the speed over runs of
// short segments, since the head must be able to stop within them.
constexpr std::size_t kPlannerBlocks = 15;
constexpr double kMinimumFeedMmMin = 1.0;

// Gives the fallback when the key is missing or its text does not begin with a number; anything
// after the number is ignored.
double Setting(const std::map<std::string, std::string>& s, const char* key, double fallback) {
  const auto it = s.find(key);
  if (it == s.end()) return fallback;
  char* end = nullptr;
  const double v = std::strtod(it->second.c_str(), &end);
  return end != it->second.c_str() ? v : fallback;
}

struct Block {
  double length = 0;      // mm
  double ux = 0, uy = 0;  // unit direction
  double nominal = 0;     // mm/s
  double accel = 0;       // mm/s^2
  double maxEntry = 0;    // mm/s, from the junction with the block before
  bool stopBefore = false;
};

// The largest value along direction (ux, uy) that keeps each axis within its own limit.
double LimitByAxes(double limitX, double limitY, double ux, double uy) {
  // An axis that hardly moves sets no limit, which also avoids dividing by zero. With limits 500
  // and 400 along (0.6, 0.8) the result is min(833.3, 500) = 500.
  double v = 1e300;
  if (std::fabs(ux) > 1e-12) v = std::min(v, limitX / std::fabs(ux));
  if (std::fabs(uy) > 1e-12) v = std::min(v, limitY / std::fabs(uy));
  return v;
}

// Time of one block from entry speed v0 to exit speed v1 (both reachable).
double TrapezoidSeconds(const Block& b, double v0, double v1) {
  const double a = b.accel, len = b.length;
  // The square of the speed reached by accelerating until braking must begin. From rest to rest
  // over 10 mm at 10 mm/s^2 it is 100, so the peak is 10 mm/s.
  double peak2 = (2 * a * len + v0 * v0 + v1 * v1) / 2;
  const double vn = b.nominal;
  if (peak2 > vn * vn) {
    // The nominal speed is reached, so the block has a cruise phase. In the same example with a
    // nominal speed of 5, speeding up and braking take 1.25 mm and 0.5 s each, and the other 7.5
    // mm take 1.5 s: 2.5 s in all.
    const double up = (vn * vn - v0 * v0) / (2 * a);
    const double down = (vn * vn - v1 * v1) / (2 * a);
    return (vn - v0) / a + (vn - v1) / a + std::max(0.0, len - up - down) / vn;
  }
  // Rounding must not put the peak below either end speed, or a phase would get a negative time.
  const double peak = std::sqrt(std::max(peak2, std::max(v0 * v0, v1 * v1)));
  return (peak - v0) / a + (peak - v1) / a;
}

class Planner {
 public:
  // The keys are GRBL's setting numbers without the dollar sign. Maximum rates are given in
  // mm/min, hence the division by 60.
  explicit Planner(const std::map<std::string, std::string>& settings)
      : deviation_(Setting(settings, "11", 0.010)),
        arcTolerance_(Setting(settings, "12", 0.002)),
        maxRateX_(Setting(settings, "110", 5000) / 60),
        maxRateY_(Setting(settings, "111", 4000) / 60),
        accelX_(Setting(settings, "120", 10)),
        accelY_(Setting(settings, "121", 10)),
        laserMode_(Setting(settings, "32", 1) != 0) {}

  bool laserMode() const { return laserMode_; }

  void Line(double x, double y, double feedMmMin, bool rapid) {
    const double dx = x - x_, dy = y - y_;
    const double len = std::hypot(dx, dy);
    // Leaves stopPending_ set, so a stop asked for before an empty move still applies to the next
    // real one.
    if (len < 1e-9) return;  // GRBL drops a block without steps
    Block b;
    b.length = len;
    b.ux = dx / len;
    b.uy = dy / len;
    b.accel = LimitByAxes(accelX_, accelY_, b.ux, b.uy);
    const double rapidRate = LimitByAxes(maxRateX_, maxRateY_, b.ux, b.uy);
    // A missing feed counts as 1 mm/min, not zero, which would make the block's time infinite.
    // F600 gives 10 mm/s unless an axis limit is lower.
    b.nominal = rapid ? rapidRate : std::min(std::max(feedMmMin, kMinimumFeedMmMin) / 60, rapidRate);
    if (blocks_.empty() || stopPending_) {
      b.maxEntry = 0;
      // The start of the first block is from rest too, but is not counted as a stop.
      b.stopBefore = !blocks_.empty();
      stops_ += b.stopBefore ? 1 : 0;
    } else {
      const Block& p = blocks_.back();
      // The sign is turned round: -1 is straight on, 0 a right angle, +1 a full reversal. A
      // reversal keeps junction2 at 0, and straight on gets no corner limit.
      double cosTheta = -(p.ux * b.ux + p.uy * b.uy);
      double junction2 = 0;
      if (cosTheta <= 0.999999) {
        if (cosTheta < -0.999999) {
          junction2 = 1e300;
        } else {
          double jx = b.ux - p.ux, jy = b.uy - p.uy;
          const double jl = std::hypot(jx, jy);
          jx /= jl;
          jy /= jl;
          const double ja = LimitByAxes(accelX_, accelY_, jx, jy);
          const double sinHalf = std::sqrt(0.5 * (1 - cosTheta));
          // For a right angle from X to Y with 10 mm/s^2 on both axes and a deviation of 0.010, ja
          // is 14.14 and sinHalf 0.707. That makes junction2 0.341, an entry speed of about 0.58
          // mm/s.
          junction2 = ja * deviation_ * sinHalf / (1 - sinHalf);
        }
      }
      // The corner belongs to both blocks, so neither one's nominal speed may be exceeded.
      b.maxEntry = std::sqrt(std::min({junction2, b.nominal * b.nominal, p.nominal * p.nominal}));
    }
    stopPending_ = false;
    blocks_.push_back(b);
    x_ = x;
    y_ = y;
  }

  void Arc(double x, double y, double i, double j, bool clockwise, double feedMmMin) {
    // Centre and radius vector are taken before the loop, because every call of Line moves x_ and
    // y_.
    const double cx = x_ + i, cy = y_ + j;
    const double rx = -i, ry = -j;  // centre to the current position
    const double tx = x - cx, ty = y - cy;
    const double radius = std::hypot(rx, ry);
    // The signed angle from start to end, counter-clockwise positive. A clockwise arc from (1, 0)
    // to (0, 1) about the origin first gives +pi/2 and then -3pi/2. Equal start and end points
    // make a full circle.
    double travel = std::atan2(rx * ty - ry * tx, rx * tx + ry * ty);
    if (clockwise) {
      if (travel >= -5e-7) travel -= 2 * kPi;
    } else if (travel <= 5e-7) {
      travel += 2 * kPi;
    }
    // This is half the length of a segment that strays from the arc by the tolerance, which is why
    // half the arc length is divided by it. A full circle of radius 10 at 0.002 gives 157
    // segments. A radius too small for the tolerance fails the test and becomes one straight line.
    const double chord = std::sqrt(arcTolerance_ * (2 * radius - arcTolerance_));
    const int segments = chord > 0 ? static_cast<int>(std::floor(std::fabs(0.5 * travel * radius) / chord)) : 0;
    for (int k = 1; k < segments; ++k) {
      const double a = travel * k / segments;
      Line(cx + rx * std::cos(a) - ry * std::sin(a), cy + rx * std::sin(a) + ry * std::cos(a), feedMmMin, false);
    }
    // The last segment goes to the programmed end point itself, so rounding in the sines does not
    // carry into later moves.
    Line(x, y, feedMmMin, false);
  }

  // The head stops before the next block (a synchronised command).
  void Sync() { stopPending_ = true; }

  double x() const { return x_; }
  double y() const { return y_; }

  GrblMotionResult Finish(double dwell) {
    GrblMotionResult r;
    r.blocks = static_cast<int>(blocks_.size());
    r.stops = stops_;
    r.dwellSeconds = dwell;
    double v = 0, t = 0;
    for (std::size_t k = 0; k < blocks_.size(); ++k) {
      const Block& b = blocks_[k];
      // Fastest exit that still lets the head stop by the end of the blocks the buffer holds.
      double exit = 0;
      // Block k and up to 14 after it.
      const std::size_t last = std::min(blocks_.size() - 1, k + kPlannerBlocks - 1);
      if (last > k) {
        double next = 0;  // speed at the end of block `last`
        // Works backwards from rest at the end of the window: each entry is what the block can
        // still brake from, capped by its corner. For the final block of the program the loop is
        // skipped and the exit stays 0.
        for (std::size_t m = last; m > k; --m) {
          const Block& n = blocks_[m];
          double entry = std::sqrt(next * next + 2 * n.accel * n.length);
          entry = std::min(entry, n.maxEntry);
          if (n.stopBefore) entry = 0;
          next = entry;
        }
        exit = next;
      }
      // TrapezoidSeconds needs both speeds to be reachable within the block, so the exit is held
      // to what can be gained from v, and the entry to what can be braked down to the exit.
      exit = std::min(exit, std::sqrt(v * v + 2 * b.accel * b.length));
      const double entry = std::min(v, std::sqrt(exit * exit + 2 * b.accel * b.length));
      t += TrapezoidSeconds(b, entry, exit);
      v = exit;
    }
    r.seconds = t + dwell;
    return r;
  }

 private:
  double deviation_, arcTolerance_, maxRateX_, maxRateY_, accelX_, accelY_;
  bool laserMode_;
  std::vector<Block> blocks_;
  bool stopPending_ = false;
  int stops_ = 0;
  double x_ = 0, y_ = 0;
};

// The first such letter that a number follows decides; nullopt means the line has none.
std::optional<double> Word(const std::string& line, char letter) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != letter) continue;
    char* end = nullptr;
    const double v = std::strtod(line.c_str() + i + 1, &end);
    if (end != line.c_str() + i + 1) return v;
  }
  return std::nullopt;
}

// The numbers of every `letter` word (G and M words may stand several to a line).
std::vector<int> Codes(const std::string& line, char letter) {
  std::vector<int> codes;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != letter) continue;
    char* end = nullptr;
    const double v = std::strtod(line.c_str() + i + 1, &end);
    // Codes are kept times ten so that a decimal survives: G91 gives 910, G92.1 gives 921.
    if (end != line.c_str() + i + 1) codes.push_back(static_cast<int>(std::lround(v * 10)));
  }
  return codes;
}

}  // namespace

GrblMotionResult GrblMotionTime(std::string_view program, const std::map<std::string, std::string>& settings) {
  Planner planner(settings);
  int motion = 0;  // 0, 1, 2, 3 (G0..G3)
  bool absolute = true;
  double feed = 0, s = 0, dwell = 0;
  int spindle = 5;  // 3, 4 or 5
  std::size_t pos = 0;
  while (pos < program.size()) {
    std::size_t nl = program.find('\n', pos);
    if (nl == std::string_view::npos) nl = program.size();
    std::string line;
    // Declared per line, so a parenthesis left open ends with its line.
    bool comment = false;
    for (char c : program.substr(pos, nl - pos)) {
      if (c == ';') break;
      if (c == '(') comment = true;
      if (!comment && !std::isspace(static_cast<unsigned char>(c))) line += static_cast<char>(std::toupper(c));
      if (c == ')') comment = false;
    }
    pos = nl + 1;
    if (line.empty() || line[0] == '$') continue;
    const auto g = Codes(line, 'G');
    const auto m = Codes(line, 'M');
    for (int code : g) {
      // Stays in force until another motion code comes, so a line with nothing but "X5" repeats
      // the last kind of move.
      if (code == 0 || code == 10 || code == 20 || code == 30) motion = code / 10;
      if (code == 900) absolute = true;
      if (code == 910) absolute = false;
    }
    if (auto f = Word(line, 'F')) feed = *f;
    const auto x = Word(line, 'X'), y = Word(line, 'Y');
    const bool axes = x || y;
    // Spindle state changes synchronise, in laser mode too.
    for (int code : m) {
      const int word = code / 10;
      // Repeating the current state costs no stop; the model starts at M5, so a leading M5 costs
      // none either.
      if ((word == 3 || word == 4 || word == 5) && word != spindle) {
        planner.Sync();
        spindle = word;
      }
      if (word == 7 || word == 8 || word == 9 || word == 2 || word == 30) planner.Sync();
    }
    if (auto sw = Word(line, 'S'); sw && *sw != s) {
      // In laser mode a new power on a move is taken on the fly; otherwise it waits for the
      // planner to drain while the spindle runs.
      if (spindle != 5 && !(planner.laserMode() && axes)) planner.Sync();
      s = *sw;
    }
    // G4 waits for the motion before it to end, and its P is in seconds. The line is finished
    // here, so axis words on it cause no move.
    if (std::find(g.begin(), g.end(), 40) != g.end()) {
      planner.Sync();
      if (auto p = Word(line, 'P')) dwell += std::max(0.0, *p);
      continue;
    }
    if (!axes) continue;
    // An axis the line does not name keeps its position, in absolute and relative mode alike.
    const double tx = x ? (absolute ? *x : planner.x() + *x) : planner.x();
    const double ty = y ? (absolute ? *y : planner.y() + *y) : planner.y();
    if (motion == 2 || motion == 3) {
      planner.Arc(tx, ty, Word(line, 'I').value_or(0), Word(line, 'J').value_or(0), motion == 2, feed);
    } else {
      planner.Line(tx, ty, feed, motion == 0);
    }
  }
  return planner.Finish(dwell);
}

}  // namespace quorvel::serial::testing
