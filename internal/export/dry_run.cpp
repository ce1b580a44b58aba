#include "internal/export/dry_run.h"

namespace quorvel::exporting {

namespace {

constexpr std::string_view kDisabledLine = "M5 ; Dry run - laser disabled";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::size_t SkipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

// End of the number that starts at `i` (optional sign, digits, optional point), or `i` when
// no digit is there.
std::size_t NumberEnd(std::string_view s, std::size_t i) {
  std::size_t j = i;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  bool digits = false;
  while (j < s.size() && IsDigit(s[j])) ++j, digits = true;
  if (j < s.size() && s[j] == '.') {
    ++j;
    while (j < s.size() && IsDigit(s[j])) ++j, digits = true;
  }
  return digits ? j : i;
}

// The line begins with M3 or M4 (after indentation, in either case).
bool StartsLaserOn(std::string_view line) {
  const std::size_t i = SkipBlanks(line, 0);
  return i + 1 < line.size() && Upper(line[i]) == 'M' && (line[i + 1] == '3' || line[i + 1] == '4');
}

// Copies the code part of `line` with S words set to 0 and M3/M4 words turned into M5;
// comments, whether after ";" or in parentheses, are kept byte for byte.
void AppendWithoutPower(std::string& out, std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ';') {
      out.append(line.substr(i));
      return;
    }
    if (c == '(') {
      const std::size_t close = line.find(')', i);
      const std::size_t end = close == std::string_view::npos ? line.size() : close + 1;
      out.append(line.substr(i, end - i));
      i = end;
      continue;
    }
    const char letter = Upper(c);
    if (letter == 'S' || letter == 'M') {
      const std::size_t start = SkipBlanks(line, i + 1);
      const std::size_t end = NumberEnd(line, start);
      if (end != start) {
        if (letter == 'S') {
          out += c;
          out += '0';
          i = end;
          continue;
        }
        const std::string_view value = line.substr(start, end - start);
        const std::size_t nonzero = value.find_first_not_of('0');
        if (nonzero != std::string_view::npos && (value.substr(nonzero) == "3" || value.substr(nonzero) == "4")) {
          out += c;
          out += '5';
          i = end;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
}

}  // namespace

std::string ConvertToDryRunGCode(std::string_view program) {
  std::string out;
  out.reserve(program.size() + program.size() / 8 + 1);
  std::size_t pos = 0;
  while (true) {
    const std::size_t nl = program.find('\n', pos);
    const std::string_view line =
        program.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (StartsLaserOn(line)) {
      out.append(kDisabledLine);
    } else {
      AppendWithoutPower(out, line);
    }
    out += '\n';
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

}  // namespace quorvel::exporting
