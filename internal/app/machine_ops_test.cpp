#include "internal/app/machine_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "internal/app/app_test_fixture.h"
#include "internal/serial/link_test_support.h"
#include "internal/serial/testing/sim.h"

namespace quorvel::app {
namespace {

using serial::Eventually;
using serial::testing::GenericSim;
using serial::testing::GrblSim;
using serial::testing::MarlinSim;
using serial::testing::SimController;
using serial::testing::SmoothieSim;
using ::testing::ElementsAre;
using Clock = std::chrono::steady_clock;

// The lines a simulator received from the first one that starts with `from`.
std::vector<std::string> LinesFrom(const SimController& sim, const std::string& from) {
  const auto all = sim.ReceivedLines();
  auto it = std::find_if(all.begin(), all.end(),
                         [&](const std::string& l) { return l.rfind(from, 0) == 0; });
  return {it, all.end()};
}

std::size_t Count(const SimController& sim, const std::string& line) {
  const auto all = sim.ReceivedLines();
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
}

// An application object with its machine backend over a private link, a device manager that
// lists the simulators' ports, and the bound operations in a table of their own.
class MachineOpsTest : public testing::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    app_ = std::make_unique<App>(host_, testing::NoAssets());
    app_->Startup();
    link_ = serial::MakeLink(serial::FastTimings(), {}, clock_);
    serial::DeviceManagerOptions o;
    o.listPorts = [this]() -> Result<std::vector<serial::PortInfo>> {
      std::vector<serial::PortInfo> out;
      for (const auto& n : listed_) {
        serial::PortInfo p;
        p.name = p.devicePath = n;
        out.push_back(p);
      }
      return out;
    };
    o.preferencesPath = [this]() -> Result<std::string> {
      return (root_ / "device_preferences.json").string();
    };
    o.stableName = [](const std::string& p) { return p; };
    devices_ = std::make_unique<serial::DeviceManager>(std::move(o));
    MakeMachine(Fast());
  }
  // The real waits scaled down; reading the controller's settings keeps a real limit, since a
  // loaded machine slows the simulator's answer.
  static MachineTimings Fast() {
    MachineTimings t = MachineTimings{}.Scaled(0.05);
    t.powerRangeTimeout = std::chrono::milliseconds(1500);
    return t;
  }
  void TearDown() override {
    machine_.reset();
    link_.reset();
  }
  void MakeMachine(MachineTimings timings) {
    machine_.reset();
    machine_ = std::make_unique<MachineControl>(*app_, *link_, *devices_, timings);
    ops_ = platform::OperationTable();
    AddSerialOperations(ops_, [this]() -> MachineControl& { return *machine_; });
    AddMachineOperations(ops_, [this]() -> MachineControl& { return *machine_; });
  }
  // Moves the link's clock on by `periods` watchdog periods past the test fire's limit, each
  // period once every wait that fell due has come round again.
  void LetWatchdogPeriodsPass(int periods) {
    const auto& t = machine_->timings();
    ASSERT_TRUE(clock_->Step(t.testFireLimit + t.idlePoll * periods, t.idlePoll));
  }
  template <typename... A>
  Json Call(std::string_view name, A&&... args) {
    auto r = ops_.Call(name, Json::array({Json(std::forward<A>(args))...}));
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : Json();
  }
  void Connect(SimController& sim) {
    listed_ = {sim.port()};
    const Json r = Call("OpenSerialPort", sim.port());
    ASSERT_EQ(r["success"], true) << r.dump();
  }

  std::unique_ptr<App> app_;
  // Real time that a test can move on: the link's and the machine backend's waits go by it.
  std::shared_ptr<serial::TestClock> clock_ = std::make_shared<serial::TestClock>();
  std::unique_ptr<serial::Manager> link_;
  std::unique_ptr<serial::DeviceManager> devices_;
  std::unique_ptr<MachineControl> machine_;
  platform::OperationTable ops_;
  std::vector<std::string> listed_;
};

// ---------------------------------------------------------------- tables without a machine

TEST(MachineTablesTest, JogDirectionsStepsAndCommands) {
  struct Case {
    std::string direction;
    double step;
    int feed;
    std::vector<std::string> grbl, marlin;
  } cases[] = {
      {"up-left", 10, 12000, {"$J=G21 G91 X-10.000 Y10.000 F12000"},
       {"G91", "G1 F12000 X-10.000 Y10.000", "G90"}},
      {"up", 5, 6000, {"$J=G21 G91 X0.000 Y5.000 F6000"}, {"G91", "G1 F6000 X0.000 Y5.000", "G90"}},
      {"down-right", 20, 12000, {"$J=G21 G91 X20.000 Y-20.000 F12000"},
       {"G91", "G1 F12000 X20.000 Y-20.000", "G90"}},
      {"left", 20.5, 24000, {"$J=G21 G91 X-20.500 Y0.000 F24000"},
       {"G91", "G1 F24000 X-20.500 Y0.000", "G90"}},
      {"down", 0.1, 6000, {"$J=G21 G91 X0.000 Y-0.100 F6000"},
       {"G91", "G1 F6000 X0.000 Y-0.100", "G90"}},
      {"right", 1, 6000, {"$J=G21 G91 X1.000 Y0.000 F6000"}, {"G91", "G1 F6000 X1.000 Y0.000", "G90"}},
      {"up-right", 1, 6000, {"$J=G21 G91 X1.000 Y1.000 F6000"}, {"G91", "G1 F6000 X1.000 Y1.000", "G90"}},
      {"down-left", 1, 6000, {"$J=G21 G91 X-1.000 Y-1.000 F6000"},
       {"G91", "G1 F6000 X-1.000 Y-1.000", "G90"}},
  };
  for (const auto& c : cases) {
    const auto offset = JogOffset(c.direction, c.step);
    ASSERT_TRUE(offset.has_value()) << c.direction;
    EXPECT_EQ(JogFeed(c.step), c.feed) << c.direction;
    EXPECT_EQ(JogCommands("grbl", offset->first, offset->second, c.feed), c.grbl) << c.direction;
    EXPECT_EQ(JogCommands("marlin", offset->first, offset->second, c.feed), c.marlin) << c.direction;
  }
  EXPECT_FALSE(JogOffset("Up", 1).has_value());
  EXPECT_FALSE(JogOffset("north", 1).has_value());
}

