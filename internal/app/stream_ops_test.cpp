// Sending jobs from the page to the simulated controllers: validation, the one stream start,
// progress and path events, failures and their texts, the retry rule, stops and shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "internal/app/app_test_fixture.h"
#include "internal/app/machine_control.h"
#include "internal/app/test_grid_ops.h"
#include "internal/serial/link_test_support.h"
#include "internal/serial/testing/sim.h"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;
using serial::Eventually;
using serial::testing::GrblSim;
using serial::testing::MarlinSim;
using serial::testing::SimController;

// A scripted host that lets a test act when an event goes out, on the emitting thread (the
// link's streaming task): the one place where "line n was acknowledged" can be acted on before
// line n+1 is sent.
class HookedHost : public platform::ScriptedHost {
 public:
  using Hook = std::function<void(std::string_view, const Json&)>;
  void SetHook(Hook hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }
  void Emit(std::string_view name, Json values) override {
    Run(name, values);
    ScriptedHost::Emit(name, std::move(values));
  }
  void EmitLatest(std::string_view name, Json values) override {
    Run(name, values);
    ScriptedHost::EmitLatest(name, std::move(values));
  }

 private:
  void Run(std::string_view name, const Json& values) {
    Hook hook;
    {
      std::lock_guard lock(mu_);
      hook = hook_;
    }
    if (hook) hook(name, values);
  }
  std::mutex mu_;
  Hook hook_;
};

serial::Timings LinkTimings() {
  serial::Timings t = serial::StreamTestTimings();
  t.marlinLineTimeout = 400ms;
  t.smoothieLineTimeout = 400ms;
  return t;
}

MachineTimings StreamTimings() {
  MachineTimings t = MachineTimings{}.Scaled(0.05);
  t.powerRangeTimeout = 1500ms;
  t.streamCommandMarlin = t.streamCommandOther = 300ms;
  return t;
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// How often the line went over the wire. A stop's reset drops what the controller had not yet
// taken up, so a line sent just before it may never reach the controller's list of lines.
std::size_t TimesSent(const std::string& wire, const std::string& line) {
  std::string text = "\n";  // without the real-time bytes, which may come between lines
  for (char c : wire) {
    const auto b = static_cast<unsigned char>(c);
    if (c != '?' && c != '!' && c != '~' && b != 0x18 && b < 0x80) text += c;
  }
  const std::string needle = "\n" + line + "\n";
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class StreamOpsTest : public testing::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    app_ = std::make_unique<App>(host_, testing::NoAssets());
    app_->Startup();
    devices_ = std::make_unique<serial::DeviceManager>(serial::DeviceManagerOptions{});
  }
  void TearDown() override {
    machine_.reset();
    link_.reset();
  }
  void Connect(SimController& sim, MachineTimings timings = StreamTimings(),
               serial::Timings linkTimings = LinkTimings()) {
    link_ = serial::MakeLink(linkTimings);
    machine_ = std::make_unique<MachineControl>(*app_, *link_, *devices_, timings);
    ops_ = platform::OperationTable();
    AddStreamOperations(ops_, [this]() -> MachineControl& { return *machine_; });
    auto st = link_->Open(sim.port(), kBaud);
    ASSERT_TRUE(st.ok()) << st.failure().message();
  }
  Result<Json> Send(bool dryRun = false) { return ops_.Call("SendGeneratedGCode", Json::array({dryRun})); }
  std::vector<Json> Values(std::string_view name) const {
    std::vector<Json> out;
    for (const auto& e : host_.EventsNamed(name)) out.push_back(e.values.at(0));
    return out;
  }
  std::vector<std::string> Statuses() const {
    std::vector<std::string> out;
    for (const auto& v : Values("stream-status")) out.push_back(v.get<std::string>());
    return out;
  }
  // The lines the simulator got from the first job line on (the preflight comes before).
  static std::vector<std::string> JobLines(const SimController& sim, const std::string& first) {
    const auto all = sim.ReceivedLines();
    auto it = std::find(all.begin(), all.end(), first);
    return {it, all.end()};
  }

  HookedHost host_;
  std::unique_ptr<App> app_;
  std::unique_ptr<serial::Manager> link_;
  std::unique_ptr<serial::DeviceManager> devices_;
  std::unique_ptr<MachineControl> machine_;
  platform::OperationTable ops_;
};

