#include "internal/serial/lines.h"

#include <algorithm>

#include "internal/platform/ascii.h"

namespace quorvel::serial {

std::string_view RxLineTypeName(RxLineType type) {
  switch (type) {
    case RxLineType::OK: return "OK";
    case RxLineType::ERROR: return "ERROR";
    case RxLineType::STATUS: return "STATUS";
    case RxLineType::STARTUP: return "STARTUP";
    case RxLineType::ALARM: return "ALARM";
    case RxLineType::MSG: return "MSG";
    case RxLineType::BUSY: return "BUSY";
    case RxLineType::UNKNOWN: break;
  }
  return "UNKNOWN";
}

std::string_view TrimSpace(std::string_view text) { return platform::TrimAsciiSpace(text); }

std::string ToLower(std::string_view text) { return platform::ToLowerAscii(text); }

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool looksLikeMarlinPositionLine(std::string_view line) {
  const std::string lower = ToLower(TrimSpace(line));
  return Contains(lower, "x:") && Contains(lower, "y:") && Contains(lower, "z:");
}

bool showsGrbl(std::string_view raw) {
  const std::string_view line = TrimSpace(raw);
  if (line.empty()) return false;
  const std::string lower = ToLower(line);
  if (StartsWith(lower, "grbl ") || StartsWith(lower, "[ver:")) return true;
  if (line.front() == '$') {
    // "$<digits>=<number>"
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq < 2) return false;
    const std::string_view key = line.substr(1, eq - 1), value = line.substr(eq + 1);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return std::all_of(key.begin(), key.end(), digit) && !value.empty() &&
           std::all_of(value.begin(), value.end(), [&](char c) { return digit(c) || c == '.' || c == '-'; });
  }
  if (line.front() != '<' || line.back() != '>') return false;
  // Smoothieware's reports share the shape but not these fields.
  for (std::string_view field : {"|FS:", "|Bf:", "|Ov:", "|WCO:", "|Pn:"}) {
    if (Contains(line, field)) return true;
  }
  return false;
}

RxLineType classifyRxLine(std::string_view raw) {
  const std::string_view line = TrimSpace(raw);
  if (line.empty()) return RxLineType::UNKNOWN;
  const std::string lower = ToLower(line);
  if (StartsWith(lower, "ok")) return RxLineType::OK;
  if (StartsWith(lower, "error") || StartsWith(lower, "!!")) return RxLineType::ERROR;
  if ((line.front() == '<' && line.back() == '>') || looksLikeMarlinPositionLine(line)) {
    return RxLineType::STATUS;
  }
  if (Contains(lower, "alarm")) return RxLineType::ALARM;
  if (StartsWith(lower, "grbl") || StartsWith(lower, "start") ||
      Contains(lower, "firmware_name:") || Contains(lower, "smoothie") ||
      Contains(lower, "marlin")) {
    return RxLineType::STARTUP;
  }
  if (StartsWith(lower, "busy:") || StartsWith(lower, "echo:busy:") || StartsWith(lower, "wait")) {
    return RxLineType::BUSY;
  }
  if (line.front() == '[' && line.back() == ']') return RxLineType::MSG;
  return RxLineType::UNKNOWN;
}

std::string normalizeSerialCommand(std::string_view command) {
  std::string out(TrimSpace(command));
  out += '\n';
  return out;
}

std::vector<std::string> LineSplitter::Feed(std::string_view bytes) {
  pending_.append(bytes);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = pending_.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    std::size_t next = end + 1;
    if (pending_[end] == '\r' && next < pending_.size() && pending_[next] == '\n') ++next;
    const std::string_view line = TrimSpace(std::string_view(pending_).substr(start, end - start));
    if (!line.empty()) lines.emplace_back(line);
    start = next;
  }
  pending_.erase(0, start);
  if (pending_.size() > kMaxLine) {
    const std::string_view line = TrimSpace(pending_);
    if (!line.empty()) lines.emplace_back(line);
    pending_.clear();
  }
  return lines;
}

}  // namespace quorvel::serial