TEST(MachineTablesTest, PortsEquivalent) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"/dev/cu.usbserial-1", "/dev/tty.usbserial-1", true},
      {" /dev/ttyUSB0 ", "/dev/ttyUSB0", true},
      {"COM3", "COM3", true},
      {"COM3", "COM4", false},
      {"", "", false},
      {"/dev/cu.a", "/dev/cu.b", false},
      {"/dev/ttyUSB0", "/dev/ttyUSB1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(portsEquivalent(c.a, c.b), c.same) << c.a << " " << c.b;
}

// ---------------------------------------------------------------- connection

TEST_F(MachineOpsTest, ConnectingSetsTheSessionOriginAndReportsTheStatus) {
  GrblSim sim;
  Connect(sim);
  EXPECT_TRUE(sim.WaitForReceived("G92 X0 Y0", std::chrono::seconds(2)));
  const Json status = Call("GetConnectionStatus");
  EXPECT_EQ(status["isConnected"], true);
  EXPECT_EQ(status["state"], "connected");
  EXPECT_EQ(status["portName"], sim.port());
  EXPECT_EQ(status["deviceKey"], serial::extractDeviceKey(sim.port()));
  EXPECT_EQ(status["controllerDialect"], "grbl");
  EXPECT_EQ(status["laserMaxS"], 1000);
  EXPECT_EQ(status["hasOrigin"], false);
  const PositionState p = app_->Position();
  EXPECT_TRUE(p.has_session_home);
  EXPECT_EQ(p.current_x, 0);
  // The port that worked is remembered.
  EXPECT_EQ(devices_->Preferences().devices.at(serial::extractDeviceKey(sim.port())).lastSuccessfulPort,
            sim.port());

  const Json again = Call("OpenSerialPort", sim.port());
  EXPECT_EQ(again["alreadyConnected"], true);
  EXPECT_EQ(again["port"], sim.port());

  EXPECT_EQ(Call("DisconnectSerial")["success"], true);
  const Json after = Call("GetConnectionStatus");
  EXPECT_EQ(after["state"], "disconnected");
  EXPECT_EQ(after["deviceKey"], "");
  EXPECT_EQ(Call("DisconnectSerial")["success"], true);
  EXPECT_EQ(Call("IsSerialConnected"), false);
}

TEST_F(MachineOpsTest, MaxFeedRateIsTheSlowerAxis) {
  struct Case {
    std::map<std::string, std::string> feeds;
    double expected;
  } cases[] = {
      {{{"110", "6000"}, {"111", "5000"}}, 5000},
      {{{"111", "5000"}}, 5000},
      {{{"110", "7000"}}, 7000},
      {{}, 0},
  };
  for (const auto& c : cases) {
    GrblSim::Options o;
    o.settings.erase("110");
    o.settings.erase("111");
    for (const auto& [k, v] : c.feeds) o.settings[k] = v;
    GrblSim sim(o);
    Connect(sim);
    EXPECT_EQ(Call("GetConnectionStatus")["maxFeedRate"], c.expected);
    Call("DisconnectSerial");
  }
}

// A second connect while one is under way would close its port: it is refused in words, and
// the first one ends connected.
TEST_F(MachineOpsTest, ASecondConnectWhileOneRunsIsRefusedInWords) {
  GrblSim::Options o;
  o.bootTime = std::chrono::milliseconds(300);  // the handshake waits for the board to boot
  GrblSim sim(o);
  listed_ = {sim.port()};
  auto first = std::async(std::launch::async, [&] { return Call("OpenSerialPort", sim.port()); });
  ASSERT_TRUE(Eventually([&] { return link_->GetConnectionState() == "connecting"; }));
  for (const char* op : {"OpenSerialPort", "ConnectToDevice"}) {
    SCOPED_TRACE(op);
    const Json second = Call(op, sim.port());
    EXPECT_EQ(second["success"], false) << second.dump();
    EXPECT_THAT(second["error"].get<std::string>(), ::testing::HasSubstr("already under way"));
  }
  const Json r = first.get();
  EXPECT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(link_->GetConnectionState(), "connected");
}

TEST_F(MachineOpsTest, DevicesListConnectAndRename) {
  GrblSim sim;
  listed_ = {sim.port(), "/dev/cu.Bluetooth-Incoming-Port"};
  const std::string key = serial::extractDeviceKey(sim.port());
  EXPECT_EQ(Call("GetSerialPorts"), Json::array({sim.port()}));
  const Json devices = Call("GetSerialDevices");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["deviceKey"], key);

  EXPECT_EQ(Call("ConnectToDevice", "nope")["error"], "Device not found: nope");
  const Json r = Call("ConnectToDevice", key);
  ASSERT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(r["connectedPort"], sim.port());
  EXPECT_EQ(r["deviceKey"], key);
  EXPECT_TRUE(sim.WaitForReceived("G92 X0 Y0", std::chrono::seconds(2)));

  const Json renamed = Call("RenameDevice", key, "Garage laser");
  EXPECT_EQ(renamed, Json({{"success", true}, {"deviceKey", key}, {"newName", "Garage laser"}}));
  EXPECT_EQ(Call("GetSerialDevices")[0]["displayName"], "Garage laser");
  EXPECT_EQ(Call("GetSerialDevices")[0]["preferredPort"], sim.port());
}

TEST_F(MachineOpsTest, ResetLosesTheOriginAndSaysSo) {
  auto failed = ops_.Call("ResetSerialConnection", Json::array());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "no connection to reset");

  GrblSim sim;
  Connect(sim);
  ASSERT_EQ(Call("SetUserOrigin")["success"], true);
  EXPECT_EQ(Call("GetConnectionStatus")["hasOrigin"], true);
  auto reset = ops_.Call("ResetSerialConnection", Json::array());
  ASSERT_TRUE(reset.ok()) << reset.error().message();
  const Json status = Call("GetConnectionStatus");
  EXPECT_EQ(status["isConnected"], true);
  EXPECT_EQ(status["hasOrigin"], false);
  EXPECT_THAT(status["originNotice"].get<std::string>(), ::testing::HasSubstr("origin was lost"));
  EXPECT_EQ(Call("GetUserOrigin")["hasUserOrigin"], false);
  EXPECT_EQ(Call("GetStreamingStatus")["isConnected"], true);
  // Setting a new origin ends the notice.
  ASSERT_EQ(Call("SetUserOrigin")["success"], true);
  EXPECT_FALSE(Call("GetConnectionStatus").contains("originNotice"));
}

