// Test helpers: synthetic bitmaps and a replay of raster-engine text into laser moves.
#pragma once

#include <cctype>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "internal/image/bitmap.h"

namespace quorvel::gcode::testing {

// A bitmap from rows of characters: '#' black, '.' white, ' ' transparent, '0'..'9' grey
// levels (value digit * 28), 'h' white at alpha 200, 'k' black at alpha 100.
inline image::Bitmap BitmapFromRows(const std::vector<std::string>& rows) {
  const int h = static_cast<int>(rows.size());
  const int w = h ? static_cast<int>(rows[0].size()) : 0;
  image::Bitmap bmp = image::Bitmap::Create(w, h).value();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const char c = rows[y][x];
      image::Rgba8 p{255, 255, 255, 255};
      if (c == '#') p = {0, 0, 0, 255};
      else if (c == ' ') p = {0, 0, 0, 0};
      else if (c == 'h') p = {255, 255, 255, 200};
      else if (c == 'k') p = {0, 0, 0, 100};
      else if (c >= '0' && c <= '9') {
        const auto v = static_cast<std::uint8_t>((c - '0') * 28);
        p = {v, v, v, 255};
      }
      bmp.Set(x, y, p);
    }
  }
  return bmp;
}

// A uniform bitmap.
inline image::Bitmap Uniform(int w, int h, image::Rgba8 c) {
  image::Bitmap bmp = image::Bitmap::Create(w, h).value();
  bmp.Fill(bmp.bounds(), c);
  return bmp;
}

// One straight move of a replayed program.
struct Move {
  double x0, y0, x1, y1;
  bool burning;  // laser on with a positive power
  int s;         // power in effect (0..10000)
  long feed;
};

struct Replay {
  bool ok = true;
  std::string error;
  std::vector<Move> moves;
  std::vector<std::string> lines;  // every line, for vocabulary checks
};

// Replays the engine's text (G1 with F/X/Y/S words, M3/M4 with S, M5, G4, G21/G90/G94,
// comments). Anything else fails the replay with the offending line.
inline Replay ReplayGCode(const std::string& text) {
  Replay r;
  double x = 0, y = 0;
  bool laser = false;
  int s = 0;
  long feed = 0;
  std::size_t pos = 0;
  auto fail = [&](const std::string& line, const char* why) {
    r.ok = false;
    r.error = std::string(why) + ": \"" + line + "\"";
  };
  while (pos < text.size() && r.ok) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      fail(text.substr(pos), "unterminated line");
      break;
    }
    const std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    r.lines.push_back(line);
    if (line.empty() || line[0] == ';') continue;
    if (line == "G21" || line == "G90" || line == "G94" || line == "M5" || line.rfind("G4 P", 0) == 0) {
      if (line == "M5") laser = false;
      continue;
    }
    // Words after the command.
    std::string_view rest(line);
    const std::string cmd(rest.substr(0, rest.find(' ')));
    rest.remove_prefix(std::min(rest.size(), cmd.size()));
    bool hasX = false, hasY = false;
    double nx = x, ny = y;
    while (!rest.empty() && r.ok) {
      if (rest[0] != ' ') { fail(line, "bad separator"); break; }
      rest.remove_prefix(1);
      const char letter = rest.empty() ? 0 : rest[0];
      rest.remove_prefix(rest.empty() ? 0 : 1);
      const std::size_t end = std::min(rest.find(' '), rest.size());
      const std::string_view num = rest.substr(0, end);
      rest.remove_prefix(end);
      double v = 0;
      auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
      if (ec != std::errc() || p != num.data() + num.size()) { fail(line, "bad number"); break; }
      if (letter == 'X') { nx = v; hasX = true; }
      else if (letter == 'Y') { ny = v; hasY = true; }
      else if (letter == 'S') {
        if (v != static_cast<int>(v) || v < 0 || v > 10000) { fail(line, "bad S"); break; }
        s = static_cast<int>(v);
      } else if (letter == 'F') {
        if (v != static_cast<long>(v)) { fail(line, "bad F"); break; }
        feed = static_cast<long>(v);
      } else { fail(line, "unknown word"); break; }
    }
    if (!r.ok) break;
    if (cmd == "M3" || cmd == "M4") {
      laser = true;
    } else if (cmd == "G1") {
      if (hasX || hasY) {
        r.moves.push_back(Move{x, y, nx, ny, laser && s > 0, s, feed});
        x = nx;
        y = ny;
      }
    } else {
      fail(line, "unknown command");
    }
  }
  return r;
}

}  // namespace quorvel::gcode::testing
