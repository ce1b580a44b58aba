// The calibration run over a private profile store: which profile it stores into, what it
// refuses, and the runtime over the link against the simulated GRBL.
#include "internal/app/calibration_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <tuple>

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
using serial::Eventually;

// A machine that runs each benchmark in a time that grows with its program, reporting the
// lifecycle events the service needs; `during` runs at the first benchmark.
class ScriptedMachine : public cal::Runtime {
 public:
  // The runtime reports this text as its dialect: "grbl" lets a run go ahead, and the refusal test
  // sets "generic" to have it turned down before streaming.
  std::string dialect = "grbl";
  std::function<void()> during;
  // Counts the calls of StreamGCode, so a test can tell a run refused at the start (0) from one
  // that went through its six benchmarks.
  int streams = 0;

  mp::ControllerDialect ControllerDialect() override { return dialect; }
  platform::Result<std::map<std::string, double>> QueryGRBLSettings(std::chrono::milliseconds) override {
    return std::map<std::string, double>{{"110", 6000}, {"111", 6000}, {"30", 1000}};
  }
  platform::Result<cal::MachineStatus> QueryStatus() override { return cal::MachineStatus{"Idle", 100, 100}; }
  platform::Status StreamGCode(const std::string& gcode, const cal::StreamOptions& options) override {
    // The count goes up before anything else in the call, so the hook fires once per machine
    // object, when the run has already begun and its profile is chosen.
    if (streams++ == 0 && during) during();
    // A fixed instant instead of the clock: the benchmark takes no real time and reports the same
    // durations on every run.
    const auto start = platform::FromUnixMillis(1'700'000'000'000);
    // The count is already raised here. A program of 1000 bytes streamed first gives 1000 % 997 =
    // 3, so 1.0 + 0.03 + 0.37 = 1.40 s; the same program streamed second would take 1.77 s.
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
    // The store is made here and not as a plain member because its path is built from root_, which
    // is read only after the base fixture has set itself up.
    store_.emplace(mp::ProfilesPathIn((root_ / "config").string()));
    mp::LegacyState legacy;
    legacy.defaultPreset = "Bench";
    // The presets come back as the profiles "bench" and "other", the ids the tests use; the
    // default preset makes "bench" the active one.
    legacy.customPresets = {{"Bench", 300, 200, 10, true}, {"Other", 400, 400, 10, true}};
    auto state = store_->Initialize(legacy);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without its
    // profiles, and the line below reads a state that is there.
    ASSERT_TRUE(state.ok()) << state.error().message();
    builtin_ = state->builtinProfiles.at(0).id;
  }
  Result<Json> Run() { return runMachineProfileCalibrationWithRuntime(*store_, service_, machine_, {}); }
  // ASSERT macros need a void function, so a missing profile is recorded with EXPECT and an empty
  // one is returned. The test then fails even if a check on that empty profile happens to hold.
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
  // The switch comes in the middle of the first benchmark. An ASSERT in the lambda leaves only the
  // lambda, but a failed switch also shows below, where activeProfileChanged has to be true.
  machine_.during = [&] { ASSERT_TRUE(store_->SetActiveProfile("other").ok()); };
  auto r = Run();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ((*r)["startedProfileId"], "bench");
  EXPECT_EQ((*r)["savedProfileId"], "bench");
  EXPECT_EQ((*r)["activeProfileChanged"], true);
  EXPECT_EQ((*r)["benchmarks"].size(), 6u);
  EXPECT_EQ(machine_.streams, 6);
  // Both profiles are looked at: a result saved into the profile active at the end, or into both,
  // would fail one of the two checks.
  EXPECT_TRUE(Stored("bench").estimator.calibration.has_value());
  EXPECT_FALSE(Stored("other").estimator.calibration.has_value());
}

