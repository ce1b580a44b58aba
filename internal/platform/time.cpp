#include "internal/platform/time.h"

#include <algorithm>
#include <ctime>

namespace quorvel::platform {

namespace {

using std::chrono::days;
using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::nanoseconds;
using std::chrono::seconds;

struct Civil {
  int year, month, day, hour, minute, second;
  std::int64_t nanos;
};

Civil ToCivil(const ZonedTime& t) {
  // In whole seconds and the nanoseconds apart: at the ends of a time point's range the shifted
  // time, or the start of its day, is not a time point any more.
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const std::int64_t since = t.time.time_since_epoch().count();
  std::int64_t whole = since / kNanosPerSecond, nanos = since % kNanosPerSecond;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --whole;
  }
  const std::chrono::sys_seconds shifted{seconds(whole + t.offset_seconds)};
  const auto day = floor<days>(shifted);
  const std::chrono::year_month_day ymd(day);
  const auto secs = (shifted - day).count();
  Civil c{};
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanos = nanos;
  return c;
}

void AppendDigits(std::string& out, std::int64_t value, int width) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

// Three fields: the first `first_width` digits wide, the other two in two digits, with
// `sep` between them (none when it is 0): dates "yyyy-mm-dd" and clocks "hh:mm:ss".
void AppendTriple(std::string& out, int a, int first_width, int b, int c, char sep) {
  AppendDigits(out, a, first_width);
  if (sep) out += sep;
  AppendDigits(out, b, 2);
  if (sep) out += sep;
  AppendDigits(out, c, 2);
}

void AppendDate(std::string& out, const Civil& c, char sep) { AppendTriple(out, c.year, 4, c.month, c.day, sep); }
void AppendClock(std::string& out, const Civil& c, char sep) { AppendTriple(out, c.hour, 2, c.minute, c.second, sep); }

Error Invalid(std::string_view text, std::string_view why) {
  return MakeError("time: \"" + std::string(text.substr(0, 64)) + "\" is not RFC 3339 time: " +
                   std::string(why));
}

// Reads exactly `width` digits at `pos`.
bool ReadDigits(std::string_view text, std::size_t& pos, int width, int& out) {
  if (pos + width > text.size()) return false;
  int value = 0;
  for (int i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += width;
  out = value;
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

TimePoint Now() { return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()); }

std::int64_t UnixMillis(TimePoint t) {
  return floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}

std::int64_t UnixNanos(TimePoint t) { return t.time_since_epoch().count(); }

TimePoint FromUnixMillis(std::int64_t millis) {
  return TimePoint(std::chrono::milliseconds(millis));
}

ZonedTime InLocalZone(TimePoint t) {
  const std::time_t secs = static_cast<std::time_t>(floor<seconds>(t).time_since_epoch().count());
  std::tm local{};
  ZonedTime z{t, 0};
  if (::localtime_r(&secs, &local) != nullptr) z.offset_seconds = static_cast<int>(local.tm_gmtoff);
  return z;
}

ZonedTime InUtc(TimePoint t) { return ZonedTime{t, 0}; }

std::string FormatRfc3339(const ZonedTime& t, SubSeconds sub) {
  const Civil c = ToCivil(t);
  std::string out;
  out.reserve(36);
  AppendDate(out, c, '-');
  out += 'T';
  AppendClock(out, c, ':');
  if (sub == SubSeconds::kTrimmed && c.nanos != 0) {
    std::string frac;
    AppendDigits(frac, c.nanos, 9);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    const int minutes = (t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds) / 60;
    out += t.offset_seconds < 0 ? '-' : '+';
    AppendDigits(out, minutes / 60, 2);
    out += ':';
    AppendDigits(out, minutes % 60, 2);
  }
  return out;
}

std::string Rfc3339Local(TimePoint t) { return FormatRfc3339(InLocalZone(t)); }
std::string Rfc3339LocalNano(TimePoint t) { return FormatRfc3339(InLocalZone(t), SubSeconds::kTrimmed); }
std::string Rfc3339Utc(TimePoint t) { return FormatRfc3339(InUtc(t)); }

Result<ZonedTime> ParseRfc3339(std::string_view text) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, month) ||
      !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, day)) {
    return Invalid(text, "expected a date as yyyy-mm-dd");
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) {
    return Invalid(text, "expected 'T' after the date");
  }
  ++pos;
  if (!ReadDigits(text, pos, 2, hour) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, minute) ||
      !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, second)) {
    return Invalid(text, "expected a time as hh:mm:ss");
  }
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return Invalid(text, "expected digits after '.'");
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  int offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    int oh = 0, om = 0;
    if (!ReadDigits(text, pos, 2, oh) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, om)) {
      return Invalid(text, "expected a zone offset as +hh:mm");
    }
    if (oh > 23 || om > 59) return Invalid(text, "zone offset out of range");
    offset = (oh * 3600 + om * 60) * (negative ? -1 : 1);
  } else {
    return Invalid(text, "expected 'Z' or a zone offset");
  }
  if (pos != text.size()) return Invalid(text, "unexpected text after the zone");

  const std::chrono::year_month_day ymd{std::chrono::year(year),
                                        std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return Invalid(text, "no such date");
  if (hour > 23 || minute > 59 || second > 59) return Invalid(text, "time of day out of range");
  // Instants beyond what a TimePoint holds (before 1678, after 2261) are held at its ends: the
  // text is well-formed, and a far-off time ("9999-12-31") keeps its meaning of long before or
  // long after now instead of wrapping around.
  constexpr std::chrono::sys_seconds kFirst = std::chrono::ceil<seconds>(TimePoint::min());
  constexpr std::chrono::sys_seconds kLast = std::chrono::floor<seconds>(TimePoint::max()) - seconds(1);
  const std::chrono::sys_seconds whole = std::chrono::sys_days(ymd) + std::chrono::hours(hour) +
                                         std::chrono::minutes(minute) + seconds(second) - seconds(offset);
  return ZonedTime{std::clamp(whole, kFirst, kLast) + nanoseconds(nanos), offset};
}

std::string RunStamp(TimePoint t) {
  const Civil c = ToCivil(InLocalZone(t));
  std::string out;
  AppendDate(out, c, 0);
  out += '-';
  AppendClock(out, c, 0);
  return out;
}

std::string LocalDateTime(TimePoint t) {
  const Civil c = ToCivil(InLocalZone(t));
  std::string out;
  AppendDate(out, c, '-');
  out += ' ';
  AppendClock(out, c, ':');
  return out;
}

}  // namespace quorvel::platform
