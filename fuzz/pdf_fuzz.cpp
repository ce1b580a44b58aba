// A PDF file converted to SVG.
#include <cstddef>
#include <cstdint>
#include <span>

#include "internal/pdf/pdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)quorvel::pdf::ConvertToSVG(std::span<const uint8_t>(data, size));
  return 0;
}
