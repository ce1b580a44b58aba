// A machine profile and a profile database as JSON text (a stored file or the page's save).
// Beyond not crashing: whatever loads, written back and read again, is the same record (the
// written texts agree).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/machineprofiles/store.h"
#include "internal/platform/json.h"

namespace {

namespace mp = quorvel::machineprofiles;
using quorvel::platform::Json;

std::string Written(const Json& json) {
  auto text = quorvel::platform::DumpJson(json, 2);
  if (!text.ok()) std::abort();  // a loaded record can always be written
  return std::move(text).value();
}

void ProfileRoundTrip(const Json& json) {
  auto first = mp::FromJson<mp::MachineProfile>(json);
  if (!first.ok()) return;
  const std::string once = Written(mp::ToJson(*first));
  auto again = quorvel::platform::ParseJson(once);
  if (!again.ok()) std::abort();
  auto second = mp::FromJson<mp::MachineProfile>(*again);
  if (!second.ok()) std::abort();  // what was written no longer loads
  if (Written(mp::ToJson(*second)) != once) std::abort();
}

void DatabaseRoundTrip(const Json& json) {
  auto first = mp::FromJson<mp::Database>(json);
  if (!first.ok()) return;
  auto once = mp::EncodeDatabase(*first);
  if (!once.ok()) std::abort();
  auto again = quorvel::platform::ParseJson(*once);
  if (!again.ok()) std::abort();
  auto second = mp::FromJson<mp::Database>(*again);
  if (!second.ok()) std::abort();
  auto twice = mp::EncodeDatabase(*second);
  if (!twice.ok() || *twice != *once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = quorvel::platform::ParseJson(text);
  if (!json.ok()) return 0;
  ProfileRoundTrip(*json);
  DatabaseRoundTrip(*json);
  return 0;
}
