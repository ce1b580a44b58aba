// JSON members of the profile records: writers that leave out an empty value, and member
// tables that name a record's keys once for both reading and writing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/platform/json.h"

namespace quorvel::machineprofiles::detail {

inline void PutText(platform::Json& json, std::string_view key, const std::string& value) {
  if (!value.empty()) json[std::string(key)] = value;
}

inline void PutNumber(platform::Json& json, std::string_view key, double value) {
  if (value != 0) json[std::string(key)] = value;
}

inline void PutWhole(platform::Json& json, std::string_view key, std::int64_t value) {
  if (value != 0) json[std::string(key)] = value;
}

inline void PutFlag(platform::Json& json, std::string_view key, bool value) {
  if (value) json[std::string(key)] = true;
}

inline void PutTexts(platform::Json& json, std::string_view key,
                     const std::vector<std::string>& values) {
  if (!values.empty()) json[std::string(key)] = values;
}

// The same rules chosen by the member's type; an optional is written whenever it is set,
// zero included, and a map when it has entries.
inline void PutOptional(platform::Json& json, std::string_view key, const std::string& value) {
  PutText(json, key, value);
}
inline void PutOptional(platform::Json& json, std::string_view key, double value) {
  PutNumber(json, key, value);
}
inline void PutOptional(platform::Json& json, std::string_view key, std::int64_t value) {
  PutWhole(json, key, value);
}
inline void PutOptional(platform::Json& json, std::string_view key, bool value) {
  PutFlag(json, key, value);
}
inline void PutOptional(platform::Json& json, std::string_view key,
                        const std::vector<std::string>& values) {
  PutTexts(json, key, values);
}
template <typename T>
void PutOptional(platform::Json& json, std::string_view key, const std::optional<T>& value) {
  if (value) json[std::string(key)] = *value;
}
template <typename T>
void PutOptional(platform::Json& json, std::string_view key,
                 const std::map<std::string, T>& values) {
  if (!values.empty()) json[std::string(key)] = values;
}

// One member of a record: its JSON key and the field that holds it.
template <typename Record, typename T>
struct Member {
  std::string_view key;
  T Record::*field;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <typename Record, typename T>
Member(std::string_view, T Record::*) -> Member<Record, T>;

// A record's members in the order they are written.
template <typename Record, typename... T>
using Members = std::tuple<Member<Record, T>...>;

// Reads each member that is present; absent and null members leave their field unchanged.
template <typename Record, typename... T>
platform::Status ReadMembers(const platform::Json& json, std::string_view path, Record& out,
                             const Members<Record, T...>& members) {
  platform::JsonObjectReader reader(json, std::string(path));
  std::apply([&](const auto&... m) { (reader.Optional(m.key, out.*m.field), ...); }, members);
  return reader.status();
}

// An object of the members that are set (see PutOptional).
template <typename Record, typename... T>
platform::Json WriteMembers(const Record& in, const Members<Record, T...>& members) {
  platform::Json json = platform::Json::object();
  std::apply([&](const auto&... m) { (PutOptional(json, m.key, in.*m.field), ...); }, members);
  return json;
}

}  // namespace quorvel::machineprofiles::detail
