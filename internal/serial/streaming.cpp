/*
 * Turns a program's text into the command lines a stream sends, and answers questions about single
 * commands and whether a status report shows them done. The lines are made either in one go or by
 * a CommandList's maker thread, which readers follow while it works. Both routes split with
 * ForEachCommandLine and join a lone M3/M4 to a lone S word with the same two predicates, so a
 * change to the joining has to be made in both. The maker appends to lines_ and then raises made_;
 * readers touch only commands below made_ and sleep on cv_ when they get ahead of it.
 */
#include "internal/serial/streaming.h"

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "internal/platform/ascii.h"
#include "internal/serial/lines.h"

namespace quorvel::serial {

platform::Json StreamingLifecycleEvent::ToJson() const {
  platform::Json j;
  j["type"] = Type;
  j["timestamp"] = platform::Rfc3339LocalNano(Timestamp);
  if (ControllerCompletedAt != TimePoint{}) {
    j["controllerCompletedAt"] = platform::Rfc3339LocalNano(ControllerCompletedAt);
  }
  if (CompletionConfirmed) j["completionConfirmed"] = true;
  return j;
}

namespace {

// Each command line of the program, trimmed, without its comment; `fn` returns false to stop.
template <typename Fn>
void ForEachCommandLine(std::string_view program, Fn&& fn) {
  std::size_t start = 0;
  // Equality is let in for an empty program or one that ends in a newline: the piece is then empty
  // and skipped, and start becomes size() + 1, which ends the loop.
  while (start <= program.size()) {
    std::size_t end = program.find('\n', start);
    if (end == std::string_view::npos) end = program.size();
    std::string_view piece = TrimSpace(program.substr(start, end - start));
    start = end + 1;
    if (piece.empty() || piece.front() == ';') continue;
    // Only ';' opens a comment here, so text in parentheses stays in the command: "G1 X5 ; cut"
    // gives "G1 X5".
    if (const auto semi = piece.find(';'); semi != std::string_view::npos) {
      piece = TrimSpace(piece.substr(0, semi));
      if (piece.empty()) continue;
    }
    // The piece is a view into `program`, so fn has to copy what it keeps longer than that text
    // lives.
    if (!fn(piece)) return;
  }
}

}  // namespace

std::vector<std::string> parseGCodeLines(std::string_view program) {
  std::vector<std::string> lines;
  ForEachCommandLine(program, [&](std::string_view piece) {
    lines.emplace_back(piece);
    return true;
  });
  return lines;
}

namespace {

std::string Upper(std::string_view command) { return platform::ToUpperAscii(TrimSpace(command)); }

// Splits on white space alone, so "M4S500" is one word. The words are views into `text`; callers
// keep the upper-cased string in a local for as long as they use them. No word is empty, which
// lets callers use front() unchecked.
std::vector<std::string_view> WordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && platform::IsAsciiSpace(text[i])) ++i;
    const std::size_t b = i;
    while (i < text.size() && !platform::IsAsciiSpace(text[i])) ++i;
    if (i > b) words.push_back(text.substr(b, i - b));
  }
  return words;
}

// Succeeds only if the whole trimmed text is one finite number: "12A" fails because parsing stops
// early, and "inf" fails at isfinite. A null `value` asks for the test alone, and on failure the
// target is left untouched.
bool ReadWhole(std::string_view text, double* value) {
  text = TrimSpace(text);
  if (text.empty()) return false;
  // std::from_chars does not take a leading plus sign.
  if (text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return false;
  if (value) *value = v;
  return true;
}

}  // namespace

// Looks at the first two characters only, so "G01" and "G1X5" count, as does any longer code that
// begins the same way.
bool isMotionCommand(std::string_view command) {
  const std::string u = Upper(command);
  return StartsWith(u, "G0") || StartsWith(u, "G1") || StartsWith(u, "G2") || StartsWith(u, "G3");
}

bool isLaserModalCommand(std::string_view command) {
  const std::string u = Upper(command);
  return StartsWith(u, "M3") || StartsWith(u, "M4") || StartsWith(u, "M5") || StartsWith(u, "S");
}

// The S must begin a word of its own: "M4 S500" gives 500, "M4S500" gives nothing. An S word
// without a valid number is passed over and the search goes on.
bool parseSFromCommand(std::string_view command, double* value) {
  const std::string u = Upper(command);
  for (auto w : WordsOf(u)) {
    if (w.front() == 'S' && ReadWhole(w.substr(1), value)) return true;
  }
  return false;
}

