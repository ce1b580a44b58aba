// Test helper: replays emitted G-code as a laser machine would run it (modal M3/M4/M5 and S,
// absolute millimetres) and checks that every burn is one the segment list asked for and that
// no move the list did not ask to burn is made with the laser on; and that every burn lies
// within the burns of the engine's raw output. Header-only, for tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/modal.h"
#include "internal/gcode/v2/program.h"
#include "internal/gcode/v2/text.h"

namespace quorvel::gcode::v2::testutil {

// One motion of the replayed program.
struct ReplayMove {
  int Line = 0;  // 1-based line number in the text
  std::string Command;  // G0, G1, G2 or G3
  double StartX = 0, StartY = 0, EndX = 0, EndY = 0;
  double I = 0, J = 0;
  bool Burn = false;  // laser on (M3/M4) with S above 0 during the move
  bool Air = false;   // air assist (coolant M7/M8, off with M9) on during the move
  double S = 0;       // output S in force
  double Feed = 0;
};

struct Replay {
  std::vector<ReplayMove> Moves;
  std::vector<std::string> Errors;  // words the replay could not read
  bool EndsLaserOff = true;         // M5 in force (or S0) after the last line
  bool EndsAirOff = true;           // no air assist after the last line
};

// Replays the text. The head is taken to start at (0, 0) with the laser off and S 0.
inline Replay ReplayLaser(std::string_view gcode) {
  Replay r;
  double x = 0, y = 0, s = 0, feed = 0;
  bool on = false;
  bool air = false;
  int lineNo = 0;
  std::size_t start = 0;
  while (start <= gcode.size()) {
    std::size_t end = gcode.find('\n', start);
    if (end == std::string_view::npos) end = gcode.size();
    const std::string_view raw = TrimSpaceView(gcode.substr(start, end - start));
    start = end + 1;
    ++lineNo;
    if (raw.empty() || raw.front() == ';' || raw.front() == '(') continue;
    const std::vector<std::string_view> words = splitWords(inlineCode(raw));
    if (words.empty()) continue;
    std::optional<std::string> motion;
    std::optional<double> nx, ny, ni, nj;
    for (const std::string_view w : words) {
      const std::string up = ToUpperAscii(w);
      if (up == "M3" || up == "M4") { on = true; continue; }
      if (up == "M5") { on = false; continue; }
      if (up == "M7" || up == "M8") { air = true; continue; }
      if (up == "M9") { air = false; continue; }
      if (up == "G0" || up == "G00" || up == "G1" || up == "G01" || up == "G2" || up == "G02" ||
          up == "G3" || up == "G03") {
        motion = canonicalMotionCmd(up == "G02" ? "G2" : up == "G03" ? "G3" : up);
        continue;
      }
      if (up == "G21" || up == "G90" || up == "G94") continue;
      const auto value = parseFloatParam({w}, up.front());
      if (!value || !std::isfinite(*value)) {
        r.Errors.push_back(fmt::format("line {}: cannot read word {}", lineNo, w));
        continue;
      }
      switch (up.front()) {
        case 'X': nx = *value; break;
        case 'Y': ny = *value; break;
        case 'I': ni = *value; break;
        case 'J': nj = *value; break;
        case 'S': s = *value; break;
        case 'F': feed = *value; break;
        default: r.Errors.push_back(fmt::format("line {}: unexpected word {}", lineNo, w));
      }
    }
    if (!motion || (!nx && !ny)) continue;
    ReplayMove m;
    m.Line = lineNo;
    m.Command = *motion;
    m.StartX = x;
    m.StartY = y;
    m.EndX = nx.value_or(x);
    m.EndY = ny.value_or(y);
    m.I = ni.value_or(0);
    m.J = nj.value_or(0);
    m.S = s;
    m.Feed = feed;
    m.Burn = on && s > 0;
    m.Air = air;
    x = m.EndX;
    y = m.EndY;
    const bool moves = std::abs(m.EndX - m.StartX) > 1e-9 || std::abs(m.EndY - m.StartY) > 1e-9 ||
                       m.Command == "G2" || m.Command == "G3";
    if (moves) r.Moves.push_back(m);
  }
  r.EndsLaserOff = !on || !(s > 0);
  r.EndsAirOff = !air;
  return r;
}

// Checks the text against the segments it was emitted from: burns and burning segments pair
// one to one in order, with matching end points (within the 4-decimal rounding of the output),
// arc centres and output power; every other move is laser-off. Returns the faults found.
inline std::vector<std::string> CheckBurnsMatchSegments(std::string_view gcode,
                                                        const std::vector<Segment>& segments,
                                                        const DialectPolicy& policy) {
  std::vector<std::string> faults;
  const Replay r = ReplayLaser(gcode);
  faults.insert(faults.end(), r.Errors.begin(), r.Errors.end());
  std::vector<const Segment*> burning;
  for (const Segment& seg : segments) {
    if (!IsZeroLength(seg) && IsBurning(seg)) {
      const auto s = outputSText(seg.Laser.PowerS, policy);
      if (s.ok() && !s->empty()) burning.push_back(&seg);
    }
  }
  const double coordTol = 1e-4;
  const double sTol = 1e-9;  // the written S is compared with the exact text it should be
  const auto near = [](double a, double b, double tol) { return std::abs(a - b) <= tol; };
  std::size_t next = 0;
  for (const ReplayMove& m : r.Moves) {
    if (!m.Burn) continue;
    if (next >= burning.size()) {
      faults.push_back(fmt::format("line {}: {} to ({}, {}) burns but no segment asks for it",
                                   m.Line, m.Command, m.EndX, m.EndY));
      continue;
    }
    const Segment& seg = *burning[next++];
    const double want = std::stod(*outputSText(seg.Laser.PowerS, policy));
    const bool arc = m.Command == "G2" || m.Command == "G3";
    if (!near(m.StartX, seg.StartX, coordTol) || !near(m.StartY, seg.StartY, coordTol) ||
        !near(m.EndX, seg.EndX, coordTol) || !near(m.EndY, seg.EndY, coordTol) ||
        (arc && (!near(m.I, seg.ArcI, coordTol) || !near(m.J, seg.ArcJ, coordTol)))) {
      faults.push_back(fmt::format(
          "line {}: burn ({}, {})->({}, {}) does not follow segment ({}, {})->({}, {})", m.Line,
          m.StartX, m.StartY, m.EndX, m.EndY, seg.StartX, seg.StartY, seg.EndX, seg.EndY));
    }
    if (!near(m.S, want, sTol)) {
      faults.push_back(fmt::format("line {}: burns at S{} instead of S{}", m.Line, m.S, want));
    }
  }
  if (next < burning.size()) {
    faults.push_back(fmt::format("{} burning segment(s) never burned", burning.size() - next));
  }
  if (!r.EndsLaserOff) faults.push_back("program ends with the laser on");
  return faults;
}

// One straight burn of the engine's raw output.
struct BurnPiece {
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
};

// Points along a replayed move, at most `spacing` apart, ends included (arcs along their
// circle).
inline std::vector<std::pair<double, double>> SampleMove(const ReplayMove& m, double spacing) {
  std::vector<std::pair<double, double>> pts;
  if (m.Command == "G2" || m.Command == "G3") {
    const double cx = m.StartX + m.I, cy = m.StartY + m.J;
    const double r = std::hypot(m.StartX - cx, m.StartY - cy);
    const double a0 = std::atan2(m.StartY - cy, m.StartX - cx);
    const double sweep = ArcSweep(a0, std::atan2(m.EndY - cy, m.EndX - cx), m.Command == "G2");
    const int n = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) * r / spacing)));
    for (int k = 0; k <= n; ++k) {
      const double a = a0 + sweep * k / n;
      pts.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    return pts;
  }
  const double len = std::hypot(m.EndX - m.StartX, m.EndY - m.StartY);
  const int n = std::max(1, static_cast<int>(std::ceil(len / spacing)));
  for (int k = 0; k <= n; ++k) {
    const double t = static_cast<double>(k) / n;
    pts.emplace_back(m.StartX + (m.EndX - m.StartX) * t, m.StartY + (m.EndY - m.StartY) * t);
  }
  return pts;
}

