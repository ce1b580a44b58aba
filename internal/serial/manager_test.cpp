#include "internal/serial/manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "internal/serial/link_test_support.h"
#include "internal/serial/posix_port.h"
#include "internal/serial/testing/sim.h"

namespace quorvel::serial {
namespace {

using namespace std::chrono_literals;
using testing::GrblSim;
using testing::MarlinSim;

// A connected link in front of a simulated GRBL board.
class GrblLink : public ::testing::Test {
 protected:
  void Connect(GrblSim::Options options = {}) {
    sim_ = std::make_unique<GrblSim>(std::move(options));
    link_ = MakeLink();
    LinkStatus st = link_->Open(sim_->port(), 115200);
    ASSERT_TRUE(st.ok()) << st.failure().message();
  }
  // Homing is off in GRBL's default settings ($22=0), which refuse "$H" with error:5.
  void EnableHoming() {
    auto st = link_->SendCommand("$22=1");
    ASSERT_TRUE(st.ok()) << st.failure().message();
  }
  void TearDown() override {
    if (link_) (void)link_->Close();
  }
  std::unique_ptr<GrblSim> sim_;
  std::unique_ptr<Manager> link_;
};

TEST_F(GrblLink, CommandRepliesAndErrorsKeepTheLink) {
  Connect();
  auto ok = link_->SendCommand("  G0 X5 Y2 ");
  ASSERT_TRUE(ok.ok()) << ok.failure().message();
  EXPECT_EQ(*ok, "ok");
  EXPECT_TRUE(sim_->WaitForReceived("G0 X5 Y2\n", 10s));

  auto err = link_->SendCommand("Q1");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.failure().message(), "controller error: error:20 (unsupported or invalid G-code command)");
  EXPECT_FALSE(err.failure().record().has_value());

