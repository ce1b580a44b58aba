/*
 * Rewrites a G-code program line by line while tracking the laser command, power, feed and
 * position already written, so that a line that changes none of them can be dropped. The set-up
 * and a laser-off come first; after that, lines that are neither blank nor whole-line comments are
 * cut into words and go to the laser rules, the motion rules or straight to the output. A power on
 * a motion line is treated as a laser command ahead of the move. The words are views into the
 * input text, which must stay alive for the whole run.
 */
#include "internal/gcode/v2/modal.h"

#include <cmath>

#include <fmt/format.h>

#include "internal/gcode/v2/text.h"
#include "internal/platform/numbers.h"

namespace quorvel::gcode::v2 {

std::pair<std::string, std::string> splitInlineComment(std::string_view line) {
  // Without a ";" the line comes back untrimmed. With one, the comment half keeps its semicolon:
  // "G1 X1 ; go  " gives "G1 X1" and "; go".
  const auto pos = line.find(';');
  if (pos == std::string_view::npos) return {std::string(line), std::string()};
  return {TrimSpace(line.substr(0, pos)), TrimSpace(line.substr(pos))};
}

std::string_view inlineCode(std::string_view line) {
  return TrimSpaceView(line.substr(0, line.find(';')));
}

void splitWordsInto(std::string_view code, std::vector<std::string_view>& words) {
  words.clear();
  std::size_t i = 0;
  while (i < code.size()) {
    while (i < code.size() && IsSpaceByte(code[i])) ++i;
    const std::size_t start = i;
    while (i < code.size() && !IsSpaceByte(code[i])) ++i;
    // Trailing blanks leave start equal to i, so no empty word is added.
    if (i > start) words.push_back(code.substr(start, i - start));
  }
}

std::vector<std::string_view> splitWords(std::string_view code) {
  std::vector<std::string_view> words;
  splitWordsInto(code, words);
  return words;
}

namespace {


bool StartsWithLetter(std::string_view word, char letter) {
  return !word.empty() && ToUpperAscii(word.front()) == ToUpperAscii(letter);
}

}  // namespace

std::optional<double> parseFloatParam(const std::vector<std::string_view>& words, char letter) {
  for (const std::string_view raw : words) {
    const std::string_view w = TrimSpaceView(raw);
    // A bare letter has no number to read, and a word that fails to parse does not end the search:
    // "Sx", "s250.5", "S7" gives 250.5.
    if (w.size() <= 1 || !StartsWithLetter(w, letter)) continue;
    const auto value = platform::ParseDouble(w.substr(1));
    if (value.ok()) return *value;
  }
  return std::nullopt;
}

std::optional<MotionLine> parseMotionLine(const std::vector<std::string_view>& words) {
  if (words.empty()) return std::nullopt;
  MotionLine line;
  line.Command = ToUpperAscii(TrimSpaceView(words.front()));
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view w = TrimSpaceView(words[i]);
    if (w.empty()) continue;
    const char letter = ToUpperAscii(w.front());
    if (letter != 'X' && letter != 'Y' && letter != 'F' && letter != 'S') {
      line.Other.emplace_back(words[i]);
      continue;
    }
    const std::string_view number = w.substr(1);
    const auto value = platform::ParseDouble(number);
    // One bad number rejects the whole line, unlike in parseFloatParam, so that Motion can write
    // the line as it stood instead of a half-read move.
    if (!value.ok()) return std::nullopt;
    switch (letter) {
      case 'X':
        line.HasX = true;
        // The text is kept beside the value so that "1.50" is written back as "1.50"; Motion uses
        // the value only to compare positions.
        line.XText = std::string(number);
        line.X = *value;
        break;
      case 'Y':
        line.HasY = true;
        line.YText = std::string(number);
        line.Y = *value;
        break;
      case 'F': {
        const auto feed = platform::RoundHalfAwayFromZero(*value);
        if (!feed.ok()) return std::nullopt;
        line.HasF = true;
        line.F = *feed;
        break;
      }
      // Only S can arrive here, since other letters went to Other above.
      default:
        line.HasS = true;
        line.S = *value;
        break;
    }
  }
  return line;
}

std::string canonicalMotionCmd(std::string_view word) {
  std::string cmd = ToUpperAscii(TrimSpaceView(word));
  if (cmd == "G00") return "G0";
  if (cmd == "G01") return "G1";
  return cmd;
}

namespace {

// State of one rewriting.
class ModalWriter {
 public:
  // The policy is held by reference and must outlive the writer.
  explicit ModalWriter(const DialectPolicy& policy) : policy_(policy) {
    laserOnWord_ = policy.LaserOnCommand.empty() ? "M3" : policy.LaserOnCommand;
  }

  std::string Run(std::string_view text) {
    Write("G21");
    Write("G90");
    Write("G94");
    LaserOff();
    std::size_t start = 0;
    // The bound includes text.size(), so an empty text or a trailing newline yields one last empty
    // line, which Line skips; start then passes the end and the loop stops.
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      Line(TrimSpaceView(text.substr(start, end - start)));
      start = end + 1;
    }
    LaserOff();
    // The output is moved out, so a writer serves for one Run.
    return std::move(out_);
  }

 private:
  void Write(std::string_view line) {
    out_.append(line);
    out_ += '\n';
  }