// No hook changes the profile here, so the started and the saved id are both the built-in one and
// the active profile counts as unchanged.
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
    // The expected number of streamed benchmarks shows when the refusal came: 0 is before the
    // first one, 6 is after the last, when the result was to be stored.
    int streams;
  } cases[] = {
      {"generic controller", "generic", nullptr, kGenericCalibrationRefused, 0},
      {"profile deleted during the run", "grbl",
       [&] { ASSERT_TRUE(store_->DeleteCustomProfile("bench").ok()); },
       "captured machine profile \"bench\" no longer exists", 6},
  };
  // The order of the cases matters: the second one deletes "bench" from the store they share, so a
  // case added after it would start without that profile.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine sets the count back to 0 and drops the hook; with a count left over from an
    // earlier case the hook would not fire.
    machine_ = ScriptedMachine{};
    machine_.dialect = c.dialect;
    machine_.during = c.during;
    auto r = Run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(machine_.streams, c.streams);  // a generic controller never burns
    // After the deletion there is no profile left to look at, so this check bears on the case in
    // which "bench" survives.
    if (auto p = store_->GetProfile("bench"); p.ok() && p->found) {
      EXPECT_FALSE(p->profile.estimator.calibration.has_value());
    }
  }
}

TEST(CalibrationTexts, BenchmarkIdsAndMessages) {
  // The id is read from a comment on a line of its own; the indent, the trailing spaces and the
  // carriage return are not part of it.
  EXPECT_EQ(calibrationBenchmarkIDFromGCode("G21\n  ; calibration-benchmark: hatch-fill  \r\nG1 X1\n"), "hatch-fill");
  // The same marker behind a move on the same line does not count, and the answer is an empty id.
  EXPECT_EQ(calibrationBenchmarkIDFromGCode("G21\nG1 X1 ; calibration-benchmark: x\n"), "");
  EXPECT_EQ(calibrationBenchmarkMessage("", "completion_timeout"),
            "Controller completion was not confirmed in time: benchmark");
  EXPECT_EQ(calibrationBenchmarkMessage("x", "completed"), "");
}

class CalibrationRuntimeTest : public testing::HomeFixture {};

// With neither an application nor a link, the dialect still has an answer, while whatever would
// need the controller returns an error instead of touching the null pointer.
TEST_F(CalibrationRuntimeTest, WithoutALink) {
  MachineProfileCalibrationRuntime runtime(nullptr, nullptr, MachineTimings{});
  EXPECT_EQ(runtime.ControllerDialect(), "grbl");
  EXPECT_EQ(runtime.QueryStatus().error().message(), "serial manager is unavailable");
  EXPECT_EQ(runtime.QueryGRBLSettings(1s).error().message(), "serial manager is unavailable");
  EXPECT_EQ(runtime.StreamGCode("G1 X1", {}).error().message(), "serial manager is unavailable");
}

// The runtime over a link to a simulated GRBL, recording the stream's lifecycle events.
struct BenchmarkRun {
  // Members are built in the order they are declared, not in the order of this list. The runtime
  // takes the address of app and the pointer held by link, so it has to be declared after both.
  BenchmarkRun(platform::Host& host, serial::testing::GrblSim::Options o)
      : app(host, testing::NoAssets()), sim(std::move(o)), link(serial::MakeLink()),
        runtime(&app, link.get(), MachineTimings{}.Scaled(0.05)) {
    app.Startup();
    opened = link->Open(sim.port(), kBaud).ok();
    // The callback holds this, so the object must stay where it was built; the mutex among its
    // members already rules out copying and moving.
    options.OnLifecycle = [this](const cal::StreamLifecycleEvent& e) {
      std::lock_guard lock(mu);
      events.push_back(e);
    };
  }
  App app;
  serial::testing::GrblSim sim;
  std::unique_ptr<serial::Manager> link;
  MachineProfileCalibrationRuntime runtime;
  bool opened = false;
  std::mutex mu;
  std::vector<cal::StreamLifecycleEvent> events;
  cal::StreamOptions options;
};

TEST_F(CalibrationRuntimeTest, OneBenchmarkOnTheSimulatedGrbl) {
  BenchmarkRun b(host_, {});
  ASSERT_TRUE(b.opened);
  // The names are bound to references from std::tie, so they stand for the members of b and not
  // for copies: events shows what the callback appends later.
  auto [app, sim, runtime, events, options] = std::tie(b.app, b.sim, b.runtime, b.events, b.options);
  EXPECT_EQ(runtime.ControllerDialect(), "grbl");
  auto status = runtime.QueryStatus();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->state, "Idle");

  // The first line carries the id that the runtime puts into its status events, checked below as
  // benchmarkId.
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
  // The page gets three phases where the service gets two lifecycle events, and ElementsAre also
  // holds them to this order.
  EXPECT_THAT(phases, ::testing::ElementsAre("benchmark_started", "waiting_for_completion",
                                             "completion_confirmed"));
  EXPECT_TRUE(sim.WaitForReceived("G1 X2 F600", 10s));

  // The stop button between benchmarks: the next one never starts.
  app.stop_streaming.store(true);
  EXPECT_EQ(runtime.StreamGCode(program, options).error().message(), "calibration stopped by user");
}

