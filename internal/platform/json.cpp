#include "internal/platform/json.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "internal/platform/files.h"
#include "internal/platform/numbers.h"
#include "internal/platform/utf8.h"

namespace quorvel::platform {

namespace {

// Nesting depth of the text's arrays and objects, counted outside strings, so that deep input
// is refused before the parser and the writer recurse into it.
bool NestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at text[i] (the backslash), or -1.
int EscapedUnit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int h = HexValue(text[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Text with every surrogate escape that is not half of a pair ("\udc00" alone, as JavaScript
// strings can hold) written as U+FFFD, the way ill-formed UTF-8 is repaired; empty when the
// text has none.
std::string RepairLoneSurrogates(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const int unit = EscapedUnit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++i;  // the escaped character
      continue;
    }
    const int next = unit <= 0xDBFF ? EscapedUnit(text, i + 6) : -1;
    if (next >= 0xDC00 && next <= 0xDFFF) {
      i += 11;  // a pair: both escapes stay
      continue;
    }
    out.append(text.substr(copied, i - copied));
    out += "\\ufffd";
    copied = i + 6;
    i += 5;
  }
  if (copied == 0) return {};
  out.append(text.substr(copied));
  return out;
}

std::string_view WithoutExceptionTag(std::string_view what) {
  // nlohmann messages start with "[json.exception.parse_error.101] ".
  if (!what.empty() && what.front() == '[') {
    const auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return what;
}

// About the size of the compact text (texts before escaping, numbers guessed), so that a large
// reply is laid out once instead of being moved each time it outgrows its buffer.
std::size_t RoughSize(const Json& value, int depth) {
  if (depth > kMaxJsonDepth) return 0;
  switch (value.type()) {
    case Json::value_t::string: return value.get_ref<const std::string&>().size() + 2;
    case Json::value_t::binary: return value.get_binary().size();
    case Json::value_t::array: {
      std::size_t n = value.size() + 2;
      for (const Json& item : value) n += RoughSize(item, depth + 1);
      return n;
    }
    case Json::value_t::object: {
      std::size_t n = 2;
      for (auto it = value.begin(); it != value.end(); ++it) n += it.key().size() + 4 + RoughSize(it.value(), depth + 1);
      return n;
    }
    default: return 8;
  }
}

class Writer {
 public:
  explicit Writer(int indent) : indent_(indent) {}

  void Reserve(std::size_t n) { out_.reserve(n); }

  // On failure, reason() says why and path() where.
  bool Write(const Json& value, int depth) {
    switch (value.type()) {
      case Json::value_t::null: out_ += "null"; return true;
      case Json::value_t::boolean: out_ += value.get<bool>() ? "true" : "false"; return true;
      case Json::value_t::number_integer: out_ += std::to_string(value.get<std::int64_t>()); return true;
      case Json::value_t::number_unsigned: out_ += std::to_string(value.get<std::uint64_t>()); return true;
      case Json::value_t::number_float: {
        const double d = value.get<double>();
        if (AppendShortest(out_, d)) return true;
        reason_ = std::isnan(d) ? "not a number cannot be written" : "infinite number cannot be written";
        return false;
      }
      case Json::value_t::string: AppendJsonString(out_, value.get_ref<const std::string&>()); return true;
      case Json::value_t::array: return WriteArray(value, depth);
      case Json::value_t::object: return WriteObject(value, depth);
      case Json::value_t::binary: {
        const Json::binary_t& raw = value.get_binary();
        if (raw.has_subtype() && raw.subtype() == kRawJsonSubtype) {
          out_.append(reinterpret_cast<const char*>(raw.data()), raw.size());
          return true;
        }
        reason_ = "a binary value cannot be written";
        return false;
      }
      default:
        reason_ = std::string("a ") + value.type_name() + " value cannot be written";
        return false;
    }
  }

  std::string Take() { return std::move(out_); }
  const std::string& reason() const { return reason_; }

  // "items[1].x", built from the components gathered while the failure unwound.
  std::string path() const {
    std::string out;
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
      if (!out.empty() && it->front() != '[') out += '.';
      out += *it;
    }
    return out;
  }

 private:
  bool WriteArray(const Json& value, int depth) {
    if (value.empty()) {
      out_ += "[]";
      return true;
    }
    if (!CheckDepth(depth)) return false;
    out_ += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out_ += ',';
      NewLine(depth + 1);
      if (!Write(value[i], depth + 1)) {
        path_.push_back("[" + std::to_string(i) + "]");
        return false;
      }
    }
    NewLine(depth);
    out_ += ']';
    return true;
  }

  bool WriteObject(const Json& value, int depth) {
    if (value.empty()) {
      out_ += "{}";
      return true;
    }
    if (!CheckDepth(depth)) return false;
    out_ += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out_ += ',';
      first = false;
      NewLine(depth + 1);
      AppendJsonString(out_, it.key());
      out_ += indent_ >= 0 ? ": " : ":";
      if (!Write(it.value(), depth + 1)) {
        path_.push_back(it.key());
        return false;
      }
    }
    NewLine(depth);
    out_ += '}';
    return true;
  }