  sim_->AlarmOnCommand("G1", 2);
  auto alarm = link_->SendCommand("G1 X500");
  ASSERT_FALSE(alarm.ok());
  EXPECT_EQ(alarm.failure().message(), "controller alarm: ALARM:2 (soft limit: the move would leave the machine's travel; the position is kept)");
  EXPECT_TRUE(link_->IsConnected());
  EXPECT_EQ(link_->GetConnectionState(), "connected");
}

// GRBL follows a failed homing's alarm with the "ok" of "$H": the alarm is the answer, and the
// "ok" is no answer to whatever is sent next (GRBL refuses that in alarm).
TEST_F(GrblLink, TheReplyAfterAnAlarmIsNotTheNextCommands) {
  struct Case {
    const char* name;
    int homingAlarm;
    const char* home;  // the failure of "$H", empty for success
    const char* next;  // the failure of the command after it, empty for success
  } cases[] = {
      {"no limit switch", 9,
       "controller alarm: ALARM:9 (homing fail: no limit switch was found within the search distance)",
       "controller error: error:9 (G-code is locked out while the controller is in alarm or jogging)"},
      {"homing works", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim::Options o;
    o.homingAlarm = c.homingAlarm;
    Connect(o);
    EnableHoming();
    auto home = link_->SendCommand("$H");
    EXPECT_EQ(home.ok() ? "" : home.failure().message(), c.home);
    auto next = link_->SendCommand("G28");
    EXPECT_EQ(next.ok() ? "" : next.failure().message(), c.next);
    EXPECT_TRUE(link_->IsConnected());
    (void)link_->Close();
  }
}

// GRBL homes only with homing enabled ($22=1); its default settings have it off, and "$H" is
// then refused with error:5 and nothing moves.
TEST_F(GrblLink, HomingFollowsTheHomingSetting) {
  struct Case {
    const char* name;
    const char* homing;  // $22
    const char* home;    // the failure of "$H", empty for success
  } cases[] = {
      {"homing off", "0",
       "controller error: error:5 (homing is not enabled in the controller's settings ($22))"},
      {"homing on", "1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    ASSERT_TRUE(link_->SendCommand("G0 X5 Y2").ok());
    // Settings are written only at rest: GRBL refuses them (error:8) while it moves.
    ASSERT_TRUE(Eventually([&] { return sim_->State() == "Idle"; }));
    ASSERT_TRUE(link_->SendCommand(std::string("$22=") + c.homing).ok());
    auto home = link_->SendCommand("$H");
    EXPECT_EQ(home.ok() ? "" : home.failure().message(), c.home);
    EXPECT_EQ(sim_->State(), "Idle");
    EXPECT_EQ(sim_->MachineX(), *c.home == 0 ? 0 : 5);
    (void)link_->Close();
  }
}

TEST_F(GrblLink, TimeoutLeavesLinkAndLateAckIsNotTakenForTheNextCommand) {
  Connect();
  sim_->SetAckDelay(link_->timings().grblCommand * 2);
  auto slow = link_->SendCommand("G0 X1");
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.failure().message(), "timeout waiting for response");
  EXPECT_TRUE(link_->IsConnected());
  sim_->SetAckDelay(0ms);
  // The late "ok" of G0 X1 arrives while nothing waits for it.
  ASSERT_TRUE(Eventually([&] { return link_->inbox().Size(Queue::kAck) == 1; }));
  auto next = link_->SendCommand("Q1");
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.failure().message(), "controller error: error:20 (unsupported or invalid G-code command)");

  // An unsolicited "ok" is drained the same way.
  sim_->Emit("ok");
  ASSERT_TRUE(Eventually([&] { return link_->inbox().Size(Queue::kAck) == 1; }));
  EXPECT_FALSE(link_->SendCommand("Q2").ok());
}

TEST_F(GrblLink, HomingWaitsLongerThanOtherCommands) {
  GrblSim::Options o;
  o.homingTime = FastTimings().grblCommand * 2;
  Connect(o);
  EnableHoming();
  auto home = link_->SendCommand("$h");  // upper-cased for the time-out rule
  EXPECT_TRUE(home.ok()) << home.failure().message();
}

TEST(CommandTimeout, ByDialectAndCommand) {
  auto link = MakeLink(Timings{});
  struct Case {
    const char* dialect;
    const char* command;
    Millis want;
  };
  const Case cases[] = {
      {"grbl", "$H", 120000ms},     {"grbl", " $h", 120000ms}, {"grbl", "G0 X1", 2000ms},
      {"marlin", "G28 X", 120000ms}, {"marlin", "M114", 5000ms}, {"smoothie", "$H", 2000ms},
      {"smoothie", "G28", 2000ms},   {"generic", "G28", 500ms},  {"generic", "G1 X1", 500ms},
  };
  for (const auto& c : cases) {
    link->SetControllerDialect(c.dialect);
    EXPECT_EQ(link->commandTimeoutForLocked(c.command), c.want) << c.dialect << " " << c.command;
  }
}

TEST_F(GrblLink, RefusalsWhenNotConnectedOrStreaming) {
  auto link = MakeLink();
  auto r = link->SendCommand("G0 X1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().record()->Code, kDisconnected);
  EXPECT_EQ(r.failure().record()->UserMessage, "Not connected to laser");
  EXPECT_EQ(link->QueryStatus().failure().message(), "serial port is not open");

  Connect();
  link_->SetStreaming(true);
  r = link_->SendCommand("G0 X1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().record()->Code, kStreamingActive);
  EXPECT_EQ(link_->QueryGRBLSettings(200ms).failure().message(),
            "cannot query settings while streaming");
  // During a stream the status comes from the cache and nothing is written.
  const std::size_t before = sim_->Received().size();
  auto st = link_->QueryStatus();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->State, "Idle");
  EXPECT_EQ(sim_->Received().size(), before);
  link_->SetStreaming(false);
}

TEST_F(GrblLink, StatusAndSettingsQueries) {
  GrblSim::Options o;
  o.settings = {{"30", "255"}, {"31", "10"}, {"110", "6000"}};
  Connect(o);
  EXPECT_EQ(link_->GetLaserPowerRange(), (power::SRange{10, 255}));
  ASSERT_TRUE(link_->SendCommand("G0 X12.5 Y3").ok());
  // Acknowledged when planned; the move itself may still run.
  ASSERT_TRUE(Eventually([&] { return sim_->State() == "Idle"; }));
  auto st = link_->QueryStatus();
  ASSERT_TRUE(st.ok()) << st.failure().message();
  EXPECT_EQ(st->State, "Idle");
  EXPECT_DOUBLE_EQ(st->MachX, 12.5);
  EXPECT_DOUBLE_EQ(st->WorkY, 3);
  EXPECT_EQ(link_->GetLastStatus()->Raw, st->Raw);

  auto settings = link_->QueryGRBLSettings(500ms);
  ASSERT_TRUE(settings.ok());
  EXPECT_DOUBLE_EQ(settings->at("110"), 6000);
  EXPECT_EQ(link_->GetGRBLSettingsSnapshot(), *settings);
  auto range = link_->RefreshPowerRange(500ms);
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(*range, (power::SRange{10, 255}));
}

// A report nobody took from the queue (its "?" was answered through the cache, as beside a
// running command) is older than the next query's answer and never taken for it.
TEST_F(GrblLink, AReportLeftInTheQueueIsNotTheNextQueryAnswer) {
  Connect();
  ASSERT_TRUE(link_->WriteRaw("?").ok());
  ASSERT_TRUE(Eventually([&] { return link_->inbox().Size(Queue::kStatus) > 0; }));
  const auto alarms = link_->AlarmsSeen();
  sim_->TriggerAlarm(1);  // the state changes with no command of the link's
  ASSERT_TRUE(Eventually([&] { return link_->AlarmsSeen() != alarms; }));
  auto st = link_->QueryStatus();
  ASSERT_TRUE(st.ok()) << st.failure().message();
  EXPECT_EQ(st->State, "Alarm");
}

TEST_F(GrblLink, SettingsQueryWithoutSettingLinesFails) {
  GrblSim::Options o;
  o.settings.clear();
  o.bannerOnOpen = false;
  Connect(o);
  EXPECT_EQ(link_->GetLaserPowerRange(), (power::SRange{0, 10000}));
  EXPECT_EQ(link_->QueryGRBLSettings(500ms).failure().message(), "controller returned no settings");
  // It answered as GRBL: a profile's dialect does not change that.
  link_->SetControllerDialect("marlin");
  EXPECT_EQ(link_->QueryGRBLSettings(500ms).failure().message(), "controller returned no settings");
  MarlinSim marlin;
  auto other = MakeLink();
  ASSERT_TRUE(other->Open(marlin.port(), 115200).ok());
  EXPECT_EQ(other->QueryGRBLSettings(500ms).failure().message(),
            "controller dialect marlin does not support $$ settings query");
}

TEST(Settings, ALateOkBeforeTheAnswerIsNotTakenForIt) {
  // A controller whose acknowledgement of an earlier line arrives just after "$$" went out,
  // its settings a while after that (on the link's clock: a fifth of the grace for late ones).
  class LateOk final : public testing::SimController {
   public:
    explicit LateOk(TestClock& clock) : SimController(4096), clock_(clock) { Start(); }
    ~LateOk() override { Stop(); }
   private:
    bool OnRealtimeByte(char c) override {
      if (c == '?') Reply("<Idle|MPos:0,0,0>");
      return c == '?';
    }
    void OnLine(const std::string& line) override {
      if (line != "$$") return Ack();
      Reply("ok");
      clock_.Advance(FastTimings().settingsGrace / 5);
      Reply("$30=255");
      Ack();
    }
    TestClock& clock_;
  };
  auto clock = std::make_shared<TestClock>();
  LateOk sim(*clock);
  auto link = MakeLink(FastTimings(), {}, clock);
  ASSERT_TRUE(link->Open(sim.port(), 115200).ok());
  EXPECT_EQ(link->GetLaserPowerRange(), (power::SRange{0, 255}));
}

TEST_F(GrblLink, UnplugDuringCommandFailsItAtOnce) {
  GrblSim::Options o;
  o.homingTime = 60s;  // never finishes within the test
  Connect(o);
  EnableHoming();
  auto pending = std::async(std::launch::async, [&] { return link_->SendCommand("$H"); });
  ASSERT_TRUE(sim_->WaitForReceived("$H\n", 10s));
  sim_->Unplug();
  auto r = pending.get();
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.failure().record().has_value());
  EXPECT_EQ(r.failure().record()->Code, kDisconnected);
  EXPECT_EQ(r.failure().record()->UserMessage, "Lost connection to laser");
  EXPECT_NE(r.failure().record()->TechnicalMessage.find("Input/output error"), std::string::npos);
  EXPECT_FALSE(link_->IsConnected());
  EXPECT_EQ(link_->GetConnectionState(), "disconnected");
  ASSERT_TRUE(link_->GetLastError().has_value());
  EXPECT_EQ(link_->GetLastError()->UserMessage, "Lost connection to laser");
}

TEST_F(GrblLink, UnplugWhileIdleIsNoticed) {
  Connect();
  sim_->Unplug();
  ASSERT_TRUE(Eventually([&] { return link_->GetConnectionState() == "disconnected"; }));
  EXPECT_FALSE(link_->IsConnected());
  // The receive task ends instead of reading the hung-up line again and again.
  EXPECT_TRUE(Eventually([&] { return !link_->ReaderRunning(); }));
  // The loss stays readable for the connection status, as the link's own record.
  const auto lost = link_->GetLastError();
  ASSERT_TRUE(lost.has_value());
  EXPECT_EQ(lost->Code, kDisconnected);
  EXPECT_EQ(lost->UserMessage, "Lost connection to laser");
  EXPECT_EQ(lost->SuggestedAction, "Reconnect to the laser from the Ports menu.");
  auto r = link_->SendCommand("G0 X1");
  EXPECT_EQ(r.failure().record()->UserMessage, "Not connected to laser");
  EXPECT_EQ(link_->GetLastError()->UserMessage, "Lost connection to laser");
}

TEST_F(GrblLink, CloseDuringCommandDoesNotWaitForIt) {
  GrblSim::Options o;
  o.homingTime = 60s;
  Connect(o);
  EnableHoming();
  auto pending = std::async(std::launch::async, [&] { return link_->SendCommand("$H"); });
  ASSERT_TRUE(sim_->WaitForReceived("$H\n", 10s));
  EXPECT_TRUE(link_->Close().ok());
  auto r = pending.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().code(), kDisconnected);
  EXPECT_EQ(link_->GetConnectionState(), "disconnected");
}

