/*
 * Checks the JSON code in three directions: values dumped to exact text, text parsed back to
 * values or error messages, and objects read into typed struct fields. The dump tests compare
 * through Dump, which reports a failed DumpJson and then hands back an empty string. The reader
 * tests share Settings and ReadSettings, so their expectations rest on the defaults and key names
 * given there. Several tests compare message text, so rewording an error breaks them.
 */
#include "internal/platform/json.h"

#include "internal/platform/files.h"
#include "internal/platform/test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace quorvel::platform {
namespace {

// A gtest ASSERT needs a function returning void, so the failure is an EXPECT and the empty string
// goes on to the caller, whose comparison then fails as well.
std::string Dump(const Json& value, int indent = kJsonCompact) {
  auto text = DumpJson(value, indent);
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : std::string();
}

TEST(DumpJson, WritesNumbersInShortestForm) {
  struct Case {
    Json value;
    const char* want;
  };
  // Whole doubles lose their decimal point and negative zero its sign. The largest uint64 must not
  // pass through a double, which would round it up to 18446744073709551616.
  const Case cases[] = {
      {400.0, "400"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {12.5, "12.5"},
      {1e21, "1e+21"},
      {1000000.0, "1000000"},
      {1e-7, "1e-7"},
      {std::int64_t{-42}, "-42"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {Json::array({1.0, 2.5, 3}), "[1,2.5,3]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Dump(c.value), c.want);
}

TEST(DumpJson, IndentsKeepingKeyOrder) {
  // The keys are set out of alphabetical order, so a sorting object would put "empty" first and
  // fail. Empty containers stay on one line even when indented.
  Json record;
  record["name"] = "Birch";
  record["speed"] = 3000.0;
  record["tags"] = Json::array({"a"});
  record["empty"] = Json::object();
  record["none"] = Json::array();
  EXPECT_EQ(Dump(record, kJsonFileIndent),
            "{\n"
            "  \"name\": \"Birch\",\n"
            "  \"speed\": 3000,\n"
            "  \"tags\": [\n"
            "    \"a\"\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": []\n"
            "}");
  EXPECT_EQ(Dump(record), R"({"name":"Birch","speed":3000,"tags":["a"],"empty":{},"none":[]})");
}

TEST(DumpJson, EscapesTextAndRepairsUtf8) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The explicit length of 3 keeps the NUL at the end of the control text, which building from a
  // plain C string would drop. The byte 0xFF cannot occur in UTF-8 and turns into EF BF BD, the
  // encoding of U+FFFD.
  const Case cases[] = {
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"slash and markup stay", "</a>&", R"("</a>&")"},
      {"utf-8 kept", "\xC3\xA9", "\"\xC3\xA9\""},
      {"ill-formed byte replaced", "a\xFFz", "\"a\xEF\xBF\xBDz\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Dump(Json(c.text)), c.want) << c.name;
    Json keyed;
    keyed[c.text] = 1;
    EXPECT_EQ(Dump(keyed), "{" + c.want + ":1}") << c.name << " as key";
  }
}

TEST(DumpJson, RefusesNonFiniteNumbersNamingWhere) {
  Json record;
  // The path is built from key, index and key: 1.0 at index 0 passes, and the NaN under x at index
  // 1 gives items[1].x.
  record["items"] = Json::array({1.0, Json::object({{"x", std::nan("")}})});
  auto text = DumpJson(record, kJsonFileIndent);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), "json: items[1].x: not a number cannot be written");
  EXPECT_FALSE(DumpJson(Json(std::numeric_limits<double>::infinity())).ok());
}

TEST(DumpJson, WritesRawTextAsItStandsAndRefusesOtherBinaries) {
  const Json reply = Json{{"a", 1}, {"list", RawJson(R"([{"x":0.5},"t"])")}, {"b", true}};
  EXPECT_EQ(*DumpJson(reply), R"({"a":1,"list":[{"x":0.5},"t"],"b":true})");
  EXPECT_FALSE(DumpJson(Json::binary({1, 2, 3})).ok());
  EXPECT_FALSE(DumpJson(Json::binary({1, 2, 3}, 7)).ok());
}

TEST(WriteJsonFile, WritesIndentedRecordOrNothing) {
  TempFolder dir;
  const std::string path = JoinPath(dir.path(), "device_preferences.json");
  ASSERT_TRUE(WriteJsonFile(path, Json{{"a", 1.0}}).ok());
  EXPECT_EQ(*ReadFile(path), "{\n  \"a\": 1\n}");
  EXPECT_FALSE(WriteJsonFile(path, Json{{"a", std::nan("")}}).ok());
  EXPECT_EQ(*ReadFile(path), "{\n  \"a\": 1\n}");  // the old record survives
}

TEST(DumpJson, IgnoresCommaDecimalLocale) {
  // Copied into a string because a later setlocale call may overwrite the storage the returned
  // pointer refers to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  // With a decimal comma 1.5 would come out as 1,5 and read as two array elements.
  EXPECT_EQ(Dump(Json::array({1.5, 0.25, 1e-7})), "[1.5,0.25,1e-7]");
  EXPECT_EQ(ParseJson("2.75")->get<double>(), 2.75);
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(ParseJson, ParsesAndRoundTrips) {
  const std::string text = R"({"b":1,"a":[true,null,"x",2.5,-3]})";
  auto parsed = ParseJson(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(Dump(*parsed), text);  // key order kept
}

TEST(ParseJson, ReportsWhereTextIsMalformed) {
  struct Case {
    const char* text;
    const char* contains;
  };
  // Lines and columns count from 1: in the second text the third line has two spaces, "b", a colon
  // and a space before the brace, which puts the brace at column 8.
  const Case cases[] = {
      {"", "line 1, column 1"},
      {"{\n  \"a\": 1,\n  \"b\": }", "line 3, column 8"},
      {"[1, 2", "unexpected end of input"},
      {"{\"a\": 1} x", "line 1, column 10"},
      {"NaN", "line 1, column 1"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseJson(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().message().rfind("json: parse error", 0), 0u) << parsed.error().message();
    EXPECT_NE(parsed.error().message().find(c.contains), std::string::npos)
        << c.text << " -> " << parsed.error().message();
  }
}

TEST(ParseJson, RepairsIllFormedUtf8InsteadOfFailing) {
  // 0xE9 opens a three-byte sequence in UTF-8, but a quote follows; only that one byte is
  // replaced, and the quote still closes the string.
  auto parsed = ParseJson("{\"name\":\"caf\xE9\"}");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ((*parsed)["name"], "caf\xEF\xBF\xBD");
}

TEST(ParseJson, RefusesDeepNesting) {
  const std::string deep(kMaxJsonDepth + 1, '[');
  // The brackets are balanced, so depth is the one thing wrong with this text. The limit itself is
  // allowed, as the last check shows.
  auto parsed = ParseJson(deep + std::string(kMaxJsonDepth + 1, ']'));
  ASSERT_FALSE(parsed.ok());
  EXPECT_NE(parsed.error().message().find("nesting"), std::string::npos);
  // Brackets inside strings do not count.
  EXPECT_TRUE(ParseJson("\"" + deep + "\"").ok());
  const std::string ok_depth(kMaxJsonDepth, '[');
  EXPECT_TRUE(ParseJson(ok_depth + std::string(kMaxJsonDepth, ']')).ok());
}

TEST(JsonToInt64, AcceptsWholeNumbersOnly) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t want;
  };
  // The number's value decides, not its spelling: -7e2 is the whole number -700. The largest int64
  // must come through exactly, while one more is refused; a conversion through double would round
  // both to 9223372036854775808 and not tell them apart.
  const Case cases[] = {
      {"2", true, 2},
      {"2.0", true, 2},
      {"-7e2", true, -700},
      {"1.5", false, 0},
      {"-0.25", false, 0},
      {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", false, 0},
      {"1e19", false, 0},
      {"\"3\"", false, 0},
      {"true", false, 0},
  };
  for (const auto& c : cases) {
    auto got = JsonToInt64(*ParseJson(c.text));
    EXPECT_EQ(got.ok(), c.ok) << c.text;
    if (c.ok && got.ok()) {
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
  EXPECT_FALSE(JsonToInt(Json(3000000000LL)).ok());
  EXPECT_EQ(*JsonToInt(Json(-5.0)), -5);
}

// One field for each kind of target the reader is tested with; dpi starts at 254 so that a kept
// default can be told from a zero.
struct Settings {
  std::string name = "default";
  int dpi = 254;
  double speed = 0;
  bool enabled = false;
  std::optional<double> power;
  std::vector<int> passes;
  std::map<std::string, double> extra;
  Json raw;
};

Status ReadSettings(const Json& json, Settings& s) {
  JsonObjectReader r(json, "settings");
  // A failure shows only in status() after the chain, so the caller must check it before using s.
  r.Required("name", s.name)
      .Optional("dpi", s.dpi)
      .Optional("speed", s.speed)
      .Optional("enabled", s.enabled)
      .Optional("power", s.power)
      .Optional("passes", s.passes)
      .Optional("extra", s.extra)
      .Optional("raw", s.raw);
  return r.status();
}

TEST(JsonObjectReader, ReadsTypedFieldsAndIgnoresUnknownKeys) {
  Settings s;
  // 300.0 is whole and fits the int dpi, the integer 12 fits the double speed, and null leaves
  // power empty.
  auto json = ParseJson(R"({"name":"Oak","dpi":300.0,"speed":12,"enabled":true,"power":null,
      "passes":[1,2],"extra":{"k":0.5},"raw":{"any":[1]},"unknown":"ignored"})");
  ASSERT_TRUE(json.ok());
  Status status = ReadSettings(*json, s);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(s.name, "Oak");
  EXPECT_EQ(s.dpi, 300);
  EXPECT_EQ(s.speed, 12.0);
  EXPECT_TRUE(s.enabled);
  EXPECT_FALSE(s.power.has_value());
  EXPECT_EQ(s.passes, (std::vector<int>{1, 2}));
  EXPECT_EQ(s.extra.at("k"), 0.5);
  EXPECT_EQ(s.raw, Json::parse(R"({"any":[1]})"));
}

TEST(JsonObjectReader, AbsentAndNullMembersKeepDefaults) {
  Settings s;
  // A null counts as absent here, so dpi keeps 254. For the required name a null is an error, as
  // the next test shows.
  ASSERT_TRUE(ReadSettings(*ParseJson(R"({"name":"x","dpi":null,"passes":null})"), s).ok());
  EXPECT_EQ(s.dpi, 254);
  EXPECT_TRUE(s.passes.empty());
}

TEST(JsonObjectReader, FailsNamingTheKey) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Paths start from the name given to the reader and go down into containers, as in
  // settings.passes[1] and settings.extra.k. 3e10 is whole, so it fails on range instead of type.
  const Case cases[] = {
      {R"({"dpi":1})", "json: settings.name: missing"},
      {R"({"name":null})", "json: settings.name: missing"},
      {R"({"name":5})", "json: settings.name: expected a string, got the number 5"},
      {R"({"name":"a","dpi":1.5})", "json: settings.dpi: expected a whole number, got the number 1.5"},
      {R"({"name":"a","dpi":"300"})", "json: settings.dpi: expected a whole number, got a string"},
      {R"({"name":"a","dpi":3e10})", "json: settings.dpi: 30000000000 is out of range"},
      {R"({"name":"a","enabled":1})", "json: settings.enabled: expected true or false, got the number 1"},
      {R"({"name":"a","speed":true})", "json: settings.speed: expected a number, got true"},
      {R"({"name":"a","passes":[1,"2"]})", "json: settings.passes[1]: expected a whole number, got a string"},
      {R"({"name":"a","passes":{}})", "json: settings.passes: expected an array, got an object"},
      {R"({"name":"a","extra":{"k":"v"}})", "json: settings.extra.k: expected a number, got a string"},
      {R"([1])", "json: settings: expected an object, got an array"},
  };
  for (const auto& c : cases) {
    Settings s;
    Status status = ReadSettings(*ParseJson(c.text), s);
    ASSERT_FALSE(status.ok()) << c.text;
    EXPECT_EQ(status.error().message(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace quorvel::platform
