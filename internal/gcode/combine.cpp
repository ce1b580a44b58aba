// Joining per-object programs into one job program.
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gcode/convert.h"
#include "internal/gcode/gcode_text.h"
#include "internal/gcode/hugepages.h"
#include "internal/platform/ascii.h"
#include "internal/platform/parallel.h"

namespace quorvel::gcode {

namespace {

bool Has(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

// Where kept lines go: a text, a count of their bytes, or a buffer sized by that count.
struct TextSink {
  std::string& out;
  void Put(std::string_view s) { out += s; }
  void Put(char c) { out += c; }
  void Int(std::int64_t v) { AppendInt(out, v); }
};
struct CountSink {
  std::size_t bytes = 0;
  void Put(std::string_view s) { bytes += s.size(); }
  void Put(char) { ++bytes; }
  void Int(std::int64_t v) {
    char buf[24];
    bytes += static_cast<std::size_t>(std::to_chars(buf, buf + sizeof(buf), v).ptr - buf);
  }
};
struct BufferSink {
  char* p;
  void Put(std::string_view s) { p = std::copy(s.begin(), s.end(), p); }
  void Put(char c) { *p++ = c; }
  void Int(std::int64_t v) { p = std::to_chars(p, p + 24, v).ptr; }
};

// One program line j of n (as splitting at "\n" counts them) as the job keeps it.
template <typename Sink>
void KeepLine(Sink& out, std::string_view raw, std::size_t j, std::size_t n, bool later,
              std::int64_t rapid) {
  const std::string_view line = platform::TrimAsciiSpace(raw);
  if (line.empty()) return;
  if (line.starts_with("G21") || line.starts_with("G90")) return;
  const bool bareM5 = line.starts_with("M5") && !Has(line, "S");
  if (j <= 4 && bareM5) return;
  if (j + 3 >= n) {
    if (bareM5) return;
    if ((line.starts_with("G0") || line.starts_with("G1")) && Has(line, "X0") && Has(line, "Y0")) return;
  }
  if (later && line.starts_with("G0") && !Has(line, "F")) {
    std::vector<std::string_view> fields;
    std::size_t k = 0;
    while (k < line.size()) {
      while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
      const std::size_t s = k;
      while (k < line.size() && line[k] != ' ' && line[k] != '\t') ++k;
      if (k > s) fields.push_back(line.substr(s, k - s));
    }
    if (fields.size() > 1) {
      out.Put("G1 F");
      out.Int(rapid);
      for (std::size_t f = 1; f < fields.size(); ++f) {
        out.Put(' ');
        out.Put(fields[f]);
      }
      out.Put('\n');
      return;
    }
  }
  out.Put(line);
  out.Put('\n');
}

// The lines of text[begin, end) (begin at a line start, end after a newline or at the text's
// end), the first being line j of n. With `enough`, stops before a line once enough() holds
// and returns false when lines were left.
template <typename Sink, typename Enough>
bool KeepLines(Sink& out, std::string_view text, std::size_t begin, std::size_t end,
               std::size_t j, std::size_t n, bool later, std::int64_t rapid, const Enough& enough) {
  const std::string_view part = text.substr(begin, end - begin);
  std::size_t pos = 0;
  while (pos < part.size()) {
    if (enough()) return false;
    const std::size_t nl = part.find('\n', pos);
    const std::size_t stop = nl == std::string_view::npos ? part.size() : nl;
    KeepLine(out, part.substr(pos, stop - pos), j++, n, later, rapid);
    pos = stop + 1;
  }
  return true;
}

template <typename Sink>
void KeepLines(Sink& out, std::string_view text, std::size_t begin, std::size_t end,
               std::size_t j, std::size_t n, bool later, std::int64_t rapid) {
  KeepLines(out, text, begin, end, j, n, later, rapid, [] { return false; });
}

std::size_t Newlines(std::string_view text) {
  return CountNewlines(text);
}

// Whether KeepLine writes every line of `part` as it stands, with its line feed, wherever in a
// program's middle the part lies: none has white space around it, is blank, sets units or
// distance mode, or lacks its line feed.
bool EveryLineKeptAsItStands(std::string_view part) {
  std::size_t pos = 0;
  while (pos < part.size()) {
    const std::size_t nl = part.find('\n', pos);
    if (nl == std::string_view::npos) return false;
    const std::string_view line = part.substr(pos, nl - pos);
    if (line.empty() || platform::IsAsciiSpace(line.front()) || platform::IsAsciiSpace(line.back())) return false;
    if (line.starts_with("G21") || line.starts_with("G90")) return false;
    pos = nl + 1;
  }
  return true;
}

// A program's kept lines. A long program is cut at line starts into parts read at the same
// time, each knowing its first line's number: a first reading measures each part's kept
// text, a second writes it in place, so the job text is touched once.
void AppendProgram(std::string& out, std::string_view text, bool later, std::int64_t rapid,
                   std::size_t partBytes) {
  const std::vector<std::size_t> cuts = CutAtLines(text, partBytes);
  const std::size_t parts = cuts.size() - 1;
  if (parts <= 1) {
    TextSink sink{out};
    KeepLines(sink, text, 0, text.size(), 0, Newlines(text) + 1, later, rapid);
    return;
  }
  std::vector<std::size_t> firstLine(parts + 1, 0);
  platform::ParallelFor(parts, [&](std::size_t k) {
    firstLine[k + 1] = Newlines(text.substr(cuts[k], cuts[k + 1] - cuts[k]));
  });
  for (std::size_t k = 0; k < parts; ++k) firstLine[k + 1] += firstLine[k];
  const std::size_t n = firstLine[parts] + 1;
  std::vector<std::size_t> offsets(parts + 1, 0);
  platform::ParallelFor(parts, [&](std::size_t k) {
    CountSink count;
    KeepLines(count, text, cuts[k], cuts[k + 1], firstLine[k], n, later, rapid);
    offsets[k + 1] = count.bytes;
  });
  offsets[0] = out.size();
  for (std::size_t k = 0; k < parts; ++k) offsets[k + 1] += offsets[k];
  if (out.capacity() < offsets[parts]) ReserveLarge(out, offsets[parts] - out.size());
  out.resize(offsets[parts]);
  platform::ParallelFor(parts, [&](std::size_t k) {
    BufferSink sink{out.data() + offsets[k]};
    KeepLines(sink, text, cuts[k], cuts[k + 1], firstLine[k], n, later, rapid);
  });
}

// Programs longer than this are read in parts on several threads.
constexpr std::size_t kPartBytes = 4 << 20;

std::int64_t RapidOf(const IntSettings& ints) {
  if (auto it = ints.find("rapidFeedRate"); it != ints.end() && it->second >= 1 && it->second <= 20000) {
    return it->second;
  }
  return kDefaultRapidFeed;
}

void AppendOpening(std::string& out, std::int64_t rapid) {
  out += "G21\nG90\nG94\nM5\nG4 P0.1\n; Rapid feed rate: ";
  AppendInt(out, rapid);
  out += " mm/min\nG90\nG4 P0.05\n";
}

void AppendClosing(std::string& out, std::int64_t rapid) {
  out += "M5\nG4 P0.1\n";
  AppendReturnToOrigin(out, rapid);
}

}  // namespace

std::string CombineGCodeInParts(const std::vector<std::string>& programs, const IntSettings& ints,
                                std::size_t partBytes) {
  const std::int64_t rapid = RapidOf(ints);
  std::size_t total = 256;
  for (const auto& p : programs) total += p.size() + 64;
  std::string out;
  ReserveLarge(out, total);
  AppendOpening(out, rapid);
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (i > 0) out += "M5\nG4 P0.05\nG90\n";
    AppendProgram(out, programs[i], i > 0, rapid, partBytes);
  }
  AppendClosing(out, rapid);
  return out;
}

CombinedProgramParts::CombinedProgramParts(std::string_view program, const IntSettings& ints,
                                           std::size_t partBytes)
    : text_(program), cuts_(CutAtLines(program, partBytes)), rapid_(RapidOf(ints)) {
  if (cuts_.size() < 2) cuts_.push_back(0);  // an empty program: the opening and closing alone
  const std::size_t parts = cuts_.size() - 1;
  firstLine_.assign(parts + 1, 0);
  plain_.assign(parts, 0);
  platform::ParallelFor(parts, [&](std::size_t k) {
    const std::string_view part = text_.substr(cuts_[k], cuts_[k + 1] - cuts_[k]);
    firstLine_[k + 1] = Newlines(part);
    plain_[k] = EveryLineKeptAsItStands(part);
  });
  for (std::size_t k = 0; k < parts; ++k) firstLine_[k + 1] += firstLine_[k];
}

std::size_t CombinedProgramParts::PartCount() const { return cuts_.size() - 1; }

bool CombinedProgramParts::AppendPart(std::size_t k, std::string& out, std::size_t limit) const {
  const std::size_t parts = PartCount();
  if (k >= parts) return true;
  const std::size_t from = out.size();
  if (k == 0) AppendOpening(out, rapid_);
  TextSink sink{out};
  const bool whole = KeepLines(sink, text_, cuts_[k], cuts_[k + 1], firstLine_[k],
                               firstLine_[parts] + 1, false, rapid_,
                               [&] { return out.size() - from >= limit; });
  if (!whole) return false;
  if (k + 1 == parts) AppendClosing(out, rapid_);
  return true;
}

std::optional<std::string_view> CombinedProgramParts::VerbatimPart(std::size_t k) const {
  const std::size_t parts = PartCount();
  // The first part opens with the set-up and the last closes with the return; KeepLine drops
  // a bare M5 or a return to the origin near either end (lines 0 to 4, and the last three).
  if (k == 0 || k + 1 >= parts || !plain_[k]) return std::nullopt;
  if (firstLine_[k] <= 4 || firstLine_[k + 1] + 2 >= firstLine_[parts] + 1) return std::nullopt;
  return text_.substr(cuts_[k], cuts_[k + 1] - cuts_[k]);
}

std::string CombineGCode(const std::vector<std::string>& programs, const IntSettings& ints) {
  return CombineGCodeInParts(programs, ints, kPartBytes);
}

}  // namespace quorvel::gcode
