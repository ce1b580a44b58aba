// Material test grids: a matrix of small squares, each burned with its own power and speed,
// laid out, validated, written as G-code and described for the dialog's preview.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/platform/error.h"
#include "internal/platform/json.h"

namespace quorvel::project {

using platform::Json;
using platform::Result;
using platform::Status;

// Lengths in millimetres, speeds in mm/min, powers in percent.
struct TestGridConfig {
  std::int64_t columns = 5;
  std::int64_t rows = 5;
  double patchSize = 12;
  double gap = 2;
  double lineSpacing = 0.1;
  double originX = 0;
  double originY = 0;
  double speedMin = 800;
  double speedMax = 3000;
  double powerMin = 10;
  double powerMax = 80;
  bool bidirectional = true;
  bool outlineOnly = false;
  bool swapAxes = false;
  std::string laserMode = "M4";  // "M3" constant, "M4" dynamic; empty means "M4"
};

TestGridConfig DefaultTestGridConfig();
Json TestGridConfigToJson(const TestGridConfig& config);
// The dialog's object over the defaults: members of another type than expected, and absent
// ones, keep the default; whole-number members are truncated toward zero.
TestGridConfig TestGridConfigFromJson(const Json& object);

// Row 0 is the top row, column 0 the left one. sValue is the power on the 0..10000 scale.
struct TestGridCellInfo {
  std::int64_t row = 0, col = 0;
  double power = 0, speed = 0;
  std::int64_t sValue = 0;
};

// One preview rectangle; y grows downwards.
struct TestGridPreviewBox {
  std::int64_t row = 0, col = 0;
  double x = 0, y = 0, width = 0, height = 0;
  double power = 0, speed = 0;
  std::int64_t sValue = 0;
  std::string label, tooltip;
};

struct TestGridPreview {
  std::vector<TestGridPreviewBox> boxes;
  std::string viewBox;
  double widthMm = 0, heightMm = 0, originX = 0, originY = 0;
};

inline constexpr std::int64_t kMaxTestGridLines = 500000;

// The first rule the configuration breaks, or none.
Status ValidateTestGridConfig(const TestGridConfig& config);
// Whether every move of the grid's program lies in a work area of width x height mm from the
// machine's origin; the error says by how much the grid passes its edges. A work area without a
// size (0) holds any grid.
Status CheckTestGridFitsWorkArea(const TestGridConfig& config, double widthMM, double heightMM);
// columns x rows x lines per cell + 15.
std::int64_t EstimateTestGridGCodeLines(const TestGridConfig& config);
// Power and speed of every cell, rows from the top; assumes a valid configuration.
std::vector<std::vector<TestGridCellInfo>> CalculateTestGridMapping(const TestGridConfig& config);

// How the program writes power: `maxS` is the controller's S value for 100 percent. Ranges of
// 100 and more are written as whole numbers (the whole part of power x maxS / 100), smaller
// ones (Smoothieware's 0..1) with four decimals, so no cell rounds to zero power.
struct TestGridPowerScale {
  double maxS = 10000;
};
// The S text of a power percentage on that scale ("400", "0.4").
std::string TestGridSText(double powerPercent, const TestGridPowerScale& scale);

// The program, or "invalid test grid config: ..." with the broken rule.
Result<std::string> GenerateTestGridGCode(const TestGridConfig& config,
                                          const TestGridPowerScale& scale = {});
std::string GenerateTestGridFilename(const TestGridConfig& config);
// The preview, or "invalid config: ..." with the broken rule.
Result<TestGridPreview> GetTestGridPreviewData(const TestGridConfig& config);

}  // namespace quorvel::project
