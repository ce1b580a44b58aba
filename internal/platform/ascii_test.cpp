#include "internal/platform/ascii.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

TEST(Ascii, TrimAndCaseLeaveOtherBytesAlone) {
  struct Case {
    std::string in;
    std::string trimmed, lower, upper;
  };
  const Case cases[] = {
      {" \t\n\v\f\rGrbl 1.1h\r\n", "Grbl 1.1h", " \t\n\v\f\rgrbl 1.1h\r\n", " \t\n\v\f\rGRBL 1.1H\r\n"},
      {"", "", "", ""},
      {" \t ", "", " \t ", " \t "},
      // A no-break space and UTF-8 letters are not ASCII: neither trimmed nor case-mapped.
      {"\xC2\xA0\xC3\x89t\xC3\xA9 ", "\xC2\xA0\xC3\x89t\xC3\xA9", "\xC2\xA0\xC3\x89t\xC3\xA9 ",
       "\xC2\xA0\xC3\x89T\xC3\xA9 "},
      {std::string("a\0B", 3), std::string("a\0B", 3), std::string("a\0b", 3),
       std::string("A\0B", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimAsciiSpace(c.in), c.trimmed) << c.in;
    EXPECT_EQ(ToLowerAscii(c.in), c.lower) << c.in;
    EXPECT_EQ(ToUpperAscii(c.in), c.upper) << c.in;
  }
}

}  // namespace
}  // namespace quorvel::platform
