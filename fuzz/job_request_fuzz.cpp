// The job request the page sends to GenerateGCode, as JSON text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/app/job_request.h"
#include "internal/platform/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = quorvel::platform::ParseJson(text);
  if (json.ok()) (void)quorvel::app::ReadJobRequest(*json);
  return 0;
}
