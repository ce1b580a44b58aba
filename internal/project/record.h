// Records the page sends and the backend stores (projects, templates): typed members are read
// with their rules, and every other member is kept as it came, so saving and reopening loses
// nothing the page put there.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "internal/platform/error.h"
#include "internal/platform/json.h"
#include "internal/platform/json_put.h"

namespace quorvel::project {

using platform::Json;
using platform::Status;

class RecordReader {
 public:
  // kPage: a member of another type than expected counts as absent. kFile: it is an error
  // naming the member. A null counts as absent in both.
  enum class Mode { kPage, kFile };

  // `object` must outlive the reader; anything but an object reads as an empty one (kPage) or
  // fails (kFile).
  RecordReader(const Json& object, Mode mode, std::string path = {});

  // Each marks the key as typed (so it is not kept among the other members) and reads the
  // member into `out` when it has the type; the result says whether it was read.
  bool Text(std::string_view key, std::string& out);
  bool Text(std::string_view key, std::optional<std::string>& out);
  bool Number(std::string_view key, double& out);
  bool Number(std::string_view key, std::optional<double>& out);
  // Whole numbers: any number, truncated toward zero (from a file, one in range).
  bool Whole(std::string_view key, std::int64_t& out);
  bool Whole(std::string_view key, std::optional<std::int64_t>& out);
  bool Bool(std::string_view key, bool& out);
  bool Bool(std::string_view key, std::optional<bool>& out);
  bool Object(std::string_view key, std::optional<Json>& out);
  // The member when it is an array (else nullptr); the caller reads the elements.
  const Json* Array(std::string_view key);
  // The member when it is an object (else nullptr).
  const Json* ObjectMember(std::string_view key);
  // Marks a key as handled without reading it (members the record drops or computes).
  void Skip(std::string_view key) { typed_.insert(std::string(key)); }

  // Every member no typed read named, in the order received.
  Json Rest() const;
  const Status& status() const { return status_; }
  Mode mode() const { return mode_; }
  std::string PathOf(std::string_view key) const;

 private:
  const Json* Member(std::string_view key);
  bool WrongType(std::string_view key, const Json& value, std::string_view want);

  const Json* object_ = nullptr;
  Mode mode_;
  std::string path_;
  std::set<std::string, std::less<>> typed_;
  Status status_;
};

// Writers of optional members: written when set, left out otherwise.
using platform::PutIf;
// Appends the kept members that `out` does not already hold.
void AppendRest(Json& out, const Json& rest);

// Only white space (or nothing).
bool IsBlank(std::string_view s);

// A Unix time in nanoseconds that no earlier call of this process returned, so ids made in
// the same tick of a coarse clock stay distinct.
std::int64_t UniqueNanos();

}  // namespace quorvel::project