// A controller locked in alarm answers but is not ready: the connection stays so that the user
// can home, the reply says what to do, and the origins of the previous session are gone.
TEST_F(MachineOpsTest, AControllerInAlarmStaysConnectedAndSaysWhatToDo) {
  struct Case {
    const char* op;
    const char* portKey;
  } cases[] = {{"ConnectToDevice", "connectedPort"}, {"OpenSerialPort", "port"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    GrblSim ready;
    Connect(ready);
    ASSERT_EQ(Call("SetUserOrigin")["success"], true);
    GrblSim::Options o;
    o.settings["22"] = "1";
    GrblSim locked(o);
    listed_ = {locked.port()};
    const std::string arg = std::string(c.op) == "OpenSerialPort"
                                ? locked.port()
                                : serial::extractDeviceKey(locked.port());
    const Json r = Call(c.op, arg);
    EXPECT_EQ(r["success"], false) << r.dump();
    EXPECT_EQ(r["connected"], true);
    EXPECT_EQ(r[c.portKey], locked.port());
    EXPECT_THAT(r["error"].get<std::string>(), ::testing::HasSubstr("Home the machine"));
    EXPECT_EQ(r["errorRecord"]["code"], "CONTROLLER_ALARM");
    const Json status = Call("GetConnectionStatus");
    EXPECT_EQ(status["isConnected"], true);
    EXPECT_EQ(status["portName"], locked.port());
    EXPECT_EQ(status["hasOrigin"], false);
    EXPECT_EQ(Count(locked, "G92 X0 Y0"), 0u);
    // Homing unlocks it.
    const Json home = Call("HomeAxis");
    EXPECT_EQ(home["success"], true) << home.dump();
    EXPECT_EQ(Count(locked, "$H"), 1u);
    EXPECT_EQ(locked.State(), "Idle");
    Call("DisconnectSerial");
  }
}

// ---------------------------------------------------------------- refusals

TEST_F(MachineOpsTest, EverythingIsRefusedWhileAJobStreams) {
  GrblSim sim, other;
  listed_ = {sim.port(), other.port()};
  Connect(sim);
  ASSERT_TRUE(app_->TryBeginStreaming());
  const std::size_t before = sim.ReceivedLines().size();

  struct Case {
    std::string op;
    Json args;
    std::string key, text;
  } cases[] = {
      {"SendManualMove", {"up", 1}, "message", "Cannot move while engraving"},
      {"SendRelativeMove", {1, 1}, "message", "Cannot move during streaming"},
      {"SetLaser", {true, 10}, "message", "Cannot control laser during streaming"},
      {"HomeAxis", Json::array(), "message", "Cannot home during streaming"},
      {"SetUserOrigin", Json::array(), "message", "Cannot set origin during streaming"},
      {"ClearUserOrigin", Json::array(), "message", "Cannot clear origin during streaming"},
      {"GoToUserOrigin", Json::array(), "message", "Cannot move during streaming"},
      {"CancelJog", Json::array(), "message", "Cannot move during streaming"},
      {"OpenSerialPort", {other.port()}, "error", "Cannot switch serial ports while streaming"},
      {"ConnectToDevice", {serial::extractDeviceKey(other.port())}, "error",
       "Cannot switch serial ports while streaming"},
      {"DisconnectSerial", Json::array(), "error", "Cannot disconnect while streaming"},
  };
  for (const auto& c : cases) {
    auto r = ops_.Call(c.op, c.args);
    ASSERT_TRUE(r.ok()) << c.op;
    EXPECT_EQ((*r)["success"], false) << c.op;
    EXPECT_EQ((*r)[c.key], c.text) << c.op;
  }
  auto reset = ops_.Call("ResetSerialConnection", Json::array());
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error().message(), "cannot reset the connection while a job is running");

  EXPECT_TRUE(link_->IsConnected());
  EXPECT_EQ(link_->GetPortName(), sim.port());
  EXPECT_EQ(sim.ReceivedLines().size(), before);
  EXPECT_TRUE(other.Received().empty());
  EXPECT_EQ(Call("GetStreamingStatus")["isStreaming"], true);
  app_->EndStreaming();
}

TEST_F(MachineOpsTest, NotConnectedMessages) {
  struct Case {
    std::string op;
    Json args;
    std::string text;
  } cases[] = {
      {"SendManualMove", {"up", 1}, "Connect to a laser first"},
      {"SendRelativeMove", {1, 1}, "Not connected to any serial port"},
      {"SetLaser", {true, 10}, "Not connected to any serial port"},
      {"HomeAxis", Json::array(), "Not connected to any serial port"},
      {"SetUserOrigin", Json::array(), "Not connected to any serial port"},
      {"ClearUserOrigin", Json::array(), "Not connected to any serial port"},
      {"GoToUserOrigin", Json::array(), "Not connected to any serial port"},
  };
  for (const auto& c : cases) {
    auto r = ops_.Call(c.op, c.args);
    ASSERT_TRUE(r.ok()) << c.op;
    EXPECT_EQ((*r)["message"], c.text) << c.op;
  }
  EXPECT_EQ(Call("GetUserOrigin"), Json({{"hasUserOrigin", false}, {"machineX", 0}, {"machineY", 0}}));
}

// ---------------------------------------------------------------- test fire

TEST_F(MachineOpsTest, TestFireValuesPerDialectAndTheLaserGoesOffByItself) {
  struct Case {
    std::string name;
    std::function<std::unique_ptr<SimController>()> sim;
    double power;
    std::string command;
    Json sValue;
    int percent;
    std::string off = "M5";
  } cases[] = {
      {"grbl default power", [] { return std::make_unique<GrblSim>(); }, 0, "M3 S100", 100, 10},
      {"grbl tenths", [] { return std::make_unique<GrblSim>(); }, 500, "M3 S500", 500, 50},
      {"grbl fraction truncated", [] { return std::make_unique<GrblSim>(); }, 25.9, "M3 S250", 250, 25},
      // The console's test fire, with the limit in milliseconds for the firmware to keep too.
      {"smoothie", [] { return std::make_unique<SmoothieSim>(); }, 50, "fire 50 100", 0.5, 50, "fire off"},
      {"marlin", [] { return std::make_unique<MarlinSim>(); }, 50, "M3 S128", 128, 50},
  };
  for (const auto& c : cases) {
    auto sim = c.sim();
    Connect(*sim);
    const auto start = Clock::now();
    const Json r = Call("SetLaser", true, c.power);
    ASSERT_EQ(r["success"], true) << c.name << r.dump();
    EXPECT_EQ(r["laserOn"], true);
    EXPECT_EQ(r["sValue"], c.sValue) << c.name;
    EXPECT_EQ(r["powerPercent"], c.percent) << c.name;
    EXPECT_TRUE(sim->WaitForReceived(c.command + "\n", std::chrono::seconds(2))) << c.name;
    // Nobody calls SetLaser(false): the backend's limit does.
    ASSERT_TRUE(Eventually([&] { return Count(*sim, c.off) == 1; })) << c.name;
    EXPECT_GE(Clock::now() - start, machine_->timings().testFireLimit) << c.name;
    EXPECT_THAT(LinesFrom(*sim, c.command), ElementsAre(c.command, c.off)) << c.name;
    Call("DisconnectSerial");
  }
}

