// A call message from the page, as the window host receives it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/platform/bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = quorvel::platform::ParseCallRequest(text);
  if (request.ok()) (void)quorvel::platform::ToJsonText(request->args);
  // The window thread reads only the message's kind.
  (void)quorvel::platform::PeekMessageKind(text);
  return 0;
}