TEST(StreamErrorTexts, RetryRuleAndUserFacingText) {
  struct Case {
    const char* error;
    bool recovered;
    bool retry;
    const char* shown;
  } cases[] = {
      {"", false, false, ""},
      {"streaming error at command 4: controller error: error:33", false, false,
       "Error: Controller rejected an arc/path command (error:33). Disable Arc Fitting for this "
       "controller and retry."},
      {"Timeout Waiting For Response", true, true,
       "Error: Controller desynced during streaming. Quorvel recovered the connection state "
       "automatically. Please send the job again."},
      {"no response from controller - check connection", false, true,
       "Error: Controller stopped responding. Disconnect/reconnect in the Connect menu. If it "
       "persists, power-cycle the laser, reconnect, and retry."},
      {"streaming stopped by user", false, false, "Error: streaming stopped by user."},
      {"controller alarm: no response (hard limit)", false, false,
       "Error: Controller stopped responding. Disconnect/reconnect in the Connect menu. If it "
       "persists, power-cycle the laser, reconnect, and retry."},
      {"Write Failed", false, false, "Error: Write Failed."},
      {"controller error: error:20 (unsupported command)", false, false,
       "Error: controller error: error:20 (unsupported command)."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shouldAutoRetryStream(c.error), c.retry) << c.error;
    EXPECT_EQ(userFacingStreamError(c.error, c.recovered), c.shown) << c.error;
  }
}

TEST_F(StreamOpsTest, SendIsRefusedWithNothingChanged) {
  GrblSim sim;
  Connect(sim);
  EXPECT_EQ(Send().error().message(), "no G-code has been generated yet");
  app_->SetLastOutput("G1 X1 F100\n", "");
  ASSERT_TRUE(machine_->BeginStream().ok());
  app_->stop_streaming.store(true);  // the running stream's stop request
  EXPECT_EQ(Send().error().message(), "streaming already in progress");
  EXPECT_TRUE(app_->is_streaming.load());
  EXPECT_TRUE(app_->stop_streaming.load());
  machine_->EndStream();
  EXPECT_TRUE(host_.EventsNamed("stream-progress").empty());
  // Called directly without a begun stream.
  EXPECT_EQ(ops_.Call("StreamGCodeToSerial", Json::array({"G1 X1"})).error().message(),
            "streaming was not properly initialized");
  (void)link_->Disconnect();
  EXPECT_EQ(Send().error().message(), "not connected to any serial port");
  EXPECT_EQ(Count(sim.ReceivedLines(), "G1 X1 F100"), 0u);
}

TEST_F(StreamOpsTest, GrblJobWithJoinedLinesReachesOneHundredPercent) {
  GrblSim sim;
  Connect(sim);
  // M4 and S800 go out as one line: six commands in the program, five on the wire.
  app_->SetLastOutput("; job\nG0 X0 Y0\nM4\nS800\nG1 X10 Y0 F1200\nG1 X10 Y5 ; edge\nM5\n", "");
  ASSERT_TRUE(Send().ok());

  EXPECT_THAT(JobLines(sim, "G0 X0 Y0"),
              ::testing::ElementsAre("G0 X0 Y0", "M4 S800", "G1 X10 Y0 F1200", "G1 X10 Y5", "M5"));
  // The preflight primes the controller at its reported position first.
  const auto all = sim.ReceivedLines();
  const auto g90 = std::find(all.begin(), all.end(), "G90");
  ASSERT_NE(g90, all.end());
  EXPECT_THAT(std::vector<std::string>(g90, g90 + 4),
              ::testing::ElementsAre("G90", "G1 F12000 X0.000 Y0.000", "M4 S0", "M5"));

  const auto progress = Values("stream-progress");
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_TRUE(progress.back().is_number_integer());
  EXPECT_EQ(progress.back(), 100);
  double most = 0;
  for (const auto& p : progress) {
    if (p.is_number_float()) most = std::max(most, p.get<double>());
  }
  EXPECT_NEAR(most, 100.0, 1e-9);  // the last command's weight completes the sum

  const auto statuses = Statuses();
  EXPECT_EQ(statuses.front(), "Starting G-code transmission");
  EXPECT_THAT(statuses, ::testing::Contains("G-code streaming completed successfully"));
  EXPECT_EQ(statuses.back(), "G-code transmission completed successfully");

  const auto paths = Values("stream-path");
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0]["totalLines"], 5);
  // Per-command way points 0, -1, 1, 2, -1: the first command of each way point.
  EXPECT_EQ(paths[0]["waypointLines"], (Json{0, 2, 3}));
  EXPECT_FALSE(paths[0].contains("lineToWaypoint"));
  EXPECT_EQ(paths[0]["waypoints"][2]["type"], "engrave");

  const auto lines = host_.EventsNamed("stream-line-index");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().latest_only);  // coalesced to the latest before it reaches the page
  EXPECT_EQ(lines.back().values[0], 5);
  EXPECT_FALSE(app_->is_streaming.load());
  EXPECT_FALSE(app_->stop_streaming.load());
}

