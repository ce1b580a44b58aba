#include "internal/machineprofiles/profile.h"

#include "internal/machineprofiles/jsonwrite.h"
#include "internal/machineprofiles/text.h"

namespace quorvel::machineprofiles {

using detail::PutFlag;
using detail::PutNumber;
using detail::PutText;
using detail::PutTexts;
using detail::PutWhole;
using platform::MakeError;
using platform::Result;
using platform::Status;

namespace {

bool IsBlank(std::string_view text) { return TrimSpace(text).empty(); }

}  // namespace

bool SupportsArcFittingDialect(std::string_view dialect) {
  return dialect == kDialectGrbl || dialect == kDialectSmoothie;
}

Status ControllerConfig::Validate() const {
  if (family == kFamilyGCode) {
    if (dialect != kDialectGrbl && dialect != kDialectMarlin && dialect != kDialectGeneric &&
        dialect != kDialectSmoothie) {
      return MakeError("unsupported gcode dialect " + QuoteText(dialect));
    }
    if (arcFittingEnabled && !SupportsArcFittingDialect(dialect)) {
      return MakeError("arc fitting is unsupported for gcode dialect " + QuoteText(dialect));
    }
    return Status::Ok();
  }
  if (family == kFamilyRuida) {
    if (dialect != kDialectRuida) return MakeError("ruida family must use ruida dialect");
    if (arcFittingEnabled) return MakeError("arc fitting is unsupported for ruida profiles");
    return Status::Ok();
  }
  return MakeError("unsupported controller family " + QuoteText(family));
}

Status MachineProfile::Validate() const {
  if (IsBlank(id)) return MakeError("profile id is required");
  if (IsBlank(displayName)) return MakeError("profile displayName is required");
  if (!(workArea.widthMM > 0) || !(workArea.heightMM > 0)) {
    return MakeError("profile work area must be positive");
  }
  if (!(workArea.gridSquareMM > 0)) return MakeError("profile grid square must be positive");
  if (Status s = controller.Validate(); !s) return s;
  if (source != kSourceCustom && source != kSourceBuiltin && source != kSourceMigrated &&
      source != kSourceBuiltinOverride) {
    return MakeError("unsupported profile source " + QuoteText(source));
  }
  return Status::Ok();
}

// ---- writing ----

Json ToJson(const WorkArea& area) {
  Json json = Json::object();
  json["widthMM"] = area.widthMM;
  json["heightMM"] = area.heightMM;
  json["gridSquareMM"] = area.gridSquareMM;
  return json;
}

Json ToJson(const ControllerConfig& controller) {
  Json json = Json::object();
  json["family"] = controller.family;
  json["dialect"] = controller.dialect;
  json["powerScale"] = Json{{"minS", controller.powerScale.minS},
                            {"maxS", controller.powerScale.maxS}};
  json["maxFeedRateMMMin"] = controller.maxFeedRateMMMin;
  json["startMode"] = controller.startMode;
  json["arcFittingEnabled"] = controller.arcFittingEnabled;
  return json;
}

Json ToJson(const ObservedControllerConfig& observed) {
  Json json = Json::object();
  PutText(json, "capturedAt", observed.capturedAt);
  PutText(json, "dialect", observed.dialect);
  PutText(json, "settingsHash", observed.settingsHash);
  if (!observed.settings.empty()) {
    Json settings = Json::object();
    for (const auto& [key, value] : observed.settings) settings[key] = value;
    json["settings"] = std::move(settings);
  }
  PutNumber(json, "maxFeedRateMMMin", observed.maxFeedRateMMMin);
  return json;
}

Json ToJson(const CalibrationConfig& c) {
  Json json = Json::object();
  PutText(json, "modelVersion", c.modelVersion);
  PutText(json, "benchmarkVersion", c.benchmarkVersion);
  PutText(json, "calibratedAt", c.calibratedAt);
  PutText(json, "measurementMethod", c.measurementMethod);
  PutText(json, "confidence", c.confidence);
  PutText(json, "controllerSettingsHash", c.controllerSettingsHash);
  PutText(json, "observedDialect", c.observedDialect);
  PutText(json, "completionSignal", c.completionSignal);
  PutWhole(json, "measurementCount", c.measurementCount);
  PutNumber(json, "fitMeanAbsoluteErrorSeconds", c.fitMeanAbsoluteErrorSeconds);
  PutNumber(json, "fitMaxAbsoluteErrorSeconds", c.fitMaxAbsoluteErrorSeconds);
  PutNumber(json, "fitBiasSeconds", c.fitBiasSeconds);
  PutNumber(json, "meanCompletionLagSeconds", c.meanCompletionLagSeconds);
  PutNumber(json, "maxCompletionLagSeconds", c.maxCompletionLagSeconds);
  PutNumber(json, "travelScale", c.travelScale);
  PutNumber(json, "engraveScale", c.engraveScale);
  PutNumber(json, "laserTogglePenaltyMs", c.laserTogglePenaltyMs);
  PutNumber(json, "scanTurnPenaltyMs", c.scanTurnPenaltyMs);
  return json;
}

Json ToJson(const AdvancedTimingConfig& timing) {
  Json json = Json::object();
  if (timing.travelScale) json["travelScale"] = *timing.travelScale;
  if (timing.engraveScale) json["engraveScale"] = *timing.engraveScale;
  if (timing.laserTogglePenaltyMs) json["laserTogglePenaltyMs"] = *timing.laserTogglePenaltyMs;
  if (timing.scanTurnPenaltyMs) json["scanTurnPenaltyMs"] = *timing.scanTurnPenaltyMs;
  return json;
}

Json ToJson(const EstimatorConfig& estimator) {
  Json json = Json::object();
  if (estimator.observedController) {
    json["observedController"] = ToJson(*estimator.observedController);
  }
  if (estimator.calibration) json["calibration"] = ToJson(*estimator.calibration);
  if (estimator.advancedTiming) json["advancedTiming"] = ToJson(*estimator.advancedTiming);
  return json;
}

Json ToJson(const Verification& verification) {
  Json json = Json::object();
  json["confidence"] = verification.confidence;
  if (!verification.sources.empty()) {
    Json sources = Json::array();
    for (const VerificationSource& source : verification.sources) {
      sources.push_back(Json{{"label", source.label}, {"url", source.url}});
    }
    json["sources"] = std::move(sources);
  }
  PutText(json, "verifiedAt", verification.verifiedAt);
  PutTexts(json, "notes", verification.notes);
  return json;
}

Json ToJson(const MachineProfile& profile) {
  Json json = Json::object();
  json["id"] = profile.id;
  json["source"] = profile.source;
  PutText(json, "brand", profile.brand);
  PutText(json, "model", profile.model);
  PutText(json, "variant", profile.variant);
  json["displayName"] = profile.displayName;
  json["workArea"] = ToJson(profile.workArea);
  json["controller"] = ToJson(profile.controller);
  Json serial = Json::object();
  PutText(serial, "preferredDeviceKey", profile.serial.preferredDeviceKey);
  PutText(serial, "preferredPort", profile.serial.preferredPort);
  PutFlag(serial, "autoConnect", profile.serial.autoConnect);
  json["serial"] = std::move(serial);
  json["estimator"] = ToJson(profile.estimator);
  Json behavior = Json::object();
  PutFlag(behavior, "axisInvertX", profile.behavior.axisInvertX);
  PutFlag(behavior, "axisInvertY", profile.behavior.axisInvertY);
  PutTexts(behavior, "notes", profile.behavior.notes);
  json["behavior"] = std::move(behavior);
  json["verification"] = ToJson(profile.verification);
  return json;
}

// ---- reading ----

namespace {

// Reads one record's members; `read` chains Optional() calls on the reader.
template <typename Read>
Status ReadRecord(const Json& json, std::string_view path, Read read) {
  platform::JsonObjectReader reader(json, std::string(path));
  if (!reader.status()) return reader.status();
  read(reader);
  return reader.status();
}

}  // namespace

Status DecodeJson(const Json& json, WorkArea& out, std::string_view path) {
  return ReadRecord(json, path, [&](platform::JsonObjectReader& r) {
    r.Optional("widthMM", out.widthMM)
        .Optional("heightMM", out.heightMM)
        .Optional("gridSquareMM", out.gridSquareMM);
  });
}

Status DecodeJson(const Json& json, PowerScale& out, std::string_view path) {
  return ReadRecord(json, path, [&](platform::JsonObjectReader& r) {
    r.Optional("minS", out.minS).Optional("maxS", out.maxS);
  });
}

Status DecodeJson(const Json& json, ControllerConfig& out, std::string_view path) {
  // Every field comes from this object alone; the older key is used only without the new one.
  ControllerConfig controller;
  std::optional<bool> enabled;
  std::optional<bool> legacyDefault;
  Status s = ReadRecord(json, path, [&](platform::JsonObjectReader& r) {
    r.Optional("family", controller.family)
        .Optional("dialect", controller.dialect)
        .Optional("powerScale", controller.powerScale)
        .Optional("maxFeedRateMMMin", controller.maxFeedRateMMMin)
        .Optional("startMode", controller.startMode)
        .Optional("arcFittingEnabled", enabled)
        .Optional("arcFittingDefault", legacyDefault);
  });
  if (!s) return s;
  controller.arcFittingEnabled = enabled ? *enabled : legacyDefault.value_or(false);
  out = std::move(controller);
  return Status::Ok();
}

Status DecodeJson(const Json& json, SerialConfig& out, std::string_view path) {
  return ReadRecord(json, path, [&](platform::JsonObjectReader& r) {
    r.Optional("preferredDeviceKey", out.preferredDeviceKey)
        .Optional("preferredPort", out.preferredPort)
        .Optional("autoConnect", out.autoConnect);
  });
}

Status DecodeJson(const Json& json, ObservedControllerConfig& out, std::string_view path) {
  return ReadRecord(json, path, [&](platform::JsonObjectReader& r) {
    r.Optional("capturedAt", out.capturedAt)
        .Optional("dialect", out.dialect)
        .Optional("settingsHash", out.settingsHash)
        .Optional("settings", out.settings)
        .Optional("maxFeedRateMMMin", out.maxFeedRateMMMin);
  });
}

Status DecodeJson(const Json& json, CalibrationConfig& c, std::string_view path) {
  return ReadRecord(json, path, [&](platform::JsonObjectReader& r) {
    r.Optional("modelVersion", c.modelVersion)
        .Optional("benchmarkVersion", c.benchmarkVersion)
        .Optional("calibratedAt", c.calibratedAt)
        .Optional("measurementMethod", c.measurementMethod)
        .Optional("confidence", c.confidence)
        .Optional("controllerSettingsHash", c.controllerSettingsHash)
        .Optional("observedDialect", c.observedDialect)
        .Optional("completionSignal", c.completionSignal)
        .Optional("measurementCount", c.measurementCount)
        .Optional("fitMeanAbsoluteErrorSeconds", c.fitMeanAbsoluteErrorSeconds)
        .Optional("fitMaxAbsoluteErrorSeconds", c.fitMaxAbsoluteErrorSeconds)
        .Optional("fitBiasSeconds", c.fitBiasSeconds)
        .Optional("meanCompletionLagSeconds", c.meanCompletionLagSeconds)
        .Optional("maxCompletionLagSeconds", c.maxCompletionLagSeconds)
        .Optional("travelScale", c.travelScale)
        .Optional("engraveScale", c.engraveScale)
        .Optional("laserTogglePenaltyMs", c.laserTogglePenaltyMs)
        .Optional("scanTurnPenaltyMs", c.scanTurnPenaltyMs);
  });
}

Status DecodeJson(const Json& json, AdvancedTimingConfig& out, std::string_view path) {
  return ReadRecord(json, path, [&](platform::JsonObjectReader& r) {
    r.Optional("travelScale", out.travelScale)
        .Optional("engraveScale", out.engraveScale)
        .Optional("laserTogglePenaltyMs", out.laserTogglePenaltyMs)
        .Optional("scanTurnPenaltyMs", out.scanTurnPenaltyMs);
  });
}

Status DecodeJson(const Json& json, EstimatorConfig& out, std::string_view path) {
  EstimatorConfig estimator;
  std::string calibrationProfileId;   // older key, accepted and dropped
  std::int64_t travelOverheadMs = 0;  // older key, accepted and dropped
  std::int64_t burnDelayMs = 0;
  Status s = ReadRecord(json, path, [&](platform::JsonObjectReader& r) {
    r.Optional("observedController", estimator.observedController)
        .Optional("calibration", estimator.calibration)
        .Optional("advancedTiming", estimator.advancedTiming)
        .Optional("calibrationProfileId", calibrationProfileId)
        .Optional("travelOverheadMs", travelOverheadMs)
        .Optional("burnDelayMs", burnDelayMs);
  });
  if (!s) return s;
  if (burnDelayMs != 0) {
    if (!estimator.advancedTiming) estimator.advancedTiming.emplace();
    if (!estimator.advancedTiming->laserTogglePenaltyMs) {
      estimator.advancedTiming->laserTogglePenaltyMs = static_cast<double>(burnDelayMs);
    }
  }
  out = std::move(estimator);
  return Status::Ok();
}

Status DecodeJson(const Json& json, BehaviorConfig& out, std::string_view path) {
  return ReadRecord(json, path, [&](platform::JsonObjectReader& r) {
    r.Optional("axisInvertX", out.axisInvertX)
        .Optional("axisInvertY", out.axisInvertY)
        .Optional("notes", out.notes);
  });
}

Status DecodeJson(const Json& json, VerificationSource& out, std::string_view path) {
  return ReadRecord(json, path, [&](platform::JsonObjectReader& r) {
    r.Optional("label", out.label).Optional("url", out.url);
  });
}

Status DecodeJson(const Json& json, Verification& out, std::string_view path) {
  return ReadRecord(json, path, [&](platform::JsonObjectReader& r) {
    r.Optional("confidence", out.confidence)
        .Optional("sources", out.sources)
        .Optional("verifiedAt", out.verifiedAt)
        .Optional("notes", out.notes);
  });
}

Status DecodeJson(const Json& json, MachineProfile& p, std::string_view path) {
  return ReadRecord(json, path, [&](platform::JsonObjectReader& r) {
    r.Optional("id", p.id)
        .Optional("source", p.source)
        .Optional("brand", p.brand)
        .Optional("model", p.model)
        .Optional("variant", p.variant)
        .Optional("displayName", p.displayName)
        .Optional("workArea", p.workArea)
        .Optional("controller", p.controller)
        .Optional("serial", p.serial)
        .Optional("estimator", p.estimator)
        .Optional("behavior", p.behavior)
        .Optional("verification", p.verification);
  });
}

}  // namespace quorvel::machineprofiles
