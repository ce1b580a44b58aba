/*
 * Checks the dry-run conversion by exact text, first on a small program, then on single lines,
 * then on line feeds. Lines that begin with M3 or M4 are replaced whole; others are rewritten word
 * by word.
 */
#include "internal/export/dry_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::exporting {
namespace {

// Repeats the converter's own text, which is private to its source file; the two must change
// together.
constexpr const char* kOff = "M5 ; Dry run - laser disabled";

TEST(DryRunTest, GrblProgram) {
  const std::string program =
      "G21\nG90\nM4\nG0 X0 Y0 S0\nG1 X10 Y0 S500 F3000\nG1 X10 Y5 S1000\nG0 X0 Y0 S0\nM5\n";
  // The second line feed at the end comes from the empty piece after the program's last one.
  const std::string want = std::string("G21\nG90\n") + kOff +
                           "\nG0 X0 Y0 S0\nG1 X10 Y0 S0 F3000\nG1 X10 Y5 S0\nG0 X0 Y0 S0\nM5\n\n";
  EXPECT_EQ(ConvertToDryRunGCode(program), want);
}

TEST(DryRunTest, Lines) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  // "M03" and "M 4" miss the line-start test, which wants the digit right after the M. They are
  // caught as words instead, so the rest of their line survives with S0.
  const std::vector<Case> cases = {
      {"M3 with power", "M3 S255", kOff},
      {"M4 bare", "M4", kOff},
      {"M30 begins with M3", "M30", kOff},
      {"M400 begins with M4", "M400", kOff},
      {"indented lower case", "  m3 s100", kOff},
      {"M5 kept", "M5", "M5"},
      {"M9 kept", "M9 ; coolant", "M9 ; coolant"},
      {"lower-case s", "G1 X1 s12.5", "G1 X1 s0"},
      {"signed and point forms", "G1 S+5 X1 S-.5 S7.", "G1 S0 X1 S0 S0"},
      {"S glued to a coordinate", "G1 X1.5S300", "G1 X1.5S0"},
      {"space inside the word", "G1 X2 S 300", "G1 X2 S0"},
      {"S without a number kept", "M117 Start", "M117 Start"},
      {"comment after semicolon kept", "G1 X1 S5 ; was S500", "G1 X1 S0 ; was S500"},
      {"parenthesised comment kept", "G1 X1 (S900) S5", "G1 X1 (S900) S0"},
      {"open comment to the end", "G1 S5 (S9", "G1 S0 (S9"},
      {"mid-line laser-on word", "G1 X5 M03 S200", "G1 X5 M5 S0"},
      {"zero-padded laser-on line", "M03 S200", "M5 S0"},
      {"spaced laser-on word", "M 4 S200", "M5 S0"},
      {"M word of another value kept", "G4 P0 M8", "G4 P0 M8"},
      {"carriage return kept", "G1 X1 S20\r", "G1 X1 S0\r"},
  };
  for (const Case& c : cases) {
    // The inputs have no line feed; the converter adds one.
    EXPECT_EQ(ConvertToDryRunGCode(c.in), c.want + "\n") << c.name;
  }
}

TEST(DryRunTest, LineStructure) {
  EXPECT_EQ(ConvertToDryRunGCode(""), "\n");
  EXPECT_EQ(ConvertToDryRunGCode("G0 X1"), "G0 X1\n");
  EXPECT_EQ(ConvertToDryRunGCode("G0 X1\n\nG0 X2\n"), "G0 X1\n\nG0 X2\n\n");
}

}  // namespace
}  // namespace quorvel::exporting