// A program too long to be split before its first line: its commands are made while it is
// sent, and the controller still gets every one in order (laser enables joined with their power
// words), the progress reaches 100 and the last line's index and the job's count are the whole.
TEST_F(StreamOpsTest, ALongProgramIsSentWhileItsCommandsAreMade) {
  GrblSim sim;
  Connect(sim);
  std::string program = "G21\nG90\n";
  std::vector<std::string> want = {"G21", "G90"};
  for (int i = 0; i < 30000; ++i) {
    if (i % 5000 == 0) {
      program += "M4\n; power\nS300\n";
      want.push_back("M4 S300");
    }
    program += fmt::format("G1 X{} S{}\n", i % 100, i % 7);
    want.push_back(fmt::format("G1 X{} S{}", i % 100, i % 7));
  }
  program += "M5";  // no line feed after the last command
  want.push_back("M5");
  app_->SetLastOutput(program, "");
  ASSERT_TRUE(Send().ok());

  EXPECT_EQ(JobLines(sim, "G21"), want);
  EXPECT_EQ(Values("stream-progress").back(), 100);
  const auto lines = host_.EventsNamed("stream-line-index");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().values[0], static_cast<int>(want.size()));
  EXPECT_EQ(machine_->LastStreamReport().total, static_cast<int>(want.size()));
  EXPECT_EQ(machine_->LastStreamReport().sent, static_cast<int>(want.size()));
}

TEST_F(StreamOpsTest, ProgramsWithoutCommandsOrPath) {
  struct Case {
    const char* name;
    bool marlin;
    const char* program;
    const char* error;  // empty: the send succeeds
    bool path;
  } cases[] = {
      {"comments only", false, "; a\n\n  ; b\n", "no valid G-code commands found", false},
      {"grbl without X or Y", false, "M5\nG4 P0\n", "", false},
      {"grbl with a move", false, "G0 X1 Y1\n", "", true},
      {"marlin never", true, "G0 X1 Y1\n", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.SetHook(nullptr);
    std::unique_ptr<SimController> sim;
    if (c.marlin) {
      sim = std::make_unique<MarlinSim>();
    } else {
      sim = std::make_unique<GrblSim>();
    }
    Connect(*sim);
    if (c.marlin) link_->SetControllerDialect("marlin");
    const std::size_t before = host_.EventsNamed("stream-path").size();
    const std::size_t statusesBefore = Statuses().size();
    app_->SetLastOutput(c.program, "");
    auto r = Send();
    EXPECT_EQ(r.ok() ? "" : r.error().message(), c.error);
    EXPECT_EQ(host_.EventsNamed("stream-path").size() - before, c.path ? 1u : 0u);
    if (*c.error != 0) {
      const auto statuses = Statuses();
      EXPECT_EQ(statuses.back(), std::string("Error: ") + c.error + ".");
      EXPECT_EQ(Values("stream-progress").back(), 0);
      EXPECT_EQ(std::count(statuses.begin() + static_cast<long>(statusesBefore), statuses.end(),
                           std::string("Error: ") + c.error + "."),
                1);  // only the send's own report: nothing was streamed
    }
    machine_.reset();
    link_.reset();
  }
}

TEST_F(StreamOpsTest, FirstAndLastProgressFromTheCallback) {
  GrblSim sim;
  MachineTimings t = StreamTimings();
  t.progressSpacing = 1h;  // only the first and the last command report
  t.streamTick = 1h;
  Connect(sim, t);
  app_->SetLastOutput("G1 X5 Y5 F3000\nG1 X10\nG1 X12\nG1 X14\n", "");
  ASSERT_TRUE(Send().ok());
  std::vector<double> fromCallback;
  for (const auto& p : Values("stream-progress")) {
    if (p.is_number_float()) fromCallback.push_back(p.get<double>());
  }
  ASSERT_EQ(fromCallback.size(), 2u);
  EXPECT_GT(fromCallback[0], 0);
  EXPECT_NEAR(fromCallback[1], 100, 1e-9);
}

// During a job the head is shown where the controller's reports put it (machine position less
// the work offset), not at the last line sent, which GRBL took long before the head got there.
TEST_F(StreamOpsTest, TheHeadShownDuringAJobIsWhereTheControllerReportsIt) {
  GrblSim::Options o;
  o.timeScale = 1;             // the 40 mm move takes 0.8 s
  o.planned = {"G1 X10 Y5 F6000"};  // the work origin lies at machine (10, 5)
  GrblSim sim(o);
  Connect(sim);
  ASSERT_TRUE(Eventually([&] { return sim.State() == "Idle"; }));
  ASSERT_TRUE(link_->SendCommand("G92 X0 Y0").ok());
  app_->SetLastOutput("G1 X40 Y0 F3000\nG1 X40 Y2\n", "");
  auto send = std::async(std::launch::async, [&] { return Send(); });
  ASSERT_TRUE(Eventually([&] { return sim.MachineX() > 20; }));
  auto near = [&] {
    const PositionState p = app_->Position();
    return std::fabs(p.current_x - (sim.MachineX() - 10)) < 3 && std::fabs(p.current_y - (sim.MachineY() - 5)) < 3;
  };
  EXPECT_TRUE(Eventually(near, 300ms)) << app_->Position().current_x << " head " << sim.MachineX() - 10;
  EXPECT_LT(sim.MachineX(), 49);  // still on its way
  ASSERT_TRUE(send.get().ok());
  const auto positions = Values("laser-position");
  EXPECT_TRUE(std::any_of(positions.begin(), positions.end(), [](const Json& p) {
    return p.value("state", "") == "Run" && p["x"].get<double>() > 1 && p["x"].get<double>() < 39;
  }));
  // One shape, each replacing the one still on its way: a position sent between two reports
  // repeats the state, so whichever one the page gets shows what the head is doing.
  bool stated = false;
  for (const auto& e : host_.EventsNamed("laser-position")) {
    EXPECT_TRUE(e.latest_only);
    const Json& p = e.values.at(0);
    EXPECT_TRUE(p["x"].is_number() && p["y"].is_number()) << p.dump();
    stated = stated || p.contains("state");
    if (stated) {
      EXPECT_TRUE(p.contains("state") && p.contains("feed") && p.contains("speed")) << p.dump();
    }
  }
  EXPECT_TRUE(stated);
  const PositionState end = app_->Position();
  EXPECT_NEAR(end.current_x, 40, 0.01);
  EXPECT_NEAR(end.current_y, 2, 0.01);
}

TEST_F(StreamOpsTest, RejectedArcGivesTheArcMessageWithoutRetry) {
  GrblSim sim;
  Connect(sim);
  // The arc's end (10, 3) is not on the circle of radius 5 around (5, 0).
  app_->SetLastOutput("G1 X0 Y0 F600\nG2 X10 Y3 I5 J0\nG1 X1\n", "");
  auto r = Send();
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("error:33"));
  EXPECT_EQ(Count(sim.ReceivedLines(), "G1 X0 Y0 F600"), 1u);
  EXPECT_THAT(Statuses().back(), ::testing::StartsWith(
                                     "Error: Controller rejected an arc/path command (error:33)."));
  EXPECT_EQ(Values("stream-progress").back(), 0);
}