TEST_F(GrblLink, StateAndStatusReadableDuringALongCommand) {
  GrblSim::Options o;
  o.homingTime = 60s;
  Connect(o);
  EnableHoming();
  std::atomic<bool> done{false};
  auto homing = std::async(std::launch::async, [&] {
    auto r = link_->SendCommand("$H");
    done = true;
    return r;
  });
  ASSERT_TRUE(sim_->WaitForReceived("$H\n", 10s));
  // Received is not yet taken up: on a loaded machine every query below could come first.
  ASSERT_TRUE(Eventually([&] { return sim_->State() == "Home"; }));
  std::atomic<int> homeReports{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      for (int n = 0; n < 20 && !done; ++n) {
        EXPECT_TRUE(link_->IsConnected());
        EXPECT_FALSE(link_->IsStreaming());
        EXPECT_EQ(link_->GetControllerDialect(), "grbl");
        EXPECT_EQ(link_->GetLaserPowerRange().maxS, 1000);
        auto st = link_->QueryStatus();
        if (st.ok() && st->State == "Home") ++homeReports;
      }
    });
  }
  for (auto& t : readers) t.join();
  // Every query answered while the homing command still waited for its "ok".
  EXPECT_FALSE(done.load());
  EXPECT_GT(homeReports.load(), 0);
  (void)link_->Close();
  EXPECT_FALSE(homing.get().ok());
}

