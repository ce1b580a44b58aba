// A machine profile and a profile database as JSON text (a stored file or the page's save).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/machineprofiles/store.h"
#include "internal/platform/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace mp = quorvel::machineprofiles;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = quorvel::platform::ParseJson(text);
  if (!json.ok()) return 0;
  (void)mp::FromJson<mp::MachineProfile>(*json);
  auto database = mp::FromJson<mp::Database>(*json);
  if (database.ok()) (void)mp::EncodeDatabase(*database);
  return 0;
}