TEST_F(StreamOpsTest, LostReplyMidJobIsNeverBurnedAgain) {
  MarlinSim sim;  // one attempt per line: a lost reply fails the stream
  Connect(sim);
  link_->SetControllerDialect("marlin");
  bool dropped = false;
  host_.SetHook([&](std::string_view name, const Json& v) {
    if (name == "stream-line-index" && v[0] == 2 && !dropped) {
      dropped = true;
      sim.DropNextAcks(1);  // the reply to line 3
    }
  });
  app_->SetLastOutput("G1 X1 Y0 F600\nG1 X2 Y0\nG1 X3 Y0\nG1 X4 Y0\n", "");
  auto r = Send();
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("line 3 of 4"));
  EXPECT_EQ(Count(sim.ReceivedLines(), "G1 X1 Y0 F600"), 1u);  // no second run
  EXPECT_EQ(Count(sim.ReceivedLines(), "G1 X4 Y0"), 0u);
  EXPECT_THAT(Statuses().back(), ::testing::HasSubstr("stopped at line 3 of 4 and was not restarted"));
  EXPECT_FALSE(app_->is_streaming.load());
}

TEST_F(StreamOpsTest, LostFirstReplyIsRetriedOnce) {
  MarlinSim sim;
  Connect(sim);
  link_->SetControllerDialect("marlin");
  bool silenced = false;
  host_.SetHook([&](std::string_view name, const Json& v) {
    // Reported just before line 1 goes out: nothing of the job has been acknowledged yet. The
    // controller falls silent until the first attempt has failed.
    if (name == "stream-progress" && v[0].is_number_float() && !silenced) {
      silenced = true;
      sim.SetSilent(true);
    }
    if (name == "stream-status" && v[0].get<std::string>().rfind("Error: ", 0) == 0) sim.SetSilent(false);
  });
  app_->SetLastOutput("G1 X1 Y0 F600\nG1 X2 Y0\n", "");
  ASSERT_TRUE(Send().ok());
  EXPECT_EQ(Count(sim.ReceivedLines(), "G1 X1 Y0 F600"), 2u);
  EXPECT_EQ(Statuses().back(), "G-code transmission completed successfully (auto-recovered)");
}

