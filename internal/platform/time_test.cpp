#include "internal/platform/time.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>

#include "internal/platform/test_support.h"

namespace quorvel::platform {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Sets TZ (a POSIX rule, so no zone database is needed) for one test.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) : env_("TZ", tz) { ::tzset(); }
  ~ScopedZone() { ::tzset(); }

 private:
  ScopedEnv env_;
};

TimePoint At(year_month_day date, nanoseconds in_day) { return sys_days(date) + in_day; }

const TimePoint kWinter = At(2024y / 3 / 1, 13h + 5min + 9s + 250ms);

TEST(TimeText, WritesLocalOffsetAndStamps) {
  struct Case {
    const char* zone;
    TimePoint t;
    const char* rfc;
    const char* nano;
    const char* stamp;
    const char* log;
  };
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", kWinter, "2024-03-01T14:05:09+01:00",
       "2024-03-01T14:05:09.25+01:00", "20240301-140509", "2024-03-01 14:05:09"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2024y / 7 / 1, 22h + 30min), "2024-07-02T00:30:00+02:00",
       "2024-07-02T00:30:00+02:00", "20240702-003000", "2024-07-02 00:30:00"},
      {"EST5", At(2024y / 3 / 1, 2h), "2024-02-29T21:00:00-05:00", "2024-02-29T21:00:00-05:00",
       "20240229-210000", "2024-02-29 21:00:00"},
      {"UTC0", kWinter, "2024-03-01T13:05:09Z", "2024-03-01T13:05:09.25Z", "20240301-130509",
       "2024-03-01 13:05:09"},
      {"<+0530>-5:30", kWinter, "2024-03-01T18:35:09+05:30", "2024-03-01T18:35:09.25+05:30",
       "20240301-183509", "2024-03-01 18:35:09"},
      {"<-0330>3:30", At(1969y / 12 / 31, 23h + 59min + 59s + 500ms), "1969-12-31T20:29:59-03:30",
       "1969-12-31T20:29:59.5-03:30", "19691231-202959", "1969-12-31 20:29:59"},
  };
  for (const auto& c : cases) {
    ScopedZone zone(c.zone);
    EXPECT_EQ(Rfc3339Local(c.t), c.rfc) << c.zone;
    EXPECT_EQ(Rfc3339LocalNano(c.t), c.nano) << c.zone;
    EXPECT_EQ(RunStamp(c.t), c.stamp) << c.zone;
    EXPECT_EQ(LocalDateTime(c.t), c.log) << c.zone;
  }
}

TEST(TimeText, UtcAndFractionDigits) {
  ScopedZone zone("EST5");
  EXPECT_EQ(Rfc3339Utc(kWinter), "2024-03-01T13:05:09Z");
  EXPECT_EQ(FormatRfc3339(InUtc(kWinter + 1ns), SubSeconds::kTrimmed), "2024-03-01T13:05:09.250000001Z");
  EXPECT_EQ(FormatRfc3339(InUtc(At(2024y / 3 / 1, 0s)), SubSeconds::kTrimmed), "2024-03-01T00:00:00Z");
}

TEST(TimeText, IgnoresLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  ScopedZone zone("UTC0");
  EXPECT_EQ(Rfc3339LocalNano(kWinter), "2024-03-01T13:05:09.25Z");
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(ParseRfc3339, ReadsInstantAndOffset) {
  struct Case {
    const char* text;
    TimePoint want;
    int offset;
  };
  const Case cases[] = {
      {"2024-03-01T13:05:09Z", At(2024y / 3 / 1, 13h + 5min + 9s), 0},
      {"2024-03-01T14:05:09.25+01:00", kWinter, 3600},
      {"2024-03-01t08:05:09.250000000-05:00", kWinter, -5 * 3600},
      {"2024-03-01T13:05:09.2500000009z", kWinter, 0},  // past nine digits is cut
      {"2024-02-29T23:59:59-00:30", At(2024y / 3 / 1, 30min - 1s), -1800},
      // Beyond what a time point holds: at its ends, never wrapped around.
      {"9999-12-31T23:59:59Z", std::chrono::floor<std::chrono::seconds>(TimePoint::max()) - 1s, 0},
      {"1012-01-02T03:04:05.5+01:00", std::chrono::ceil<std::chrono::seconds>(TimePoint::min()) + 500ms,
       3600},
  };
  for (const auto& c : cases) {
    auto got = ParseRfc3339(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->time, c.want) << c.text;
    EXPECT_EQ(got->offset_seconds, c.offset) << c.text;
  }
}

TEST(ParseRfc3339, RefusesMalformedText) {
  const char* cases[] = {
      "",
      "2024-03-01",
      "2024-03-01 13:05:09Z",
      "2024-03-01T13:05:09",
      "2024-02-30T00:00:00Z",
      "2023-02-29T00:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-03-01T24:00:00Z",
      "2024-03-01T13:60:00Z",
      "2024-03-01T13:05:60Z",
      "2024-03-01T13:05:09.Z",
      "2024-03-01T13:05:09+1:00",
      "2024-03-01T13:05:09+01:60",
      "2024-03-01T13:05:09Zjunk",
      "24-03-01T13:05:09Z",
  };
  for (const char* text : cases) {
    auto got = ParseRfc3339(text);
    EXPECT_FALSE(got.ok()) << text;
    if (!got.ok()) {
      EXPECT_NE(got.error().message().find("is not RFC 3339 time"), std::string::npos);
    }
  }
}

TEST(ParseRfc3339, RoundTripsWrittenText) {
  for (const char* text : {"2024-03-01T14:05:09+01:00", "1999-12-31T23:59:59.123456789-08:00",
                           "2024-03-01T13:05:09.5Z",
                           // The first and last whole seconds a time point holds.
                           "2262-04-11T23:47:15Z", "1677-09-21T01:12:44.5+01:00"}) {
    auto got = ParseRfc3339(text);
    ASSERT_TRUE(got.ok()) << text;
    EXPECT_EQ(FormatRfc3339(*got, SubSeconds::kTrimmed), text);
  }
}

TEST(UnixTime, MillisecondsRoundTrip) {
  EXPECT_EQ(UnixMillis(FromUnixMillis(1700000000123)), 1700000000123);
  EXPECT_EQ(UnixMillis(FromUnixMillis(-1)), -1);
  EXPECT_EQ(UnixNanos(FromUnixMillis(2)), 2000000);
  const std::int64_t now = UnixMillis(Now());
  const std::int64_t sys = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(now, sys);
  EXPECT_GT(now, sys - 60000);
}

}  // namespace
}  // namespace quorvel::platform