// The burns of a raw engine text (S on any scale), arcs as short straight pieces.
inline std::vector<BurnPiece> BurnsOfText(std::string_view text) {
  std::vector<BurnPiece> out;
  for (const ReplayMove& m : ReplayLaser(text).Moves) {
    if (!m.Burn) continue;
    if (m.Command != "G2" && m.Command != "G3") {
      out.push_back({m.StartX, m.StartY, m.EndX, m.EndY});
      continue;
    }
    const auto pts = SampleMove(m, 0.01);
    for (std::size_t k = 1; k < pts.size(); ++k) {
      out.push_back({pts[k - 1].first, pts[k - 1].second, pts[k].first, pts[k].second});
    }
  }
  return out;
}

// The burning segments of a list as the moves a machine would make.
inline std::vector<ReplayMove> MovesOfSegments(const std::vector<Segment>& segments) {
  std::vector<ReplayMove> out;
  for (const Segment& s : segments) {
    if (IsZeroLength(s) || !IsBurning(s)) continue;
    ReplayMove m;
    m.Command = s.Motion == kMotionArcCw ? "G2" : s.Motion == kMotionArcCcw ? "G3" : "G1";
    m.StartX = s.StartX, m.StartY = s.StartY, m.EndX = s.EndX, m.EndY = s.EndY;
    m.I = s.ArcI, m.J = s.ArcJ;
    m.Burn = true;
    m.S = s.Laser.PowerS;
    out.push_back(m);
  }
  return out;
}