// The first word must be exactly M3 or M4, so "M30" and "M03" do not match. "M4" is standalone,
// "M4 S500" is not.
bool isStandaloneLaserEnableCommand(std::string_view command) {
  const std::string u = Upper(command);
  const auto words = WordsOf(u);
  if (words.empty() || (words[0] != "M3" && words[0] != "M4")) return false;
  return words.size() == 1 || !parseSFromCommand(u, nullptr);
}

bool isLaserEnableWithPowerCommand(std::string_view command) {
  const std::string u = Upper(command);
  const auto words = WordsOf(u);
  return !words.empty() && (words[0] == "M3" || words[0] == "M4") && parseSFromCommand(u, nullptr);
}

bool isStandaloneLaserPowerCommand(std::string_view command) {
  const std::string u = Upper(command);
  const auto words = WordsOf(u);
  return words.size() == 1 && words[0].size() > 1 && words[0].front() == 'S' &&
         ReadWhole(words[0].substr(1), nullptr);
}

bool motionTargetReached(const GRBLStatus* status, std::string_view command, double tolerance) {
  if (status == nullptr) return false;
  const std::string u = Upper(command);
  bool hasX = false, hasY = false;
  double x = 0, y = 0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (u[i] != 'X' && u[i] != 'Y') continue;
    std::size_t j = i + 1;
    while (j < u.size() && platform::IsAsciiSpace(u[j])) ++j;
    const std::size_t b = j;
    if (j < u.size() && u[j] == '-') ++j;
    while (j < u.size() && ((u[j] >= '0' && u[j] <= '9') || u[j] == '.')) ++j;
    double v = 0;
    if (!ReadWhole(std::string_view(u).substr(b, j - b), &v)) continue;
    if (u[i] == 'X') {
      hasX = true;
      x = v;
    } else {
      hasY = true;
      y = v;
    }
  }
  // Without an axis, as in "G1 F500", there is nothing to compare, so the target never counts as
  // reached.
  if (!hasX && !hasY) return false;
  if (hasX && std::fabs(status->WorkX - x) > tolerance) return false;
  if (hasY && std::fabs(status->WorkY - y) > tolerance) return false;
  return true;
}

bool laserModalStateApplied(const GRBLStatus* status, std::string_view command) {
  if (status == nullptr) return false;
  const std::string state = ToLower(TrimSpace(status->State));
  // In these states the command counts as applied whatever it is, and the reported speed is not
  // looked at. The checks below therefore decide only for the other states, such as idle.
  if (StartsWith(state, "run") || StartsWith(state, "jog") || StartsWith(state, "hold")) return true;
  const std::string u = Upper(command);
  if (StartsWith(u, "M5")) return status->Speed == 0;
  if (StartsWith(u, "S") || StartsWith(u, "M3") || StartsWith(u, "M4")) {
    double s = 0;
    // Zero power is confirmed by a speed of 0, so "M4 S0" is judged like M5. An enable without an
    // S word falls through and needs a speed above 0.
    if (parseSFromCommand(u, &s) && s <= 0) return status->Speed == 0;
    return status->Speed > 0;
  }
  return false;
}

std::vector<std::string> normalizeGRBLLaserModalLines(std::vector<std::string> lines, int* combined) {
  int n = 0;
  if (lines.size() < 2) {
    if (combined) *combined = 0;
    return lines;
  }
  // Only an M3 or M4 can start a pair; the full test runs on those alone (a raster job has
  // millions of lines and a handful of them).
  auto maybeEnable = [](std::string_view t) {
    return t.size() >= 2 && (t[0] == 'M' || t[0] == 'm') && (t[1] == '3' || t[1] == '4');
  };
  // Compacts in place: `out` never passes `i`, so a line is written only over one already taken.
  // "M4", "S500", "G1 X5" becomes "M4 S500", "G1 X5" with one join counted.
  std::size_t out = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = TrimSpace(lines[i]);
    if (t.empty()) continue;
    // `t` views lines[i] and must not be used once the string has been moved away.
    std::string line = t.size() == lines[i].size() ? std::move(lines[i]) : std::string(t);
    // The next kept line, if it is a standalone power word, joins this one.
    std::size_t next = i + 1;
    while (next < lines.size() && TrimSpace(lines[next]).empty()) ++next;
    if (next < lines.size() && maybeEnable(line) && isStandaloneLaserEnableCommand(line) &&
        isStandaloneLaserPowerCommand(lines[next])) {
      line += ' ';
      line += TrimSpace(lines[next]);
      ++n;
      // The power word is used up, so the loop goes on behind it.
      i = next;
    }
    lines[out++] = std::move(line);
  }
  lines.resize(out);
  if (combined) *combined = n;
  return lines;
}

