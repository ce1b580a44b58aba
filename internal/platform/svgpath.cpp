#include "internal/platform/svgpath.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace quorvel::platform {
namespace {

bool IsWsp(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsCommand(char c) {
  switch (c) {
    case 'M': case 'm': case 'L': case 'l': case 'H': case 'h': case 'V': case 'v':
    case 'C': case 'c': case 'S': case 's': case 'Q': case 'q': case 'T': case 't':
    case 'A': case 'a': case 'Z': case 'z':
      return true;
    default:
      return false;
  }
}

// Reads path data left to right; every fault is reported with its byte offset.
class PathScanner {
 public:
  explicit PathScanner(std::string_view s) : s_(s) {}

  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek() const { return s_[pos_]; }
  std::size_t pos() const { return pos_; }
  void Advance() { ++pos_; }

  void SkipWsp() {
    while (pos_ < s_.size() && IsWsp(s_[pos_])) ++pos_;
  }

  // Optional comma with white space around it. Returns whether a comma was eaten.
  bool SkipCommaWsp() {
    SkipWsp();
    bool comma = false;
    if (pos_ < s_.size() && s_[pos_] == ',') {
      comma = true;
      ++pos_;
      SkipWsp();
    }
    return comma;
  }

  bool AtNumberStart() const {
    if (AtEnd()) return false;
    const char c = s_[pos_];
    return IsDigit(c) || c == '.' || c == '-' || c == '+';
  }

  Error Fail(std::string_view what) const {
    return Error("invalid path data at offset " + std::to_string(pos_) + ": " + std::string(what));
  }

  // A number: sign? (digits ('.' digits?)? | '.' digits) (e sign? digits)?. Numbers may run
  // together: "10-5" is 10 and -5, ".5.5" is 0.5 and 0.5.
  Result<double> Number() {
    const std::size_t start = pos_;
    std::size_t i = pos_;
    bool negative = false;
    if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) {
      negative = s_[i] == '-';
      ++i;
    }
    const std::size_t body = i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s_.size() && IsDigit(s_[i])) ++i, ++int_digits;
    if (i < s_.size() && s_[i] == '.') {
      ++i;
      while (i < s_.size() && IsDigit(s_[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return Fail("expected a number");
    if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      std::size_t j = i + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (j < s_.size() && IsDigit(s_[j])) {
        while (j < s_.size() && IsDigit(s_[j])) ++j;
        i = j;
      }
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(s_.data() + body, s_.data() + i, value);
    if (ec != std::errc() || end != s_.data() + i || !std::isfinite(value)) {
      pos_ = start;
      return Fail("number out of range");
    }
    pos_ = i;
    return negative ? -value : value;
  }

  // An arc flag is a single '0' or '1' and needs no separator after it.
  Result<bool> Flag() {
    if (!AtEnd() && (s_[pos_] == '0' || s_[pos_] == '1')) {
      return s_[pos_++] == '1';
    }
    return Fail("expected an arc flag (0 or 1)");
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

constexpr int ArgCount(char lower) {
  switch (lower) {
    case 'm': case 'l': case 't': return 2;
    case 'h': case 'v': return 1;
    case 'c': return 6;
    case 's': case 'q': return 4;
    case 'a': return 7;
    default: return 0;
  }
}

}  // namespace

void AppendSvgArc(CompiledPath& path, double x1, double y1, double rx, double ry,
                  double rotation_degrees, bool large_arc, bool sweep, double x2, double y2) {
  if (x1 == x2 && y1 == y2) return;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (rx == 0 || ry == 0) {
    path.verbs.push_back(PathVerb::kLineTo);
    path.points.push_back({x2, y2});
    return;
  }
  constexpr double kPi = std::numbers::pi;
  const double phi = std::fmod(rotation_degrees, 360.0) * kPi / 180.0;
  const double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
  // End-point to centre parameterisation (SVG implementation notes, F.6.5).
  const double dx2 = (x1 - x2) / 2, dy2 = (y1 - y2) / 2;
  const double x1p = cos_phi * dx2 + sin_phi * dy2;
  const double y1p = -sin_phi * dx2 + cos_phi * dy2;
  // Radii too small for the end points are scaled up (F.6.6); hypot keeps the ratio finite
  // where the squares of tiny radii would underflow.
  const double lambda_root = std::hypot(x1p / rx, y1p / ry);
  if (!std::isfinite(lambda_root)) {
    // Radii too small to measure against the chord: the arc is the straight line.
    path.verbs.push_back(PathVerb::kLineTo);
    path.points.push_back({x2, y2});
    return;
  }
  if (lambda_root > 1) {
    rx *= lambda_root;
    ry *= lambda_root;
  }
  // The centre's distance (F.6.5.2) with the radii divided out: sqrt(1 - L^2) / L for
  // L = |(x1'/rx, y1'/ry)|. Squaring the radii would overflow past about 1e154 and put the
  // centre on the chord, a near-straight piece becoming a half ellipse far off the drawing.
  const double l = std::min(lambda_root, 1.0);
  if (!large_arc && std::max(rx, ry) * l * l / 2 <= 1e-9 * std::hypot(dx2, dy2)) {
    // It bows off its chord by less than a billionth of it: the chord itself. So far off, the
    // centre's coordinates could not place the piece to within its own size.
    path.verbs.push_back(PathVerb::kLineTo);
    path.points.push_back({x2, y2});
    return;
  }
  const double coef = (large_arc == sweep ? -1.0 : 1.0) * (l < 1 ? std::sqrt((1 - l) * (1 + l)) / l : 0.0);
  const double cxp = coef * (rx * y1p / ry);
  const double cyp = coef * -(ry * x1p / rx);
  const double cx = cos_phi * cxp - sin_phi * cyp + (x1 + x2) / 2;
  const double cy = sin_phi * cxp + cos_phi * cyp + (y1 + y2) / 2;

  const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
  const double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
  const double theta1 = std::atan2(uy, ux);
  double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  if (!sweep && delta > 0) delta -= 2 * kPi;
  if (sweep && delta < 0) delta += 2 * kPi;
  if (!std::isfinite(delta) || !std::isfinite(theta1) || !std::isfinite(cx) || !std::isfinite(cy)) {
    // Values out of the range of numbers (the caller refuses non-finite points).
    path.verbs.push_back(PathVerb::kLineTo);
    path.points.push_back({x2, y2});
    return;
  }

  // Pieces of at most pi/8; the small slack keeps a half circle given with rounded end points at 8 pieces.
  int pieces = static_cast<int>(std::ceil(std::fabs(delta) / (kPi / 8) - 1e-6));
  if (pieces < 1) pieces = 1;
  const double step = delta / pieces;
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  auto map = [&](double ex, double ey) {
    return PathPoint{cx + rx * cos_phi * ex - ry * sin_phi * ey,
                     cy + rx * sin_phi * ex + ry * cos_phi * ey};
  };
  double a = theta1;
  for (int i = 0; i < pieces; ++i) {
    const double b = (i + 1 == pieces) ? theta1 + delta : a + step;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const PathPoint c1 = map(ca - k * sa, sa + k * ca);
    const PathPoint c2 = map(cb + k * sb, sb - k * cb);
    const PathPoint to = (i + 1 == pieces) ? PathPoint{x2, y2} : map(cb, sb);
    path.verbs.push_back(PathVerb::kCubicTo);
    path.points.push_back(c1);
    path.points.push_back(c2);
    path.points.push_back(to);
    a = b;
  }
}

Result<CompiledPath> CompilePathData(std::string_view data) {
  CompiledPath out;
  PathScanner sc(data);
  sc.SkipWsp();
  if (sc.AtEnd()) return out;
  if (sc.Peek() != 'M' && sc.Peek() != 'm') return sc.Fail("path data must begin with a move-to");

  double cur_x = 0, cur_y = 0;      // current point
  double start_x = 0, start_y = 0;  // start of the current subpath
  double last_ctrl_x = 0, last_ctrl_y = 0;
  char last = 0;  // lower-case letter of the previous segment, for smooth curves

  while (!sc.AtEnd()) {
    const char cmd = sc.Peek();
    if (!IsCommand(cmd)) return sc.Fail(std::string("unexpected character '") + cmd + "'");
    sc.Advance();
    const bool rel = cmd >= 'a';
    const char lower = static_cast<char>(rel ? cmd : cmd - 'A' + 'a');
    if (lower == 'z') {
      out.verbs.push_back(PathVerb::kClose);
      cur_x = start_x;
      cur_y = start_y;
      last = 'z';
      sc.SkipWsp();
      if (!sc.AtEnd() && !IsCommand(sc.Peek())) {
        return sc.Fail("expected a command after close");
      }
      continue;
    }
    sc.SkipWsp();
    char op = lower;  // a move-to's further pairs are line-tos
    for (;;) {
      double v[7];
      const int n = ArgCount(op);
      for (int i = 0; i < n; ++i) {
        if (i > 0) sc.SkipCommaWsp();
        if (op == 'a' && (i == 3 || i == 4)) {
          auto flag = sc.Flag();
          if (!flag.ok()) return flag.error();
          v[i] = *flag ? 1 : 0;
        } else {
          auto num = sc.Number();
          if (!num.ok()) return num.error();
          v[i] = *num;
        }
      }
      const double ox = rel ? cur_x : 0, oy = rel ? cur_y : 0;
      const std::size_t first_point = out.points.size();
      switch (op) {
        case 'm':
          cur_x = start_x = v[0] + ox;
          cur_y = start_y = v[1] + oy;
          out.verbs.push_back(PathVerb::kMoveTo);
          out.points.push_back({cur_x, cur_y});
          break;
        case 'l':
        case 'h':
        case 'v':
          if (op == 'l') {
            cur_x = v[0] + ox;
            cur_y = v[1] + oy;
          } else if (op == 'h') {
            cur_x = v[0] + ox;
          } else {
            cur_y = v[0] + oy;
          }
          out.verbs.push_back(PathVerb::kLineTo);
          out.points.push_back({cur_x, cur_y});
          break;
        case 'c':
        case 's': {
          double c1x, c1y, c2x, c2y, ex, ey;
          if (op == 'c') {
            c1x = v[0] + ox, c1y = v[1] + oy, c2x = v[2] + ox, c2y = v[3] + oy;
            ex = v[4] + ox, ey = v[5] + oy;
          } else {
            const bool reflect = last == 'c' || last == 's';
            c1x = reflect ? 2 * cur_x - last_ctrl_x : cur_x;
            c1y = reflect ? 2 * cur_y - last_ctrl_y : cur_y;
            c2x = v[0] + ox, c2y = v[1] + oy, ex = v[2] + ox, ey = v[3] + oy;
          }
          out.verbs.push_back(PathVerb::kCubicTo);
          out.points.push_back({c1x, c1y});
          out.points.push_back({c2x, c2y});
          out.points.push_back({ex, ey});
          last_ctrl_x = c2x, last_ctrl_y = c2y;
          cur_x = ex, cur_y = ey;
          break;
        }
        case 'q':
        case 't': {
          double qx, qy, ex, ey;
          if (op == 'q') {
            qx = v[0] + ox, qy = v[1] + oy, ex = v[2] + ox, ey = v[3] + oy;
          } else {
            const bool reflect = last == 'q' || last == 't';
            qx = reflect ? 2 * cur_x - last_ctrl_x : cur_x;
            qy = reflect ? 2 * cur_y - last_ctrl_y : cur_y;
            ex = v[0] + ox, ey = v[1] + oy;
          }
          out.verbs.push_back(PathVerb::kQuadTo);
          out.points.push_back({qx, qy});
          out.points.push_back({ex, ey});
          last_ctrl_x = qx, last_ctrl_y = qy;
          cur_x = ex, cur_y = ey;
          break;
        }
        case 'a': {
          const double ex = v[5] + ox, ey = v[6] + oy;
          AppendSvgArc(out, cur_x, cur_y, v[0], v[1], v[2], v[3] != 0, v[4] != 0, ex, ey);
          cur_x = ex, cur_y = ey;
          break;
        }
        default:
          break;
      }
      // Relative steps can add up past the range of numbers.
      for (std::size_t i = first_point; i < out.points.size(); ++i) {
        if (!std::isfinite(out.points[i].x) || !std::isfinite(out.points[i].y)) {
          return sc.Fail("coordinate out of range");
        }
      }
      last = op;
      if (op == 'm') op = 'l';
      // Another argument set of the same command, or the next command.
      const bool comma = sc.SkipCommaWsp();
      if (sc.AtNumberStart()) continue;
      if (comma) return sc.Fail("expected a number after ','");
      break;
    }
  }
  return out;
}

}  // namespace quorvel::platform
