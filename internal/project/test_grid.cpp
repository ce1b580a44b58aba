#include "internal/project/test_grid.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/platform/numbers.h"

namespace quorvel::project {

namespace {

constexpr int kTravelFeed = 12000;

// Whole part of a double, kept inside a range that any later arithmetic can hold: values out
// there fail validation anyway.
std::int64_t WholePart(double v) {
  if (!(v == v)) return 0;
  return static_cast<std::int64_t>(std::clamp(std::trunc(v), -1e15, 1e15));
}

std::string Mode(const TestGridConfig& c) { return c.laserMode.empty() ? "M4" : c.laserMode; }

double TotalWidth(const TestGridConfig& c) {
  return static_cast<double>(c.columns) * c.patchSize + static_cast<double>(c.columns - 1) * c.gap;
}
double TotalHeight(const TestGridConfig& c) {
  return static_cast<double>(c.rows) * c.patchSize + static_cast<double>(c.rows - 1) * c.gap;
}

std::int64_t HatchLineCount(const TestGridConfig& c) {
  return std::max<std::int64_t>(1, WholePart(c.patchSize / c.lineSpacing));
}

}  // namespace

TestGridConfig DefaultTestGridConfig() { return {}; }

Json TestGridConfigToJson(const TestGridConfig& c) {
  Json j = Json::object();
  j["columns"] = c.columns;
  j["rows"] = c.rows;
  j["patchSize"] = c.patchSize;
  j["gap"] = c.gap;
  j["lineSpacing"] = c.lineSpacing;
  j["originX"] = c.originX;
  j["originY"] = c.originY;
  j["speedMin"] = c.speedMin;
  j["speedMax"] = c.speedMax;
  j["powerMin"] = c.powerMin;
  j["powerMax"] = c.powerMax;
  j["bidirectional"] = c.bidirectional;
  j["outlineOnly"] = c.outlineOnly;
  j["swapAxes"] = c.swapAxes;
  j["laserMode"] = c.laserMode;
  return j;
}

TestGridConfig TestGridConfigFromJson(const Json& object) {
  TestGridConfig c;
  if (!object.is_object()) return c;
  auto number = [&](const char* key, double& out) {
    if (auto it = object.find(key); it != object.end() && it->is_number()) out = it->get<double>();
  };
  auto whole = [&](const char* key, std::int64_t& out) {
    if (auto it = object.find(key); it != object.end() && it->is_number()) {
      out = WholePart(it->get<double>());
    }
  };
  auto flag = [&](const char* key, bool& out) {
    if (auto it = object.find(key); it != object.end() && it->is_boolean()) out = it->get<bool>();
  };
  whole("columns", c.columns);
  whole("rows", c.rows);
  number("patchSize", c.patchSize);
  number("gap", c.gap);
  number("lineSpacing", c.lineSpacing);
  number("originX", c.originX);
  number("originY", c.originY);
  number("speedMin", c.speedMin);
  number("speedMax", c.speedMax);
  number("powerMin", c.powerMin);
  number("powerMax", c.powerMax);
  flag("bidirectional", c.bidirectional);
  flag("outlineOnly", c.outlineOnly);
  flag("swapAxes", c.swapAxes);
  if (auto it = object.find("laserMode"); it != object.end() && it->is_string()) {
    c.laserMode = it->get<std::string>();
  }
  return c;
}

std::int64_t EstimateTestGridGCodeLines(const TestGridConfig& c) {
  const std::int64_t per_cell = c.outlineOnly ? 8 : 4 * HatchLineCount(c) + 3;
  // Saturating: a huge product is still "too many", never a wrapped small number.
  const double total = static_cast<double>(c.columns) * static_cast<double>(c.rows) *
                           static_cast<double>(per_cell) + 15;
  return total > 9e18 ? std::int64_t{9'000'000'000'000'000'000} : static_cast<std::int64_t>(total);
}

Status CheckTestGridFitsWorkArea(const TestGridConfig& c, double widthMM, double heightMM) {
  // The program writes three decimals: a grid whose edge prints as the bed's edge fits.
  const auto reach = [](double origin, double size) { return std::round((origin + size) * 1000) / 1000; };
  const double x = reach(c.originX, TotalWidth(c)), y = reach(c.originY, TotalHeight(c));
  std::vector<std::string> past;
  if (widthMM > 0 && x > widthMM) past.push_back(fmt::format("X {:.2f} mm, {:.2f} mm past its edge", x, x - widthMM));
  if (heightMM > 0 && y > heightMM) past.push_back(fmt::format("Y {:.2f} mm, {:.2f} mm past its edge", y, y - heightMM));
  if (past.empty()) return Status::Ok();
  return platform::MakeError(fmt::format(
      "the test grid does not fit the machine's work area of {:g} x {:g} mm: it reaches {}; move its origin or make "
      "it smaller",
      widthMM, heightMM, fmt::join(past, " and ")));
}

Status ValidateTestGridConfig(const TestGridConfig& c) {
  using platform::MakeError;
  if (c.columns < 1) return MakeError(fmt::format("columns must be at least {}, got {}", 1, c.columns));
  if (c.columns > 20) return MakeError(fmt::format("columns cannot exceed {}, got {}", 20, c.columns));
  if (c.rows < 1) return MakeError(fmt::format("rows must be at least {}, got {}", 1, c.rows));
  if (c.rows > 20) return MakeError(fmt::format("rows cannot exceed {}, got {}", 20, c.rows));
  if (!(c.patchSize >= 1)) {
    return MakeError(fmt::format("patch size must be at least {:.1f} mm, got {:.2f}", 1.0, c.patchSize));
  }
  if (c.patchSize > 100) {
    return MakeError(fmt::format("patch size cannot exceed {:.1f} mm, got {:.2f}", 100.0, c.patchSize));
  }
  if (!(c.gap >= 0)) return MakeError(fmt::format("gap cannot be negative, got {:.2f}", c.gap));
  if (c.gap > 50) return MakeError(fmt::format("gap cannot exceed {:.1f} mm, got {:.2f}", 50.0, c.gap));
  if (!(c.lineSpacing >= 0.05)) {
    return MakeError(fmt::format("line spacing must be at least {:.2f} mm, got {:.4f}", 0.05, c.lineSpacing));
  }
  if (c.lineSpacing > 1) {
    return MakeError(fmt::format("line spacing cannot exceed {:.2f} mm, got {:.4f}", 1.0, c.lineSpacing));
  }
  if (!(c.speedMin >= 100)) {
    return MakeError(fmt::format("minimum speed must be at least {:.0f} mm/min, got {:.2f}", 100.0, c.speedMin));
  }
  if (!(c.speedMax <= 20000)) {
    return MakeError(fmt::format("maximum speed cannot exceed {:.0f} mm/min, got {:.2f}", 20000.0, c.speedMax));
  }
  if (c.speedMin > c.speedMax) {
    return MakeError(fmt::format("minimum speed ({:.0f}) cannot exceed maximum speed ({:.0f})", c.speedMin,
                                 c.speedMax));
  }
  if (!(c.powerMin >= 0)) return MakeError(fmt::format("minimum power cannot be negative, got {:.2f}%", c.powerMin));
  if (!(c.powerMax <= 100)) {
    return MakeError(fmt::format("maximum power cannot exceed {:.0f}%, got {:.2f}%", 100.0, c.powerMax));
  }
  if (c.powerMin > c.powerMax) {
    return MakeError(fmt::format("minimum power ({:.0f}%) cannot exceed maximum power ({:.0f}%)", c.powerMin,
                                 c.powerMax));
  }
  if (!(c.originX >= 0 && c.originX <= 1000)) {
    return MakeError(fmt::format("origin X must be between {:.0f} and {:.0f} mm, got {:.2f}", 0.0, 1000.0, c.originX));
  }
  if (!(c.originY >= 0 && c.originY <= 1000)) {
    return MakeError(fmt::format("origin Y must be between {:.0f} and {:.0f} mm, got {:.2f}", 0.0, 1000.0, c.originY));
  }
  const std::string mode = Mode(c);
  if (mode != "M3" && mode != "M4") {
    return MakeError(fmt::format("laser mode must be 'M3' (constant) or 'M4' (dynamic), got '{}'", mode));
  }
  const std::int64_t lines = EstimateTestGridGCodeLines(c);
  if (lines > kMaxTestGridLines) {
    return MakeError(fmt::format(
        "configuration would generate approximately {} lines of G-code, which exceeds the limit of {}", lines,
        kMaxTestGridLines));
  }
  return Status::Ok();
}

std::vector<std::vector<TestGridCellInfo>> CalculateTestGridMapping(const TestGridConfig& c) {
  std::vector<std::vector<TestGridCellInfo>> grid;
  if (c.rows < 1 || c.columns < 1 || c.rows > 20 || c.columns > 20) return grid;
  grid.reserve(static_cast<std::size_t>(c.rows));
  for (std::int64_t i = 0; i < c.rows; ++i) {
    const double row_factor = c.rows == 1 ? 0.5 : 1.0 - static_cast<double>(i) / static_cast<double>(c.rows - 1);
    std::vector<TestGridCellInfo> row;
    row.reserve(static_cast<std::size_t>(c.columns));
    for (std::int64_t j = 0; j < c.columns; ++j) {
      const double col_factor = c.columns == 1 ? 0.5 : static_cast<double>(j) / static_cast<double>(c.columns - 1);
      TestGridCellInfo cell;
      cell.row = i;
      cell.col = j;
      if (c.swapAxes) {
        cell.power = c.powerMin + row_factor * (c.powerMax - c.powerMin);
        cell.speed = c.speedMin + col_factor * (c.speedMax - c.speedMin);
      } else {
        cell.speed = c.speedMin + row_factor * (c.speedMax - c.speedMin);
        cell.power = c.powerMin + col_factor * (c.powerMax - c.powerMin);
      }
      cell.sValue = WholePart(cell.power * 10000 / 100);
      row.push_back(cell);
    }
    grid.push_back(std::move(row));
  }
  return grid;
}

std::string TestGridSText(double powerPercent, const TestGridPowerScale& scale) {
  const double max_s = scale.maxS > 0 ? scale.maxS : 10000;
  const double s = std::clamp(powerPercent * max_s / 100, 0.0, max_s);
  if (max_s >= 100) return fmt::format("{}", WholePart(s));
  std::string text;
  (void)platform::AppendFixed(text, s, 4);
  while (text.size() > 1 && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

Result<std::string> GenerateTestGridGCode(const TestGridConfig& c, const TestGridPowerScale& scale) {
  if (Status s = ValidateTestGridConfig(c); !s) return s.error().Wrap("invalid test grid config");
  const auto grid = CalculateTestGridMapping(c);
  const std::string mode = Mode(c);
  std::string out;
  out.reserve(static_cast<std::size_t>(EstimateTestGridGCodeLines(c)) * 24);
  auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  line("; Material Test Grid - Generated by Quorvel");
  line(fmt::format("; Grid: {} columns x {} rows", c.columns, c.rows));
  line(fmt::format("; Patch size: {:.2f} mm, Gap: {:.2f} mm, Line spacing: {:.3f} mm", c.patchSize, c.gap,
                   c.lineSpacing));
  if (c.swapAxes) {
    line(fmt::format("; Power range: {:.1f}% - {:.1f}% (varies by row)", c.powerMin, c.powerMax));
    line(fmt::format("; Speed range: {:.0f} - {:.0f} mm/min (varies by column)", c.speedMin, c.speedMax));
  } else {
    line(fmt::format("; Power range: {:.1f}% - {:.1f}% (varies by column, left to right)", c.powerMin, c.powerMax));
    line(fmt::format("; Speed range: {:.0f} - {:.0f} mm/min (varies by row, top to bottom)", c.speedMax,
                     c.speedMin));
  }
  line(fmt::format("; Origin: ({:.2f}, {:.2f})", c.originX, c.originY));
  line(fmt::format("; Total size: {:.2f} x {:.2f} mm", TotalWidth(c), TotalHeight(c)));
  line(mode == "M3" ? "; Laser mode: M3 (constant power)" : "; Laser mode: M4 (dynamic power)");
  line(";");
  line("G21 ; Units: mm");
  line("G90 ; Absolute positioning");
  line("G94 ; Feed rate per minute");
  line("M5 ; Laser off");
  line("G4 P0.1 ; Dwell");
  line("");

  const double s = c.patchSize;
  const std::int64_t n = HatchLineCount(c);
  for (const auto& row : grid) {
    for (const TestGridCellInfo& cell : row) {
      const double x = c.originX + static_cast<double>(cell.col) * (c.patchSize + c.gap);
      const double y = c.originY + static_cast<double>(c.rows - 1 - cell.row) * (c.patchSize + c.gap);
      const std::string s_text = TestGridSText(cell.power, scale);
      const std::int64_t f = WholePart(cell.speed);
      line(fmt::format("; Cell r={} c={} P={:.1f}% S={} F={:.0f}", cell.row, cell.col, cell.power, s_text,
                       cell.speed));
      line("M5 ; Ensure laser off");
      line(fmt::format("G1 F{} X{:.3f} Y{:.3f} ; Move to cell", kTravelFeed, x, y));
      if (c.outlineOnly) {
        line(fmt::format("{} S{} ; Laser on", mode, s_text));
        line(fmt::format("G1 F{} X{:.3f} Y{:.3f} ; Bottom edge", f, x + s, y));
        line(fmt::format("G1 X{:.3f} Y{:.3f} ; Right edge", x + s, y + s));
        line(fmt::format("G1 X{:.3f} Y{:.3f} ; Top edge", x, y + s));
        line(fmt::format("G1 X{:.3f} Y{:.3f} ; Left edge", x, y));
        line("M5 ; Laser off");
      } else {
        for (std::int64_t k = 0; k <= n; ++k) {
          const double ly = std::min(y + static_cast<double>(k) * s / static_cast<double>(n), y + s);
          const bool reverse = c.bidirectional && k % 2 == 1;
          const double from = reverse ? x + s : x;
          const double to = reverse ? x : x + s;
          line(fmt::format("G0 X{:.3f} Y{:.3f}", from, ly));
          line(fmt::format("{} S{}", mode, s_text));
          line(fmt::format("G1 F{} X{:.3f} Y{:.3f}", f, to, ly));
          line("M5");
        }
      }
      line("M5 ; Laser off after cell");
      line("");
    }
  }
  line("; End of test grid");
  line("M5 ; Laser off");
  line("G4 P0.1 ; Dwell");
  line(fmt::format("G1 F{} X{:.3f} Y{:.3f} ; Return to origin", kTravelFeed, c.originX, c.originY));
  return out;
}

std::string GenerateTestGridFilename(const TestGridConfig& c) {
  return fmt::format("quorvel-testgrid-{}x{}-P{:.0f}-{:.0f}-S{:.0f}-{:.0f}.gcode", c.columns, c.rows, c.powerMin,
                     c.powerMax, c.speedMin, c.speedMax);
}

Result<TestGridPreview> GetTestGridPreviewData(const TestGridConfig& c) {
  if (Status s = ValidateTestGridConfig(c); !s) return s.error().Wrap("invalid config");
  TestGridPreview p;
  for (const auto& row : CalculateTestGridMapping(c)) {
    for (const TestGridCellInfo& cell : row) {
      TestGridPreviewBox b;
      b.row = cell.row;
      b.col = cell.col;
      b.x = c.originX + static_cast<double>(cell.col) * (c.patchSize + c.gap);
      b.y = c.originY + static_cast<double>(cell.row) * (c.patchSize + c.gap);
      b.width = b.height = c.patchSize;
      b.power = cell.power;
      b.speed = cell.speed;
      b.sValue = cell.sValue;
      b.label = fmt::format("P:{:.0f}%\nS:{:.0f}", cell.power, cell.speed);
      b.tooltip = fmt::format("Row {}, Col {}\nPower: {:.1f}% (S={})\nSpeed: {:.0f} mm/min", cell.row + 1,
                              cell.col + 1, cell.power, cell.sValue, cell.speed);
      p.boxes.push_back(std::move(b));
    }
  }
  p.widthMm = TotalWidth(c);
  p.heightMm = TotalHeight(c);
  p.originX = c.originX;
  p.originY = c.originY;
  p.viewBox = fmt::format("{:.2f} {:.2f} {:.2f} {:.2f}", c.originX - 2, c.originY - 2, p.widthMm + 4, p.heightMm + 4);
  return p;
}

}  // namespace quorvel::project
