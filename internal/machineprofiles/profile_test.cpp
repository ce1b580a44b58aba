#include "internal/machineprofiles/profile.h"

#include <gtest/gtest.h>

#include "internal/machineprofiles/text.h"

namespace quorvel::machineprofiles {
namespace {

MachineProfile ValidProfile() {
  MachineProfile p;
  p.id = "my-laser";
  p.source = "custom";
  p.displayName = "My Laser";
  p.workArea = {400, 300, 5};
  p.controller.family = "gcode";
  p.controller.dialect = "grbl";
  p.controller.powerScale = {0, 1000};
  return p;
}

TEST(MachineProfileValidate, ReportsTheFirstFailedCheck) {
  struct Case {
    const char* name;
    void (*edit)(MachineProfile&);
    const char* error;  // nullptr: valid
  };
  const Case cases[] = {
      {"valid", [](MachineProfile&) {}, nullptr},
      {"blank id", [](MachineProfile& p) { p.id = "  "; }, "profile id is required"},
      {"blank name", [](MachineProfile& p) { p.displayName = "\t"; },
       "profile displayName is required"},
      {"zero width before zero grid",
       [](MachineProfile& p) { p.workArea = {0, 10, 0}; }, "profile work area must be positive"},
      {"zero grid", [](MachineProfile& p) { p.workArea.gridSquareMM = 0; },
       "profile grid square must be positive"},
      {"capital dialect", [](MachineProfile& p) { p.controller.dialect = "GRBL"; },
       "unsupported gcode dialect \"GRBL\""},
      {"marlin arcs",
       [](MachineProfile& p) {
         p.controller.dialect = "marlin";
         p.controller.arcFittingEnabled = true;
       },
       "arc fitting is unsupported for gcode dialect \"marlin\""},
      {"smoothie arcs",
       [](MachineProfile& p) {
         p.controller.dialect = "smoothie";
         p.controller.arcFittingEnabled = true;
       },
       nullptr},
      {"ruida wrong dialect", [](MachineProfile& p) { p.controller.family = "ruida"; },
       "ruida family must use ruida dialect"},
      {"ruida arcs",
       [](MachineProfile& p) {
         p.controller = {"ruida", "ruida", {0, 100}, 0, "absolute", true};
       },
       "arc fitting is unsupported for ruida profiles"},
      {"unknown family", [](MachineProfile& p) { p.controller.family = "dsp"; },
       "unsupported controller family \"dsp\""},
      {"unknown source", [](MachineProfile& p) { p.source = "x\"y\n"; },
       "unsupported profile source \"x\\\"y\\n\""},
      {"absurd work area", [](MachineProfile& p) { p.workArea.widthMM = 1e308; },
       "profile workArea.widthMM must be between 0 and 10000 (it is 1e+308)"},
      {"absurd feed", [](MachineProfile& p) { p.controller.maxFeedRateMMMin = 1e308; },
       "profile controller.maxFeedRateMMMin must be between 0 and 1000000 (it is 1e+308)"},
      {"negative S", [](MachineProfile& p) { p.controller.powerScale.minS = -5; },
       "profile controller.powerScale.minS must be between 0 and 1000000 (it is -5)"},
      {"absurd timing",
       [](MachineProfile& p) { p.estimator.advancedTiming = AdvancedTimingConfig{1e308, {}, {}, {}}; },
       "profile estimator.advancedTiming.travelScale must be between 0 and 1000 (it is 1e+308)"},
      {"absurd calibration lag",
       [](MachineProfile& p) {
         p.estimator.calibration = CalibrationConfig{};
         p.estimator.calibration->maxCompletionLagSeconds = 1e308;
       },
       "profile estimator.calibration.maxCompletionLagSeconds must be between -10000000 and "
       "10000000 (it is 1e+308)"},
  };
  for (const Case& c : cases) {
    MachineProfile p = ValidProfile();
    c.edit(p);
    const auto status = p.Validate();
    if (c.error == nullptr) {
      EXPECT_TRUE(status.ok()) << c.name << ": " << status.error().message();
    } else {
      ASSERT_FALSE(status.ok()) << c.name;
      EXPECT_EQ(status.error().message(), c.error) << c.name;
    }
  }
}

Json Parse(const char* text) { return Json::parse(text); }

TEST(ControllerConfigJson, OlderArcFittingKey) {
  struct Case {
    const char* json;
    bool arcs;
  };
  const Case cases[] = {
      {R"({"dialect":"grbl","arcFittingDefault":true})", true},
      {R"({"dialect":"grbl","arcFittingEnabled":false,"arcFittingDefault":true})", false},
      {R"({"dialect":"grbl","arcFittingEnabled":true,"arcFittingDefault":false})", true},
      {R"({"dialect":"grbl"})", false},
  };
  for (const Case& c : cases) {
    auto controller = FromJson<ControllerConfig>(Parse(c.json));
    ASSERT_TRUE(controller.ok()) << c.json;
    EXPECT_EQ(controller->arcFittingEnabled, c.arcs) << c.json;
  }
}

TEST(EstimatorConfigJson, BurnDelayBecomesTogglePenaltyUnlessGiven) {
  auto from = [](const char* text) {
    auto e = FromJson<EstimatorConfig>(Json::parse(text));
    EXPECT_TRUE(e.ok()) << text;
    return e.ok() ? e.value() : EstimatorConfig{};
  };
  EstimatorConfig a = from(R"({"burnDelayMs":40,"calibrationProfileId":"x","travelOverheadMs":3})");
  ASSERT_TRUE(a.advancedTiming.has_value());
  EXPECT_EQ(a.advancedTiming->laserTogglePenaltyMs, 40.0);
  EXPECT_FALSE(a.advancedTiming->travelScale.has_value());

  EstimatorConfig b = from(R"({"burnDelayMs":40,"advancedTiming":{"laserTogglePenaltyMs":25}})");
  EXPECT_EQ(b.advancedTiming->laserTogglePenaltyMs, 25.0);

  EstimatorConfig c = from(R"({"burnDelayMs":0})");
  EXPECT_FALSE(c.advancedTiming.has_value());
}

TEST(MachineProfileJson, WrongTypesFailTheWholeRead) {
  const char* bad[] = {
      R"({"id":5})",
      R"({"workArea":{"widthMM":"400"}})",
      R"({"controller":{"powerScale":{"maxS":1000.5}}})",
      R"({"serial":{"autoConnect":"yes"}})",
      R"({"behavior":{"notes":[1]}})",
      R"({"verification":{"sources":[{"label":3}]}})",
      R"({"estimator":{"burnDelayMs":2.5}})",
      R"({"estimator":{"observedController":{"settings":{"110":"x"}}}})",
      R"([])",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(FromJson<MachineProfile>(Json::parse(text)).ok()) << text;
  }
  auto whole = FromJson<MachineProfile>(
      Json::parse(R"({"controller":{"powerScale":{"maxS":1000.0}},"unknown":[1,2]})"));
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->controller.powerScale.maxS, 1000);
}

TEST(MachineProfileJson, WritesNestedRecordsAlwaysAndOptionalKeysOnlyWhenSet) {
  MachineProfile p = ValidProfile();
  Json json = ToJson(p);
  EXPECT_EQ(json["serial"], Json::object());
  EXPECT_EQ(json["estimator"], Json::object());
  EXPECT_EQ(json["behavior"], Json::object());
  EXPECT_EQ(json["verification"], (Json{{"confidence", ""}}));
  EXPECT_FALSE(json.contains("brand"));
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "source", "displayName", "workArea",
                                            "controller", "serial", "estimator", "behavior",
                                            "verification"}));

  // A present zero override is a value; zero calibration fields are left out.
  p.estimator.advancedTiming = AdvancedTimingConfig{};
  p.estimator.advancedTiming->scanTurnPenaltyMs = 0;
  p.estimator.calibration = CalibrationConfig{};
  p.estimator.calibration->travelScale = 1.25;
  p.estimator.observedController = ObservedControllerConfig{};
  p.estimator.observedController->settings = {{"110", 600}, {"30", 1000}};
  json = ToJson(p);
  EXPECT_EQ(json["estimator"]["advancedTiming"], (Json{{"scanTurnPenaltyMs", 0.0}}));
  EXPECT_EQ(json["estimator"]["calibration"], (Json{{"travelScale", 1.25}}));

  auto back = FromJson<MachineProfile>(json);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->estimator.advancedTiming->scanTurnPenaltyMs, 0.0);
  EXPECT_FALSE(back->estimator.advancedTiming->travelScale.has_value());
  EXPECT_EQ(back->estimator.observedController->settings.at("30"), 1000.0);
  EXPECT_EQ(ToJson(*back), json);
}