// Flushing the input while the receive task reads (the stream's preflight does) can take the
// bytes that woke its poll: that is no hang-up. A line whose other end went away still is.
TEST(PosixPort, AFlushBesideTheReaderIsNoHangUp) {
  int master = -1, slave = -1;
  char name[128] = {};
  termios raw{};
  ::cfmakeraw(&raw);
  ASSERT_EQ(::openpty(&master, &slave, name, &raw, nullptr), 0);
  auto port = PosixSerialPort::Open(name, 115200);
  ASSERT_TRUE(port.ok()) << port.error().message();
  (void)(*port)->SetReadTimeout(std::chrono::milliseconds(20));
  std::atomic<bool> done{false};
  std::atomic<int> errors{0};
  std::string lastError;
  std::thread reader([&] {
    char buf[64];
    while (!done.load()) {
      auto r = (*port)->Read(buf);
      if (!r.ok()) {
        lastError = r.error().message();
        errors.fetch_add(1);
        return;
      }
    }
  });
  for (int i = 0; i < 3000 && errors.load() == 0; ++i) {
    ASSERT_EQ(::write(master, "<Idle>\r\n", 8), 8);
    (void)(*port)->ResetInputBuffer();
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(errors.load(), 0) << lastError;

  ::close(master);
  char buf[16];
  auto r = (*port)->Read(buf);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Input/output error");
  (void)(*port)->Close();
  ::close(slave);
}

TEST(Connection, OpenRefusalsLeaveStateAndLastError) {
  GrblSim sim;
  auto link = MakeLink();
  ASSERT_TRUE(link->Open(sim.port(), 115200).ok());
  auto again = link->Open("/dev/ttyUSB7", 115200);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.failure().record()->Code, kAlreadyConnected);
  EXPECT_EQ(again.failure().record()->TechnicalMessage,
            "current state: connected, port: " + sim.port());
  EXPECT_EQ(link->GetConnectionState(), "connected");
  EXPECT_FALSE(link->GetLastError().has_value());
  link->SetStreaming(true);
  link->setConnectionState(ConnectionState::streaming);
  EXPECT_EQ(link->Disconnect().failure().code(), kStreamingActive);
  EXPECT_EQ(link->Open(sim.port(), 115200).failure().code(), kStreamingActive);
  link->SetStreaming(false);
  link->setConnectionState(ConnectionState::connected);
  EXPECT_TRUE(link->Disconnect().ok());
  EXPECT_EQ(link->GetConnectionState(), "disconnected");
  EXPECT_EQ(link->GetPortName(), sim.port());  // kept after closing
}