TEST_F(CalibrationRuntimeTest, AStopWhileTheLastMotionRunsConfirmsNothing) {
  serial::testing::GrblSim::Options o;
  o.timeScale = 1;  // the benchmark's move takes 6 s: the stop always comes while it runs
  BenchmarkRun b(host_, o);
  ASSERT_TRUE(b.opened);
  // 100 mm at 1000 mm per minute is a tenth of a minute, the 6 s named above, which leaves time to
  // see the motion and stop it.
  const std::string program = std::string(cal::kBenchmarkCommentPrefix) +
                              " travel-loop\nG1 X100 F1000\nM5\n";
  // StreamGCode blocks until the benchmark ends, so it runs on a thread of its own. The async
  // policy starts it at once; a deferred call would not begin before get(), and the wait below
  // would time out.
  auto run = std::async(std::launch::async, [&] { return b.runtime.StreamGCode(program, b.options); });
  // Stopping before the simulator is in motion would test a program that had not started, so the
  // stop waits for "Run".
  ASSERT_TRUE(serial::Eventually([&] { return b.sim.State() == "Run"; }));
  b.app.stop_streaming.store(true);
  b.link->SoftStop();
  // Besides giving the result, get() waits for the streaming call to end, so the events read below
  // are complete.
  EXPECT_FALSE(run.get().ok());
  std::vector<std::string> phases;
  for (const auto& e : host_.EventsNamed("machine-profile-calibration:status")) {
    phases.push_back(e.values[0]["phase"]);
    // The colon is part of the search: the timeout text "was not confirmed in time: ..." may
    // appear, as it does not contain "confirmed:".
    EXPECT_EQ(std::string(e.values[0]["message"]).find("confirmed:"), std::string::npos)
        << e.values[0]["message"];
  }
  EXPECT_THAT(phases, ::testing::Not(::testing::Contains("completion_confirmed")));
  std::lock_guard lock(b.mu);
  for (const auto& e : b.events) EXPECT_FALSE(e.CompletionConfirmed) << e.Type;
}

// The machine panel's backend connected to a simulated GRBL, as the page leaves it before a
// calibration: the session origin set where the head stood.
struct ConnectedGrbl {
  // The machine is given app, *link, devices and timings, so it is declared after them; being
  // destroyed in reverse order, it also goes before them.
  ConnectedGrbl(platform::Host& host, serial::testing::GrblSim::Options o)
      : app(host, testing::NoAssets()), sim(std::move(o)), link(serial::MakeLink()),
        devices(serial::DeviceManagerOptions{}), timings(Timings()),
        machine(app, *link, devices, timings) {
    app.Startup();
    connected = machine.OpenSerialPort(sim.port())["success"] == true;
  }
  static MachineTimings Timings() {
    MachineTimings t = MachineTimings{}.Scaled(0.05);
    // Set after the scaling, so this timeout is the full 1500 ms and is not shortened with the
    // others.
    t.powerRangeTimeout = 1500ms;
    return t;
  }
  App app;
  serial::testing::GrblSim sim;
  std::unique_ptr<serial::Manager> link;
  serial::DeviceManager devices;
  MachineTimings timings;
  MachineControl machine;
  bool connected = false;
};

