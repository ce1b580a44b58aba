#include "internal/platform/utf8.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

TEST(Utf8, ReplacesEachIllFormedByte) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"ascii", "abc", "abc"},
      {"two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + r + "z"},
      {"overlong slash", "\xC0\xAF", r + r},
      {"overlong three byte", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"truncated at end", "ok\xE2\x82", "ok" + r + r},
      {"latin-1 byte", "caf\xE9!", "caf" + r + "!"},
      {"embedded zero kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SanitizeUtf8(c.in), c.want) << c.name;
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.want) << c.name;
  }
}

TEST(Utf8, EncodesCodePointsAtEveryLengthBoundary) {
  struct Case {
    char32_t cp;
    std::string want;
  };
  const Case cases[] = {
      {0x00, std::string("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      // No encoding exists for these: the replacement character keeps the output well-formed.
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out = "a";
    AppendUtf8(out, c.cp);
    EXPECT_EQ(out, "a" + c.want) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_TRUE(IsValidUtf8(out)) << std::hex << static_cast<unsigned>(c.cp);
  }
}

}  // namespace
}  // namespace quorvel::platform
