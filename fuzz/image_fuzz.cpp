// Image bytes as an import or a job object brings them (PNG, JPEG, WebP, BMP).
#include <cstddef>
#include <cstdint>
#include <span>

#include "internal/image/load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)quorvel::image::LoadFromBytes(std::span<const uint8_t>(data, size));
  return 0;
}