TEST(Connection, SecondAttemptAndCancelDuringHandshake) {
  GrblSim sim;
  sim.SetSilent(true);
  auto link = MakeLink();
  auto first = std::async(std::launch::async, [&] { return link->Open(sim.port(), 115200); });
  ASSERT_TRUE(Eventually([&] { return link->IsConnected(); }));  // port open, handshake running
  auto second = link->Open(sim.port(), 115200);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.failure().record()->Code, kConnectInProgress);
  EXPECT_EQ(second.failure().record()->TechnicalMessage, "connectMu is locked");
  EXPECT_EQ(link->GetConnectionState(), "connecting");

  link->CancelConnect();
  auto r = first.get();
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(link->IsConnected());
  EXPECT_EQ(link->GetConnectionState(), "error");
  // The link can be used again at once.
  sim.SetSilent(false);
  EXPECT_TRUE(link->Open(sim.port(), 115200).ok());
}

TEST(Connection, OpenFailuresAreClassified) {
  GrblSim sim;
  auto holder = PosixSerialPort::Open(sim.port(), 115200);  // another program has the port
  ASSERT_TRUE(holder.ok()) << holder.error().message();
  auto link = MakeLink();
  auto busy = link->Open(sim.port(), 115200);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.failure().record()->Code, kPortInUse);
  EXPECT_EQ(link->GetConnectionState(), "error");
  EXPECT_EQ(link->GetLastError()->Code, kPortInUse);
  (void)(*holder)->Close();
  EXPECT_EQ(link->Open("/dev/quorvel-no-such-port", 115200).failure().code(), kPortNotFound);
  EXPECT_TRUE(link->Open(sim.port(), 115200).ok());  // free again once the other closed it
}

