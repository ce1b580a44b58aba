// The vector road's generation service: a request checked, handed to its mode's generator, and
// the operations emitted and previewed; and the batch that generates many requests as one job.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/gcode/v2/program.h"
#include "internal/platform/error.h"
#include "internal/vector/v2/requests.h"

namespace quorvel::vector::v2 {

// Most requests one batch takes.
inline constexpr std::size_t kMaxBatchRequests = 1000;

GeneralLaserSettings normalizeGeneralSettings(GeneralLaserSettings settings);
std::string normalizeSettingToken(std::string_view text);

// Warnings of a result: most severe first, then in warning order.
void sortResultWarnings(std::vector<Warning>& warnings);

// The result of the operations, without its document (Service::Generate hands it over).
platform::Result<GenerateResult> buildGeneratedResult(std::string_view mode, std::vector<Operation> operations,
                                                      std::vector<Warning> warnings, const Document& document,
                                                      const GeneralLaserSettings& general,
                                                      std::string_view controllerDialect, bool arcFitting = false);

// The generators' shared tail: the settings warnings, then the element warnings, with the
// operations turned into the request's result (without its document, as above).
platform::Result<GenerateResult> finishGeneration(const GenerateRequest& request, const GeneralLaserSettings& general,
                                                  std::vector<Warning> settingsWarnings,
                                                  std::vector<Operation> operations,
                                                  const std::vector<Warning>& elementWarnings);

platform::Result<GenerateResult> generateFill(const GenerateRequest& request);

// Stateless; any number of calls may run at once.
class Service {
 public:
  platform::Result<GenerateResult> Generate(const GenerateRequest& request) const;
  // As above, moving the request's document into the result instead of copying it.
  platform::Result<GenerateResult> Generate(GenerateRequest&& request) const;
};

platform::Result<std::string> validateBatchRequests(const std::vector<GenerateRequest>& requests);
GeneralLaserSettings summarizeBatchGeneral(const std::vector<GenerateRequest>& requests);
Document combineBatchDocuments(const std::vector<const Document*>& documents);
// As above, moving the documents' elements and warnings instead of copying them.
Document combineBatchDocuments(const std::vector<Document*>& documents);
// The result's program is the joined one that was emitted.
platform::Result<GenerateResult> generateBatch(const std::vector<GenerateRequest>& requests);
// As above, moving the requests' documents into the result instead of copying them (the
// requests keep everything else): a large design is then held once.
platform::Result<GenerateResult> generateBatchMovingDocuments(std::vector<GenerateRequest>& requests);

}  // namespace quorvel::vector::v2
