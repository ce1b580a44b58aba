// Rewriting of first-generation G-code text for a dialect (set-up once, power rescaled to the
// dialect's S range, modal feeds and positions, laser off at the end), and the small line
// parsers that read such text back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/gcode/v2/dialect.h"

namespace quorvel::gcode::v2 {

// The text rewritten for the dialect; never empty (the set-up lines are always written).
std::string modalizeProgram(std::string_view gcode, const DialectPolicy& policy);

// (code, comment) around the first ";", both trimmed; the whole line and "" without one.
std::pair<std::string, std::string> splitInlineComment(std::string_view line);

// The code part of a line: the text before the first ";", trimmed (a view into line).
std::string_view inlineCode(std::string_view line);

// Blank-separated words of a code line, as views into it.
std::vector<std::string_view> splitWords(std::string_view code);
// As splitWords, reusing the caller's list (cleared first) to spare allocations per line.
void splitWordsInto(std::string_view code, std::vector<std::string_view>& words);

// Value of the first word that begins with the letter (any case), is longer than it and whose
// remainder is a decimal number; words that do not parse are passed over.
std::optional<double> parseFloatParam(const std::vector<std::string_view>& words, char letter);

// A parsed G0/G1 line.
struct MotionLine {
  std::string Command;  // upper case, as written (G00 stays G00)
  bool HasX = false;
  std::string XText;  // the number as written
  double X = 0;
  bool HasY = false;
  std::string YText;
  double Y = 0;
  bool HasF = false;
  std::int64_t F = 0;  // rounded half away from zero
  bool HasS = false;
  double S = 0;
  std::vector<std::string> Other;  // every other word, in order
};

// words[0] is the command. Empty when an X, Y, F or S word lacks a valid number.
std::optional<MotionLine> parseMotionLine(const std::vector<std::string_view>& words);

// "G0" for "G00", "G1" for "G01", else the word trimmed and upper-cased.
std::string canonicalMotionCmd(std::string_view word);

}  // namespace quorvel::gcode::v2