TEST(Connection, RetryStopsOnPermissionErrors) {
  struct Case {
    const char* error;
    int attempts;
    std::string_view code;
  };
  const Case cases[] = {
      {"open /dev/ttyACM0: Permission denied", 1, kPermissionDenied},
      {"open /dev/ttyACM0: Connection timed out", 3, kNoResponse},
  };
  for (const auto& c : cases) {
    int calls = 0;
    auto link = MakeLink(FastTimings(), [&](const std::string&, int)
                             -> platform::Result<std::shared_ptr<SerialPort>> {
      ++calls;
      return platform::MakeError(c.error);
    });
    auto r = link->ConnectWithRetry("/dev/ttyACM0", 115200);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure().code(), c.code) << c.error;
    EXPECT_EQ(calls, c.attempts) << c.error;
    EXPECT_EQ(link->GetLastError()->TechnicalMessage,
              std::string("failed to open serial port /dev/ttyACM0: ") + c.error);
  }
}

// Smoothieware's console commands answer with a line of text and never "ok": the answer is
// that line, and one that never comes is no reply owed that would hold back the next command.
TEST(Link, ConsoleCommandsAnswerWithTheirLine) {
  testing::SmoothieSim sim;
  auto link = MakeLink();
  ASSERT_TRUE(link->Open(sim.port(), 115200).ok());
  ASSERT_EQ(link->GetControllerDialect(), "smoothie");
  struct Case {
    const char* name;
    const char* command;
    const char* reply;   // the line the answer starts with
    const char* answer;  // the whole answer, or the failure
    double power;        // the laser's power afterwards, percent
  } cases[] = {
      {"test fire", "fire 25 5000", "WARNING: Firing laser at",
       "WARNING: Firing laser at 25.00% power, for 5000 ms, use fire off to stop test fire earlier", 25},
      {"off", "fire off", "turning laser off", "turning laser off and returning to auto mode", 0},
      {"an answer that never comes", "fire status", "WARNING: Firing laser at",
       "timeout waiting for response", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = link->SendConsoleCommand(c.command, {c.reply});
    EXPECT_EQ(r.ok() ? *r : r.failure().message(), c.answer);
    EXPECT_EQ(sim.LaserPower(), c.power);
    {
      std::lock_guard exchange(link->exchangeMutex());
      EXPECT_EQ(link->OwedReplies(), 0u);
    }
    auto next = link->SendCommand("G0 X1");
    EXPECT_TRUE(next.ok()) << next.failure().message();
  }
}

TEST(Link, RawReadsAndWrites) {
  auto link = MakeLink();
  EXPECT_EQ(link->WriteRaw("?").error().message(), "serial port is not open");
  EXPECT_EQ(link->ReadLine(10ms).error().message(), "serial port is not open");
  GrblSim sim;
  ASSERT_TRUE(link->Open(sim.port(), 115200).ok());
  EXPECT_EQ(link->ReadLine(20ms).error().message(), "timeout");
  ASSERT_TRUE(link->WriteRaw("$I\n").ok());
  auto line = link->ReadLine(1s);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line, "[VER:1.1h.20190825:]");
  link->SetStreaming(true);
  EXPECT_EQ(link->ReadLine(10ms).error().message(), "cannot read during streaming");
  link->SetStreaming(false);
}

TEST(Link, OneProcessWideLink) {
  Manager* seen[4] = {};
  std::vector<std::thread> callers;
  for (auto& s : seen) callers.emplace_back([&s] { s = &GetManager(); });
  for (auto& t : callers) t.join();
  for (auto* m : seen) EXPECT_EQ(m, seen[0]);
  EXPECT_EQ(GetManager().GetConnectionState(), "disconnected");
  EXPECT_EQ(GetManager().GetControllerDialect(), "grbl");
  EXPECT_EQ(GetManager().GetLaserPowerRange(), (power::SRange{0, 10000}));
}

TEST(Link, DialectOverride) {
  auto link = MakeLink();
  struct Case {
    const char* name;
    const char* want;
  };
  const Case cases[] = {{"Smoothieware ", "smoothie"}, {"marlin", "marlin"}, {"", "grbl"},
                        {"generic", "generic"},        {"ruida", "grbl"},     {"GRBL11", "grbl"}};
  for (const auto& c : cases) {
    link->SetControllerDialect(c.name);
    EXPECT_EQ(link->GetControllerDialect(), c.want) << c.name;
  }
}

