#include <gtest/gtest.h>

#include "internal/gcode/convert.h"

namespace quorvel::gcode {
namespace {

const std::string kOpen = "G21\nG90\nG94\nM5\nG4 P0.1\n; Rapid feed rate: 12000 mm/min\nG90\nG4 P0.05\n";
const std::string kClose = "M5\nG4 P0.1\nG1 F12000 X0 Y0\n";

TEST(CombineGCode, DropsEachProgramsSetUpAndReturn) {
  const std::string p =
      "G21\nG90\nG94\nM5\nM5\nG1 F12000 X1.000 Y1.000\nM3 S5000\nG1 F5000\nG1 X2.000 Y1.000\nM5\nM5\nG1 F12000 X0 Y0\n";
  const std::string body = "G94\nG1 F12000 X1.000 Y1.000\nM3 S5000\nG1 F5000\nG1 X2.000 Y1.000\nM5\n";
  EXPECT_EQ(CombineGCode({p, p}, {}), kOpen + body + "M5\nG4 P0.05\nG90\n" + body + kClose);
  EXPECT_EQ(CombineGCode({}, {{"rapidFeedRate", 0}}), kOpen + kClose);
}

TEST(CombineGCode, LineRules) {
  struct Case { const char* name; std::vector<std::string> programs; std::string wantBody; };
  const Case cases[] = {
      {"M5 with S near the end is kept", {"G94\nG1 X1 Y2\nM5 S0\nG1 X3 Y3\n\n"}, "G94\nG1 X1 Y2\nM5 S0\nG1 X3 Y3\n"},
      {"return-like move in the last lines", {"G94\nG1 X1 Y1\nG1 X0.5 Y0.25\nM5\n"}, "G94\nG1 X1 Y1\n"},
      {"G0 rewritten after the first program",
       {"G94\n  G0 X5 Y6  \nG1 X1 Y1\n", "G94\nG0 X5 Y6\nG0 F300 X1\nG1 X9 Y9\n\n\n"},
       "G94\nG0 X5 Y6\nG1 X1 Y1\nM5\nG4 P0.05\nG90\nG94\nG1 F12000 X5 Y6\nG0 F300 X1\nG1 X9 Y9\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(CombineGCode(c.programs, {}), kOpen + c.wantBody + kClose) << c.name;
  const std::string fast = CombineGCode({}, {{"rapidFeedRate", 20000}});
  EXPECT_NE(fast.find("; Rapid feed rate: 20000 mm/min\n"), std::string::npos);
  EXPECT_EQ(fast.substr(fast.size() - 16), "G1 F20000 X0 Y0\n");
}

// Long programs are read in parts: the line rules that look at a line's number (the first
// lines, the last three) must hold across every cut.
TEST(CombineGCode, SameTextForEveryPartSize) {
  const std::string body =
      "G21\nG90\nM5\nG0 X1 Y1\n  G1 X2 Y2 S10  \n\nM5\nM5 S0\nG0 F300 X3\nG0\tX4 Y5\nG1 X0 Y0\n"
      "G1 X6 Y6\nM5\n";
  const std::vector<std::vector<std::string>> jobs = {
      {body},
      {body, body + "G0 X7 Y8\nG1 X0 Y0\nM5\n\n", "G1 X9 Y9"},
      {"", "\n\n", body.substr(0, body.size() - 1)},
  };
  for (const auto& programs : jobs) {
    const std::string whole = CombineGCodeInParts(programs, {}, std::size_t{1} << 30);
    EXPECT_EQ(CombineGCode(programs, {}), whole);
    for (std::size_t part : {1, 2, 7, 20}) {
      EXPECT_EQ(CombineGCodeInParts(programs, {}, part), whole) << "part size " << part;
    }
  }
}

// The joined text of one program made a part at a time: the parts one after another, and each
// part's first lines when cut short, are the whole joined text, for every part size.
TEST(CombinedProgramParts, PartsAreTheJoinedText) {
  const std::string body =
      "G21\nG90\nM5\nG0 X1 Y1\n  G1 X2 Y2 S10  \n\nM5\nM5 S0\nG0 F300 X3\nG0\tX4 Y5\nG1 X0 Y0\n"
      "G1 X6 Y6\nM5\n";
  // Lines as the engine writes them, which the join keeps as they are, around the others.
  std::string clean;
  for (int i = 0; i < 12; ++i) clean += "G1 X" + std::to_string(i) + " Y1 S5\n";
  const IntSettings fast{{"rapidFeedRate", 20000}};
  const std::string programs[] = {body, body + "G0 X7 Y8\nG1 X0 Y0\nM5\n\n", "", "\n\n",
                                  body.substr(0, body.size() - 1), "M5\nG1 X0 Y0",
                                  clean + body + clean, clean + "M5\nG1 X0 Y0\n" + clean + "\r\n" + clean};
  std::size_t verbatim = 0;
  for (const std::string& program : programs) {
    for (const IntSettings& ints : {IntSettings{}, fast}) {
      const std::string whole = CombineGCode({program}, ints);
      for (std::size_t part : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{20},
                               std::size_t{1} << 20}) {
        const CombinedProgramParts parts(program, ints, part);
        std::string joined;
        for (std::size_t k = 0; k < parts.PartCount(); ++k) {
          const std::size_t at = joined.size();
          EXPECT_TRUE(parts.AppendPart(k, joined));
          // A part taken as it lies is exactly its joined text.
          if (const auto lying = parts.VerbatimPart(k)) {
            EXPECT_EQ(*lying, std::string_view(joined).substr(at)) << "part " << k << " of " << part;
            ++verbatim;
          }
          for (std::size_t limit : {1, 5, 40}) {
            std::string head;
            const bool all = parts.AppendPart(k, head, limit);
            const std::string_view full = std::string_view(joined).substr(at);
            EXPECT_TRUE(full.starts_with(head)) << "part " << k << " limit " << limit;
            EXPECT_TRUE(all ? head == full : head.size() >= limit && head.back() == '\n');
          }
        }
        EXPECT_EQ(joined, whole) << "part size " << part << " of\n" << program;
      }
    }
  }
  EXPECT_GT(verbatim, 0u);
}

}  // namespace
}  // namespace quorvel::gcode
