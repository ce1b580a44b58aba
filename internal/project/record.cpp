#include "internal/project/record.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <fmt/format.h>

#include "internal/platform/log.h"
#include "internal/platform/time.h"

namespace quorvel::project {

RecordReader::RecordReader(const Json& object, Mode mode, std::string path)
    : mode_(mode), path_(std::move(path)) {
  if (object.is_object()) {
    object_ = &object;
  } else if (mode == Mode::kFile && !object.is_null()) {
    status_ = platform::JsonTypeError(object, "an object", path_.empty() ? "record" : path_);
  }
}

std::string RecordReader::PathOf(std::string_view key) const {
  return path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key);
}

const Json* RecordReader::Member(std::string_view key) {
  typed_.insert(std::string(key));
  if (object_ == nullptr || !status_) return nullptr;
  const auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return nullptr;
  return &*it;
}

bool RecordReader::WrongType(std::string_view key, const Json& value, std::string_view want) {
  if (mode_ == Mode::kFile && status_) status_ = platform::JsonTypeError(value, want, PathOf(key));
  return false;
}

bool RecordReader::Text(std::string_view key, std::string& out) {
  const Json* v = Member(key);
  if (v == nullptr) return false;
  if (!v->is_string()) return WrongType(key, *v, "text");
  out = v->get<std::string>();
  return true;
}

bool RecordReader::Text(std::string_view key, std::optional<std::string>& out) {
  std::string s;
  if (!Text(key, s)) return false;
  out = std::move(s);
  return true;
}

bool RecordReader::Number(std::string_view key, double& out) {
  const Json* v = Member(key);
  if (v == nullptr) return false;
  if (!v->is_number()) return WrongType(key, *v, "a number");
  out = v->get<double>();
  return true;
}

bool RecordReader::Number(std::string_view key, std::optional<double>& out) {
  double d = 0;
  if (!Number(key, d)) return false;
  out = d;
  return true;
}

bool RecordReader::Whole(std::string_view key, std::int64_t& out) {
  const Json* v = Member(key);
  if (v == nullptr) return false;
  if (!v->is_number()) return WrongType(key, *v, "a whole number");
  if (mode_ == Mode::kFile) {
    auto i = platform::StoredJsonToInt64(*v);
    if (!i) {
      // A number past every whole number a member can hold is that member's fault alone: it
      // is left unread (its default, which for power and speeds does nothing) and the rest of
      // the file loads.
      platform::Logf(platform::kTagWarn, "{}: {}; the value is not used", PathOf(key), i.error().message());
      return false;
    }
    out = *i;
    return true;
  }
  // Toward zero, kept within the range of the stored integer.
  out = static_cast<std::int64_t>(std::clamp(std::trunc(v->get<double>()), -9.2e18, 9.2e18));
  return true;
}

bool RecordReader::Whole(std::string_view key, std::optional<std::int64_t>& out) {
  std::int64_t i = 0;
  if (!Whole(key, i)) return false;
  out = i;
  return true;
}

bool RecordReader::Bool(std::string_view key, bool& out) {
  const Json* v = Member(key);
  if (v == nullptr) return false;
  if (!v->is_boolean()) return WrongType(key, *v, "a boolean");
  out = v->get<bool>();
  return true;
}

bool RecordReader::Bool(std::string_view key, std::optional<bool>& out) {
  bool b = false;
  if (!Bool(key, b)) return false;
  out = b;
  return true;
}

bool RecordReader::Object(std::string_view key, std::optional<Json>& out) {
  const Json* v = ObjectMember(key);
  if (v == nullptr) return false;
  out = *v;
  return true;
}

const Json* RecordReader::ObjectMember(std::string_view key) {
  const Json* v = Member(key);
  if (v == nullptr) return nullptr;
  if (!v->is_object()) return WrongType(key, *v, "an object"), nullptr;
  return v;
}

const Json* RecordReader::Array(std::string_view key) {
  const Json* v = Member(key);
  if (v == nullptr) return nullptr;
  if (!v->is_array()) return WrongType(key, *v, "an array"), nullptr;
  return v;
}

Json RecordReader::Rest() const {
  Json rest = Json::object();
  if (object_ == nullptr) return rest;
  for (auto it = object_->begin(); it != object_->end(); ++it) {
    if (typed_.find(it.key()) == typed_.end()) rest[it.key()] = it.value();
  }
  return rest;
}

void AppendRest(Json& out, const Json& rest) {
  if (!rest.is_object()) return;
  for (auto it = rest.begin(); it != rest.end(); ++it) {
    if (!out.contains(it.key())) out[it.key()] = it.value();
  }
}

bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

std::int64_t UniqueNanos() {
  static std::atomic<std::int64_t> last{0};
  const std::int64_t now = platform::UnixNanos(platform::Now());
  std::int64_t prev = last.load();
  std::int64_t next = 0;
  do {
    next = std::max(now, prev + 1);
  } while (!last.compare_exchange_weak(prev, next));
  return next;
}

}  // namespace quorvel::project