TEST_F(MachineOpsTest, TestFireEndsOnDisconnectAndShutdown) {
  MakeMachine([] {
    MachineTimings t = Fast();
    t.testFireLimit = std::chrono::seconds(30);  // only the disconnect can end it
    return t;
  }());
  GrblSim sim;
  Connect(sim);
  ASSERT_EQ(Call("SetLaser", true, 10)["success"], true);
  ASSERT_EQ(Call("DisconnectSerial")["success"], true);
  EXPECT_THAT(LinesFrom(sim, "M3"), ElementsAre("M3 S100", "M5"));

  GrblSim second;
  Connect(second);
  ASSERT_EQ(Call("SetLaser", true, 10)["success"], true);
  machine_->LaserOffForShutdown();
  EXPECT_THAT(LinesFrom(second, "M3"), ElementsAre("M3 S100", "M5"));
  EXPECT_EQ(Call("SetLaser", false, 0), Json({{"success", true}, {"laserOn", false}}));
}

// In laser mode GRBL gives an M3 at rest power only under a feed mode: the test fire must light
// the laser whatever the last move was, and say so when the controller reports it dark.
TEST_F(MachineOpsTest, TestFireLightsTheLaserWhateverTheLastMove) {
  MakeMachine([] {
    MachineTimings t = Fast();
    t.testFireLimit = std::chrono::seconds(30);  // the laser stays on while it is looked at
    return t;
  }());
  struct Case {
    std::string name;
    std::vector<std::string> before;  // sent to the controller first
    std::function<void(GrblSim&)> arrange;
    bool lit;
  } cases[] = {
      {"right after connecting", {}, nullptr, true},
      {"after a rapid move", {"G0 X5 Y5"}, nullptr, true},
      {"after homing", {"$22=1", "$H"}, nullptr, true},
      {"after a rapid in a program's own words", {"G1 X1 F600", "G0 X0 Y0"}, nullptr, true},
      {"after a feed move", {"G1 X2 F600"}, nullptr, true},
      {"with the safety door open", {}, [](GrblSim& s) { s.OpenDoor(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim sim;
    Connect(sim);
    for (const auto& line : c.before) ASSERT_TRUE(link_->SendCommand(line).ok()) << line;
    ASSERT_TRUE(Eventually([&] { return sim.State() == "Idle"; }));
    if (c.arrange) c.arrange(sim);
    const Json r = Call("SetLaser", true, 10);
    EXPECT_EQ(r["success"], c.lit) << r.dump();
    if (c.lit) {
      EXPECT_EQ(r["laserOn"], true);
      EXPECT_EQ(sim.LaserPower(), 100);
      EXPECT_EQ(Call("SetLaser", false, 0)["success"], true);
    } else {
      EXPECT_THAT(r["message"].get<std::string>(), ::testing::HasSubstr("did not come on"));
      EXPECT_EQ(r.contains("laserOn"), false);
    }
    EXPECT_EQ(sim.LaserPower(), 0);
    EXPECT_THAT(LinesFrom(sim, "M3"), ElementsAre("M3 S100", "M5"));
    Call("DisconnectSerial");
  }
}

// A move or a job never runs with the test fire lit: it switches the laser off first and waits
// for the controller's word, or is refused (a job then does not start). Without laser mode
// ($32=0) GRBL burns along every move, rapid ones included, so any move made under the test
// fire would leave a burn.
TEST_F(MachineOpsTest, AnyMoveEndsTheTestFireFirst) {
  MakeMachine([] {
    MachineTimings t = Fast();
    t.testFireLimit = std::chrono::seconds(30);  // only the move can end it
    return t;
  }());
  struct Case {
    std::string name;
    std::function<void()> before;  // arranged before the test fire
    std::function<Json()> move;
    std::string moveLine;  // the first line of the move
    bool answersLaserOff = true;
    bool toldEnded = true;  // the reply says that the test fire ended
  };
  const auto away = [this] { ASSERT_EQ(Call("SendRelativeMove", 10, 10)["success"], true); };
  const auto job = [this] {
    app_->SetLastOutput("G0 X20 Y0\nG0 X0 Y0\n", "");  // travel only: nothing of it burns
    const Status sent = machine_->SendGeneratedGCode(false);
    return Json{{"success", sent.ok()}, {"message", sent.ok() ? std::string() : sent.error().message()}};
  };
  const Case cases[] = {
      {"jog", nullptr, [this] { return Call("SendManualMove", "right", 20); }, "$J="},
      {"relative move", nullptr, [this] { return Call("SendRelativeMove", 20, 0); }, "G91"},
      {"home", away, [this] { return Call("HomeAxis"); }, "G0 X0.000 Y0.000"},
      {"go to the origin",
       [&] {
         ASSERT_EQ(Call("SetUserOrigin")["success"], true);
         away();
       },
       [this] { return Call("GoToUserOrigin"); }, "G0 X0.000 Y0.000"},
      {"jog while the laser-off goes unanswered", nullptr,
       [this] { return Call("SendManualMove", "right", 20); }, "$J=", false},
      {"job", nullptr, job, "G0 X20 Y0", true, false},
      {"job while the laser-off goes unanswered", nullptr, job, "G0 X20 Y0", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim::Options o;
    o.settings["32"] = "0";
    GrblSim sim(o);
    Connect(sim);
    if (c.before) c.before();
    ASSERT_TRUE(Eventually([&] { return sim.State() == "Idle"; }));
    ASSERT_EQ(Call("SetLaser", true, 20)["success"], true);
    ASSERT_EQ(sim.LaserPower(), 200);
    const std::size_t before = sim.ReceivedLines().size();
    if (!c.answersLaserOff) sim.SetSilent(true);
    const Json r = c.move();
    const auto all = sim.ReceivedLines();
    const std::vector<std::string> after(all.begin() + static_cast<long>(before), all.end());
    const auto moved = std::find_if(after.begin(), after.end(),
                                    [&](const std::string& l) { return l.rfind(c.moveLine, 0) == 0; });
    if (c.answersLaserOff) {
      EXPECT_EQ(r["success"], true) << r.dump();
      if (c.toldEnded) {
        EXPECT_EQ(r["testFireEnded"], true) << r.dump();
      }
      ASSERT_NE(moved, after.end());
      EXPECT_EQ(std::find(after.begin(), moved, "M5") != moved, true) << "no laser-off before the move";
    } else {
      EXPECT_EQ(r["success"], false) << r.dump();
      EXPECT_THAT(r["message"].get<std::string>(), ::testing::HasSubstr("test fire is still on"));
      EXPECT_EQ(moved, after.end()) << "moved under the test fire";
      EXPECT_FALSE(app_->is_streaming.load());
      sim.SetSilent(false);
    }
    ASSERT_TRUE(Eventually([&] { return sim.State() == "Idle"; }));
    EXPECT_FALSE(sim.Burned().any) << "burned from " << sim.Burned().minX << "," << sim.Burned().minY
                                   << " to " << sim.Burned().maxX << "," << sim.Burned().maxY;
    (void)Call("SetLaser", false, 0);
    EXPECT_EQ(sim.LaserPower(), 0);
    Call("DisconnectSerial");
  }
}

// A test fire never lights the laser under a moving head.
TEST_F(MachineOpsTest, ATestFireWhileTheHeadMovesIsRefused) {
  GrblSim::Options o;
  o.timeScale = 1;  // the jog takes seconds
  GrblSim sim(o);
  Connect(sim);
  ASSERT_EQ(Call("SendManualMove", "right", 100)["success"], true);
  ASSERT_TRUE(Eventually([&] { return sim.State() == "Jog"; }));
  const Json r = Call("SetLaser", true, 20);
  EXPECT_EQ(r["success"], false) << r.dump();
  EXPECT_THAT(r["message"].get<std::string>(), ::testing::HasSubstr("while the machine moves"));
  EXPECT_EQ(sim.LaserOnEvents(), 0);
  EXPECT_EQ(Count(sim, "M3 S200"), 0u);
  Call("CancelJog");
  Call("DisconnectSerial");
}

// Smoothieware's laser gives no power to M3 at rest (only G1/G2/G3 moves fire it): the test
// fire uses its console's "fire" with the limit handed to the firmware, and "fire off" ends it,
// which M5 would not.
TEST_F(MachineOpsTest, SmoothiewareTestFireUsesTheFirmwaresOwnFire) {
  MakeMachine([] {
    MachineTimings t = Fast();
    t.testFireLimit = std::chrono::milliseconds(1500);
    return t;
  }());
  struct Case {
    std::string name;
    bool pageTurnsItOff;  // else the cable is pulled and only the firmware's limit ends it
  } cases[] = {{"the page turns it off", true}, {"the cable is pulled", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmoothieSim sim;
    Connect(sim);
    const Json r = Call("SetLaser", true, 40);
    ASSERT_EQ(r["success"], true) << r.dump();
    EXPECT_EQ(r["sValue"], 0.4);
    EXPECT_EQ(sim.LaserPower(), 40);
    if (c.pageTurnsItOff) {
      EXPECT_EQ(Call("SetLaser", false, 0), Json({{"success", true}, {"laserOn", false}}));
      EXPECT_EQ(sim.LaserPower(), 0);
      EXPECT_THAT(LinesFrom(sim, "fire"), ElementsAre("fire 40 1500", "fire off"));
    } else {
      sim.Unplug();
      EXPECT_TRUE(Eventually([&] { return sim.LaserPower() == 0; }));
    }
    EXPECT_EQ(Count(sim, "M3"), 0u);
    Call("DisconnectSerial");
  }
}

// A locked controller refuses the test fire: the message says so and what to do, and the
// laser-off watchdog stops at the controller's refusal instead of repeating M5.
TEST_F(MachineOpsTest, TestFireOnALockedControllerSaysWhatToDo) {
  struct Case {
    std::string name;
    bool lockedAtStart;
    const char* message;      // part of the refusal; empty when the test fire lights
    std::size_t laserOffs;    // M5 lines in the end
  } cases[] = {
      {"locked from the start", true, "locked in alarm", 0},
      {"alarm while the laser is on", false, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim::Options o;
    if (c.lockedAtStart) o.settings["22"] = "1";
    GrblSim sim(o);
    listed_ = {sim.port()};
    (void)Call("OpenSerialPort", sim.port());  // a locked controller connects needing attention
    ASSERT_TRUE(link_->IsConnected());
    const Json r = Call("SetLaser", true, 10);
    if (*c.message != 0) {
      EXPECT_EQ(r["success"], false) << r.dump();
      const std::string m = r["message"].get<std::string>();
      EXPECT_THAT(m, ::testing::HasSubstr(c.message));
      EXPECT_THAT(m, ::testing::HasSubstr("home the machine"));
      EXPECT_THAT(m, ::testing::HasSubstr("$X"));
      EXPECT_THAT(m, ::testing::Not(::testing::EndsWith("error:9")));
    } else {
      ASSERT_EQ(r["success"], true) << r.dump();
      sim.TriggerAlarm(1);
      ASSERT_TRUE(Eventually([&] { return Count(sim, "M5") >= 1; }));
    }
    // Ten watchdog periods: nothing more goes out.
    LetWatchdogPeriodsPass(10);
    EXPECT_EQ(Count(sim, "M5"), c.laserOffs);
    EXPECT_EQ(sim.LaserPower(), 0);
    Call("DisconnectSerial");
  }
}

// A laser-off that the controller does not answer leaves the laser's state unknown: the
// watchdog tries a few times, then stops and tells the user to switch the laser off by hand;
// a laser-off that is answered after all is no such report.
TEST_F(MachineOpsTest, AnUnansweredLaserOffIsToldAndNotRepeatedForever) {
  struct Case {
    std::string name;
    std::function<void(GrblSim&)> fault;  // right after the laser came on
    const char* told;                     // part of the report; empty when none is due
    std::size_t laserOffs;                // M5 lines the controller got, 0: not checked
  } cases[] = {
      {"the controller falls silent", [](GrblSim& s) { s.SetSilent(true); },
       "did not answer the laser-off command (M5)", 0},
      {"the first reply is lost", [](GrblSim& s) { s.DropNextAcks(1); }, "", 2},
      {"the cable is pulled", [](GrblSim& s) { s.Unplug(); },
       "connection to the controller was lost", 0},
  };
  const auto reports = [this] {
    std::vector<std::string> out;
    for (const auto& e : host_.EventsNamed("stream-status")) {
      const std::string t = e.values.at(0).get<std::string>();
      if (t.find("laser may still be on") != std::string::npos) out.push_back(t);
    }
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = reports().size();
    GrblSim sim;
    Connect(sim);
    ASSERT_EQ(Call("SetLaser", true, 10)["success"], true);
    c.fault(sim);
    if (*c.told != 0) {
      ASSERT_TRUE(Eventually([&] { return reports().size() > before; }, std::chrono::seconds(30)));
      const std::string told = reports().back();
      EXPECT_THAT(told, ::testing::StartsWith("Error: The laser may still be on: "));
      EXPECT_THAT(told, ::testing::HasSubstr(c.told));
      EXPECT_THAT(told, ::testing::HasSubstr("by hand"));
      // Given up: ten watchdog periods later nothing more went to the controller.
      const std::size_t sent = sim.Received().size();
      LetWatchdogPeriodsPass(10);
      EXPECT_EQ(sim.Received().size(), sent);
      EXPECT_EQ(reports().size(), before + 1);
    } else {
      ASSERT_TRUE(Eventually([&] { return sim.LaserPower() == 0 && Count(sim, "M5") == c.laserOffs; },
                             std::chrono::seconds(30)));
      LetWatchdogPeriodsPass(10);
      EXPECT_EQ(Count(sim, "M5"), c.laserOffs);
      EXPECT_EQ(reports().size(), before);
    }
    Call("DisconnectSerial");
  }
}

// A homing cycle that ends in an alarm is a failed homing, told with the alarm's meaning; the
// "ok" GRBL sends after the alarm is not taken for the answer of anything sent after it.
TEST_F(MachineOpsTest, HomingThatEndsInAnAlarmFails) {
  struct Case {
    std::string name;
    int alarm;
    const char* meaning;
  } cases[] = {
      {"no limit switch", 9, "ALARM:9 (homing fail: no limit switch was found"},
      {"pull-off", 8, "ALARM:8 (homing fail: pull-off did not clear the limit switch)"},
      {"homing works", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim::Options o;
    o.settings["22"] = "1";  // locked at power-up: the move home is refused, homing follows
    o.homingAlarm = c.alarm;
    GrblSim sim(o);
    listed_ = {sim.port()};
    (void)Call("OpenSerialPort", sim.port());
    ASSERT_TRUE(link_->IsConnected());
    const Json home = Call("HomeAxis");
    EXPECT_EQ(Count(sim, "$H"), 1u);
    if (c.alarm == 0) {
      EXPECT_EQ(home["success"], true) << home.dump();
      EXPECT_EQ(sim.State(), "Idle");
    } else {
      EXPECT_EQ(home["success"], false) << home.dump();
      const std::string m = home["message"].get<std::string>();
      EXPECT_THAT(m, ::testing::HasSubstr(c.meaning));
      EXPECT_THAT(m, ::testing::HasSubstr("home again"));
      EXPECT_THAT(LinesFrom(sim, "$H"), ElementsAre("$H"));  // nothing after the alarm
      EXPECT_EQ(sim.State(), "Alarm");
    }
    Call("DisconnectSerial");
  }
}

// On GRBL "$H" is the only homing: with homing turned off ($22=0) the controller refuses it
// with error:5, and Home says so in words and sends nothing after it (GRBL's G28 is no homing
// but a rapid move to a stored position).
TEST_F(MachineOpsTest, HomeOnGrblWithHomingOffSaysSoAndSendsNothingMore) {
  struct Case {
    std::string name;
    std::string homing;  // $22
    const char* told;    // part of the refusal; empty when homing works
  } cases[] = {
      {"homing off", "0", "$H: controller error: error:5 (homing is not enabled in the controller's settings ($22))"},
      {"homing on", "1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim::Options o;
    o.state = "Alarm";  // locked (a limit was hit): the move home is refused, homing follows
    o.settings["22"] = c.homing;
    GrblSim sim(o);
    listed_ = {sim.port()};
    (void)Call("OpenSerialPort", sim.port());  // connects needing attention
    ASSERT_TRUE(link_->IsConnected());
    const Json home = Call("HomeAxis");
    EXPECT_EQ(Count(sim, "$H"), 1u);
    EXPECT_EQ(Count(sim, "G28"), 0u);
    if (*c.told == 0) {
      EXPECT_EQ(home["success"], true) << home.dump();
      EXPECT_EQ(sim.State(), "Idle");
    } else {
      EXPECT_EQ(home["success"], false) << home.dump();
      const std::string m = home["message"].get<std::string>();
      EXPECT_THAT(m, ::testing::HasSubstr(c.told));
      EXPECT_THAT(m, ::testing::HasSubstr("$22=1"));
      EXPECT_THAT(LinesFrom(sim, "$H"), ElementsAre("$H"));
      EXPECT_EQ(sim.State(), "Alarm");
    }
    Call("DisconnectSerial");
  }
}

// GRBL refuses homing while the machine moves or holds (error:8), and any G-code during a jog
// (error:9): Home pressed then says why in words, sends nothing the controller would refuse or
// queue behind the motion, and never reports success. A refusal that comes all the same (the
// machine started moving meanwhile) is told in the same words.
TEST_F(MachineOpsTest, HomeWhileTheMachineIsBusyIsRefusedInWords) {
  struct Case {
    const char* name;
    std::function<void(GrblSim::Options&)> configure;
    std::function<void(GrblSim&)> busy;  // after connecting
    const char* state;                   // the simulator's, before and after Home
    const char* told;
  } cases[] = {
      {"a jog", nullptr,
       [this](GrblSim&) { ASSERT_EQ(Call("SendManualMove", "right", 40)["success"], true); }, "Jog",
       "Cannot home while the machine is busy (controller state: Jog): let the move or job end, or stop it"},
      {"a move of the controller's own", nullptr,
       [this](GrblSim&) { ASSERT_TRUE(link_->SendCommand("G1 X40 F600").ok()); }, "Run",
       "Cannot home while the machine is busy (controller state: Run): let the move"},
      {"a held job",
       [](GrblSim::Options& o) {
         o.state = "Hold:0";
         o.planned = {"G1 X50 F100"};
       },
       nullptr, "Hold:0", "Cannot home while the machine is busy (controller state: Hold)"},
      {"refused all the same",
       [](GrblSim::Options& o) { o.settings["22"] = "1"; },  // locked: the move is refused
       [](GrblSim& sim) { sim.ErrorOnCommand("$H", 8); }, "Alarm",
       "$H: controller error: error:8 (this '$' command needs the controller to be idle)). The "
       "controller is not at rest: let the move or job end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim::Options o;
    o.timeScale = 20;  // 40 mm take 80 s: the machine is busy for the whole case
    if (c.configure) c.configure(o);
    GrblSim sim(o);
    listed_ = {sim.port()};
    (void)Call("OpenSerialPort", sim.port());  // a held or locked controller needs attention
    ASSERT_TRUE(link_->IsConnected());
    if (c.busy) c.busy(sim);
    ASSERT_TRUE(Eventually([&] { return sim.State() == c.state; }));
    const std::size_t before = sim.ReceivedLines().size();
    const Json home = Call("HomeAxis");
    EXPECT_EQ(home["success"], false) << home.dump();
    EXPECT_THAT(home["message"].get<std::string>(), ::testing::HasSubstr(c.told));
    const auto all = sim.ReceivedLines();
    const std::vector<std::string> sent(all.begin() + static_cast<long>(before), all.end());
    EXPECT_THAT(sent, ::testing::Not(::testing::Contains("G28")));
    if (std::string_view(c.state) != "Alarm") { EXPECT_THAT(sent, ::testing::IsEmpty()); }
    EXPECT_EQ(sim.State(), c.state);
    link_->safeEmergencyStop();
    Call("DisconnectSerial");
  }
}

// Marlin knows no "$H" (it answers an unknown command with "ok"): when the move home does not
// get there, Home homes with G28, and is reported done only once the firmware has answered it,
// with the head where homing left it.
TEST_F(MachineOpsTest, HomeOnMarlinHomesWithG28) {
  struct Case {
    const char* name;
    bool fails;
    const char* told;  // part of the refusal; empty when homing works
  } cases[] = {
      {"homing works", false, ""},
      {"homing finds no switch", true, "G28: controller error: Error:Printer halted. kill() called!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MarlinSim::Options o;
    o.homingFails = c.fails;
    o.noMotionBeforeHoming = true;
    MarlinSim sim(o);
    Connect(sim);
    // Home heads for a session home the firmware refuses to move to before homing.
    app_->UpdatePosition([](PositionState& p) {
      p.session_home_x = 30;
      p.session_home_y = 0;
      p.has_session_home = true;
    });
    const Json home = Call("HomeAxis");
    EXPECT_EQ(Count(sim, "$H"), 0u);
    EXPECT_EQ(Count(sim, "G28"), 1u);
    if (*c.told == 0) {
      EXPECT_EQ(home["success"], true) << home.dump();
      EXPECT_EQ(home["x"], 0);  // read back after the homing's "ok"
      EXPECT_EQ(home["y"], 0);
    } else {
      EXPECT_EQ(home["success"], false) << home.dump();
      EXPECT_THAT(home["message"].get<std::string>(), ::testing::HasSubstr(c.told));
      EXPECT_THAT(LinesFrom(sim, "G28"), ElementsAre("G28"));  // nothing after the kill
    }
    Call("DisconnectSerial");
  }
}

// An unplugged controller is told with the link's record, and the status keeps it; the raw
// controller codes of a refused command carry their meaning.
TEST_F(MachineOpsTest, UnplugAndRefusalsAreToldInWords) {
  GrblSim sim;
  Connect(sim);
  const Json move = Call("SendRelativeMove", 1, 0);
  ASSERT_EQ(move["success"], true) << move.dump();
  sim.ErrorOnCommand("G1", 22);
  const Json refused = Call("SendRelativeMove", 1, 0);
  EXPECT_THAT(refused["message"].get<std::string>(),
              ::testing::HasSubstr("error:22 (no feed rate has been set)"));
  sim.Unplug();
  ASSERT_TRUE(Eventually([&] { return !link_->IsConnected(); }));
  const Json status = Call("GetSerialConnectionStatus");
  EXPECT_EQ(status["isConnected"], false);
  ASSERT_TRUE(status.contains("lastError")) << status.dump();
  EXPECT_EQ(status["lastError"]["code"], "DISCONNECTED");
  EXPECT_EQ(status["lastError"]["userMessage"], "Lost connection to laser");
  EXPECT_EQ(status["lastError"]["suggestedAction"], "Reconnect to the laser from the Ports menu.");
}

// ---------------------------------------------------------------- jogging

TEST_F(MachineOpsTest, MarlinJogsStayOneStepAhead) {
  MarlinSim sim;
  Connect(sim);
  const PositionState at = app_->Position();
  const Json first = Call("SendManualMove", "up-left", 10);
  EXPECT_EQ(first, Json({{"success", true}, {"x", at.current_x - 10}, {"y", at.current_y + 10}}));
  EXPECT_EQ(Call("SendManualMove", "right", 2)["success"], true);
  auto lines = LinesFrom(sim, "G91");
  std::erase(lines, "M114");  // the position refresh in the background
  EXPECT_THAT(lines, ElementsAre("G91", "G1 F12000 X-10.000 Y10.000", "G90", "M400",
                                                 "G91", "G1 F6000 X2.000 Y0.000", "G90"));
  const auto events = host_.EventsNamed("laser-position");
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& e) {
    return e.values[0]["state"] == "Jog" && e.values[0]["feed"] == 12000;
  }));
  EXPECT_EQ(Call("SendManualMove", "sideways", 1)["message"], "Unknown move direction: sideways");
  EXPECT_EQ(Call("SendManualMove", "up", -1)["success"], false);
}

}  // namespace
}  // namespace quorvel::app

namespace quorvel::app {
namespace {

// ---------------------------------------------------------------- homing and frames on GRBL

// GRBL acknowledges a move as soon as it is planned: Home must not take the head still on its
// way for a missed target and start the homing cycle.
TEST_F(MachineOpsTest, HomeWaitsForTheHeadToStopBeforeJudging) {
  GrblSim::Options o;
  o.timeScale = 1.0;
  GrblSim sim(o);
  Connect(sim);
  ASSERT_EQ(Call("SendRelativeMove", 30, 0)["success"], true);
  ASSERT_TRUE(Eventually([&] { return sim.State() == "Idle"; }));
  const Json home = Call("HomeAxis");
  EXPECT_EQ(home["success"], true) << home.dump();
  EXPECT_NEAR(home["x"].get<double>(), 0, 0.01);
  EXPECT_EQ(Count(sim, "$H"), 0u);
  EXPECT_EQ(Count(sim, "G28"), 0u);
}

// A work offset changed under the application (a reset, another program) takes the origin
// with it: it is reported lost, never shown as set.
TEST_F(MachineOpsTest, AnOriginTheControllerNoLongerHoldsIsReportedLost) {
  GrblSim sim;
  Connect(sim);
  ASSERT_EQ(Call("SendRelativeMove", 12, 7)["success"], true);
  const Json set = Call("SetUserOrigin");
  ASSERT_EQ(set["success"], true) << set.dump();
  EXPECT_EQ(Call("GetConnectionStatus")["hasOrigin"], true);  // the frame stands
  ASSERT_TRUE(link_->SendCommand("G92 X5 Y5").ok());
  const Json status = Call("GetConnectionStatus");
  EXPECT_EQ(status["hasOrigin"], false);
  EXPECT_THAT(status["originNotice"].get<std::string>(), ::testing::HasSubstr("origin was lost"));
  EXPECT_EQ(Call("GetUserOrigin")["hasUserOrigin"], false);
}

// Releasing a jog button cancels the GRBL jog where the head is; the next move starts there.
TEST_F(MachineOpsTest, CancelJogStopsTheHeadWhereItIs) {
  GrblSim::Options o;
  o.timeScale = 20;  // the 40 mm jog takes 2 s
  GrblSim sim(o);
  Connect(sim);
  ASSERT_EQ(Call("SendManualMove", "right", 40)["success"], true);
  ASSERT_TRUE(Eventually([&] { return sim.State() == "Jog" && sim.MachineX() > 0; }));
  const Json r = Call("CancelJog");
  EXPECT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(r["cancelled"], true);
  EXPECT_NE(sim.Received().find('\x85'), std::string::npos);
  EXPECT_EQ(sim.State(), "Idle");
  EXPECT_EQ(sim.PlannedBlocks(), 0u);
  const double x = r["x"].get<double>();
  EXPECT_GT(x, 0);
  EXPECT_LT(x, 39);
  EXPECT_NEAR(x, sim.MachineX(), 0.01);  // the session origin sits at machine 0, 0
  ASSERT_EQ(Call("SendManualMove", "up", 1)["success"], true);
  ASSERT_TRUE(Eventually([&] { return sim.State() == "Idle"; }));
  EXPECT_NEAR(sim.MachineX(), x, 0.01);
  EXPECT_NEAR(sim.MachineY(), 1, 0.01);
}

// GRBL acknowledges a jog as soon as it is planned: the position shown is read again once the
// head has stopped, however many jogs came in a row.
TEST_F(MachineOpsTest, ThePositionAfterJogsIsReadOnceTheHeadHasStopped) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, double>> jogs;
    double x, y;
  } cases[] = {
      {"one jog", {{"right", 10}}, 10, 0},
      {"two jogs at once", {{"right", 10}, {"up", 10}}, 10, 10},
      {"a jog back", {{"right", 20}, {"left", 5}}, 15, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim::Options o;
    o.timeScale = 4;  // a 10 mm jog takes 0.2 s
    GrblSim sim(o);
    Connect(sim);
    for (const auto& [direction, step] : c.jogs) {
      ASSERT_EQ(Call("SendManualMove", direction, step)["success"], true);
    }
    ASSERT_TRUE(Eventually([&] { return sim.State() == "Idle" && sim.PlannedBlocks() == 0; }));
    ASSERT_NEAR(sim.MachineX(), c.x, 0.01);
    // The last report read is the one where the head stands.
    EXPECT_TRUE(Eventually([&] {
      const PositionState p = app_->Position();
      std::lock_guard lock(app_->position_sync_mu);
      return !app_->position_sync_in_flight && std::fabs(p.current_x - c.x) < 0.01 &&
             std::fabs(p.current_y - c.y) < 0.01;
    })) << app_->Position().current_x << ", " << app_->Position().current_y;
    // With the machine backend's tasks ended, no event can come after the last one read.
    machine_.reset();
    const auto events = host_.EventsNamed("laser-position");
    ASSERT_FALSE(events.empty());
    EXPECT_NEAR(events.back().values[0]["x"].get<double>(), c.x, 0.01);
    EXPECT_NEAR(events.back().values[0]["y"].get<double>(), c.y, 0.01);
    EXPECT_EQ(events.back().values[0]["state"], "Idle");
    link_ = serial::MakeLink(serial::FastTimings(), {}, clock_);
    MakeMachine(Fast());
  }
}

// GRBL acknowledges a move when it is planned: an origin set right after it is where the move
// ends, where GRBL's own G92 takes effect, not a point on the way.
TEST_F(MachineOpsTest, AnOriginSetWhileTheHeadStillMovesIsWhereItStops) {
  GrblSim::Options o;
  o.timeScale = 1.0;  // 12 mm at 3000 mm/min take a quarter of a second
  GrblSim sim(o);
  Connect(sim);
  ASSERT_EQ(Call("SendRelativeMove", 12, 7)["success"], true);
  const Json set = Call("SetUserOrigin");
  ASSERT_EQ(set["success"], true) << set.dump();
  EXPECT_NEAR(set["machineX"].get<double>(), 12, 0.01);
  EXPECT_NEAR(set["machineY"].get<double>(), 7, 0.01);
  EXPECT_EQ(Call("GetConnectionStatus")["hasOrigin"], true);
}

// GRBL forgets its G92 offset on a soft reset (a stop, a failed job): the custom origin is gone
// with it and is reported lost, and Home does not head for where it used to be.
TEST_F(MachineOpsTest, OriginLostAfterASoftReset) {
  GrblSim sim;
  Connect(sim);
  ASSERT_EQ(Call("SendRelativeMove", 12, 7)["success"], true);
  ASSERT_EQ(Call("SetUserOrigin")["success"], true);
  ASSERT_EQ(Call("SendRelativeMove", 5, 5)["success"], true);
  EXPECT_EQ(Call("GetConnectionStatus")["hasOrigin"], true);
  link_->safeEmergencyStop();  // "!", soft reset, laser off
  ASSERT_TRUE(sim.WaitForReceived("M5", std::chrono::seconds(2)));
  const Json status = Call("GetConnectionStatus");
  EXPECT_EQ(status["hasOrigin"], false);
  EXPECT_THAT(status["originNotice"].get<std::string>(), ::testing::HasSubstr("origin was lost"));
  const Json origin = Call("GetUserOrigin");
  EXPECT_EQ(origin["hasUserOrigin"], false);
  const std::size_t before = sim.ReceivedLines().size();
  const Json home = Call("HomeAxis");
  EXPECT_EQ(home["success"], true) << home.dump();
  // No G92 rebuilt the lost frame: Home went for the controller's own zero.
  const std::vector<std::string> all = sim.ReceivedLines();
  const std::vector<std::string> sent(all.begin() + static_cast<long>(before), all.end());
  EXPECT_THAT(sent, ::testing::Not(::testing::Contains(::testing::StartsWith("G92 X"))));
}

}  // namespace
}  // namespace quorvel::app
