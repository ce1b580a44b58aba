// The vector road's input: SVG text analysed (and its outlines generated), or a generation
// request as JSON text (a text that begins with '{'). Beyond not crashing: an analysed document
// is the same after the trip to the page and back, and a generated result holds finite
// coordinates only. Generation makes no preview image unless the request names a quality.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/gcode/v2/preview.h"
#include "internal/platform/json.h"
#include "internal/vector/v2/analyze.h"
#include "internal/vector/v2/document_json.h"
#include "internal/vector/v2/requests.h"
#include "internal/vector/v2/service.h"

namespace {

namespace vv2 = quorvel::vector::v2;

void CheckResult(const quorvel::platform::Result<vv2::GenerateResult>& result) {
  if (!result.ok()) return;
  for (const auto& op : result->operations) {
    for (const auto& s : op.segments) {
      if (!std::isfinite(s.start.x) || !std::isfinite(s.start.y) || !std::isfinite(s.end.x) ||
          !std::isfinite(s.end.y) || !std::isfinite(s.arcI) || !std::isfinite(s.arcJ)) {
        std::abort();
      }
    }
  }
}

void Analyse(std::string_view svg) {
  auto document = vv2::analyzeSVG(svg);
  if (!document.ok()) return;
  vv2::Document back;
  if (!vv2::DecodeJson(vv2::ToJson(*document), back, "document").ok()) std::abort();
  if (!(back == *document)) std::abort();
  vv2::GenerateRequest request;
  request.document = std::move(back);
  request.mode = std::string(vv2::kModeLineStroke);
  request.lineStroke = vv2::LineStrokeSettings{};
  request.general.previewQuality = std::string(quorvel::gcode::v2::kQualityFileOnly);
  CheckResult(vv2::Service().Generate(std::move(request)));
}

void Generate(std::string_view text) {
  auto json = quorvel::platform::ParseJson(text);
  if (!json.ok() || !json->is_object()) return;
  vv2::GenerateRequest request;
  if (!vv2::DecodeJson(*json, request, "request").ok()) return;
  if (text.find("previewQuality") == std::string_view::npos) {
    request.general.previewQuality = std::string(quorvel::gcode::v2::kQualityFileOnly);
  }
  CheckResult(vv2::Service().Generate(std::move(request)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text.empty() && text.front() == '{') {
    Generate(text);
  } else {
    Analyse(text);
  }
  return 0;
}