TEST(Link, RxTraceKeepsTheLatestLines) {
  auto link = MakeLink();
  EXPECT_TRUE(link->snapshotRxTrace(10).empty());
  for (int i = 0; i < 200; ++i) link->appendRxTrace("ok " + std::to_string(i), RxLineType::OK);
  link->appendRxTrace("   ", RxLineType::UNKNOWN);  // not recorded
  auto last = link->snapshotRxTrace(10);
  ASSERT_EQ(last.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    const std::string want = " [OK] ok " + std::to_string(190 + i);
    EXPECT_EQ(last[i].substr(12), want);  // after "hh:mm:ss.mmm"
  }
  EXPECT_EQ(link->snapshotRxTrace(1000).size(), 128u);
  EXPECT_TRUE(link->snapshotRxTrace(0).empty());
}

TEST(Link, StatusCacheAppliesAnEarlierOffset) {
  auto link = MakeLink();
  // The callback runs on a task of its own, which may outlive this test's frame.
  auto called = std::make_shared<std::promise<GRBLStatus>>();
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto future = called->get_future();
  link->SetStatusCallback([called, once](const GRBLStatus& st) {
    if (!once->exchange(true)) called->set_value(st);
  });
  link->cacheStatus(*ParseGRBLStatus("<Idle|MPos:5,5,0|WCO:1,2,0>"));
  auto first = future.get();
  EXPECT_DOUBLE_EQ(first.WorkX, 4);
  link->SetStatusCallback(nullptr);
  link->cacheStatus(*ParseGRBLStatus("<Run|MPos:10,10,1>"));
  auto st = link->GetLastStatus();
  EXPECT_DOUBLE_EQ(st->WorkX, 9);
  EXPECT_DOUBLE_EQ(st->WorkY, 8);
  EXPECT_DOUBLE_EQ(st->WorkZ, 1);
}

TEST(Link, MarlinStatusAndHoming) {
  Timings t = FastTimings();
  t.marlinCommand = 100ms;
  MarlinSim::Options o;
  o.homingTime = 300ms;  // longer than an ordinary command may take; busy lines meanwhile
  MarlinSim sim(o);
  auto link = MakeLink(t);
  ASSERT_TRUE(link->Open(sim.port(), 115200).ok());
  auto st = link->QueryStatus();
  ASSERT_TRUE(st.ok()) << st.failure().message();
  EXPECT_DOUBLE_EQ(st->MachY, 20);
  EXPECT_TRUE(link->SendCommand("G28").ok());
  EXPECT_TRUE(sim.WaitForReceived("G28\n", 10s));
}

// The simulator's port behind a driver that hangs once the port is closed: a read in progress
// returns only when the test lets it, and then with a status report that came in late.
class HangingPort final : public SerialPort {
 public:
  explicit HangingPort(std::shared_ptr<SerialPort> inner) : inner_(std::move(inner)) {}
  platform::Status Close() override {
    closed_.store(true);
    return platform::Status::Ok();  // the driver never passes it on
  }
  platform::Result<std::size_t> Read(std::span<char> buffer) override {
    if (!closed_.load()) {
      auto n = inner_->Read(buffer);
      if (!closed_.load()) return n;
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return released_; });
    const std::string_view late = "<Idle|MPos:1.000,2.000,0.000|FS:0,0>\r\n";
    const std::size_t n = std::min(buffer.size(), late.size());
    std::copy_n(late.data(), n, buffer.data());
    return n;
  }
  platform::Status ResetInputBuffer() override { return inner_->ResetInputBuffer(); }
  platform::Status ResetOutputBuffer() override { return inner_->ResetOutputBuffer(); }
  platform::Status SetReadTimeout(Millis timeout) override {
    return inner_->SetReadTimeout(timeout);
  }
  platform::Result<std::size_t> Write(std::string_view bytes) override {
    return inner_->Write(bytes);
  }
  platform::Status SetDTR(bool on) override { return inner_->SetDTR(on); }
  platform::Status SetRTS(bool on) override { return inner_->SetRTS(on); }
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    (void)inner_->Close();
  }

 private:
  std::shared_ptr<SerialPort> inner_;
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

