#include "internal/platform/semver.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

TEST(ParseSemVer, ReadsPartsWithOptionalV) {
  auto v = ParseSemVer("v2.2.0-beta.60+build.7");
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->major, 2u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_EQ(v->prerelease, (std::vector<std::string>{"beta", "60"}));
  EXPECT_EQ(v->build, "build.7");
  EXPECT_TRUE(ParseSemVer("0.0.0").ok());
  EXPECT_TRUE(ParseSemVer("1.0.0-x-y.0a").ok());
}

TEST(ParseSemVer, RefusesInvalidText) {
  for (const char* text : {"", "dev", "v", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-",
                           "1.2.3-beta..1", "1.2.3-01", "1.2.3+", "1.2.3-be_ta", "V1.2.3",
                           " 1.2.3", "1.2.3 ", "vv1.2.3", "-1.2.3", "1.2.x",
                           "99999999999999999999.0.0"}) {
    auto v = ParseSemVer(text);
    EXPECT_FALSE(v.ok()) << '"' << text << '"';
  }
}

TEST(CompareSemVer, OrdersByPrecedence) {
  // Each entry ranks strictly above the one before it (the semver.org example and more).
  const char* ordered[] = {
      "1.0.0-0",       "1.0.0-9",      "1.0.0-10",   "1.0.0-alpha", "1.0.0-alpha.1",
      "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",         "1.0.1",        "1.1.0",      "1.10.0",      "2.2.0-beta.59",
      "2.2.0-beta.60", "v2.2.0",       "10.0.0",
  };
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      const int want = i < j ? -1 : (i > j ? 1 : 0);
      const int got = CompareSemVer(*ParseSemVer(ordered[i]), *ParseSemVer(ordered[j]));
      EXPECT_EQ(got, want) << ordered[i] << " vs " << ordered[j];
    }
  }
  EXPECT_EQ(CompareSemVer(*ParseSemVer("1.0.0+a"), *ParseSemVer("v1.0.0+b")), 0);
  EXPECT_LT(CompareSemVer(*ParseSemVer("2.2.0-RC1"), *ParseSemVer("2.2.0-beta")), 0);  // ASCII order
}

}  // namespace
}  // namespace quorvel::platform
