// Joining per-object programs into one job program.
#include <string>
#include <string_view>
#include <vector>

#include "internal/gcode/convert.h"
#include "internal/gcode/gcode_text.h"
#include "internal/platform/ascii.h"

namespace quorvel::gcode {

namespace {

bool Has(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

}  // namespace

std::string CombineGCode(const std::vector<std::string>& programs, const IntSettings& ints) {
  std::int64_t rapid = kDefaultRapidFeed;
  if (auto it = ints.find("rapidFeedRate"); it != ints.end() && it->second >= 1 && it->second <= 20000) {
    rapid = it->second;
  }
  std::size_t total = 256;
  for (const auto& p : programs) total += p.size() + 64;
  std::string out;
  out.reserve(total);
  out += "G21\nG90\nG94\nM5\nG4 P0.1\n; Rapid feed rate: ";
  AppendInt(out, rapid);
  out += " mm/min\nG90\nG4 P0.05\n";
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (i > 0) out += "M5\nG4 P0.05\nG90\n";
    const std::string_view text = programs[i];
    // Line count as splitting at "\n" gives it (a trailing "\n" leaves a last, empty line).
    std::size_t n = 1;
    for (char c : text) n += c == '\n' ? 1 : 0;
    std::size_t pos = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t nl = text.find('\n', pos);
      const std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      pos = nl == std::string_view::npos ? text.size() : nl + 1;
      const std::string_view line = platform::TrimAsciiSpace(raw);
      if (line.empty()) continue;
      if (line.starts_with("G21") || line.starts_with("G90")) continue;
      const bool bareM5 = line.starts_with("M5") && !Has(line, "S");
      if (j <= 4 && bareM5) continue;
      if (j + 3 >= n) {
        if (bareM5) continue;
        if ((line.starts_with("G0") || line.starts_with("G1")) && Has(line, "X0") && Has(line, "Y0")) continue;
      }
      if (i > 0 && line.starts_with("G0") && !Has(line, "F")) {
        std::vector<std::string_view> fields;
        std::size_t k = 0;
        while (k < line.size()) {
          while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
          const std::size_t s = k;
          while (k < line.size() && line[k] != ' ' && line[k] != '\t') ++k;
          if (k > s) fields.push_back(line.substr(s, k - s));
        }
        if (fields.size() > 1) {
          out += "G1 F";
          AppendInt(out, rapid);
          for (std::size_t f = 1; f < fields.size(); ++f) {
            out += ' ';
            out += fields[f];
          }
          out += '\n';
          continue;
        }
      }
      out += line;
      out += '\n';
    }
  }
  out += "M5\nG4 P0.1\n";
  AppendReturnToOrigin(out, rapid);
  return out;
}

}  // namespace quorvel::gcode
