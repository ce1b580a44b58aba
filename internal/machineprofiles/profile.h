// The machine profile record: one laser machine's identity, bed, controller and timing data.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"
#include "internal/platform/json.h"

namespace quorvel::machineprofiles {

using platform::Json;

// Where a profile came from.
using Source = std::string;
inline constexpr std::string_view kSourceBuiltin = "builtin";
inline constexpr std::string_view kSourceBuiltinOverride = "builtin_override";
inline constexpr std::string_view kSourceCustom = "custom";
inline constexpr std::string_view kSourceMigrated = "migrated";

using ControllerFamily = std::string;
inline constexpr std::string_view kFamilyGCode = "gcode";
inline constexpr std::string_view kFamilyRuida = "ruida";

using ControllerDialect = std::string;
inline constexpr std::string_view kDialectGrbl = "grbl";
inline constexpr std::string_view kDialectMarlin = "marlin";
inline constexpr std::string_view kDialectSmoothie = "smoothie";
inline constexpr std::string_view kDialectGeneric = "generic";
inline constexpr std::string_view kDialectRuida = "ruida";

using VerificationConfidence = std::string;
inline constexpr std::string_view kConfidenceHigh = "high";
inline constexpr std::string_view kConfidenceMedium = "medium";
inline constexpr std::string_view kConfidenceLow = "low";

inline constexpr std::string_view kStartModeCurrentPosition = "current_position";
inline constexpr std::string_view kStartModeAbsolute = "absolute";

struct WorkArea {
  double widthMM = 0;
  double heightMM = 0;
  double gridSquareMM = 0;  // one square of the canvas grid
};

// The controller's spindle-power S range.
struct PowerScale {
  std::int64_t minS = 0;
  std::int64_t maxS = 0;
};

struct ControllerConfig {
  ControllerFamily family;
  ControllerDialect dialect;
  PowerScale powerScale;
  double maxFeedRateMMMin = 0;  // 0 = unknown
  std::string startMode;        // for the interface only
  bool arcFittingEnabled = false;

  platform::Status Validate() const;
};

// Connection preferences, kept for the interface.
struct SerialConfig {
  std::string preferredDeviceKey;
  std::string preferredPort;
  bool autoConnect = false;
};

// Facts read from the controller during a calibration run.
struct ObservedControllerConfig {
  std::string capturedAt;  // RFC 3339
  ControllerDialect dialect;
  std::string settingsHash;
  std::map<std::string, double> settings;  // "$" setting number -> value
  double maxFeedRateMMMin = 0;
};

// The fitted timing model; every zero field is left out of JSON and reads back as zero.
struct CalibrationConfig {
  std::string modelVersion;
  std::string benchmarkVersion;
  std::string calibratedAt;
  std::string measurementMethod;
  VerificationConfidence confidence;
  std::string controllerSettingsHash;
  ControllerDialect observedDialect;
  std::string completionSignal;
  std::int64_t measurementCount = 0;
  double fitMeanAbsoluteErrorSeconds = 0;
  double fitMaxAbsoluteErrorSeconds = 0;
  double fitBiasSeconds = 0;
  double meanCompletionLagSeconds = 0;
  double maxCompletionLagSeconds = 0;
  double travelScale = 0;
  double engraveScale = 0;
  double laserTogglePenaltyMs = 0;
  double scanTurnPenaltyMs = 0;
  // Set when the fit took apart the time the controller's planner adds at corners (GRBL's
  // junction deviation and accelerations, from the observed settings); the estimate then adds
  // that time back.
  std::string cornerModel;
};

// The user's overrides of the timing model; a present 0 is a real value.
struct AdvancedTimingConfig {
  std::optional<double> travelScale;
  std::optional<double> engraveScale;
  std::optional<double> laserTogglePenaltyMs;
  std::optional<double> scanTurnPenaltyMs;
};

struct EstimatorConfig {
  std::optional<ObservedControllerConfig> observedController;
  std::optional<CalibrationConfig> calibration;
  std::optional<AdvancedTimingConfig> advancedTiming;
};

// Machine behaviour, kept for the interface.
struct BehaviorConfig {
  bool axisInvertX = false;
  bool axisInvertY = false;
  std::vector<std::string> notes;
};

struct VerificationSource {
  std::string label;
  std::string url;
};

struct Verification {
  VerificationConfidence confidence;
  std::vector<VerificationSource> sources;
  std::string verifiedAt;  // a date such as "2026-03-16"
  std::vector<std::string> notes;
};

struct MachineProfile {
  std::string id;
  Source source;
  std::string brand;
  std::string model;
  std::string variant;
  std::string displayName;
  WorkArea workArea;
  ControllerConfig controller;
  SerialConfig serial;
  EstimatorConfig estimator;
  BehaviorConfig behavior;
  Verification verification;

  // The first failed check, in a fixed order.
  platform::Status Validate() const;
};

// Whether G2/G3 arc fitting may be used with a G-code dialect.
bool SupportsArcFittingDialect(std::string_view dialect);

// JSON forms. Readers ignore unknown keys, leave absent keys at their zero value and fail on a
// value of the wrong type; writers leave out empty optional keys.
Json ToJson(const WorkArea& area);
Json ToJson(const ControllerConfig& controller);
Json ToJson(const ObservedControllerConfig& observed);
Json ToJson(const CalibrationConfig& calibration);
Json ToJson(const AdvancedTimingConfig& timing);
Json ToJson(const EstimatorConfig& estimator);
Json ToJson(const Verification& verification);
Json ToJson(const MachineProfile& profile);

// Typed decoding (see platform/json.h); `path` names the value in errors.
platform::Status DecodeJson(const Json& json, WorkArea& out, std::string_view path);
platform::Status DecodeJson(const Json& json, PowerScale& out, std::string_view path);
// Also accepts the older key "arcFittingDefault" (used only when "arcFittingEnabled" is absent).
platform::Status DecodeJson(const Json& json, ControllerConfig& out, std::string_view path);
platform::Status DecodeJson(const Json& json, SerialConfig& out, std::string_view path);
platform::Status DecodeJson(const Json& json, ObservedControllerConfig& out,
                            std::string_view path);
platform::Status DecodeJson(const Json& json, CalibrationConfig& out, std::string_view path);
platform::Status DecodeJson(const Json& json, AdvancedTimingConfig& out, std::string_view path);
// Also accepts the older keys "calibrationProfileId" and "travelOverheadMs" (dropped) and
// "burnDelayMs" (becomes advancedTiming.laserTogglePenaltyMs unless that is present).
platform::Status DecodeJson(const Json& json, EstimatorConfig& out, std::string_view path);
platform::Status DecodeJson(const Json& json, BehaviorConfig& out, std::string_view path);
platform::Status DecodeJson(const Json& json, VerificationSource& out, std::string_view path);
platform::Status DecodeJson(const Json& json, Verification& out, std::string_view path);
platform::Status DecodeJson(const Json& json, MachineProfile& out, std::string_view path);

// Decodes a whole record of any type above (or of the store's records).
template <typename T>
platform::Result<T> FromJson(const Json& json) {
  T out{};
  if (platform::Status s = DecodeJson(json, out, ""); !s) return s.error();
  return out;
}

}  // namespace quorvel::machineprofiles
