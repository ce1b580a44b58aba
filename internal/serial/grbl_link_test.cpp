// The link against the simulated GRBL where the firmware's real behaviour matters: the whole
// settings burst, offsets sent only now and then, late replies, commands held until motion
// ends, and controllers that wait for the user when the link connects.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "internal/serial/link_test_support.h"
#include "internal/serial/testing/sim.h"

namespace quorvel::serial {
namespace {

using namespace std::chrono_literals;
using testing::GrblSim;
using testing::MarlinSim;
using testing::SimController;

const std::string kReset(1, '\x18');

struct Connected {
  std::unique_ptr<GrblSim> sim;
  std::unique_ptr<Manager> link;
};

Connected ConnectTo(GrblSim::Options options = {}, Timings timings = FastTimings()) {
  Connected c{std::make_unique<GrblSim>(std::move(options)), MakeLink(timings)};
  LinkStatus st = c.link->Open(c.sim->port(), 115200);
  EXPECT_TRUE(st.ok()) << st.failure().message();
  return c;
}

TEST(GrblSettings, TheWholeAnswerOrNothing) {
  struct Case {
    const char* name;
    // After connecting: the query's outcome and the range left in force.
    std::function<void(GrblSim&)> beforeQuery;
    bool queryOk;
    const char* failure;  // start of the failure text
    power::SRange range;
  };
  const Case cases[] = {
      {"34 settings in one burst give $30's range", nullptr, true, "", {0, 1000}},
      {"an answer cut short fails and keeps the range",
       [](GrblSim& s) { s.CutSettingsAnswer(25); }, false,
       "timeout waiting for controller settings: 25 setting(s)", {0, 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim sim;
    auto link = MakeLink();
    ASSERT_TRUE(link->Open(sim.port(), 115200).ok());
    if (c.beforeQuery) c.beforeQuery(sim);
    auto r = link->QueryGRBLSettings(300ms);
    EXPECT_EQ(r.ok(), c.queryOk) << (r.ok() ? "" : r.failure().message());
    if (r.ok()) {
      EXPECT_EQ(r->size(), GrblSim::DefaultSettings().size());
    } else {
      EXPECT_EQ(r.failure().message().rfind(c.failure, 0), 0u) << r.failure().message();
    }
    EXPECT_EQ(link->GetLaserPowerRange(), c.range);
    EXPECT_EQ(sim.DroppedBytes(), 0u);
    (void)link->Close();
  }
}

TEST(GrblSettings, AFailedReadOnReconnectKeepsThePortsLastRange) {
  GrblSim sim;
  auto link = MakeLink();
  ASSERT_TRUE(link->Open(sim.port(), 115200).ok());
  ASSERT_EQ(link->GetLaserPowerRange(), (power::SRange{0, 1000}));
  ASSERT_TRUE(link->Close().ok());
  sim.CutSettingsAnswer(10);
  ASSERT_TRUE(link->Open(sim.port(), 115200).ok());
  EXPECT_EQ(link->GetLaserPowerRange(), (power::SRange{0, 1000}));
}

// Whether the S range in force was told by the controller, whatever its value (the firmware
// default of 1000 included), and only for the connection that read it.
TEST(GrblSettings, TheRangeCountsAsTheControllersOnlyWhileItsConnectionLasts) {
  using Source = Manager::PowerRangeSource;
  struct Case {
    const char* name;
    std::map<std::string, std::string> changes;  // settings; "" erases one
    int cut;  // the "$$" answer on connecting stops after so many settings; -1: whole
    std::function<void(Manager&, GrblSim&)> after;  // after connecting
    Source source;
    int maxS;
  };
  const auto reconnectCut = [](Manager& link, GrblSim& sim) {
    ASSERT_TRUE(link.Close().ok());
    sim.CutSettingsAnswer(10);
    ASSERT_TRUE(link.Open(sim.port(), 115200).ok());
  };
  const Case cases[] = {
      {"$30=1000 read", {}, -1, nullptr, Source::kController, 1000},
      {"$30=255 read", {{"30", "255"}}, -1, nullptr, Source::kController, 255},
      {"$30=10000 read", {{"30", "10000"}}, -1, nullptr, Source::kController, 10000},
      {"an answer without $30", {{"30", ""}}, -1, nullptr, Source::kStandIn, 10000},
      {"the settings cut short on connecting", {}, 5, nullptr, Source::kStandIn, 10000},
      {"read, then disconnected", {{"30", "255"}}, -1, [](Manager& l, GrblSim&) { (void)l.Close(); },
       Source::kStandIn, 255},
      {"read, then unplugged", {{"30", "255"}}, -1,
       [](Manager& l, GrblSim& s) {
         s.Unplug();
         ASSERT_TRUE(Eventually([&] { return !l.IsConnected(); }));
       },
       Source::kStandIn, 255},
      {"read, then a reconnection whose read failed", {{"30", "255"}}, -1, reconnectCut, Source::kRemembered, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim::Options o;
    for (const auto& [k, v] : c.changes) {
      if (v.empty()) {
        o.settings.erase(k);
      } else {
        o.settings[k] = v;
      }
    }
    GrblSim sim(o);
    if (c.cut >= 0) sim.CutSettingsAnswer(c.cut);
    auto link = MakeLink();
    ASSERT_TRUE(link->Open(sim.port(), 115200).ok());
    if (c.after) c.after(*link, sim);
    EXPECT_EQ(link->GetLaserPowerRangeSource(), c.source);
    EXPECT_EQ(link->GetLaserPowerRange().maxS, c.maxS);
    (void)link->Close();
  }
}

TEST(GrblStatus, EveryAnswerCarriesTheLastOffset) {
  struct Case {
    const char* name;
    const char* setOrigin;
    double workX, workY;
  };
  const Case cases[] = {
      {"both axes zeroed", "G92 X0 Y0", 0, 0},
      {"one axis moved", "G92 X2", 2, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sim, link] = ConnectTo();
    ASSERT_TRUE(link->SendCommand("G0 X10 Y5").ok());
    ASSERT_TRUE(link->SendCommand(c.setOrigin).ok());
    // GRBL sends the offset in one report of ten when idle.
    for (int i = 0; i < 11; ++i) {
      auto st = link->QueryStatus();
      ASSERT_TRUE(st.ok()) << st.failure().message();
      EXPECT_DOUBLE_EQ(st->MachX, 10) << i;
      EXPECT_DOUBLE_EQ(st->WorkX, c.workX) << i;
      EXPECT_DOUBLE_EQ(st->WorkY, c.workY) << i;
    }
    (void)link->Close();
  }
}

// Real-time bytes are taken in the order they arrive, so a status answer after the byte shows
// its effect.
TEST(GrblRealtime, JogCancelEndsAJogAndNothingElse) {
  struct Case {
    const char* name;
    const char* move;
    const char* stateAfter;
  };
  const Case cases[] = {
      {"a jog stops where it is", "$J=G21 G91 X40 F600", "Idle"},
      {"a program move goes on", "G1 X40 F600", "Run"},
  };
  const std::string kJogCancel(1, '\x85');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim::Options o;
    o.timeScale = 20;  // 4 s of motion take 80 s: the byte always arrives mid-move
    Connected connected = ConnectTo(o);  // named members: lambdas below capture them
    auto& sim = connected.sim;
    auto& link = connected.link;
    ASSERT_TRUE(link->SendCommand(c.move).ok());
    ASSERT_TRUE(Eventually([&] { return sim->MachineX() > 0; }));
    ASSERT_TRUE(link->WriteRaw(kJogCancel).ok());
    auto st = link->QueryStatus();
    ASSERT_TRUE(st.ok()) << st.failure().message();
    EXPECT_EQ(st->State, c.stateAfter);
    EXPECT_LT(st->MachX, 40);
    if (std::string(c.stateAfter) == "Idle") {
      EXPECT_EQ(sim->PlannedBlocks(), 0u);
      // The parser goes on from where the jog stopped.
      const double stopped = st->MachX;
      ASSERT_TRUE(link->SendCommand("G91 G0 X1").ok());
      ASSERT_TRUE(Eventually([&] { return sim->State() == "Idle"; }, 10s));
      EXPECT_NEAR(sim->MachineX(), stopped + 1, 0.05);
    }
    link->safeEmergencyStop();
    (void)link->Close();
  }
}

// GRBL takes up homing, settings and build info only at rest (Idle or Alarm), a jog only when
// idle or already jogging, the settings listing unless a job runs or holds; G-code waits for
// nothing in a jog either. Each refusal is immediate, never held until the motion ends.
TEST(GrblSystemCommands, RefusedUnlessTheMachineRests) {
  struct Step {
    const char* command;
    const char* reply;  // "ok" or the refusal
  };
  struct Case {
    const char* state;
    std::function<void(Manager&, GrblSim&)> reach;
    std::vector<Step> steps;  // in order: the last ones may change the state
  };
  const auto unlock = [](Manager& link, GrblSim&) { ASSERT_TRUE(link.SendCommand("$X").ok()); };
  const auto start = [&](const char* move) {
    return [&unlock, move](Manager& link, GrblSim& sim) {
      unlock(link, sim);
      ASSERT_TRUE(link.SendCommand(move).ok());
      ASSERT_TRUE(Eventually([&] { return sim.MachineX() > 0; }));
    };
  };
  const Case cases[] = {
      {"Idle", unlock,
       {{"$I", "ok"}, {"$110=5000", "ok"}, {"$$", "ok"}, {"$H", "ok"}, {"$J=G91 X1 F600", "ok"}}},
      {"Alarm", nullptr,
       {{"$I", "ok"}, {"$110=5000", "ok"}, {"$$", "ok"}, {"$J=G91 X1 F600", "error:8"},
        {"G0 X1", "error:9"}, {"$H", "ok"}}},
      {"Jog", start("$J=G21 G91 X40 F600"),
       {{"$H", "error:8"}, {"$110=5000", "error:8"}, {"$I", "error:8"}, {"$G", "ok"},
        {"$$", "ok"}, {"G0 X1", "error:9"}, {"$J=G91 X1 F600", "ok"}}},
      {"Run", start("G1 X40 F600"),
       {{"$H", "error:8"}, {"$110=5000", "error:8"}, {"$I", "error:8"}, {"$$", "error:8"},
        {"$J=G91 X1 F600", "error:8"}, {"G1 X41", "ok"}}},
      {"Hold:0",
       [&](Manager& link, GrblSim& sim) {
         start("G1 X40 F600")(link, sim);
         sim.PressHold();
       },
       {{"$H", "error:8"}, {"$110=5000", "error:8"}, {"$$", "error:8"},
        {"$J=G91 X1 F600", "error:8"}, {"G1 X41", "ok"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    GrblSim::Options o;
    o.settings["22"] = "1";  // homing on: the controller starts locked in Alarm
    o.timeScale = 20;        // 4 s of motion take 80 s: it runs for the whole case
    GrblSim sim(o);
    auto link = MakeLink();
    (void)link->Open(sim.port(), 115200);  // a locked controller needs attention
    ASSERT_TRUE(link->IsConnected());
    if (c.reach) c.reach(*link, sim);
    ASSERT_EQ(sim.State(), c.state);
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.command);
      auto r = link->SendCommand(step.command);
      if (std::string_view(step.reply) == "ok") {
        EXPECT_TRUE(r.ok()) << r.failure().message();
      } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.failure().message().rfind(std::string("controller error: ") + step.reply, 0), 0u)
            << r.failure().message();
      }
    }
    link->safeEmergencyStop();
    (void)link->Close();
  }
}

TEST(GrblRealtime, ASoftResetClearsTheG92Offset) {
  Connected connected = ConnectTo();  // named members: lambdas below capture them
  auto& sim = connected.sim;
  auto& link = connected.link;
  ASSERT_TRUE(link->SendCommand("G0 X10 Y5").ok());
  ASSERT_TRUE(link->SendCommand("G92 X0 Y0").ok());
  auto before = link->QueryStatus();
  ASSERT_TRUE(before.ok());
  EXPECT_DOUBLE_EQ(before->WorkX, 0);
  ASSERT_TRUE(link->WriteRaw(kReset).ok());
  ASSERT_TRUE(sim->WaitForReceived(kReset, 10s));
  ASSERT_TRUE(Eventually([&] {
    auto st = link->QueryStatus();
    return st.ok() && st->WorkX == 10 && st->WorkY == 5;
  }));
  auto after = link->QueryStatus();
  ASSERT_TRUE(after.ok());
  EXPECT_DOUBLE_EQ(after->MachX, 10);  // the head did not move
  EXPECT_EQ(after->State, "Idle");
  (void)link->Close();
}

TEST(GrblReplies, ALateReplyIsNeverTakenForTheNextCommand) {
  const Millis limit = FastTimings().grblCommand;
  struct Step {
    const char* command;
    Millis delay;       // how long the controller takes before it takes the line up
    const char* reply;  // the reply, or the start of the failure
    bool ok;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"each command gets its own reply",
       {{"G4 P0.5", limit * 2, "timeout waiting for response", false},
        {"Q1", 0ms, "controller error: error:20 (unsupported or invalid G-code command)", false},
        {"G90", 0ms, "ok", true}}},
      {"several late replies",
       {{"G91", limit * 3 / 2, "timeout waiting for response", false},
        {"G90", limit * 3 / 2, "timeout waiting for response", false},
        {"Q2", 0ms, "controller error: error:20 (unsupported or invalid G-code command)", false},
        {"G21", 0ms, "ok", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sim, link] = ConnectTo();
    for (const auto& s : c.steps) {
      sim->SetAckDelay(s.delay);
      auto r = link->SendCommand(s.command);
      EXPECT_EQ(r.ok(), s.ok) << s.command;
      const std::string got = r.ok() ? *r : r.failure().message();
      EXPECT_EQ(got.rfind(s.reply, 0), 0u) << s.command << ": " << got;
    }
    EXPECT_TRUE(link->IsConnected());
    (void)link->Close();
  }
}

TEST(GrblReplies, ATimedOutCommandNeverSwitchesTheLaserOnLater) {
  const Millis limit = FastTimings().grblCommand;
  struct Case {
    const char* name;
    const char* command;
  };
  const Case cases[] = {{"laser on", "M3 S500"}, {"power raised", "S800"}, {"M4", "M4 S100"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim::Options o;
    o.settings["32"] = "0";  // no laser mode: M3 lights the laser at once
    auto [sim, link] = ConnectTo(o);
    if (std::string(c.command) == "S800") {
      ASSERT_TRUE(link->SendCommand("M3 S0").ok());
    }
    sim->SetAckDelay(limit * 2);
    auto r = link->SendCommand(c.command);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.failure().message().find("timeout"), std::string::npos);
    EXPECT_NE(sim->Received().find(kReset), std::string::npos);
    sim->SetAckDelay(0ms);
    // The controller takes the next line only after whatever it still held of the timed-out
    // one: once that is answered, the command can no longer run.
    EXPECT_TRUE(link->SendCommand("G90").ok());
    EXPECT_EQ(sim->LaserOnEvents(), 0);
    (void)link->Close();
  }
}

TEST(GrblReplies, CommandsHeldUntilMotionEndsDoNotTimeOut) {
  struct Case {
    const char* name;
    const char* command;
  };
  const Case cases[] = {
      {"dwell", "G4 P0.1"},
      {"origin", "G92 X0 Y0"},
      {"coordinate store", "G10 L20 P1 X0"},
      {"spindle on without laser mode", "M3 S100"},
      {"probe", "G38.2 Z-5 F100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim::Options o;
    o.settings["32"] = "0";
    const Timings t = FastTimings();
    o.timeScale = t.motionScale;  // the link's motion clock runs at the simulator's pace
    auto [sim, link] = ConnectTo(o, t);
    // 20 mm at 300 mm/min: 4 s of motion, twice the scaled command limit and more.
    ASSERT_TRUE(link->SendCommand("G1 X20 F300").ok());
    const auto start = std::chrono::steady_clock::now();
    auto r = link->SendCommand(c.command);
    EXPECT_TRUE(r.ok()) << r.failure().message();
    EXPECT_GT(std::chrono::steady_clock::now() - start, t.grblCommand);
    EXPECT_EQ(sim->State(), "Idle");
    (void)link->Close();
  }
}

// Laser mode as the firmware has it: a change of the spindle's state waits for the motion
// before it, so the last burning move burns to its end; an S on a G1 line rides with its own
// block and does not change the power of the move that runs. The simulator's record of the
// blocks it ran says which power each move had, so nothing depends on catching a move running.
TEST(GrblLaserMode, SpindleChangesWaitForTheMotionAndPowerRidesWithItsBlock) {
  const Timings t = FastTimings();
  GrblSim::Options o;
  o.timeScale = t.motionScale;
  auto [sim, link] = ConnectTo(o, t);
  ASSERT_TRUE(link->SendCommand("M3 S500").ok());
  ASSERT_TRUE(link->SendCommand("G1 X60 F300").ok());
  ASSERT_TRUE(link->SendCommand("G1 X61 S0").ok());
  ASSERT_TRUE(link->SendCommand("M5").ok());
  // M5 was answered only once both moves had ended.
  EXPECT_EQ(sim->State(), "Idle");
  EXPECT_EQ(sim->LaserPower(), 0);
  const auto ran = sim->RanBlocks();
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_NEAR(ran[0].x, 60, 1e-6);
  EXPECT_EQ(ran[0].power, 500);  // the S0 of the next line did not reach this move
  EXPECT_NEAR(ran[1].x, 61, 1e-6);
  EXPECT_EQ(ran[1].power, 0);
  const auto burned = sim->Burned();
  ASSERT_TRUE(burned.any);
  EXPECT_NEAR(burned.minX, 0, 1e-6);
  EXPECT_NEAR(burned.maxX, 60, 1e-6);  // the S0 move did not burn
  (void)link->Close();
}

TEST(GrblProbes, NoMarlinCommandReachesAKnownGrbl) {
  struct Case {
    const char* name;
    bool ignoreBeforeConnect;  // "?" unanswered already during the handshake
    bool lateBanner;           // the banner comes only once the link has asked "?"
  };
  const Case cases[] = {{"status query unanswered after connecting", false, false},
                        {"handshake of a board that shows its banner only", true, false},
                        // A slow board (or a loaded machine) shows its banner after the link
                        // has stopped listening for start-up lines.
                        {"a banner after the wake-up window", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim::Options o;
    o.bannerOnOpen = !c.lateBanner;
    GrblSim sim(o);
    auto link = MakeLink();
    sim.IgnoreStatusQueries(c.ignoreBeforeConnect);
    std::thread banner;
    if (c.lateBanner) {
      banner = std::thread([&] {
        if (sim.WaitForReceived("?", 5s)) sim.Emit("Grbl 1.1h ['$' for help]");
      });
    }
    (void)link->Open(sim.port(), 115200);
    if (banner.joinable()) banner.join();
    sim.IgnoreStatusQueries(true);
    EXPECT_FALSE(link->QueryStatus().ok());
    const std::string got = sim.Received();
    EXPECT_EQ(got.find("M114"), std::string::npos);
    EXPECT_EQ(got.find("M115"), std::string::npos);
    EXPECT_EQ(link->GetControllerDialect(), "grbl");
    EXPECT_EQ(link->GetLaserPowerRange(), (power::SRange{0, 1000}));
    (void)link->Close();
  }
}

TEST(GrblConnect, AControllerThatWaitsForTheUserIsLeftAsItIs) {
  struct Case {
    const char* name;
    std::function<void(GrblSim::Options&)> configure;
    std::string_view code;
    const char* message;  // part of the user message
    const char* simState;
    std::vector<std::string> notSent;
  };
  const Case cases[] = {
      {"a feed hold with a job buffered stays held",
       [](GrblSim::Options& o) {
         o.state = "Hold:0";
         o.planned = {"G1 X50 F100 S800"};
       },
       kControllerHold, "feed hold", "Hold:0", {"~", "S0"}},
      {"a running job is stopped and the alarm reported",
       [](GrblSim::Options& o) {
         o.state = "Run";
         o.timeScale = 1;
         o.planned = {"G1 X50 F100"};
       },
       kControllerAlarm, "ALARM:3", "Alarm", {"$X"}},
      {"a power-up homing lock asks for homing", [](GrblSim::Options& o) { o.settings["22"] = "1"; },
       kControllerAlarm, "needs homing", "Alarm", {"$X", "~"}},
      {"an alarm is not cleared", [](GrblSim::Options& o) { o.state = "Alarm"; }, kControllerAlarm,
       "needs homing", "Alarm", {"$X"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim::Options o;
    c.configure(o);
    GrblSim sim(o);
    auto link = MakeLink();
    LinkStatus st = link->Open(sim.port(), 115200);
    ASSERT_FALSE(st.ok());
    ASSERT_TRUE(st.failure().record().has_value());
    const Error& e = *st.failure().record();
    EXPECT_EQ(e.Code, c.code);
    EXPECT_NE(e.UserMessage.find(c.message), std::string::npos) << e.UserMessage;
    EXPECT_FALSE(e.SuggestedAction.empty());
    EXPECT_TRUE(KeepsConnection(e.Code));
    // Connected, so that the user can choose what to do.
    EXPECT_TRUE(link->IsConnected());
    EXPECT_EQ(link->GetConnectionState(), "connected");
    ASSERT_TRUE(link->GetLastError().has_value());
    EXPECT_EQ(link->GetLastError()->Code, c.code);
    EXPECT_EQ(sim.State(), c.simState);
    const std::string got = sim.Received();
    for (const auto& s : c.notSent) EXPECT_EQ(got.find(s), std::string::npos) << "sent " << s;
    EXPECT_EQ(sim.LaserOnEvents(), 0);
    (void)link->Close();
  }
}

TEST(GrblConnect, AFailedAttemptLeavesNoDialectOrRangeBehind) {
  struct Case {
    const char* name;
    bool connectedBefore;  // to a $30=1000 board on another port
    power::SRange range;
  };
  const Case cases[] = {{"first attempt", false, {0, 10000}},
                        {"after a good connection elsewhere", true, {0, 1000}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = MakeLink();
    if (c.connectedBefore) {
      GrblSim good;
      ASSERT_TRUE(link->Open(good.port(), 115200).ok());
      ASSERT_TRUE(link->Close().ok());
    }
    GrblSim::Options quiet;
    quiet.bannerOnOpen = false;
    GrblSim silent(quiet);
    silent.SetSilent(true);
    ASSERT_FALSE(link->Open(silent.port(), 115200).ok());
    EXPECT_EQ(link->GetControllerDialect(), "grbl");
    EXPECT_EQ(link->GetLaserPowerRange(), c.range);
  }
}

TEST(GrblConnect, ADialectMismatchSaysTheControllerAnswered) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<SimController>()> make;
    const char* override;
    const char* looksLike;
  };
  const Case cases[] = {
      {"grbl chosen for a Marlin board",
       [] {
         MarlinSim::Options o;
         o.bannerOnOpen = false;
         o.rejectRealtimeQuery = true;
         return std::make_unique<MarlinSim>(o);
       },
       "grbl", "Marlin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = c.make();
    auto link = MakeLink();
    link->SetControllerDialect(c.override);
    LinkStatus st = link->Open(sim->port(), 115200);
    ASSERT_FALSE(st.ok());
    ASSERT_TRUE(st.failure().record().has_value());
    const Error& e = *st.failure().record();
    EXPECT_EQ(e.Code, kDialectMismatch);
    EXPECT_NE(e.UserMessage.find("answered"), std::string::npos) << e.UserMessage;
    EXPECT_NE(e.UserMessage.find(c.override), std::string::npos) << e.UserMessage;
    EXPECT_NE(e.SuggestedAction.find(c.looksLike), std::string::npos) << e.SuggestedAction;
    EXPECT_FALSE(link->IsConnected());
  }
}

}  // namespace
}  // namespace quorvel::serial
