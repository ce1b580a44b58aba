// The calibration run over a private profile store: which profile it stores into, what it
// refuses, and the runtime over the link against the simulated GRBL.
#include "internal/app/calibration_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/app/app_test_fixture.h"
#include "internal/app/machine_control.h"
#include "internal/estimator/v2/calibration/benchmarks.h"
#include "internal/serial/link_test_support.h"
#include "internal/serial/testing/sim.h"

namespace quorvel::app {
namespace {

namespace cal = estimator::v2::calibration;
namespace mp = machineprofiles;
using namespace std::chrono_literals;

// A machine that runs each benchmark in a time that grows with its program, reporting the
// lifecycle events the service needs; `during` runs at the first benchmark.
class ScriptedMachine : public cal::Runtime {
 public:
  std::string dialect = "grbl";
  std::function<void()> during;
  int streams = 0;

  mp::ControllerDialect ControllerDialect() override { return dialect; }
  platform::Result<std::map<std::string, double>> QueryGRBLSettings(std::chrono::milliseconds) override {
    return std::map<std::string, double>{{"110", 6000}, {"111", 6000}, {"30", 1000}};
  }
  platform::Result<cal::MachineStatus> QueryStatus() override { return cal::MachineStatus{"Idle", 100, 100}; }
  platform::Status StreamGCode(const std::string& gcode, const cal::StreamOptions& options) override {
    if (streams++ == 0 && during) during();
    const auto start = platform::FromUnixMillis(1'700'000'000'000);
    const double seconds = 1.0 + static_cast<double>(gcode.size() % 997) / 100.0 + streams * 0.37;
    const auto end = start + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    options.OnLifecycle({"started", start, {}, false});
    options.OnLifecycle({"completed", end - 50ms, end, true});
    return platform::Status::Ok();
  }
};

class CalibrationRunTest : public testing::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    store_.emplace(mp::ProfilesPathIn((root_ / "config").string()));
    mp::LegacyState legacy;
    legacy.defaultPreset = "Bench";
    legacy.customPresets = {{"Bench", 300, 200, 10, true}, {"Other", 400, 400, 10, true}};
    auto state = store_->Initialize(legacy);
    ASSERT_TRUE(state.ok()) << state.error().message();
    builtin_ = state->builtinProfiles.at(0).id;
  }
  Result<Json> Run() { return runMachineProfileCalibrationWithRuntime(*store_, service_, machine_, {}); }
  mp::MachineProfile Stored(const std::string& id) {
    auto p = store_->GetProfile(id);
    EXPECT_TRUE(p.ok() && p->found) << id;
    return p.ok() ? p->profile : mp::MachineProfile{};
  }

  std::optional<mp::Store> store_;
  cal::Service service_{2s};
  ScriptedMachine machine_;
  std::string builtin_;
};

TEST_F(CalibrationRunTest, StoresIntoTheProfileActiveAtTheStart) {
  machine_.during = [&] { ASSERT_TRUE(store_->SetActiveProfile("other").ok()); };
  auto r = Run();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ((*r)["startedProfileId"], "bench");
  EXPECT_EQ((*r)["savedProfileId"], "bench");
  EXPECT_EQ((*r)["activeProfileChanged"], true);
  EXPECT_EQ((*r)["benchmarks"].size(), 6u);
  EXPECT_EQ(machine_.streams, 6);
  EXPECT_TRUE(Stored("bench").estimator.calibration.has_value());
  EXPECT_FALSE(Stored("other").estimator.calibration.has_value());
}

TEST_F(CalibrationRunTest, BuiltInProfileGetsAnOverrideUnderItsId) {
  ASSERT_TRUE(store_->SetActiveProfile(builtin_).ok());
  auto r = Run();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ((*r)["startedProfileId"], builtin_);
  EXPECT_EQ((*r)["savedProfileId"], builtin_);
  EXPECT_EQ((*r)["activeProfileChanged"], false);
  EXPECT_TRUE(Stored(builtin_).estimator.calibration.has_value());
}

