// A project file, the page's project object, a layout template, a template export and a
// material database as JSON text. Beyond not crashing: whatever loads, written back and read
// again, is the same record (the written texts agree).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/json.h"
#include "internal/project/materials.h"
#include "internal/project/project.h"
#include "internal/project/templates.h"

namespace {

namespace pj = quorvel::project;
using quorvel::platform::DumpJson;
using quorvel::platform::Json;
using quorvel::platform::ParseJson;

// The record's text as the program writes it; the run ends here when the record cannot be
// written at all (a loaded record always can).
std::string Written(const Json& json) {
  auto text = DumpJson(json, 2);
  if (!text.ok()) std::abort();
  return std::move(text).value();
}

// A reader of JSON text made of a reader of JSON values.
template <typename FromJson>
auto FromText(FromJson fromJson) {
  return [fromJson](std::string_view t) -> decltype(fromJson(std::declval<const Json&>())) {
    auto json = ParseJson(t);
    if (!json.ok()) return json.error();
    return fromJson(*json);
  };
}

// Reads the first text with `readFirst`, writes it with `write`, reads that with `read` and
// compares what it writes.
template <typename ReadFirst, typename Read, typename Write>
void RoundTrip(std::string_view text, ReadFirst readFirst, Read read, Write write) {
  auto first = readFirst(text);
  if (!first.ok()) return;
  const std::string once = Written(write(*first));
  auto second = read(once);
  if (!second.ok()) std::abort();  // what was written no longer loads
  if (Written(write(*second)) != once) std::abort();
}

template <typename Read, typename Write>
void RoundTrip(std::string_view text, Read read, Write write) {
  RoundTrip(text, read, read, write);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RoundTrip(text, FromText([](const Json& j) { return pj::ProjectFromJson(j); }),
            [](const pj::Project& p) { return pj::ProjectToJson(p); });
  // The page's project as it is saved, then loaded from its file.
  RoundTrip(text, FromText([](const Json& j) { return pj::ProjectFromData(j); }),
            FromText([](const Json& j) { return pj::ProjectFromJson(j); }),
            [](const pj::Project& p) { return pj::ProjectToJson(p); });
  const auto decodeTemplate = [](std::string_view t) { return pj::DecodeTemplatePayload(t); };
  RoundTrip(text, decodeTemplate, [](const pj::Template& t) { return pj::TemplateToJson(t); });
  RoundTrip(text, decodeTemplate,
            [](const pj::Template& t) { return pj::TemplateExportToJson(t, "2026-01-02T03:04:05+01:00"); });
  RoundTrip(text, FromText([](const Json& j) { return pj::MaterialDatabaseFromJson(j); }),
            [](const pj::MaterialDatabase& db) {
              return pj::MaterialDatabaseToJson(db, pj::MaterialTimeText::kFile);
            });
  return 0;
}
