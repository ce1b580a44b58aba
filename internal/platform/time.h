// Time text without the locale: RFC 3339 with the zone offset, the run-folder stamp
// (yyyymmdd-hhmmss), the log's date and time, and Unix milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace quorvel::platform {

// A point in time with nanosecond resolution (UTC based, like the system clock).
using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

TimePoint Now();
std::int64_t UnixMillis(TimePoint t);
std::int64_t UnixNanos(TimePoint t);
TimePoint FromUnixMillis(std::int64_t millis);

// A point in time together with the offset from UTC it is shown in.
struct ZonedTime {
  TimePoint time;
  int offset_seconds = 0;  // east of UTC is positive
};

// The offset of the local zone (TZ or the system's zone) at `t`.
ZonedTime InLocalZone(TimePoint t);
ZonedTime InUtc(TimePoint t);

enum class SubSeconds {
  kNone,     // "2024-03-01T14:05:09+01:00"
  kTrimmed,  // up to nine digits, trailing zeros dropped: "2024-03-01T14:05:09.25+01:00"
};

// RFC 3339 text; a zero offset is written "Z".
std::string FormatRfc3339(const ZonedTime& t, SubSeconds sub = SubSeconds::kNone);

// Shorthands: local time with whole seconds, local time with trimmed fraction, UTC.
std::string Rfc3339Local(TimePoint t);
std::string Rfc3339LocalNano(TimePoint t);
std::string Rfc3339Utc(TimePoint t);

// Parses RFC 3339 text with or without fractional seconds ("2024-03-01T14:05:09Z",
// "2024-03-01t14:05:09.123-05:00"); the offset is kept.
Result<ZonedTime> ParseRfc3339(std::string_view text);

// "20240301-140509": local date in eight digits, a dash, local time in six (24-hour clock).
std::string RunStamp(TimePoint t);

// "2024-03-01 14:05:09": local date and time for log lines.
std::string LocalDateTime(TimePoint t);

}  // namespace quorvel::platform
