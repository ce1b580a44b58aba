/*
 * Checks machine profiles and turns them to and from JSON. Tables of key and member pointer drive
 * the decoding of the plain records and the writing of some of them, while records with older keys
 * or keys that are always written have code of their own. Decoding checks only the shape and types
 * of the JSON; whether the values make sense is decided by MachineProfile::Validate, which a
 * caller has to run separately. Validate goes from identity and sizes through the controller's
 * rules to the physical ranges and stops at the first failure. A new field therefore usually needs
 * a table entry, a line in any hand-written ToJson and, if it is a number, a range.
 */
#include "internal/machineprofiles/profile.h"

#include <fmt/format.h>

#include "internal/machineprofiles/json_members.h"
#include "internal/machineprofiles/text.h"

namespace quorvel::machineprofiles {

using detail::Member;
using detail::PutText;
using detail::PutTexts;
using detail::ReadMembers;
using detail::WriteMembers;
using platform::MakeError;
using platform::Result;
using platform::Status;

namespace {

// Only tests the text and does not change it: an id of two spaces is blank, while " a " passes and
// keeps its spaces.
bool IsBlank(std::string_view text) { return TrimSpace(text).empty(); }

// The keys of the records read and written member by member, in the order they are written.
constexpr std::tuple kWorkAreaMembers{
    Member{"widthMM", &WorkArea::widthMM},
    Member{"heightMM", &WorkArea::heightMM},
    Member{"gridSquareMM", &WorkArea::gridSquareMM},
};

// Used for reading only; ToJson of ControllerConfig writes these two keys by hand, so a change
// here has to be made there too.
constexpr std::tuple kPowerScaleMembers{
    Member{"minS", &PowerScale::minS},
    Member{"maxS", &PowerScale::maxS},
};

constexpr std::tuple kSerialMembers{
    Member{"preferredDeviceKey", &SerialConfig::preferredDeviceKey},
    Member{"preferredPort", &SerialConfig::preferredPort},
    Member{"autoConnect", &SerialConfig::autoConnect},
};

constexpr std::tuple kObservedControllerMembers{
    Member{"capturedAt", &ObservedControllerConfig::capturedAt},
    Member{"dialect", &ObservedControllerConfig::dialect},
    Member{"settingsHash", &ObservedControllerConfig::settingsHash},
    Member{"settings", &ObservedControllerConfig::settings},
    Member{"maxFeedRateMMMin", &ObservedControllerConfig::maxFeedRateMMMin},
};

// These fields are plain values, so a zero cannot be told from an absent key. That suits a fitted
// model, where zero stands for not set.
constexpr std::tuple kCalibrationMembers{
    Member{"modelVersion", &CalibrationConfig::modelVersion},
    Member{"benchmarkVersion", &CalibrationConfig::benchmarkVersion},
    Member{"calibratedAt", &CalibrationConfig::calibratedAt},
    Member{"measurementMethod", &CalibrationConfig::measurementMethod},
    Member{"confidence", &CalibrationConfig::confidence},
    Member{"controllerSettingsHash", &CalibrationConfig::controllerSettingsHash},
    Member{"observedDialect", &CalibrationConfig::observedDialect},
    Member{"completionSignal", &CalibrationConfig::completionSignal},
    Member{"measurementCount", &CalibrationConfig::measurementCount},
    Member{"fitMeanAbsoluteErrorSeconds", &CalibrationConfig::fitMeanAbsoluteErrorSeconds},
    Member{"fitMaxAbsoluteErrorSeconds", &CalibrationConfig::fitMaxAbsoluteErrorSeconds},
    Member{"fitBiasSeconds", &CalibrationConfig::fitBiasSeconds},
    Member{"meanCompletionLagSeconds", &CalibrationConfig::meanCompletionLagSeconds},
    Member{"maxCompletionLagSeconds", &CalibrationConfig::maxCompletionLagSeconds},
    Member{"travelScale", &CalibrationConfig::travelScale},
    Member{"engraveScale", &CalibrationConfig::engraveScale},
    Member{"laserTogglePenaltyMs", &CalibrationConfig::laserTogglePenaltyMs},
    Member{"scanTurnPenaltyMs", &CalibrationConfig::scanTurnPenaltyMs},
    Member{"cornerModel", &CalibrationConfig::cornerModel},
};

// These are std::optional, unlike the fields of the same names in CalibrationConfig, so no
// override and an override of 0 stay distinct.
constexpr std::tuple kAdvancedTimingMembers{
    Member{"travelScale", &AdvancedTimingConfig::travelScale},
    Member{"engraveScale", &AdvancedTimingConfig::engraveScale},
    Member{"laserTogglePenaltyMs", &AdvancedTimingConfig::laserTogglePenaltyMs},
    Member{"scanTurnPenaltyMs", &AdvancedTimingConfig::scanTurnPenaltyMs},
};

constexpr std::tuple kBehaviorMembers{
    Member{"axisInvertX", &BehaviorConfig::axisInvertX},
    Member{"axisInvertY", &BehaviorConfig::axisInvertY},
    Member{"notes", &BehaviorConfig::notes},
};

constexpr std::tuple kVerificationSourceMembers{
    Member{"label", &VerificationSource::label},
    Member{"url", &VerificationSource::url},
};

// Read side only: ToJson of Verification names the same keys itself, because it writes the
// confidence even when it is empty.
constexpr std::tuple kVerificationMembers{
    Member{"confidence", &Verification::confidence},
    Member{"sources", &Verification::sources},
    Member{"verifiedAt", &Verification::verifiedAt},
    Member{"notes", &Verification::notes},
};

// Read side only, like the table above. A key added here but not in ToJson of MachineProfile would
// be read and then lost at the next save.
constexpr std::tuple kProfileMembers{
    Member{"id", &MachineProfile::id},
    Member{"source", &MachineProfile::source},
    Member{"brand", &MachineProfile::brand},
    Member{"model", &MachineProfile::model},
    Member{"variant", &MachineProfile::variant},
    Member{"displayName", &MachineProfile::displayName},
    Member{"workArea", &MachineProfile::workArea},
    Member{"controller", &MachineProfile::controller},
    Member{"serial", &MachineProfile::serial},
    Member{"estimator", &MachineProfile::estimator},
    Member{"behavior", &MachineProfile::behavior},
    Member{"verification", &MachineProfile::verification},
};

}  // namespace

// An exact, case-sensitive match: marlin, generic, ruida and "GRBL" all give false.
bool SupportsArcFittingDialect(std::string_view dialect) {
  return dialect == kDialectGrbl || dialect == kDialectSmoothie;
}

// Checks which family, dialect and arc fitting go together; the S range and feed are left to
// CheckPhysicalRanges. An empty family, as left by JSON without that key, ends at the last error.
Status ControllerConfig::Validate() const {
  if (family == kFamilyGCode) {
    if (dialect != kDialectGrbl && dialect != kDialectMarlin && dialect != kDialectGeneric &&
        dialect != kDialectSmoothie) {
      return MakeError("unsupported gcode dialect " + QuoteText(dialect));
    }
    // Comes after the dialect check, so an unknown dialect is reported as such and this message is
    // left for known ones: marlin with arc fitting on fails here, grbl passes.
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

namespace {

// Physical values a machine can have: beyond these a profile is a typing slip (1e308), and
// estimates made with it would be infinite.
constexpr double kMaxMachineMM = 10000;         // work area side and grid square
constexpr double kMaxFeedMMMin = 1'000'000;     // feed, millimetres per minute
constexpr double kMaxSValue = 1'000'000;        // controller S words
constexpr double kMaxScale = 1000;              // estimator time scales
constexpr double kMaxPenaltyMs = 1'000'000;     // estimator per-event penalties
constexpr double kMaxSeconds = 10'000'000;      // calibration errors and lags

// Both bounds are inclusive. The test asks whether the value is inside, so a NaN, for which both
// comparisons are false, falls through to the error; asking whether it is outside would let NaN
// pass.
Status InRange(std::string_view field, double value, double lo, double hi) {
  if (value >= lo && value <= hi) return Status::Ok();
  return MakeError(fmt::format("profile {} must be between {} and {} (it is {})", field, lo, hi,
                               value));
}

// Takes optionals so that one function serves both timing records: the calibration's plain doubles
// convert to optionals that hold a value, while unset overrides stay empty and are skipped.
Status CheckTiming(std::string_view prefix, std::optional<double> travelScale,
                   std::optional<double> engraveScale, std::optional<double> togglePenalty,
                   std::optional<double> turnPenalty) {
  const struct {
    const char* name;
    std::optional<double> value;
    double hi;
  } fields[] = {{"travelScale", travelScale, kMaxScale},
                {"engraveScale", engraveScale, kMaxScale},
                {"laserTogglePenaltyMs", togglePenalty, kMaxPenaltyMs},
                {"scanTurnPenaltyMs", turnPenalty, kMaxPenaltyMs}};
  for (const auto& f : fields) {
    if (!f.value) continue;
    // The lower bound is 0 and inclusive, so a calibration scale left at zero passes. The prefix
    // makes the message name the full key, such as estimator.advancedTiming.travelScale.
    if (Status s = InRange(fmt::format("{}.{}", prefix, f.name), *f.value, 0, f.hi); !s) return s;
  }
  return Status::Ok();
}

// Owns its field name because the calibration names are joined at run time; a string_view to them
// would dangle once the temporary string is gone.
struct Bounded {
  std::string field;
  double value, lo, hi;
};

// The physical values of a profile, each within what a machine can have.
Status CheckPhysicalRanges(const MachineProfile& p) {
  const ControllerConfig& c = p.controller;
  // The order of this list decides which of several bad values is reported. The S values are cast
  // because braces do not allow narrowing from int64 to double; any rounding starts far above the
  // limit of 1,000,000 and cannot change the outcome.
  std::vector<Bounded> values = {
      {"workArea.widthMM", p.workArea.widthMM, 0, kMaxMachineMM},
      {"workArea.heightMM", p.workArea.heightMM, 0, kMaxMachineMM},
      {"workArea.gridSquareMM", p.workArea.gridSquareMM, 0, kMaxMachineMM},
      {"controller.powerScale.minS", static_cast<double>(c.powerScale.minS), 0, kMaxSValue},
      {"controller.powerScale.maxS", static_cast<double>(c.powerScale.maxS), 0, kMaxSValue},
      {"controller.maxFeedRateMMMin", c.maxFeedRateMMMin, 0, kMaxFeedMMMin},
  };
  const EstimatorConfig& e = p.estimator;
  if (e.observedController) {
    // Zero is accepted here, as for the controller's own feed.
    values.push_back({"estimator.observedController.maxFeedRateMMMin",
                      e.observedController->maxFeedRateMMMin, 0, kMaxFeedMMMin});
  }
  if (e.calibration) {
    const CalibrationConfig& k = *e.calibration;
    const std::string at = "estimator.calibration.";
    // These are signed, so their range reaches equally far below zero: a bias of -2.5 seconds
    // passes.
    values.insert(values.end(),
                  {{at + "fitMeanAbsoluteErrorSeconds", k.fitMeanAbsoluteErrorSeconds, -kMaxSeconds, kMaxSeconds},
                   {at + "fitMaxAbsoluteErrorSeconds", k.fitMaxAbsoluteErrorSeconds, -kMaxSeconds, kMaxSeconds},
                   {at + "fitBiasSeconds", k.fitBiasSeconds, -kMaxSeconds, kMaxSeconds},
                   {at + "meanCompletionLagSeconds", k.meanCompletionLagSeconds, -kMaxSeconds, kMaxSeconds},
                   {at + "maxCompletionLagSeconds", k.maxCompletionLagSeconds, -kMaxSeconds, kMaxSeconds}});
  }
  for (const Bounded& b : values) {
    if (Status s = InRange(b.field, b.value, b.lo, b.hi); !s) return s;
  }
  // Runs after the loop, so a value from the list is reported before a bad scale or penalty.
  if (e.calibration) {
    const CalibrationConfig& k = *e.calibration;
    if (Status s = CheckTiming("estimator.calibration", k.travelScale, k.engraveScale,
                               k.laserTogglePenaltyMs, k.scanTurnPenaltyMs);
        !s) {
      return s;
    }
  }
  // Returns straight from the last group, so a further check has to go above this one or it would
  // be skipped for profiles with advanced timing.
  if (e.advancedTiming) {
    const AdvancedTimingConfig& t = *e.advancedTiming;
    return CheckTiming("estimator.advancedTiming", t.travelScale, t.engraveScale,
                       t.laserTogglePenaltyMs, t.scanTurnPenaltyMs);
  }
  return Status::Ok();
}

}  // namespace

Status MachineProfile::Validate() const {
  if (IsBlank(id)) return MakeError("profile id is required");
  if (IsBlank(displayName)) return MakeError("profile displayName is required");
  // The negated comparison also refuses NaN, which "<= 0" would not. Zero has to be caught here
  // because the range check further down accepts it.
  if (!(workArea.widthMM > 0) || !(workArea.heightMM > 0)) {
    return MakeError("profile work area must be positive");
  }
  if (!(workArea.gridSquareMM > 0)) return MakeError("profile grid square must be positive");
  // The controller's error is passed on unchanged, and it comes before the source check: a profile
  // with a bad dialect and a bad source reports the dialect.
  if (Status s = controller.Validate(); !s) return s;
  // An empty source is refused too, so a record whose JSON lacks the key decodes but does not
  // validate.
  if (source != kSourceCustom && source != kSourceBuiltin && source != kSourceMigrated &&
      source != kSourceBuiltinOverride) {
    return MakeError("unsupported profile source " + QuoteText(source));
  }
  return CheckPhysicalRanges(*this);
}

// ---- writing ----

// The work area, the controller and a profile's id, source, name and nested records are
// always written; the other records leave out what is not set.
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
  // Each inner pair begins with a string, so the braces build a JSON object and not an array of
  // arrays.
  json["powerScale"] = Json{{"minS", controller.powerScale.minS},
                            {"maxS", controller.powerScale.maxS}};
  json["maxFeedRateMMMin"] = controller.maxFeedRateMMMin;
  json["startMode"] = controller.startMode;
  // Written even when false. On reading, its presence overrules the older arcFittingDefault key,
  // so a saved controller no longer depends on that key.
  json["arcFittingEnabled"] = controller.arcFittingEnabled;
  return json;
}

Json ToJson(const ObservedControllerConfig& observed) {
  return WriteMembers(observed, kObservedControllerMembers);
}

Json ToJson(const CalibrationConfig& c) { return WriteMembers(c, kCalibrationMembers); }

Json ToJson(const AdvancedTimingConfig& timing) {
  return WriteMembers(timing, kAdvancedTimingMembers);
}

// Each part appears only if it is set, so an estimator without any gives an empty object. The
// older keys that DecodeJson accepts are not written: a burnDelayMs that was taken over leaves as
// advancedTiming.laserTogglePenaltyMs.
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
  // Without sources the key is left out instead of holding an empty array. A source that is
  // present always gets both its keys, even if one is empty.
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
  // The serial and behavior records have no ToJson of their own and are written straight from
  // their tables, so a field added to kSerialMembers or kBehaviorMembers is covered in both
  // directions.
  json["serial"] = WriteMembers(profile.serial, kSerialMembers);
  json["estimator"] = ToJson(profile.estimator);
  json["behavior"] = WriteMembers(profile.behavior, kBehaviorMembers);
  json["verification"] = ToJson(profile.verification);
  return json;
}

// ---- reading ----

Status DecodeJson(const Json& json, WorkArea& out, std::string_view path) {
  return ReadMembers(json, path, out, kWorkAreaMembers);
}

Status DecodeJson(const Json& json, PowerScale& out, std::string_view path) {
  return ReadMembers(json, path, out, kPowerScaleMembers);
}

Status DecodeJson(const Json& json, ControllerConfig& out, std::string_view path) {
  // Every field comes from this object alone; the older key is used only without the new one.
  ControllerConfig controller;
  // Optionals tell an absent key from one that is false, which the choice between the two keys
  // below depends on.
  std::optional<bool> enabled;
  std::optional<bool> legacyDefault;
  platform::JsonObjectReader r(json, std::string(path));
  r.Optional("family", controller.family)
      .Optional("dialect", controller.dialect)
      .Optional("powerScale", controller.powerScale)
      .Optional("maxFeedRateMMMin", controller.maxFeedRateMMMin)
      .Optional("startMode", controller.startMode)
      .Optional("arcFittingEnabled", enabled)
      .Optional("arcFittingDefault", legacyDefault);
  // out is assigned only after this check, so a failed read leaves the caller's controller as it
  // was.
  if (!r.status()) return r.status();
  // The new key wins even when false: false with an older true gives false, an older true alone
  // gives true, and neither gives false.
  controller.arcFittingEnabled = enabled ? *enabled : legacyDefault.value_or(false);
  out = std::move(controller);
  return Status::Ok();
}

Status DecodeJson(const Json& json, SerialConfig& out, std::string_view path) {
  return ReadMembers(json, path, out, kSerialMembers);
}

Status DecodeJson(const Json& json, ObservedControllerConfig& out, std::string_view path) {
  return ReadMembers(json, path, out, kObservedControllerMembers);
}

Status DecodeJson(const Json& json, CalibrationConfig& out, std::string_view path) {
  return ReadMembers(json, path, out, kCalibrationMembers);
}

Status DecodeJson(const Json& json, AdvancedTimingConfig& out, std::string_view path) {
  return ReadMembers(json, path, out, kAdvancedTimingMembers);
}

// Builds a local estimator and assigns it at the end, so an error leaves out untouched. The two
// dropped keys are still read with a type, so a wrong type in them fails the record.
Status DecodeJson(const Json& json, EstimatorConfig& out, std::string_view path) {
  EstimatorConfig estimator;
  std::string calibrationProfileId;   // older key, accepted and dropped
  std::int64_t travelOverheadMs = 0;  // older key, accepted and dropped
  std::int64_t burnDelayMs = 0;
  platform::JsonObjectReader r(json, std::string(path));
  r.Optional("observedController", estimator.observedController)
      .Optional("calibration", estimator.calibration)
      .Optional("advancedTiming", estimator.advancedTiming)
      .Optional("calibrationProfileId", calibrationProfileId)
      .Optional("travelOverheadMs", travelOverheadMs)
      .Optional("burnDelayMs", burnDelayMs);
  if (!r.status()) return r.status();
  // Zero means absent or no delay, and neither creates an advancedTiming record. With burnDelayMs
  // 12 and no advancedTiming, one is created with a penalty of 12; a laserTogglePenaltyMs already
  // present is kept, even if it is 0. A negative delay is carried over too, and CheckTiming then
  // refuses it on validation.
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
  return ReadMembers(json, path, out, kBehaviorMembers);
}

Status DecodeJson(const Json& json, VerificationSource& out, std::string_view path) {
  return ReadMembers(json, path, out, kVerificationSourceMembers);
}

Status DecodeJson(const Json& json, Verification& out, std::string_view path) {
  return ReadMembers(json, path, out, kVerificationMembers);
}

// Success does not mean a usable profile: through FromJson an empty object decodes with every
// field at its default, and Validate then answers that the profile id is required.
Status DecodeJson(const Json& json, MachineProfile& out, std::string_view path) {
  return ReadMembers(json, path, out, kProfileMembers);
}

}  // namespace quorvel::machineprofiles