TEST(MachineProfileJson, EveryMemberIsReadAndWrittenBackInOrder) {
  // Every key set, in the order the writer puts them.
  const Json full = Json::parse(R"({
    "id": "a", "source": "custom", "brand": "B", "model": "M", "variant": "V", "displayName": "D",
    "workArea": {"widthMM": 400.5, "heightMM": 300.0, "gridSquareMM": 5.0},
    "controller": {"family": "gcode", "dialect": "grbl", "powerScale": {"minS": 1, "maxS": 1000},
                   "maxFeedRateMMMin": 6000.0, "startMode": "absolute", "arcFittingEnabled": true},
    "serial": {"preferredDeviceKey": "usb:1a86", "preferredPort": "/dev/ttyUSB0",
               "autoConnect": true},
    "estimator": {
      "observedController": {"capturedAt": "2026-01-02T03:04:05Z", "dialect": "grbl",
                             "settingsHash": "h", "settings": {"110": 600.0, "30": 1000.0},
                             "maxFeedRateMMMin": 5000.0},
      "calibration": {"modelVersion": "m1", "benchmarkVersion": "b1",
                      "calibratedAt": "2026-01-02T03:04:05Z", "measurementMethod": "timed",
                      "confidence": "high", "controllerSettingsHash": "c", "observedDialect": "grbl",
                      "completionSignal": "ok", "measurementCount": 12,
                      "fitMeanAbsoluteErrorSeconds": 0.5, "fitMaxAbsoluteErrorSeconds": 1.5,
                      "fitBiasSeconds": -0.25, "meanCompletionLagSeconds": 0.125,
                      "maxCompletionLagSeconds": 0.75, "travelScale": 1.1, "engraveScale": 0.9,
                      "laserTogglePenaltyMs": 3.0, "scanTurnPenaltyMs": 4.0},
      "advancedTiming": {"travelScale": 1.2, "engraveScale": 0.8, "laserTogglePenaltyMs": 2.0,
                         "scanTurnPenaltyMs": 0.0}},
    "behavior": {"axisInvertX": true, "axisInvertY": true, "notes": ["n1", "n2"]},
    "verification": {"confidence": "high", "sources": [{"label": "l", "url": "https://x"}],
                     "verifiedAt": "2026-03-16", "notes": ["v"]}
  })");
  auto read = FromJson<MachineProfile>(full);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(ToJson(*read).dump(), full.dump());
}

TEST(Text, SlugQuoteAndTrim) {
  struct Case {
    const char* in;
    const char* slug;
  };
  const Case cases[] = {
      {"  Laser -- Room #2  ", "laser-room-2"},
      {"My Laser", "my-laser"},
      {"!!!", ""},
      {"xTool S1", "xtool-s1"},
      {"Ärger Über", "ärger-über"},
      {"OMTech Maker MF1624-60", "omtech-maker-mf1624-60"},
  };
  for (const Case& c : cases) EXPECT_EQ(Slugify(c.in), c.slug) << c.in;
  EXPECT_EQ(QuoteText("a\"b\\c\td\x01"), "\"a\\\"b\\\\c\\td\\x01\"");
  EXPECT_EQ(TrimSpace("\xc2\xa0 x y \n"), "x y");
  EXPECT_EQ(ToLowerText("ÄBC"), "äbc");
}

}  // namespace
}  // namespace quorvel::machineprofiles
