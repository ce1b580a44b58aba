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

}  // namespace
}  // namespace quorvel::platform
