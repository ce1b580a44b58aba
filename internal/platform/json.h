// JSON values exchanged with the interface and stored in files. Key order is kept as inserted
// (ordered_json) because several files and replies have a fixed key order.
//
// Reading is strict about types (a wrong type fails and names the key, whole-number fields
// refuse fractions) and lenient about shape (unknown keys are ignored, null leaves a field as
// it was). Writing prints numbers in their shortest round-trip form ("400", not "400.0").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include "internal/platform/error.h"

namespace quorvel::platform {

using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects that ParseJson accepts.
inline constexpr int kMaxJsonDepth = 512;

// Parses JSON text without throwing. Ill-formed UTF-8 and escapes of lone surrogates
// ("\udc00", which the page's strings can hold) are repaired (U+FFFD) rather than refused;
// the error of malformed text says where ("json: parse error at line 2, column 7: ...").
Result<Json> ParseJson(std::string_view text);

// Indentation argument of DumpJson for the compact form used in replies.
inline constexpr int kJsonCompact = -1;
// Indentation of stored records.
inline constexpr int kJsonFileIndent = 2;

// Writes JSON text: compact (kJsonCompact) or with `indent` spaces per level. Doubles are
// written in shortest round-trip form without a trailing ".0"; text with ill-formed UTF-8 is
// repaired. A NaN or infinite number is an error naming where it sits.
Result<std::string> DumpJson(const Json& value, int indent = kJsonCompact);

// A value that DumpJson writes as the given text, unchanged: for parts of large replies written
// ahead (on several threads) without building a tree. The text must be one compact JSON value
// as DumpJson writes it. To everything else that reads the value it is binary data, so it
// belongs only in replies.
inline constexpr std::uint64_t kRawJsonSubtype = 0x4a53;
Json RawJson(std::string_view json_text);
// The same, taking text already laid out in its bytes (no copy).
Json RawJson(std::vector<std::uint8_t> json_text);
// The text of a raw value, or nothing for any other value.
const std::vector<std::uint8_t>* RawJsonText(const Json& value);

// Appends `text` as a JSON string (quoted, escaped, ill-formed UTF-8 repaired) as DumpJson
// writes it.
void AppendJsonString(std::string& out, std::string_view text);

// Writes `value` as a stored record: two-space indentation, no trailing line feed, written
// whole (WriteFileAtomic) with `mode` for a new file. Nothing is written when the value cannot
// be (a non-finite number).
Status WriteJsonFile(const std::string& path, const Json& value, mode_t mode = 0644);

// Conversions of one value, each failing on a value of another type.
Result<bool> JsonToBool(const Json& value);
Result<double> JsonToDouble(const Json& value);
// Integers and whole doubles (2.0) are accepted; fractions (1.5) and out-of-range values fail.
Result<std::int64_t> JsonToInt64(const Json& value);
Result<int> JsonToInt(const Json& value);
// A whole-number member of a stored file (project, template, material, profile): a finite
// fraction, as a hand edit or an older version may leave, is read as saving writes it, truncated
// toward zero; out-of-range values and other types still fail.
Result<std::int64_t> StoredJsonToInt64(const Json& value);
// The same rule applied in place, before decoding, to the members at `paths`: dotted keys where
// "*" stands for every member of an object or element of an array
// ("materials.*.settings.*.*.laserPower"). Values it cannot make whole are left for the decoder
// to report.
void WholeNumbersAsStored(Json& json, std::initializer_list<std::string_view> paths);
Result<std::string> JsonToString(const Json& value);

// Typed decoding of one value into `out`; `path` names the value in errors ("images[2].x").
// A JSON null leaves `out` as it was (a Json field takes the null as it is). Records of other modules can add their own overloads
// (found by argument-dependent lookup) to be read inside vectors and maps.
Status DecodeJson(const Json& value, bool& out, std::string_view path);
Status DecodeJson(const Json& value, int& out, std::string_view path);
Status DecodeJson(const Json& value, std::int64_t& out, std::string_view path);
Status DecodeJson(const Json& value, double& out, std::string_view path);
Status DecodeJson(const Json& value, std::string& out, std::string_view path);
Status DecodeJson(const Json& value, Json& out, std::string_view path);

// "json: <path>: expected <want>, got <what value holds>".
Error JsonTypeError(const Json& value, std::string_view want, std::string_view path);

template <typename T>
Status DecodeJson(const Json& value, std::optional<T>& out, std::string_view path) {
  if (value.is_null()) {
    out.reset();
    return Status::Ok();
  }
  T item{};
  if (out) item = *out;
  if (Status s = DecodeJson(value, item, path); !s) return s;
  out = std::move(item);
  return Status::Ok();
}

template <typename T>
Status DecodeJson(const Json& value, std::vector<T>& out, std::string_view path) {
  if (value.is_null()) return Status::Ok();
  if (!value.is_array()) return JsonTypeError(value, "an array", path);
  std::vector<T> items(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string item_path = std::string(path) + "[" + std::to_string(i) + "]";
    if (Status s = DecodeJson(value[i], items[i], item_path); !s) return s;
  }
  out = std::move(items);
  return Status::Ok();
}

template <typename T>
Status DecodeJson(const Json& value, std::map<std::string, T>& out, std::string_view path) {
  if (value.is_null()) return Status::Ok();
  if (!value.is_object()) return JsonTypeError(value, "an object", path);
  std::map<std::string, T> items;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string item_path = path.empty() ? it.key() : std::string(path) + "." + it.key();
    if (Status s = DecodeJson(it.value(), items[it.key()], item_path); !s) return s;
  }
  out = std::move(items);
  return Status::Ok();
}

// Reads the members of one JSON object into typed fields. The first failure is kept and later
// reads do nothing, so a record is read as a chain followed by one status() check:
//
//   JsonObjectReader r(json, "laserSettings");
//   r.Optional("dpi", settings.dpi).Required("name", settings.name);
//   if (!r.status()) return r.status().error();
class JsonObjectReader {
 public:
  // `object` must outlive the reader. A null reads as an object without members; any other
  // non-object is a failure.
  explicit JsonObjectReader(const Json& object, std::string path = {});

  // The member, or nullptr when it is absent.
  const Json* Find(std::string_view key) const;
  bool Has(std::string_view key) const { return Find(key) != nullptr; }

  // Reads the member when present; an absent or null member leaves `out` unchanged.
  template <typename T>
  JsonObjectReader& Optional(std::string_view key, T& out) {
    if (!status_) return *this;
    if (const Json* member = Find(key)) Keep(DecodeJson(*member, out, PathOf(key)));
    return *this;
  }

  // As Optional, but an absent or null member is a failure.
  template <typename T>
  JsonObjectReader& Required(std::string_view key, T& out) {
    if (!status_) return *this;
    const Json* member = Find(key);
    if (member == nullptr || member->is_null()) {
      status_ = MakeError("json: " + PathOf(key) + ": missing");
      return *this;
    }
    Keep(DecodeJson(*member, out, PathOf(key)));
    return *this;
  }

  const Status& status() const { return status_; }

  // "path.key" (or "key" at the top), the name used in errors.
  std::string PathOf(std::string_view key) const;

 private:
  void Keep(Status s) {
    if (status_ && !s) status_ = std::move(s);
  }

  const Json* object_ = nullptr;
  std::string path_;
  Status status_;
};

}  // namespace quorvel::platform