TEST_F(CalibrationRunTest, RefusalsStoreNothing) {
  struct Case {
    const char* name;
    std::string dialect;
    std::function<void()> during;
    const char* error;
    int streams;
  } cases[] = {
      {"generic controller", "generic", nullptr, kGenericCalibrationRefused, 0},
      {"profile deleted during the run", "grbl",
       [&] { ASSERT_TRUE(store_->DeleteCustomProfile("bench").ok()); },
       "captured machine profile \"bench\" no longer exists", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine_ = ScriptedMachine{};
    machine_.dialect = c.dialect;
    machine_.during = c.during;
    auto r = Run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(machine_.streams, c.streams);  // a generic controller never burns
    if (auto p = store_->GetProfile("bench"); p.ok() && p->found) {
      EXPECT_FALSE(p->profile.estimator.calibration.has_value());
    }
  }
}

TEST(CalibrationTexts, BenchmarkIdsAndMessages) {
  EXPECT_EQ(calibrationBenchmarkIDFromGCode("G21\n  ; calibration-benchmark: hatch-fill  \r\nG1 X1\n"), "hatch-fill");
  EXPECT_EQ(calibrationBenchmarkIDFromGCode("G21\nG1 X1 ; calibration-benchmark: x\n"), "");
  EXPECT_EQ(calibrationBenchmarkMessage("", "completion_timeout"),
            "Controller completion was not confirmed in time: benchmark");
  EXPECT_EQ(calibrationBenchmarkMessage("x", "completed"), "");
}

class CalibrationRuntimeTest : public testing::HomeFixture {};

TEST_F(CalibrationRuntimeTest, WithoutALink) {
  MachineProfileCalibrationRuntime runtime(nullptr, nullptr, MachineTimings{});
  EXPECT_EQ(runtime.ControllerDialect(), "grbl");
  EXPECT_EQ(runtime.QueryStatus().error().message(), "serial manager is unavailable");
  EXPECT_EQ(runtime.QueryGRBLSettings(1s).error().message(), "serial manager is unavailable");
  EXPECT_EQ(runtime.StreamGCode("G1 X1", {}).error().message(), "serial manager is unavailable");
}

TEST_F(CalibrationRuntimeTest, OneBenchmarkOnTheSimulatedGrbl) {
  App app(host_, testing::NoAssets());
  app.Startup();
  serial::testing::GrblSim sim;
  auto link = serial::MakeLink();
  ASSERT_TRUE(link->Open(sim.port(), kBaud).ok());
  MachineProfileCalibrationRuntime runtime(&app, link.get(), MachineTimings{}.Scaled(0.05));
  EXPECT_EQ(runtime.ControllerDialect(), "grbl");
  auto status = runtime.QueryStatus();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->state, "Idle");

  std::vector<cal::StreamLifecycleEvent> events;
  std::mutex mu;
  cal::StreamOptions options;
  options.OnLifecycle = [&](const cal::StreamLifecycleEvent& e) {
    std::lock_guard lock(mu);
    events.push_back(e);
  };
  const std::string program = std::string(cal::kBenchmarkCommentPrefix) +
                              " outline-trace\nG0 X1 Y1\nM4 S650\nG1 X2 F600\nM5\n";
  ASSERT_TRUE(runtime.StreamGCode(program, options).ok());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Type, "started");
  EXPECT_EQ(events[1].Type, "completed");
  EXPECT_TRUE(events[1].CompletionConfirmed);
  std::vector<std::string> phases;
  for (const auto& e : host_.EventsNamed("machine-profile-calibration:status")) {
    EXPECT_EQ(e.values[0]["benchmarkId"], "outline-trace");
    phases.push_back(e.values[0]["phase"]);
  }
  EXPECT_THAT(phases, ::testing::ElementsAre("benchmark_started", "waiting_for_completion",
                                             "completion_confirmed"));
  EXPECT_TRUE(sim.WaitForReceived("G1 X2 F600", 1s));

  // The stop button between benchmarks: the next one never starts.
  app.stop_streaming.store(true);
  EXPECT_EQ(runtime.StreamGCode(program, options).error().message(), "calibration stopped by user");
}

}  // namespace
}  // namespace quorvel::app