  bool CheckDepth(int depth) {
    if (depth < kMaxJsonDepth) return true;
    reason_ = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return false;
  }

  void NewLine(int depth) {
    if (indent_ < 0) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(indent_) * static_cast<std::size_t>(depth), ' ');
  }

  int indent_;
  std::string out_;
  std::string reason_;
  std::vector<std::string> path_;  // innermost first
};

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the run of bytes that need no escape in one go.
    std::size_t run = i;
    while (run < text.size()) {
      const auto r = static_cast<unsigned char>(text[run]);
      if (r < 0x20 || r >= 0x80 || r == '"' || r == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(text, i, run - i);
      i = run;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      i += AppendRepairedSequence(out, text.substr(i));
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

Result<Json> ParseJson(std::string_view text) {
  if (!NestingWithin(text, kMaxJsonDepth)) {
    return MakeError("json: nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  std::string repaired;
  if (!IsValidUtf8(text)) {
    repaired = SanitizeUtf8(text);
    text = repaired;
  }
  std::string unpaired = RepairLoneSurrogates(text);
  if (!unpaired.empty()) text = unpaired;
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return MakeError("json: " + std::string(WithoutExceptionTag(e.what())));
  }
}

Json RawJson(std::string_view json_text) {
  Json::binary_t::container_type bytes(json_text.size());
  std::memcpy(bytes.data(), json_text.data(), json_text.size());
  return Json::binary(std::move(bytes), kRawJsonSubtype);
}

Json RawJson(std::vector<std::uint8_t> json_text) { return Json::binary(std::move(json_text), kRawJsonSubtype); }

const std::vector<std::uint8_t>* RawJsonText(const Json& value) {
  if (!value.is_binary()) return nullptr;
  const Json::binary_t& raw = value.get_binary();
  return raw.has_subtype() && raw.subtype() == kRawJsonSubtype ? &raw : nullptr;
}

Result<std::string> DumpJson(const Json& value, int indent) {
  Writer writer(indent < 0 ? -1 : indent);
  // Room to spare for escapes and long numbers: pages reserved but never written cost nothing.
  const std::size_t rough = RoughSize(value, 0);
  writer.Reserve(rough + rough / 4);
  if (!writer.Write(value, 0)) {
    const std::string where = writer.path();
    return MakeError("json: " + (where.empty() ? std::string() : where + ": ") + writer.reason());
  }
  return writer.Take();
}

Status WriteJsonFile(const std::string& path, const Json& value, mode_t mode) {
  auto text = DumpJson(value, kJsonFileIndent);
  if (!text.ok()) return text.error();
  return WriteFileAtomic(path, *text, mode);
}

Error JsonTypeError(const Json& value, std::string_view want, std::string_view path) {
  std::string got;
  if (value.is_number()) {
    got = "the number " + value.dump();
  } else if (value.is_boolean()) {
    got = value.get<bool>() ? "true" : "false";
  } else if (value.is_null()) {
    got = "null";
  } else if (value.is_object() || value.is_array()) {
    got = std::string("an ") + value.type_name();
  } else {
    got = std::string("a ") + value.type_name();
  }
  std::string message = "json: ";
  if (!path.empty()) {
    message += path;
    message += ": ";
  }
  message += "expected ";
  message += want;
  message += ", got ";
  message += got;
  return MakeError(std::move(message));
}

Result<bool> JsonToBool(const Json& value) {
  if (!value.is_boolean()) return JsonTypeError(value, "true or false", "");
  return value.get<bool>();
}

Result<double> JsonToDouble(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer: return static_cast<double>(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      if (!std::isfinite(d)) return MakeError("json: expected a finite number");
      return d;
    }
    default: return JsonTypeError(value, "a number", "");
  }
}

Result<std::int64_t> JsonToInt64(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const std::uint64_t u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return MakeError("json: " + std::to_string(u) + " is out of range");
      }
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      auto whole = WholeDoubleToInt64(d);
      if (whole.ok()) return whole;
      if (std::isfinite(d) && std::trunc(d) != d) return JsonTypeError(value, "a whole number", "");
      std::string text = "value";
      if (auto shortest = FormatShortest(d); shortest.ok()) text = *shortest;
      return MakeError("json: " + text + " is out of range");
    }
    default: return JsonTypeError(value, "a whole number", "");
  }
}