TEST_F(StreamOpsTest, TwoSendsAtOnceGiveOneStream) {
  GrblSim::Options o;
  o.timeScale = 1;  // 100 mm at 3000 mm/min: two seconds of motion
  GrblSim sim(o);
  Connect(sim);
  app_->SetLastOutput("G1 X100 Y0 F3000\nG1 X0 Y0\n", "");
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  auto a = std::async(std::launch::async, [&] { start.wait(); return Send(); });
  auto b = std::async(std::launch::async, [&] { start.wait(); return Send(); });
  go.set_value();
  // The loser answers at once; stop the winner rather than wait out its motion.
  auto ready = [](std::future<Result<Json>>& f) { return f.wait_for(0ms) == std::future_status::ready; };
  ASSERT_TRUE(Eventually([&] { return ready(a) || ready(b); }));
  auto first = ready(a) ? &a : &b;
  const auto lost = first->get();
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().message(), "streaming already in progress");
  ASSERT_TRUE(sim.WaitForReceived("G1 X100 Y0 F3000", 10s));
  EXPECT_TRUE(app_->is_streaming.load());
  ASSERT_TRUE(ops_.Call("StopStreaming", Json::array()).ok());
  auto& other = first == &a ? b : a;
  EXPECT_THAT(other.get().error().message(), ::testing::HasSubstr("stopped by user"));
  EXPECT_EQ(TimesSent(sim.Received(), "G1 X100 Y0 F3000"), 1u);
}

TEST_F(StreamOpsTest, StopMidJobPutsLaserOffOnTheWireAndRestoresTheOrigin) {
  GrblSim::Options o;
  o.timeScale = 1;
  GrblSim sim(o);
  Connect(sim);
  app_->UpdatePosition([](PositionState& p) {
    p.has_user_origin = true;  // at machine (0, 0)
  });
  app_->SetLastOutput("M4 S500\nG1 X100 Y0 F3000\nG1 X0 Y0\nM5\n", "");
  auto send = std::async(std::launch::async, [&] { return Send(); });
  ASSERT_TRUE(sim.WaitForReceived("G1 X100 Y0 F3000", 10s));
  const std::size_t at = sim.Received().size();
  ASSERT_TRUE(ops_.Call("StopStreaming", Json::array()).ok());
  const auto r = send.get();
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("stopped by user"));
  const std::string after = sim.Received().substr(at);
  ASSERT_NE(after.find('!'), std::string::npos);
  EXPECT_NE(after.find("M5\n", after.find('!')), std::string::npos);
  EXPECT_EQ(TimesSent(sim.Received(), "G1 X100 Y0 F3000"), 1u);  // not sent again
  EXPECT_THAT(Statuses(), ::testing::Contains(::testing::StartsWith("Streaming stopped by user. ")));
  // The held stop kept the position: the custom frame is set up again.
  EXPECT_TRUE(app_->Position().has_user_origin);
  EXPECT_TRUE(Eventually([&] { return sim.WaitForReceived("G92", 1ms); }));
  EXPECT_FALSE(app_->is_streaming.load());
  EXPECT_FALSE(app_->stop_streaming.load());
}

// A controller that never named its firmware cannot be trusted to have dropped the rest of the
// job: the stop says plainly that it must be reset by hand.
TEST_F(StreamOpsTest, AStopOnUnknownFirmwareSaysToResetItByHand) {
  serial::testing::GenericSim sim("[READY]");
  link_ = serial::MakeLink(LinkTimings());
  link_->SetControllerDialect("generic");  // the profile's
  machine_ = std::make_unique<MachineControl>(*app_, *link_, *devices_, StreamTimings());
  ops_ = platform::OperationTable();
  AddStreamOperations(ops_, [this]() -> MachineControl& { return *machine_; });
  ASSERT_TRUE(link_->Open(sim.port(), kBaud).ok());
  sim.SetAckDelay(100ms);
  app_->SetLastOutput("G1 X1 F600\nM3 S100\nG1 X2\nG1 X3\nG1 X4\nG1 X5\nM5\n", "");
  auto send = std::async(std::launch::async, [&] { return Send(); });
  ASSERT_TRUE(sim.WaitForReceived("G1 X1 F600", 10s));
  ASSERT_TRUE(ops_.Call("StopStreaming", Json::array()).ok());
  const auto r = send.get();
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(Statuses(), ::testing::Contains(::testing::AllOf(
                             ::testing::StartsWith("Streaming stopped by user. "),
                             ::testing::EndsWith(std::string(serial::kResetByHand)))));
  EXPECT_THAT(Statuses(), ::testing::Not(::testing::Contains(::testing::HasSubstr("recovered"))));
}

