// Prints the SHA-256 of every output of the vector road on its bench fixtures (the program,
// the previews and the result as the page reads it, and the estimate): speed work compares
// these before and after a change, which must leave every output as it was.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench/vector_fixtures.h"
#include "internal/app/vector_ops.h"
#include "internal/platform/bridge.h"
#include "internal/platform/json.h"
#include "internal/platform/sha256.h"
#include "internal/vector/v2/analyze.h"
#include "internal/vector/v2/document_json.h"
#include "internal/vector/v2/service.h"

namespace {

namespace vv2 = quorvel::vector::v2;
using quorvel::platform::Sha256Hex;

vv2::GenerateRequest Request(const vv2::Document& doc, const std::string& mode, const std::string& dialect) {
  vv2::GenerateRequest r;
  r.document = doc;
  r.mode = mode;
  r.controllerDialect = dialect;
  r.general.previewQuality = "low";
  r.general.controllerMaxS = 1000;
  r.lineStroke = vv2::LineStrokeSettings{0.05, 0.01, 0.15, "", "", false};
  vv2::FillSettings fill;
  fill.fillSpacingMm = 0.1;
  fill.bidirectional = true;
  fill.preserveHoles = true;
  r.fill = fill;
  return r;
}

// False when the reply the page receives is not the text of the result's tree.
bool Print(const char* name, const vv2::GenerateResult& r, const vv2::GenerateRequest& first) {
  const auto estimate = quorvel::app::estimateVectorV2Result(first.controllerDialect, r, first.general, r.program.get());
  const std::string json = *quorvel::platform::DumpJson(vv2::ToJson(r));
  const std::string reply = quorvel::platform::ReplyText(vv2::ToReplyJson(r)).c_str();
  std::printf("%-24s gcode %.16s svg %.16s exact %.16s png %.16s result %.16s seconds %.6f (%zu bytes)\n", name,
              Sha256Hex(r.gcode->combined).c_str(), Sha256Hex(r.preview->svg).c_str(),
              Sha256Hex(r.preview->exactSvg).c_str(), Sha256Hex(r.preview->pngBase64).c_str(),
              Sha256Hex(json).c_str(), estimate.seconds, r.gcode->combined.size());
  if (reply == json) return true;
  std::printf("%-24s reply DIFFERS FROM THE TREE TEXT\n", name);
  return false;
}

}  // namespace

int main() {
  const vv2::Document photo = *vv2::analyzeSVG(quorvel::bench::TracedPhotoSvg());
  const vv2::Document fill = *vv2::analyzeSVG(quorvel::bench::FillSvg());
  int failed = 0;
  // Generated as the application does, from a request of its own that the result moves from.
  const auto one = [&](const char* name, const vv2::GenerateRequest& req) {
    auto r = vv2::Service().Generate(vv2::GenerateRequest(req));
    if (!r) {
      std::printf("%-24s error %s\n", name, r.error().message().c_str());
      ++failed;
      return;
    }
    if (!Print(name, *r, req)) ++failed;
  };
  one("stroke photo grbl", Request(photo, "line-stroke", "grbl"));
  one("stroke photo marlin", Request(photo, "line-stroke", "marlin"));
  one("fill 10000 smoothie", Request(fill, "fill", "smoothie"));
  one("fill-outline photo grbl", Request(photo, "fill-outline", "grbl"));
  const std::vector<vv2::GenerateRequest> batch = {Request(photo, "line-stroke", "grbl"),
                                                   Request(fill, "fill", "grbl")};
  auto b = vv2::generateBatch(batch);
  if (!b) {
    std::printf("%-24s error %s\n", "batch", b.error().message().c_str());
    ++failed;
  } else {
    if (!Print("batch stroke+fill grbl", *b, batch.front())) ++failed;
  }
  // The replies of each analysed document: the summary the page reads, and the whole document
  // when asked for, which is written ahead in parts and must be the text of the document's tree,
  // byte for byte.
  for (const auto& [name, doc] : {std::pair{"photo", &photo}, std::pair{"fill", &fill}}) {
    const std::string summary = *quorvel::platform::DumpJson(vv2::ToSummaryJson(*doc));
    std::printf("summary %-16s reply %.16s (%zu bytes)\n", name, Sha256Hex(summary).c_str(), summary.size());
    const std::string tree = *quorvel::platform::DumpJson(vv2::ToJson(*doc));
    const std::string reply = quorvel::platform::ReplyText(vv2::ToReplyJson(*doc)).c_str();
    std::printf("document %-15s reply %.16s (%zu bytes)%s\n", name, Sha256Hex(reply).c_str(), reply.size(),
                reply == tree ? "" : " DIFFERS FROM THE TREE TEXT");
    if (reply != tree) ++failed;
  }
  return failed == 0 ? 0 : 1;
}