Result<std::int64_t> StoredJsonToInt64(const Json& value) {
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && std::trunc(d) != d) {
      if (auto whole = WholeDoubleToInt64(std::trunc(d)); whole.ok()) return whole;
    }
  }
  return JsonToInt64(value);
}

namespace {

void WholeNumbersAt(Json& node, std::string_view path) {
  const std::size_t dot = path.find('.');
  const std::string_view key = path.substr(0, dot);
  const std::string_view rest = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  const auto visit = [&](Json& child) {
    if (!rest.empty()) {
      WholeNumbersAt(child, rest);
    } else if (child.is_number_float()) {
      if (auto whole = StoredJsonToInt64(child); whole.ok()) child = *whole;
    }
  };
  if (key == "*") {
    if (node.is_object() || node.is_array()) {
      for (Json& child : node) visit(child);
    }
  } else if (node.is_object()) {
    if (auto it = node.find(std::string(key)); it != node.end()) visit(*it);
  }
}

}  // namespace

void WholeNumbersAsStored(Json& json, std::initializer_list<std::string_view> paths) {
  for (std::string_view path : paths) WholeNumbersAt(json, path);
}

Result<int> JsonToInt(const Json& value) {
  auto wide = JsonToInt64(value);
  if (!wide.ok()) return wide.error();
  if (*wide < std::numeric_limits<int>::min() || *wide > std::numeric_limits<int>::max()) {
    return MakeError("json: " + std::to_string(*wide) + " is out of range");
  }
  return static_cast<int>(*wide);
}

Result<std::string> JsonToString(const Json& value) {
  if (!value.is_string()) return JsonTypeError(value, "a string", "");
  return value.get<std::string>();
}

namespace {

// Runs a conversion and names the path in its error ("json: x: expected ..." for "json: ...").
template <typename T, typename Convert>
Status DecodeWith(const Json& value, T& out, std::string_view path, Convert convert) {
  if (value.is_null()) return Status::Ok();
  auto got = convert(value);
  if (!got.ok()) {
    std::string message = got.error().message();
    if (!path.empty() && message.rfind("json: ", 0) == 0) {
      message.insert(6, std::string(path) + ": ");
    }
    return MakeError(std::move(message));
  }
  out = std::move(got).value();
  return Status::Ok();
}

}  // namespace

Status DecodeJson(const Json& value, bool& out, std::string_view path) {
  return DecodeWith(value, out, path, JsonToBool);
}
Status DecodeJson(const Json& value, int& out, std::string_view path) {
  return DecodeWith(value, out, path, JsonToInt);
}
Status DecodeJson(const Json& value, std::int64_t& out, std::string_view path) {
  return DecodeWith(value, out, path, JsonToInt64);
}
Status DecodeJson(const Json& value, double& out, std::string_view path) {
  return DecodeWith(value, out, path, JsonToDouble);
}
Status DecodeJson(const Json& value, std::string& out, std::string_view path) {
  return DecodeWith(value, out, path, JsonToString);
}
Status DecodeJson(const Json& value, Json& out, std::string_view path) {
  out = value;
  return Status::Ok();
}

JsonObjectReader::JsonObjectReader(const Json& object, std::string path)
    : object_(&object), path_(std::move(path)) {
  if (!object.is_object() && !object.is_null()) {
    status_ = JsonTypeError(object, "an object", path_);
  }
}

const Json* JsonObjectReader::Find(std::string_view key) const {
  if (!object_->is_object()) return nullptr;
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

std::string JsonObjectReader::PathOf(std::string_view key) const {
  if (path_.empty()) return std::string(key);
  return path_ + "." + std::string(key);
}

}  // namespace quorvel::platform