std::vector<std::string> PrepareStreamCommands(std::string_view program, std::string_view dialect) {
  std::vector<std::string> lines = parseGCodeLines(program);
  if (dialect == "grbl") lines = normalizeGRBLLaserModalLines(std::move(lines));
  return lines;
}

namespace {
// Commands above which a list's memory is worth giving back to the system when it goes.
constexpr std::size_t kManyCommands = 100000;
}  // namespace

CommandList::CommandList(std::vector<std::string> commands) : lines_(std::move(commands)) {
  Publish(lines_.size(), true);
}

CommandList::CommandList(std::string_view program, std::string_view dialect) {
  // A command takes at least one line of the program.
  lines_.reserve(static_cast<std::size_t>(std::count(program.begin(), program.end(), '\n')) + 1);
  // The reserve has to come first: from here on the maker appends while readers hold pointers into
  // lines_, and a reallocation would leave those dangling.
  maker_ = std::thread([this, program, grbl = dialect == "grbl"] { Make(program, grbl); });
}

CommandList::~CommandList() {
  // The flag goes before the join, or the join would wait for the whole program. The join goes
  // before the swap, because the maker may still be appending.
  abandoned_.store(true);
  if (maker_.joinable()) maker_.join();
  // The commands of a long program are millions of small blocks from the maker's heap, which
  // keeps them once freed: given back, so that they do not stay on after the job.
  const bool many = lines_.size() >= kManyCommands;
  // Swapping with an empty vector gives up the capacity as well, which clear() would keep.
  std::vector<std::string>().swap(lines_);
  if (many) ::malloc_trim(0);
}

// The lines of parseGCodeLines, joined as normalizeGRBLLaserModalLines joins them, a line at a
// time: a laser enable waits for the line after it, which may be its power word.
void CommandList::Make(std::string_view program, bool grbl) {
  std::string pending;
  bool havePending = false;
  const auto add = [&](std::string line) {
    lines_.push_back(std::move(line));
    // Readers are told at once while the stream starts, then every few thousand lines.
    if (lines_.size() < 64 || lines_.size() % 4096 == 0) Publish(lines_.size(), false);
  };
  ForEachCommandLine(program, [&](std::string_view piece) {
    if (lines_.size() % 4096 == 0 && abandoned_.load()) return false;
    if (!grbl) {
      add(std::string(piece));
      return true;
    }
    // For GRBL each line is held back until the next one shows whether it joins. A joined line is
    // added at once and never held, so a second S word after it stays separate.
    if (havePending) {
      const bool enable = pending.size() >= 2 && (pending[0] == 'M' || pending[0] == 'm') &&
                          (pending[1] == '3' || pending[1] == '4') && isStandaloneLaserEnableCommand(pending);
      if (enable && isStandaloneLaserPowerCommand(piece)) {
        pending += ' ';
        pending += piece;
        add(std::move(pending));
        havePending = false;
        return true;
      }
      add(std::move(pending));
    }
    pending.assign(piece);
    havePending = true;
    return true;
  });
  // The last line has no successor to release it, so it is added here, before the final count is
  // published.
  if (havePending) add(std::move(pending));
  Publish(lines_.size(), true);
}

void CommandList::Publish(std::size_t made, bool done) {
  // The count is stored before done_, so a reader that sees done_ also sees the final count.
  made_.store(made);
  if (done) done_.store(true);
  // Skips the mutex when nobody waits. No wake-up is lost: a waiter raises waiting_ before it
  // tests the count, so either it sees the new count or this sees the waiter. Taking the lock
  // keeps the notify from falling between a waiter's test and its sleep.
  if (waiting_.load() > 0) {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
}

void CommandList::WaitBeyond(std::size_t count) const {
  if (made_.load() > count || done_.load()) return;
  std::unique_lock lock(mu_);
  ++waiting_;
  cv_.wait(lock, [&] { return made_.load() > count || done_.load(); });
  --waiting_;
}

const std::string* CommandList::At(std::size_t i) const {
  WaitBeyond(i);
  // Read after the count: the commands below it are complete.
  return i < made_.load() ? lines_.data() + i : nullptr;
}

// Asks for the command after i, so it can block until that one is made or the program ends.
bool CommandList::IsLast(std::size_t i) const { return At(i + 1) == nullptr; }

const std::vector<std::string>& CommandList::All() const {
  if (!done_.load()) {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.wait(lock, [&] { return done_.load(); });
    --waiting_;
  }
  return lines_;
}

}  // namespace quorvel::serial
