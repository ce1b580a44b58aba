// Fill + Outline mode of the vector road: each closed shape hatched, then outlined along the
// edges of its filled region (with the kerf offset), and the remaining visible strokes traced.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "internal/platform/error.h"
#include "internal/vector/v2/fill.h"
#include "internal/vector/v2/requests.h"

namespace quorvel::vector::v2 {

struct ResolvedOutlineSettings {
  OutlineSettings settings;
  std::vector<Warning> warnings;
};
ResolvedOutlineSettings resolveOutlineSettings(const std::optional<OutlineSettings>& requested);

struct ResolvedFillOutlineSettings {
  FillSettings fill;
  OutlineSettings outline;
  std::vector<Warning> warnings;  // the fill's, then the outline's
};
ResolvedFillOutlineSettings resolveFillOutlineSettings(const std::optional<FillOutlineSettings>& requested);

struct FillOutlineEligibility {
  bool eligible = false;
  bool fillPhase = false;
  bool strokePhase = false;
};
FillOutlineEligibility resolveFillOutlinePaintEligibility(const Element& element);

struct FillOutlineOperations {
  std::vector<Operation> operations;
  std::vector<Warning> warnings;
  std::vector<std::uint32_t> leaders;  // for each operation, the hatch it follows (kNoLeader: none)
};
FillOutlineOperations buildFillBoundaryOperations(const std::vector<fillContour>& boundary,
                                                  const OutlineSettings& outline, const Element& element,
                                                  const GeneralLaserSettings& general);
FillOutlineOperations buildFillOutlineStrokeOperations(const OutlineSettings& outline, bool skipClosed,
                                                       const Element& element, const GeneralLaserSettings& general);
// Fails only when a generation-wide limit of the hatch is reached.
platform::Result<FillOutlineOperations> buildFillOutlineOperations(const Document& document,
                                                                   const GeneralLaserSettings& general,
                                                                   const FillSettings& fill,
                                                                   const OutlineSettings& outline);
platform::Result<GenerateResult> generateFillOutline(const GenerateRequest& request);

}  // namespace quorvel::vector::v2
