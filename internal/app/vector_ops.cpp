// The vector road's bound operations: analysing one SVG text into a Document.
#include "internal/app/app.h"
#include "internal/vector/v2/analyze.h"
#include "internal/vector/v2/document_json.h"

namespace quorvel::app {

void RegisterVectorOperations(App& app, platform::OperationTable& ops) {
  (void)app;
  // The analysis touches nothing of the application; its errors reach the page as they are.
  ops.Add("AnalyzeVectorV2", [](std::string svg) -> Result<Json> {
    Result<vector::v2::Document> doc = vector::v2::analyzeSVG(svg);
    if (!doc) return doc.error();
    return vector::v2::ToJson(*doc);
  });
}

}  // namespace quorvel::app
