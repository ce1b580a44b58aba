// Small text helpers of the engine: ASCII white-space trimming and case folding, byte-exact.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::gcode::v2 {

inline bool IsSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline std::string_view TrimSpaceView(std::string_view s) {
  while (!s.empty() && IsSpaceByte(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceByte(s.back())) s.remove_suffix(1);
  return s;
}

inline std::string TrimSpace(std::string_view s) { return std::string(TrimSpaceView(s)); }

inline std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

inline bool IsBlank(std::string_view s) { return TrimSpaceView(s).empty(); }

}  // namespace quorvel::gcode::v2