// A stop that gives up waiting for the link leaves its clearing up to the stream's owner: the
// controller is brought back, the origin set up again and the page told the job stopped.
TEST_F(StreamOpsTest, AStopThatStopsWaitingLeavesTheClearingUpToTheSend) {
  GrblSim::Options o;
  o.timeScale = 1;
  GrblSim sim(o);
  MachineTimings t = StreamTimings();
  t.stopWait = 20ms;
  Connect(sim, t);
  app_->UpdatePosition([](PositionState& p) { p.has_user_origin = true; });
  app_->SetLastOutput("G1 X100 Y0 F3000\nG1 X0 Y0\n", "");
  // The first acknowledgement holds the link's reader, so the stream cannot end meanwhile.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> once{false};
  host_.SetHook([&](std::string_view name, const Json&) {
    if (name != "stream-line-index" || once.exchange(true)) return;
    entered.set_value();
    released.wait();
  });
  auto send = std::async(std::launch::async, [&] { return Send(); });
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(ops_.Call("StopStreaming", Json::array()).ok());
  EXPECT_EQ(Statuses().back(), "Stop requested, waiting for controller");
  const std::size_t at = sim.Received().size();
  release.set_value();
  const auto r = send.get();
  host_.SetHook(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("stopped by user"));
  EXPECT_THAT(Statuses().back(), ::testing::StartsWith("Streaming stopped by user. "));
  EXPECT_TRUE(app_->Position().has_user_origin);
  EXPECT_NE(sim.Received().find("G92", at), std::string::npos);
  EXPECT_EQ(TimesSent(sim.Received(), "G1 X100 Y0 F3000"), 1u);
  EXPECT_FALSE(app_->is_streaming.load());
  EXPECT_FALSE(app_->stop_streaming.load());
}

TEST_F(StreamOpsTest, AlarmMidJobForgetsTheOriginInsteadOfRestoringIt) {
  GrblSim::Options o;
  o.timeScale = 1;
  GrblSim sim(o);
  Connect(sim);
  app_->UpdatePosition([](PositionState& p) { p.has_user_origin = true; });
  app_->SetLastOutput("G1 X100 Y0 F3000\nG1 X0 Y0\n", "");
  auto send = std::async(std::launch::async, [&] { return Send(); });
  ASSERT_TRUE(sim.WaitForReceived("G1 X0 Y0", 10s));
  sim.TriggerAlarm(1);  // a hard limit: the controller no longer knows where the head is
  const auto r = send.get();
  ASSERT_FALSE(r.ok());  // the alarm, or the refusal of the next line under it
  EXPECT_FALSE(app_->Position().has_user_origin);
  EXPECT_EQ(sim.Received().find("G92"), std::string::npos);
  EXPECT_EQ(TimesSent(sim.Received(), "G1 X100 Y0 F3000"), 1u);
}

// However the alarm reaches the wire (its report alone, or the refusal of the line before the
// report) and whether the controller still answers "?" afterwards, the origin is forgotten and
// the job is not run again.
TEST_F(StreamOpsTest, AlarmMidJobIsJudgedFromTheControllerNotFromTheFailure) {
  struct Case {
    const char* name;
    GrblSim::AlarmOrder order;
  };
  const Case cases[] = {
      {"report alone", {}},
      {"refusal first", {.refusalFirst = true}},
      {"report alone, no status after", {.statusSilentAfter = true}},
      {"refusal first, no status after", {.refusalFirst = true, .statusSilentAfter = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim sim;
    Connect(sim);
    app_->UpdatePosition([](PositionState& p) { p.has_user_origin = true; });
    app_->SetLastOutput("G1 X10 Y0 F3000\nG1 X0 Y0\nG1 X5 Y5\n", "");
    sim.AlarmOnCommand("G1 X0 Y0", 1, c.order);
    const auto r = Send();
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), ::testing::HasSubstr("alarm"));
    EXPECT_FALSE(app_->Position().has_user_origin);
    EXPECT_EQ(sim.Received().find("G92"), std::string::npos);
    EXPECT_EQ(Count(sim.ReceivedLines(), "G1 X10 Y0 F3000"), 1u);
    EXPECT_EQ(sim.DroppedBytes(), 0u);
    machine_.reset();
    link_.reset();
  }
}