  void LaserOff() {
    // lastCmd_ is empty at first, so the call in the set-up does write M5; later calls write it
    // only after a laser-on line.
    if (lastCmd_ == "M5") return;
    Write("M5");
    lastCmd_ = "M5";
    laserOn_ = false;
  }

  void LaserOn(std::string_view command, double p) {
    // The negated test also sends NaN to the off branch.
    if (!(p > 0)) {
      LaserOff();
      return;
    }
    std::string c = ToUpperAscii(TrimSpaceView(command));
    if (c.empty()) c = laserOnWord_;
    // The swap comes before the comparison with lastCmd_, so on a dialect without M4 an M3
    // followed by M4 at the same power writes nothing.
    if (c == "M4" && !policy_.SupportsM4) c = "M3";
    if (c != "M3" && c != "M4") c = laserOnWord_;
    // A power that is written as zero leaves the laser off.
    const auto written = outputSText(p, policy_);
    if (!written.ok() || written->empty()) {
      LaserOff();
      return;
    }
    const std::string& sText = *written;
    // Powers are compared as written text, so two inputs that come out as the same S need one
    // line. Going from M3 to M4 at equal power is still written.
    if (laserOn_ && lastCmd_ == c && lastOutS_ == sText) return;
    Write(c + " S" + sText);
    lastCmd_ = c;
    lastOutS_ = sText;
    lastInS_ = p;
    laserOn_ = true;
  }

  void Line(std::string_view line) {
    if (line.empty()) return;
    if (line.front() == ';' || line.front() == '(') {
      Write(line);
      return;
    }
    const std::string_view code = inlineCode(line);
    splitWordsInto(code, words_);
    const std::vector<std::string_view>& words = words_;
    if (words.empty()) return;
    const std::string cmd = ToUpperAscii(words.front());
    if (cmd == "M3" || cmd == "M4") {
      const auto s = parseFloatParam(words, 'S');
      // Without a readable S the last input power is repeated, but only while the laser is on;
      // after M5 it is 0 and the laser stays off. The input value is used, not the written one,
      // because LaserOn scales it again.
      LaserOn(cmd, s ? *s : (laserOn_ ? lastInS_ : 0));
    } else if (cmd == "M5") {
      LaserOff();
    } else if (cmd == "G21" || cmd == "G90" || cmd == "G94") {
      // Written once by the set-up.
    } else if (cmd == "G0" || cmd == "G1" || cmd == "G00" || cmd == "G01") {
      Motion(code, words);
    } else {
      Write(TrimSpaceView(code));
    }
  }

  void Motion(std::string_view code, const std::vector<std::string_view>& words) {
    const auto parsed = parseMotionLine(words);
    if (!parsed) {
      Write(TrimSpaceView(code));
      return;
    }
    const MotionLine& m = *parsed;
    // This has to precede the move so that the new power applies to it: "G1 X12 S0" while burning
    // gives M5, then "G1 X12". The change stands even if the move is dropped below.
    if (m.HasS) LaserOn(lastCmd_ == "M5" ? laserOnWord_ : lastCmd_, m.S);
    std::string cmd = canonicalMotionCmd(m.Command);
    if (cmd == "G0" && m.HasF && !policy_.G0KeepsFeed) cmd = "G1";
    // Feeds are compared after rounding, so F99.4 following F99 is not due; the first feed is due
    // whatever its value.
    const bool feedDue = m.HasF && (!feedWritten_ || m.F != lastFeed_);
    if (!m.HasX && !m.HasY) {
      if (feedDue) {
        Write(fmt::format("{} F{}", cmd, m.F));
        feedWritten_ = true;
        lastFeed_ = m.F;
      }
      return;
    }
    const double tx = m.HasX ? m.X : x_;
    const double ty = m.HasY ? m.Y : y_;
    // A due feed keeps a move to the same place, since dropping it would lose the feed.
    // positionKnown_ lets a first move to X0 Y0 through although x_ and y_ start at 0.
    if (positionKnown_ && std::abs(tx - x_) <= 1e-9 && std::abs(ty - y_) <= 1e-9 && !feedDue) {
      return;
    }
    x_ = tx;
    y_ = ty;
    positionKnown_ = true;
    std::string line = cmd;
    if (feedDue) {
      line += fmt::format(" F{}", m.F);
      feedWritten_ = true;
      lastFeed_ = m.F;
    }
    if (m.HasX) line += " X" + m.XText;
    if (m.HasY) line += " Y" + m.YText;
    for (const std::string& w : m.Other) {
      line += ' ';
      line += w;
    }
    Write(line);
  }

  const DialectPolicy& policy_;
  std::string laserOnWord_;
  std::string out_;
  std::vector<std::string_view> words_;
  std::string lastCmd_;  // none at first
  std::string lastOutS_;  // S text of the last laser-on line
  double lastInS_ = 0;
  bool laserOn_ = false;
  bool feedWritten_ = false;
  std::int64_t lastFeed_ = 0;
  bool positionKnown_ = false;
  double x_ = 0;
  double y_ = 0;
};

}  // namespace

std::string modalizeProgram(std::string_view gcode, const DialectPolicy& policy) {
  return ModalWriter(policy).Run(gcode);
}

}  // namespace quorvel::gcode::v2