// Waits short enough to open a link many times within a test.
Timings QuickOpenTimings() {
  Timings t = FastTimings();
  t.dtrLow = t.dtrHigh = t.settle = 1ms;
  return t;
}

// A receive task the link gave up waiting for (a hung port) ends later by itself: what it
// reads then never reaches the link, which is gone meanwhile.
TEST(ReaderLifetime, ATaskLeftOnAHungPortTouchesNothingOfTheLink) {
  GrblSim sim;
  std::weak_ptr<HangingPort> hanging;
  Timings t = QuickOpenTimings();
  t.readerStopWait = 20ms;
  auto link = MakeLink(t, [&](const std::string& name, int baud)
                              -> platform::Result<std::shared_ptr<SerialPort>> {
    auto inner = OpenPosixSerialPort(name, baud);
    if (!inner.ok()) return inner;
    auto port = std::make_shared<HangingPort>(std::move(inner.value()));
    hanging = port;
    return std::shared_ptr<SerialPort>(port);
  });
  ASSERT_TRUE(link->Open(sim.port(), 115200).ok());
  auto reports = std::make_shared<std::atomic<int>>(0);
  link->SetStatusCallback([reports](const GRBLStatus&) { reports->fetch_add(1); });
  ASSERT_TRUE(link->QueryStatus().ok());
  ASSERT_TRUE(Eventually([&] { return reports->load() > 0; }));
  const int before = reports->load();

  // The hung read does not hold up the link's end.
  auto port = hanging.lock();
  ASSERT_TRUE(port);
  auto gone = std::async(std::launch::async, [&] { link.reset(); });
  const bool ended = gone.wait_for(5s) == std::future_status::ready;
  port->Release();
  gone.wait();
  ASSERT_TRUE(ended);
  port.reset();

  // The task reads the late report and ends, dropping the last handle of the port. A callback
  // task started for a report holds a copy of the callback until it has run.
  EXPECT_TRUE(Eventually([&] { return hanging.expired(); }));
  EXPECT_TRUE(Eventually([&] { return reports.use_count() == 1; }));
  EXPECT_EQ(reports->load(), before);
}

// The same race as it happens: a link closed at once while its controller reports, without
// waiting at all for the receive task (run under the address sanitizer, a task that touched
// the freed link fails this).
TEST(ReaderLifetime, ALinkClosedWhileItsControllerReportsLeavesNoTaskOnIt) {
  Timings t = QuickOpenTimings();
  t.readerStopWait = Millis(0);
  for (int round = 0; round < 10; ++round) {
    GrblSim sim;
    auto link = MakeLink(t);
    ASSERT_TRUE(link->Open(sim.port(), 115200).ok()) << "round " << round;
    // A burst small enough for the terminal's buffer once nobody reads it any more.
    const std::uint64_t quiet = link->StatusSequence();
    std::thread chatter([&] {
      for (int i = 0; i < 40; ++i) sim.Emit("<Idle|MPos:0.000,0.000,0.000|FS:0,0>");
    });
    // Closed while the reports come in.
    EXPECT_TRUE(Eventually([&] { return link->StatusSequence() != quiet; })) << "round " << round;
    link.reset();
    chatter.join();
  }
}

TEST(GrblSimulator, DropsBytesBeyondItsReceiveBuffer) {
  GrblSim sim;
  auto link = MakeLink();
  ASSERT_TRUE(link->Open(sim.port(), 115200).ok());
  sim.SetAckDelay(1s);  // busy: the firmware takes no bytes out of its buffer meanwhile
  ASSERT_TRUE(link->WriteRaw("G4 P0\n" + std::string(300, 'X')).ok());
  ASSERT_TRUE(Eventually([&] { return sim.DroppedBytes() > 0; }));
  EXPECT_LE(sim.DroppedBytes(), 300u);
}

}  // namespace
}  // namespace quorvel::serial