// The burning pieces of a segment list, arcs as short straight pieces.
inline std::vector<BurnPiece> BurnsOfSegments(const std::vector<Segment>& segments) {
  std::vector<BurnPiece> out;
  for (const ReplayMove& m : MovesOfSegments(segments)) {
    if (m.Command == "G1") {
      out.push_back({m.StartX, m.StartY, m.EndX, m.EndY});
      continue;
    }
    const auto pts = SampleMove(m, 0.01);
    for (std::size_t k = 1; k < pts.size(); ++k) {
      out.push_back({pts[k - 1].first, pts[k - 1].second, pts[k].first, pts[k].second});
    }
  }
  return out;
}

// Faults where a burn of `burns` (points every 0.01 mm along it) leaves the raw burns by more
// than tol: the containment rule. tol covers the output's rounding and, for outlines, the
// simplification tolerance; a burn across a gap wider than 2 tol + 0.01 mm is always found.
inline std::vector<std::string> CheckBurnsContained(const std::vector<ReplayMove>& burns,
                                                    const std::vector<BurnPiece>& raw,
                                                    double tol) {
  std::vector<std::string> faults;
  const double cell = std::max(4 * tol, 0.5);
  const auto key = [&](double x, double y) {
    const auto cx = static_cast<std::int64_t>(std::floor(x / cell));
    const auto cy = static_cast<std::int64_t>(std::floor(y / cell));
    return (static_cast<std::uint64_t>(cx) << 32) ^ static_cast<std::uint32_t>(cy);
  };
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> grid;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const BurnPiece& b = raw[i];
    const auto x0 = static_cast<std::int64_t>(std::floor((std::min(b.X1, b.X2) - tol) / cell));
    const auto x1 = static_cast<std::int64_t>(std::floor((std::max(b.X1, b.X2) + tol) / cell));
    const auto y0 = static_cast<std::int64_t>(std::floor((std::min(b.Y1, b.Y2) - tol) / cell));
    const auto y1 = static_cast<std::int64_t>(std::floor((std::max(b.Y1, b.Y2) + tol) / cell));
    for (std::int64_t cx = x0; cx <= x1; ++cx) {
      for (std::int64_t cy = y0; cy <= y1; ++cy) {
        grid[(static_cast<std::uint64_t>(cx) << 32) ^ static_cast<std::uint32_t>(cy)].push_back(i);
      }
    }
  }
  const auto distance = [](const BurnPiece& b, double px, double py) {
    const double vx = b.X2 - b.X1, vy = b.Y2 - b.Y1;
    const double l2 = vx * vx + vy * vy;
    double t = l2 > 0 ? ((px - b.X1) * vx + (py - b.Y1) * vy) / l2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (b.X1 + t * vx), py - (b.Y1 + t * vy));
  };
  for (const ReplayMove& m : burns) {
    if (!m.Burn) continue;
    for (const auto& [px, py] : SampleMove(m, 0.01)) {
      bool inside = false;
      if (const auto it = grid.find(key(px, py)); it != grid.end()) {
        for (const std::size_t i : it->second) {
          if (distance(raw[i], px, py) <= tol) {
            inside = true;
            break;
          }
        }
      }
      if (!inside) {
        faults.push_back(fmt::format("line {}: {} ({}, {})->({}, {}) burns at ({:.4f}, {:.4f}), "
                                     "where the engine asked for no burn",
                                     m.Line, m.Command, m.StartX, m.StartY, m.EndX, m.EndY, px,
                                     py));
        break;  // one fault per move
      }
    }
    if (faults.size() >= 20) break;
  }
  return faults;
}

inline std::vector<std::string> CheckBurnsContained(std::string_view gcode,
                                                    const std::vector<BurnPiece>& raw,
                                                    double tol) {
  return CheckBurnsContained(ReplayLaser(gcode).Moves, raw, tol);
}

}  // namespace quorvel::gcode::v2::testutil