// Every message that ends a job short says, in sentences of its own, what state the
// controller was left in and what to do next; a user's stop reads as a stop, never an error.
TEST_F(StreamOpsTest, AJobEndedShortSaysHowTheControllerIsLeftAndWhatToDoNext) {
  struct Case {
    const char* name;
    const char* program;
    bool stop;   // the user presses Stop once the first move runs
    bool alarm;  // a limit switch trips once the first move runs
    std::vector<const char*> says;
    bool reset = false;     // the reset button at the machine instead (ALARM:3)
    bool silentAfter = false;  // no status report answers after it
  } cases[] = {
      {"a controller error", "G1 X40 Y0 F3000\nG5\nG1 X0 Y0\n", false, false,
       {"Error: controller error at command 2: error:20", ". The job stopped at line ",
        "burned twice. The controller is ready (Idle)"}},
      {"an alarm while the head moves", "G1 X40 Y0 F3000\nG1 X0 Y0\n", false, true,
       {"Error: ", ". The job stopped at line ", "burned twice. The controller is in alarm",
        "Home the machine", "set the origin again"}},
      {"a user's stop", "G1 X40 Y0 F3000\nG1 X0 Y0\n", true, false,
       {"Streaming stopped by user. The controller is ready (Idle)", "the origin still holds"}},
      {"a reset at the machine", "G1 X40 Y0 F3000\nG1 X0 Y0\n", false, false,
       {"Error: ", "The controller is in alarm after ALARM:3", "locked", "Home the machine",
        "unlock it", "set the origin again"},
       true},
      {"a reset at the machine, no report since", "G1 X40 Y0 F3000\nG1 X0 Y0\n", false, false,
       {"Error: ", "The controller reported ALARM:3", "locked in alarm", "Home the machine",
        "set the origin again"},
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim::Options o;
    o.timeScale = 1;
    GrblSim sim(o);
    Connect(sim);
    const std::size_t told = Statuses().size();
    app_->UpdatePosition([](PositionState& p) { p.has_user_origin = true; });
    app_->SetLastOutput(c.program, "");
    auto send = std::async(std::launch::async, [&] { return Send(); });
    if (c.stop || c.alarm || c.reset) {
      ASSERT_TRUE(sim.WaitForReceived("G1 X40 Y0 F3000", 10s));
      ASSERT_TRUE(Eventually([&] { return sim.MachineX() > 1; }));
      if (c.stop) { ASSERT_TRUE(ops_.Call("StopStreaming", Json::array()).ok()); }
      if (c.alarm) sim.TriggerAlarm(1);
      if (c.silentAfter) sim.IgnoreStatusQueries(true);
      if (c.reset) sim.PressReset();
    }
    const auto r = send.get();
    ASSERT_FALSE(r.ok());
    auto statuses = Statuses();
    statuses.erase(statuses.begin(), statuses.begin() + static_cast<std::ptrdiff_t>(told));
    ASSERT_FALSE(statuses.empty());
    const std::string& last = statuses.back();
    for (const char* part : c.says) EXPECT_THAT(last, ::testing::HasSubstr(part));
    EXPECT_THAT(last, ::testing::Not(::testing::HasSubstr("does not answer")));
    for (const auto& s : statuses) EXPECT_THAT(s, ::testing::Not(::testing::HasSubstr("Error: streaming stopped")));
    if (c.alarm || c.reset) {
      EXPECT_THAT(r.error().message(), ::testing::HasSubstr("Home the machine"));
      EXPECT_FALSE(app_->Position().has_user_origin);
      // The connection status keeps the job's end and the controller's own state.
      const Json status = machine_->GetConnectionStatus();
      EXPECT_EQ(status["lastError"], last);
      if (!c.silentAfter) {
        EXPECT_EQ(status["controllerState"], "Alarm") << status.dump();
        EXPECT_THAT(status.value("alarm", ""), ::testing::HasSubstr(c.reset ? "ALARM:3" : "ALARM:1"));
      }
    }
    machine_.reset();
    link_.reset();
  }
}

// The board keeps running the moves it planned after its adapter went away.
TEST_F(StreamOpsTest, AnUnplugMidJobSaysTheMachineMayStillBurn) {
  GrblSim::Options o;
  o.timeScale = 1;
  GrblSim sim(o);
  Connect(sim);
  const std::size_t told = Statuses().size();
  app_->SetLastOutput("M4 S800\nG1 X40 Y0 F3000\nG1 X0 Y0\nG1 X40 Y0\n", "");
  auto send = std::async(std::launch::async, [&] { return Send(); });
  ASSERT_TRUE(sim.WaitForReceived("G1 X40 Y0 F3000", 10s));
  ASSERT_TRUE(Eventually([&] { return sim.MachineX() > 1; }));
  sim.Unplug();
  EXPECT_FALSE(send.get().ok());
  const auto statuses = Statuses();
  ASSERT_GT(statuses.size(), told);
  EXPECT_THAT(statuses.back(), ::testing::HasSubstr("may still finish the moves it had already received"));
  EXPECT_THAT(statuses.back(), ::testing::HasSubstr("switch the machine off at its power switch"));
}

TEST_F(StreamOpsTest, StopWhileIdleSendsNothing) {
  GrblSim sim;
  Connect(sim);
  const std::size_t before = sim.Received().size();
  ASSERT_TRUE(ops_.Call("StopStreaming", Json::array()).ok());
  EXPECT_EQ(sim.Received().substr(before).find('!'), std::string::npos);
  EXPECT_EQ(Values("stream-progress").back(), 0);
  EXPECT_EQ(Statuses().back(), "Stop command sent");
  EXPECT_FALSE(app_->stop_streaming.load());
}

TEST_F(StreamOpsTest, StopWithALinkThatKeepsStreamingLeavesTheFlags) {
  GrblSim sim;
  MachineTimings t = StreamTimings();
  t.stopWait = 50ms;
  Connect(sim, t);
  ASSERT_TRUE(machine_->BeginStream().ok());
  link_->SetStreaming(true);  // the link's job does not end within the wait
  ASSERT_TRUE(ops_.Call("StopStreaming", Json::array()).ok());
  EXPECT_EQ(Statuses().back(), "Stop requested, waiting for controller");
  EXPECT_TRUE(app_->is_streaming.load());
  EXPECT_TRUE(app_->stop_streaming.load());
  EXPECT_TRUE(link_->StopRequested());
  link_->SetStreaming(false);
  machine_->EndStream();
}

TEST_F(StreamOpsTest, ShutdownDuringAJobStopsItWithTheLaserOff) {
  GrblSim::Options o;
  o.timeScale = 1;
  GrblSim sim(o);
  Connect(sim);
  app_->OnShutdown([this] { machine_->LaserOffForShutdown(); });
  app_->SetLastOutput("M4 S800\nG1 X100 Y0 F3000\nG1 X0 Y0\n", "");
  auto send = std::async(std::launch::async, [&] { return Send(); });
  ASSERT_TRUE(sim.WaitForReceived("G1 X100 Y0 F3000", 10s));
  const std::size_t at = sim.Received().size();
  app_->Shutdown();
  // Returned once the stop is written to the port (the simulator may take the bytes a moment
  // later); the job ends without a retry.
  const auto laserOffAfterStop = [&] {
    const std::string after = sim.Received().substr(at);
    const auto hold = after.find('!');
    return hold != std::string::npos && after.find("M5\n", hold) != std::string::npos;
  };
  EXPECT_TRUE(Eventually(laserOffAfterStop, 2s)) << sim.Received().substr(at);
  EXPECT_THAT(send.get().error().message(), ::testing::HasSubstr("stopped by user"));
  EXPECT_FALSE(sim.State() == "Run");
}

TEST_F(StreamOpsTest, TestGridGoesThroughTheSameStart) {
  GrblSim sim;
  Connect(sim);
  ASSERT_TRUE(machine_->BeginStream().ok());
  EXPECT_EQ(StreamTestGridProgram(*machine_, "G1 X1 F100\n")["error"],
            "Streaming already in progress. Please wait for current job to finish or stop it first.");
  EXPECT_TRUE(app_->is_streaming.load());
  machine_->EndStream();

  const Json ok = StreamTestGridProgram(*machine_, "G0 X0 Y0\nM4 S100\nG1 X2 F600\nM5\n");
  EXPECT_EQ(ok, (Json{{"success", true}, {"message", "Test grid sent to laser successfully"}}));
  EXPECT_EQ(Statuses().back(), "Test grid transmission completed successfully");
  EXPECT_EQ(Values("stream-progress").back(), 100);
  EXPECT_EQ(Values("stream-path").size(), 1u);
  EXPECT_FALSE(app_->is_streaming.load());

  const Json failed = StreamTestGridProgram(*machine_, "; nothing\n");
  EXPECT_EQ(failed["error"], "Streaming failed: no valid G-code commands found");
  EXPECT_FALSE(app_->is_streaming.load());
}

}  // namespace
}  // namespace quorvel::app
