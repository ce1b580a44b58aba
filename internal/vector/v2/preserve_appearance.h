// Preserve-appearance mode of the vector road: visible fills hatched and visible strokes traced
// on their centre line, element by element, so the burn looks like the drawing.
#pragma once

#include <optional>
#include <vector>

#include "internal/platform/error.h"
#include "internal/vector/v2/requests.h"

namespace quorvel::vector::v2 {

struct ResolvedPreserveAppearanceSettings {
  FillSettings fill;
  LineStrokeSettings stroke;
  std::vector<Warning> warnings;
};
ResolvedPreserveAppearanceSettings resolvePreserveAppearanceSettings(
    const std::optional<PreserveAppearanceSettings>& requested);

struct PreserveAppearanceEligibility {
  bool eligible = false;
  bool fillVisible = false;
  bool fillPhase = false;
  bool strokePhase = false;
  double strokeWidth = 0;
};
PreserveAppearanceEligibility resolvePreserveAppearancePaintEligibility(const Element& element);

// The stroke width as drawn: scaled by the element's transform.
double transformedStrokeWidth(const Element& element);

struct PreserveAppearanceOperations {
  std::vector<Operation> operations;
  std::vector<Warning> warnings;
};
PreserveAppearanceOperations buildPreserveAppearanceStrokeOperations(const LineStrokeSettings& stroke,
                                                                     const Element& element,
                                                                     const GeneralLaserSettings& general);
platform::Result<PreserveAppearanceOperations> buildPreserveAppearanceOperations(const Document& document,
                                                                                 const GeneralLaserSettings& general,
                                                                                 const FillSettings& fill,
                                                                                 const LineStrokeSettings& stroke);
platform::Result<GenerateResult> generatePreserveAppearance(const GenerateRequest& request);

}  // namespace quorvel::vector::v2