// Where the benchmarks burn: beside the head wherever the user jogged it since connecting,
// whatever frame the controller was in when it connected.
TEST_F(CalibrationRuntimeTest, BenchmarksBurnBesideTheHead) {
  struct Case {
    const char* name;
    std::vector<std::string> planned;  // moves the controller runs before the link connects
    // Distances relative to where the planned moves left the head; 0 means that no jog is sent on
    // that axis.
    double jogX, jogY;
  } cases[] = {
      {"jogged after connecting at machine zero", {}, 30, 20},
      {"connected away from machine zero, jogged back", {"G1 X50 Y40 F6000"}, -20, -15},
      {"not jogged", {"G1 X12 Y7 F6000"}, 0, 0},
      {"an offset of the controller's own before connecting", {"G1 X40 Y30 F6000", "G92 X5 Y5"}, 25, -10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a store in a folder named after it, so a calibration saved by one case is not
    // found by the next.
    mp::Store store(mp::ProfilesPathIn((root_ / c.name / "config").string()));
    mp::LegacyState legacy;
    legacy.defaultPreset = "Bench";
    legacy.customPresets = {{"Bench", 300, 200, 10, true}};
    ASSERT_TRUE(store.Initialize(legacy).ok());

    serial::testing::GrblSim::Options o;
    o.planned = c.planned;
    ConnectedGrbl m(host_, o);
    ASSERT_TRUE(m.connected);
    auto& sim = m.sim;
    auto& machine = m.machine;
    // The planned moves have to be over before the start position is read, or the expected head
    // position would be off by the rest of the move.
    ASSERT_TRUE(Eventually([&] { return sim.State() == "Idle"; }));
    const double startX = sim.MachineX(), startY = sim.MachineY();
    // The sign picks the direction and the distance is sent without it: -20 becomes "left" by 20.
    if (c.jogX != 0) {
      ASSERT_EQ(machine.SendManualMove(c.jogX > 0 ? "right" : "left", std::fabs(c.jogX))["success"], true);
    }
    if (c.jogY != 0) {
      ASSERT_EQ(machine.SendManualMove(c.jogY > 0 ? "up" : "down", std::fabs(c.jogY))["success"], true);
    }
    ASSERT_TRUE(Eventually([&] { return sim.State() == "Idle" && sim.PlannedBlocks() == 0; }));
    // In machine coordinates. The last case starts at 40, 30, because G92 renames the position
    // without moving the head, and the jog of 25, -10 takes it to 65, 20.
    const double headX = startX + c.jogX, headY = startY + c.jogY;

    MachineProfileCalibrationRuntime runtime(&m.app, m.link.get(), m.timings);
    const cal::Service service(2s);
    auto r = runMachineProfileCalibrationWithRuntime(store, service, runtime, {});
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Every burn lies within the 18 x 10 mm area on one side of the head, and the head ends
    // where it began.
    const auto burned = sim.Burned();
    // Without a burn the limits below would have nothing to measure, so the case stops here.
    ASSERT_TRUE(burned.any);
    EXPECT_LE(burned.maxX - burned.minX, 18.001);
    EXPECT_LE(burned.maxY - burned.minY, 10.001);
    // The area may lie on either side, so one of its edges has to be at the head. For a head at X
    // 30 that allows a burn from 30 up to 48, or from 12 up to 30.
    EXPECT_TRUE(std::fabs(burned.minX - headX) < 0.01 || std::fabs(burned.maxX - headX) < 0.01)
        << burned.minX << ".." << burned.maxX << " head " << headX;
    EXPECT_TRUE(std::fabs(burned.minY - headY) < 0.01 || std::fabs(burned.maxY - headY) < 0.01)
        << burned.minY << ".." << burned.maxY << " head " << headY;
    EXPECT_NEAR(sim.MachineX(), headX, 0.01);
    EXPECT_NEAR(sim.MachineY(), headY, 0.01);
  }
}

// A calibration started while the head still moves lays its benchmarks out from where the
// head stops, not from a point it passes.
TEST_F(CalibrationRuntimeTest, ThePositionIsReadOnceTheHeadHasStopped) {
  serial::testing::GrblSim::Options o;
  o.timeScale = 1;  // the 200 mm jog takes half a second
  ConnectedGrbl m(host_, o);
  ASSERT_TRUE(m.connected);
  ASSERT_EQ(m.machine.SendManualMove("right", 200)["success"], true);
  // Waiting for "Jog" makes sure the query below does not run before the move has begun, when the
  // head would be idle at 0.
  ASSERT_TRUE(Eventually([&] { return m.sim.State() == "Jog"; }));
  MachineProfileCalibrationRuntime runtime(&m.app, m.link.get(), m.timings);
  auto status = runtime.QueryStatus();
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(status->state, "Idle");
  // A position taken during the jog would lie somewhere between 0 and 200.
  EXPECT_NEAR(status->x, 200, 0.01);
  EXPECT_NEAR(status->y, 0, 0.01);
}

}  // namespace
}  // namespace quorvel::app
