// Streaming programs to the simulated controllers: line by line and by character counting,
// stops, failures (which always end with the laser off) and the recovery after a stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "internal/serial/link_test_support.h"
#include "internal/serial/testing/sim.h"

namespace quorvel::serial {
namespace {

using namespace std::chrono_literals;
using testing::GenericSim;
using testing::GrblSim;
using testing::MarlinSim;
using testing::SimController;
using testing::SmoothieSim;

const std::string kReset(1, '\x18');

// A stop must leave within 100 ms; the thread sanitizer slows every thread several times.
#if defined(__SANITIZE_THREAD__)
constexpr auto kStopLatency = 500ms;
#else
constexpr auto kStopLatency = 100ms;
#endif

Timings StreamTimings() { return StreamTestTimings(); }

// What one stream reported through its callbacks.
struct Record {
  std::mutex mu;
  std::vector<std::string> events;  // lifecycle types and status words, in order
  int acks = 0;
  int lastTotal = 0;
  std::vector<std::string> progress;
  bool confirmed = false;

  StreamingConfig Config() {
    StreamingConfig c;
    c.LifecycleFunc = [this](const StreamingLifecycleEvent& e) {
      std::lock_guard lock(mu);
      events.push_back(e.Type);
      if (e.Type == "completed") confirmed = e.CompletionConfirmed;
    };
    c.StatusFunc = [this](const std::string& s) {
      std::lock_guard lock(mu);
      events.push_back(s);
    };
    c.AckFunc = [this](int, int total) {
      std::lock_guard lock(mu);
      ++acks;
      lastTotal = total;
    };
    c.ProgressFunc = [this](int, int, const std::string& line) {
      std::lock_guard lock(mu);
      progress.push_back(line);
    };
    return c;
  }
};

// The bytes after the last laser-off line of a failed or stopped stream.
bool EndsWithLaserOff(const SimController& sim) {
  return Eventually([&] {
    const std::string got = sim.Received();
    return got.size() >= 3 && got.rfind("M5\n") == got.size() - 3;
  }, 1s);
}

struct Link {
  std::unique_ptr<SimController> sim;
  std::unique_ptr<Manager> link;
};

Link Open(std::unique_ptr<SimController> sim, const char* dialect = "",
          Timings timings = StreamTimings(), std::shared_ptr<Clock> clock = nullptr) {
  Link l{std::move(sim), MakeLink(timings, {}, std::move(clock))};
  l.link->SetControllerDialect(dialect);
  LinkStatus st = l.link->Open(l.sim->port(), 115200);
  EXPECT_TRUE(st.ok()) << st.failure().message();
  return l;
}

TEST(StreamLines, PreparationOfTheProgram) {
  struct Case {
    const char* name;
    const char* program;
    const char* dialect;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"comments and blanks only", "; a\n\n   ;b\r\n", "grbl", {}},
      {"comment after a command", "G1 X10 ; cut\r\n", "grbl", {"G1 X10"}},
      {"parenthesised comment kept", "G1 X1 (edge)\n", "grbl", {"G1 X1 (edge)"}},
      {"laser-modal joining on grbl", "M4\nS500\nG1 X5\n", "grbl", {"M4 S500", "G1 X5"}},
      {"no joining elsewhere", "M4\nS500\nG1 X5\n", "marlin", {"M4", "S500", "G1 X5"}},
      {"M3 with power is not joined", "M3 S1\nS500\n", "grbl", {"M3 S1", "S500"}},
      {"joined across blank and comment lines", "  m3 \n\n; x\n S20 \nG1 X1\n", "grbl",
       {"m3 S20", "G1 X1"}},
      {"a lone enable at the end", "G1 X1\nM4", "grbl", {"G1 X1", "M4"}},
      {"pairs one after another", "M4\nS1\nM3\nS2\n", "grbl", {"M4 S1", "M3 S2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrepareStreamCommands(c.program, c.dialect), c.want) << c.name;
    // Made beside the stream, a command at a time: the same commands.
    const CommandList made(c.program, c.dialect);
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const std::string* command = made.At(i);
      ASSERT_NE(command, nullptr) << c.name;
      EXPECT_EQ(*command, c.want[i]) << c.name;
      EXPECT_EQ(made.IsLast(i), i + 1 == c.want.size()) << c.name;
    }
    EXPECT_EQ(made.At(c.want.size()), nullptr) << c.name;
    EXPECT_EQ(made.All(), c.want) << c.name;
  }
}

// Commands the caller prepared go out as they are, for the dialect they were prepared for;
// for another dialect the link reads the program itself.
TEST(Stream, PreparedCommandsAreSentForTheirDialect) {
  const std::string program = "M4\nS300\nG1 X5 Y5 F3000\nM5\n";
  const std::vector<std::string> preparedLines = {"M4 S300", "G1 X5 Y5 F3000", "G1 X6", "M5"};
  const CommandList prepared(preparedLines);
  struct Case {
    const char* name;
    const char* dialect;
    std::vector<std::string> want;
  } cases[] = {
      {"same dialect", "grbl", preparedLines},
      {"another dialect", "marlin", PrepareStreamCommands(program, "grbl")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = Open(std::make_unique<GrblSim>());
    Record rec;
    StreamingConfig cfg = rec.Config();
    cfg.Prepared = &prepared;
    cfg.PreparedDialect = c.dialect;
    LinkStatus st = l.link->StreamGCode(program, cfg);
    ASSERT_TRUE(st.ok()) << st.failure().message();
    EXPECT_EQ(rec.progress, c.want);
    (void)l.link->Close();
  }
}

TEST(StreamRefusals, NothingIsSent) {
  auto offline = MakeLink(StreamTimings());
  LinkStatus st = offline->StreamGCode("G1 X1", {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.failure().code(), kDisconnected);

  auto l = Open(std::make_unique<GrblSim>());
  const std::size_t before = l.sim->Received().size();
  st = l.link->StreamGCode("; nothing\n\n", {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.failure().message(), "no valid G-code commands found");
  EXPECT_EQ(l.sim->Received().size(), before);
  EXPECT_EQ(l.link->GetConnectionState(), "connected");
  EXPECT_FALSE(l.link->IsStreaming());
}

TEST(Stream, EveryDialectCompletes) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<SimController>()> make;
    const char* dialect;
    bool lineByLine;
    bool confirmed;
  };
  const Case cases[] = {
      {"grbl by character counting", [] { return std::make_unique<GrblSim>(); }, "", false, true},
      {"grbl line by line", [] { return std::make_unique<GrblSim>(); }, "", true, true},
      {"smoothie", [] { return std::make_unique<SmoothieSim>(); }, "", true, true},
      {"marlin", [] { return std::make_unique<MarlinSim>(); }, "", true, true},
      {"generic", [] { return std::make_unique<GenericSim>("[READY]"); }, "generic", true, false},
  };
  const std::string program = "G21\nG90\nM4\nS300\nG1 X5 Y5 F3000\nG1 X10 ; edge\nM5\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = Open(c.make(), c.dialect);
    Record rec;
    StreamingConfig cfg = rec.Config();
    cfg.ForceLineByLine = c.lineByLine;
    LinkStatus st = l.link->StreamGCode(program, cfg);
    ASSERT_TRUE(st.ok()) << st.failure().message();
    const auto want = PrepareStreamCommands(program, l.link->GetControllerDialect());
    EXPECT_EQ(rec.progress, want);
    EXPECT_EQ(rec.acks, static_cast<int>(want.size()));
    EXPECT_EQ(rec.lastTotal, static_cast<int>(want.size()));
    const std::vector<std::string> events = {
        "started", "waiting_for_controller_idle",
        c.confirmed ? "controller_idle_confirmed" : "controller_idle_confirmation_timeout",
        "completed", "completed"};
    EXPECT_EQ(rec.events, events);
    EXPECT_EQ(rec.confirmed, c.confirmed);
    const std::string got = l.sim->Received();
    for (const auto& line : want) EXPECT_NE(got.find(line + "\n"), std::string::npos) << line;
    EXPECT_EQ(l.sim->DroppedBytes(), 0u);
    EXPECT_EQ(l.link->GetConnectionState(), "connected");
    EXPECT_FALSE(l.link->IsStreaming());
    (void)l.link->Close();
  }
}

// After the last acknowledgement the stream asks the controller until it reports that the job
// has ended: status polls on GRBL and Smoothieware (three failed queries in a row end the wait),
// M400 on Marlin, nothing on a generic controller. An unanswered confirmation is no failure; the
// "completed" event says it was not confirmed.
TEST(Stream, IdleConfirmationPerDialect) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<SimController>()> make;
    const char* dialect;
    bool lineByLine;
    bool silentAtEnd;  // the controller answers nothing after the last acknowledgement
    bool confirmed;
    char query;        // the confirmation's query byte ('?', 'M' of M400), 0 for none
    int minQueries, maxQueries;
  };
  auto moving = [] {
    GrblSim::Options o;
    o.timeScale = 0.2;  // the last move (1 s of motion) is still running when its "ok" comes
    return std::make_unique<GrblSim>(o);
  };
  const Case cases[] = {
      {"grbl polls until the move has ended", moving, "", false, false, true, '?', 2, 1000},
      {"grbl line by line, the same", moving, "", true, false, true, '?', 2, 1000},
      {"grbl, three failed queries end it", [] { return std::make_unique<GrblSim>(); }, "", false, true, false, '?', 3, 3},
      {"smoothie is idle at once", [] { return std::make_unique<SmoothieSim>(); }, "", true, false, true, '?', 1, 1},
      {"smoothie, three failed queries end it", [] { return std::make_unique<SmoothieSim>(); }, "", true, true, false, '?', 3, 3},
      {"marlin waits for M400", [] { return std::make_unique<MarlinSim>(); }, "", true, false, true, 'M', 1, 1},
      {"marlin, M400 unanswered", [] { return std::make_unique<MarlinSim>(); }, "", true, true, false, 'M', 1, 1},
      {"generic has nothing to ask", [] { return std::make_unique<GenericSim>("[READY]"); }, "generic", true, false, false, 0, 0, 0},
  };
  const std::string program = "G21\nG90\nG1 X2 F600\nG1 X12 F600\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = Open(c.make(), c.dialect);
    SimController* sim = l.sim.get();
    Record rec;
    StreamingConfig cfg = rec.Config();
    cfg.ForceLineByLine = c.lineByLine;
    cfg.CompletionTimeout = 800ms;  // the remaining motion is added to it
    auto count = cfg.AckFunc;
    cfg.AckFunc = [&, count](int index, int total) {
      count(index, total);
      if (c.silentAtEnd && index == total) sim->SetSilent(true);
    };
    cfg.LifecycleFunc = [&, events = cfg.LifecycleFunc](const StreamingLifecycleEvent& e) {
      events(e);
      if (e.Type == "completed" && c.confirmed) {
        // Confirmed only once the controller has really finished.
        if (auto* grbl = dynamic_cast<GrblSim*>(sim)) {
          EXPECT_EQ(grbl->State(), "Idle");
          EXPECT_EQ(grbl->PlannedBlocks(), 0u);
        }
      }
    };
    LinkStatus st = l.link->StreamGCode(program, cfg);
    ASSERT_TRUE(st.ok()) << st.failure().message();
    EXPECT_EQ(rec.confirmed, c.confirmed);
    const std::vector<std::string> events = {
        "started", "waiting_for_controller_idle",
        c.confirmed ? "controller_idle_confirmed" : "controller_idle_confirmation_timeout",
        "completed", "completed"};
    EXPECT_EQ(rec.events, events);
    const std::string got = sim->Received();
    const std::size_t endOfProgram = got.rfind("G1 X12 F600\n");
    ASSERT_NE(endOfProgram, std::string::npos);
    const std::string after = got.substr(endOfProgram + 12);
    int queries = 0;
    if (c.query == '?') queries = static_cast<int>(std::count(after.begin(), after.end(), '?'));
    if (c.query == 'M') {
      for (auto at = after.find("M400\n"); at != std::string::npos; at = after.find("M400\n", at + 1)) ++queries;
    }
    if (c.query == 0) { EXPECT_EQ(after, ""); }
    EXPECT_GE(queries, c.minQueries) << after;
    EXPECT_LE(queries, c.maxQueries) << after;
    EXPECT_EQ(l.link->GetConnectionState(), "connected");
    (void)l.link->Close();
  }
}

TEST(Stream, FailuresEndWithTheLaserOff) {
  struct Case {
    const char* name;
    bool lineByLine;
    std::function<void(GrblSim&)> arrange;
    const char* failure;  // start of the error
  };
  const Case cases[] = {
      {"error reply on line 3, counting", false, nullptr, "controller error at command 3: error:20 (unsupported or invalid G-code command)"},
      {"error reply on line 3, line by line", true, nullptr,
       "streaming error at command 3: controller error: error:20 (unsupported or invalid G-code command)"},
      {"alarm during the job, counting", false,
       [](GrblSim& s) { s.AlarmOnCommand("G1 X2", 2); }, "controller alarm during stream: ALARM:2"},
      {"alarm during the job, line by line", true,
       [](GrblSim& s) { s.AlarmOnCommand("G1 X2", 2); }, "controller alarm: ALARM:2 (soft limit: the move would leave the machine's travel; the position is kept)"},
      // The refusal of the line reaches the link before the alarm report: the alarm is named.
      {"alarm after the refusal, counting", false,
       [](GrblSim& s) { s.AlarmOnCommand("G1 X2", 2, {.refusalFirst = true}); },
       "controller alarm during stream: ALARM:2"},
      {"alarm after the refusal, line by line", true,
       [](GrblSim& s) { s.AlarmOnCommand("G1 X2", 2, {.refusalFirst = true}); },
       "controller alarm during stream: ALARM:2"},
      {"silent controller, counting", false, [](GrblSim& s) { s.SetSilent(true); },
       "char-counting timeout"},
      {"silent controller, line by line", true, [](GrblSim& s) { s.SetSilent(true); },
       "no response from controller"},
  };
  const std::string program = "G1 X1 F3000\nM3 S500\nQ7\nG1 X2\nG1 X3\nM5\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = Open(std::make_unique<GrblSim>());
    auto& sim = static_cast<GrblSim&>(*l.sim);
    std::string prog = program;
    if (c.arrange) {
      c.arrange(sim);
      prog = "G1 X1 F3000\nM3 S500\nG1 X2\nG1 X3\nM5\n";
    }
    Record rec;
    StreamingConfig cfg = rec.Config();
    cfg.ForceLineByLine = c.lineByLine;
    const auto start = std::chrono::steady_clock::now();
    LinkStatus st = l.link->StreamGCode(prog, cfg);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.failure().message().rfind(c.failure, 0), 0u) << st.failure().message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    const std::string got = sim.Received();
    EXPECT_NE(got.find('!'), std::string::npos);
    EXPECT_NE(got.find(kReset), std::string::npos);
    EXPECT_TRUE(EndsWithLaserOff(sim)) << got.substr(got.size() > 40 ? got.size() - 40 : 0);
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "completed"), 0);
    EXPECT_EQ(sim.DroppedBytes(), 0u);
    EXPECT_EQ(l.link->GetConnectionState(), "connected");
    (void)l.link->Close();
  }
}

TEST(Stream, CharacterCountingKeepsTheBufferFull) {
  GrblSim::Options o;
  auto l = Open(std::make_unique<GrblSim>(o));
  auto& sim = static_cast<GrblSim&>(*l.sim);
  const std::string line = "G1X10.000Y10.000F900";  // 20 characters: cost 21
  ASSERT_EQ(line.size(), 20u);
  std::string program;
  for (int i = 0; i < 20; ++i) program += line + "\n";
  // The controller is slow to take up each line: the link must fill the buffer meanwhile.
  sim.SetAckDelay(200ms);
  auto count = [&] {
    const std::string got = sim.Received();
    std::size_t n = 0;
    for (std::size_t p = got.find(line); p != std::string::npos; p = got.find(line, p + 1)) ++n;
    return n;
  };
  // What the controller got when its first acknowledgement came: the link was waiting for room
  // until then (it holds off the next line while the acknowledgement is being handled).
  std::atomic<long> atFirstAck{-1};
  StreamingConfig cfg;
  cfg.AckFunc = [&](int acked, int) {
    if (acked == 1) atFirstAck.store(static_cast<long>(count()));
  };
  auto stream = std::async(std::launch::async, [&] { return l.link->StreamGCode(program, cfg); });
  ASSERT_TRUE(Eventually([&] { return count() >= 6; }));
  ASSERT_TRUE(Eventually([&] { return atFirstAck.load() >= 0; }));
  EXPECT_EQ(atFirstAck.load(), 6);  // 126 bytes in flight; a seventh would overrun
  ASSERT_TRUE(Eventually([&] { return count() >= 7; }, 2s));
  sim.SetAckDelay(0ms);
  LinkStatus st = stream.get();
  EXPECT_TRUE(st.ok()) << st.failure().message();
  EXPECT_EQ(count(), 20u);
  EXPECT_EQ(sim.DroppedBytes(), 0u);
}

TEST(Stream, LongLines) {
  struct Case {
    const char* name;
    std::size_t length;
  };
  const Case cases[] = {{"127 characters fit an empty buffer", 127},
                        {"128 characters go alone", 128},
                        {"200 characters go alone", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = Open(std::make_unique<GrblSim>());
    std::string longLine = "G1 X1 F3000";
    longLine += std::string(c.length - longLine.size() - 2, ' ');
    longLine += "Y0";
    ASSERT_EQ(longLine.size(), c.length);
    Record rec;
    LinkStatus st = l.link->StreamGCode("G1 X0 F3000\n" + longLine + "\nG1 X2\n", rec.Config());
    EXPECT_TRUE(st.ok()) << st.failure().message();
    EXPECT_EQ(rec.acks, 3);
    EXPECT_EQ(l.sim->DroppedBytes(), 0u);
    (void)l.link->Close();
  }
}

TEST(Stream, StopsLeaveAtOnce) {
  struct Case {
    const char* name;
    bool lineByLine;
  };
  const Case cases[] = {{"line by line, waiting for a reply", true},
                        {"counting, waiting for room", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<TestClock>();
    auto l = Open(std::make_unique<GrblSim>(), "", StreamTimings(), clock);
    auto& sim = static_cast<GrblSim&>(*l.sim);
    std::string program;
    for (int i = 0; i < 40; ++i) program += "G1 X" + std::to_string(i) + " F3000 S100\n";
    sim.SetAckDelay(5s);  // every wait of the stream is long
    Record rec;
    StreamingConfig cfg = rec.Config();
    cfg.ForceLineByLine = c.lineByLine;
    auto stream = std::async(std::launch::async, [&] { return l.link->StreamGCode(program, cfg); });
    ASSERT_TRUE(Eventually([&] { return sim.Received().find("G1 X0 ") != std::string::npos; }));
    // The stop comes while the stream sleeps in its wait (counting, its reader waits as well).
    ASSERT_TRUE(Eventually([&] { return clock->Blocked() >= (c.lineByLine ? 1u : 2u); }));
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] { l.link->SoftStop(); });
    ASSERT_TRUE(sim.WaitForReceived("!", 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStopLatency);
    LinkStatus st = stream.get();
    const auto ended = std::chrono::steady_clock::now() - start;
    stopper.join();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.failure().message(), "streaming stopped by user");
    EXPECT_LT(ended, 1s);
    EXPECT_TRUE(EndsWithLaserOff(sim));
    EXPECT_EQ(sim.DroppedBytes(), 0u);
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "completed"), 0);
    sim.SetAckDelay(0ms);
    EXPECT_TRUE(l.link->RecoverAfterUserStop(500ms).ok());
    EXPECT_FALSE(l.link->StopRequested());
    EXPECT_EQ(sim.State(), "Idle");
    (void)l.link->Close();
  }
}

// A hold at the machine lasts as long as the user likes: while the controller's reports say
// Hold or Door the counting stream waits without failing, tells the page, and goes on after
// the resume. A controller that stops answering during the hold still fails the job.
TEST(Stream, AHoldAtTheMachineWaitsForTheResume) {
  struct Case {
    const char* name;
    std::function<void(GrblSim&)> hold, resume;
    const char* paused;  // the notice while held
    bool silentDuringHold;
  };
  const Case cases[] = {
      {"hold button", [](GrblSim& s) { s.PressHold(); }, [](GrblSim& s) { s.PressResume(); },
       "Job paused at the controller (Hold): resume it to continue", false},
      {"safety door",
       [](GrblSim& s) { s.OpenDoor(); },
       [](GrblSim& s) {
         s.CloseDoor();
         s.PressResume();
       },
       "Job paused at the controller (Door): resume it to continue once the door is closed", false},
      {"controller falls silent while held", [](GrblSim& s) { s.PressHold(); }, nullptr, nullptr,
       true},
  };
  Timings t = StreamTimings();
  t.charRoomWait = 300ms;
  std::string program = "G1 X0 F3000\nM3 S100\n";
  for (int i = 1; i <= 40; ++i) program += "G1 X" + std::to_string(i) + "\n";
  program += "M5\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim::Options o;
    o.timeScale = 1;
    auto clock = std::make_shared<TestClock>();
    auto l = Open(std::make_unique<GrblSim>(o), "", t, clock);
    auto& sim = static_cast<GrblSim&>(*l.sim);
    Record rec;
    StreamingConfig cfg = rec.Config();
    std::mutex mu;
    std::vector<std::string> notices;
    cfg.NoticeFunc = [&](const std::string& n) {
      std::lock_guard lock(mu);
      notices.push_back(n);
    };
    auto stream = std::async(std::launch::async, [&] { return l.link->StreamGCode(program, cfg); });
    ASSERT_TRUE(Eventually([&] { return sim.PlannedBlocks() == GrblSim::kPlannerBlocks; }));
    c.hold(sim);
    if (c.silentDuringHold) sim.IgnoreStatusQueries(true);
    // Well past the room wait, a status poll at a time; while the controller answers, each step
    // waits for the report of the hold.
    for (auto passed = 0ms; passed < 1200ms; passed += t.jobStatusPoll) {
      const std::uint64_t seen = l.link->StatusSequence();
      ASSERT_TRUE(clock->Step(t.jobStatusPoll, t.jobStatusPoll));
      if (!c.silentDuringHold) {
        ASSERT_TRUE(Eventually([&] { return l.link->StatusSequence() != seen; }));
      }
    }
    if (c.resume) {
      ASSERT_EQ(stream.wait_for(0ms), std::future_status::timeout) << stream.get().failure().message();
      c.resume(sim);
      LinkStatus st = stream.get();
      EXPECT_TRUE(st.ok()) << st.failure().message();
      const auto lines = sim.ReceivedLines();
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "G1 X40"), 1);
      std::lock_guard lock(mu);
      EXPECT_THAT(notices, ::testing::Contains(c.paused));
      EXPECT_THAT(notices, ::testing::Contains("Job resumed"));
    } else {
      LinkStatus st = stream.get();
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.failure().message().rfind("char-counting timeout", 0), 0u) << st.failure().message();
      EXPECT_TRUE(EndsWithLaserOff(sim));
    }
    (void)l.link->Close();
  }
}

// An adapter unplugged under a job ends it with the link's own record, kept for the status.
TEST(Stream, AnUnplugMidJobIsTheLostConnection) {
  struct Case {
    const char* name;
    bool lineByLine;
  };
  const Case cases[] = {{"counting", false}, {"line by line", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim::Options o;
    o.timeScale = 1;
    auto l = Open(std::make_unique<GrblSim>(o));
    auto& sim = static_cast<GrblSim&>(*l.sim);
    std::string program = "G1 X0 F3000\n";
    for (int i = 1; i <= 40; ++i) program += "G1 X" + std::to_string(i * 10) + "\n";
    Record rec;
    StreamingConfig cfg = rec.Config();
    cfg.ForceLineByLine = c.lineByLine;
    auto stream = std::async(std::launch::async, [&] { return l.link->StreamGCode(program, cfg); });
    ASSERT_TRUE(Eventually([&] { return sim.PlannedBlocks() >= 2; }));
    sim.Unplug();
    LinkStatus st = stream.get();
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(st.failure().message(), ::testing::HasSubstr("Lost connection to laser"));
    const auto lost = l.link->GetLastError();
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(lost->Code, kDisconnected);
    EXPECT_EQ(l.link->GetConnectionState(), "disconnected");
  }
}

TEST(Stream, StopBeforeTheFirstLine) {
  auto l = Open(std::make_unique<GrblSim>());
  Record rec;
  StreamingConfig cfg = rec.Config();
  cfg.StopCheck = [] { return true; };
  LinkStatus st = l.link->StreamGCode("G1 X1 F100\nG1 X2\n", cfg);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.failure().message(), "streaming stopped by user");
  EXPECT_EQ(rec.events, std::vector<std::string>{"started"});
  EXPECT_TRUE(rec.progress.empty());
  EXPECT_TRUE(EndsWithLaserOff(*l.sim));
  EXPECT_EQ(l.sim->Received().find("G1 X1"), std::string::npos);
}

TEST(Stream, ASlowLegitimateCutDoesNotTimeOut) {
  struct Case {
    const char* name;
    bool lineByLine;
  };
  const Case cases[] = {{"counting", false}, {"line by line", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Timings t = StreamTimings();
    t.motionScale = 0.02;  // one simulated second is 20 ms
    GrblSim::Options o;
    o.timeScale = t.motionScale;
    auto l = Open(std::make_unique<GrblSim>(o), "", t);
    // 150 mm at 300 mm/min: a 30-second move, then lines that wait behind it.
    std::string program = "G1 X150 F300 S200\n";
    for (int i = 0; i < 30; ++i) program += "G1 X" + std::to_string(150 - i) + " F6000\n";
    program += "G4 P0\nM5\n";
    Record rec;
    StreamingConfig cfg = rec.Config();
    cfg.ForceLineByLine = c.lineByLine;
    cfg.CommandTimeout = 200ms;
    LinkStatus st = l.link->StreamGCode(program, cfg);
    EXPECT_TRUE(st.ok()) << st.failure().message();
    EXPECT_TRUE(rec.confirmed);
    EXPECT_EQ(l.sim->DroppedBytes(), 0u);
    (void)l.link->Close();
  }
}

// GRBL takes a short job's lines at once: what goes wrong while its last moves run must still
// end the stream as a failure, never as a completed job. (A closing M5 would hold its answer
// until the motion ends, as the firmware does, so this job leaves it out.)
TEST(Stream, TroubleWhileTheLastMovesRunIsNoSuccess) {
  struct Case {
    const char* name;
    std::function<void(Manager&, GrblSim&)> act;
    const char* error;
  };
  const Case cases[] = {
      {"user stop", [](Manager& link, GrblSim&) { link.safeUserStop(); }, "streaming stopped by user"},
      {"alarm", [](Manager&, GrblSim& sim) { sim.TriggerAlarm(1); }, "controller alarm: Alarm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim::Options o;
    o.timeScale = 1;  // 50 mm at 3000 mm/min: one second
    auto sim = std::make_unique<GrblSim>(o);
    GrblSim& g = *sim;
    auto l = Open(std::move(sim));
    Record rec;
    auto stream = std::async(std::launch::async, [&] {
      return l.link->StreamGCode("M4 S100\nG1 X50 F3000\n", rec.Config());
    });
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(rec.mu);
      return std::find(rec.events.begin(), rec.events.end(), kStatusWaitingForIdle) != rec.events.end();
    }));
    c.act(*l.link, g);
    const LinkStatus st = stream.get();
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(st.failure().message(), ::testing::HasSubstr(c.error));
    std::lock_guard lock(rec.mu);
    EXPECT_EQ(std::find(rec.events.begin(), rec.events.end(), "completed"), rec.events.end());
    (void)l.link->Close();
  }
}

// A stop that runs whole between the stream's look at the stop flag and its write of the next
// line (the streaming thread descheduled there): the line must not follow the reset, where the
// controller would run it, and the job ends as stopped, not as a failure of the link (the
// answers to the stop's own laser-off lines once ended the counting reader as if the job were
// done).
TEST(Stream, AStopBetweenTheCheckAndTheWriteHoldsTheLineBack) {
  for (const bool lineByLine : {true, false}) {
    SCOPED_TRACE(lineByLine ? "line by line" : "counting");
    auto l = Open(std::make_unique<GrblSim>());
    Record rec;
    StreamingConfig cfg = rec.Config();
    cfg.ForceLineByLine = lineByLine;
    cfg.ProgressFunc = [&](int i, int, const std::string&) {
      if (i != 2) return;
      l.link->safeUserStop();
      // Counting: the answers to the stop's lines reach the reader before the stream goes on
      // (a reader that already ended on the stop request counts none of them).
      if (!lineByLine) {
        EXPECT_TRUE(Eventually([&] {
          const std::string received = l.sim->Received();
          const auto reset = received.find(kReset);
          return reset != std::string::npos && received.find("M5\n", reset) != std::string::npos;
        }));
        (void)Eventually([&] {
          std::lock_guard lock(rec.mu);
          return rec.acks >= 3;
        }, std::chrono::milliseconds(500));
      }
    };
    LinkStatus st = l.link->StreamGCode("G1 X1 F3000\nG1 X2\nG1 X3\n", cfg);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.failure().message(), "streaming stopped by user");
    const std::string received = l.sim->Received();
    ASSERT_NE(received.find(kReset), std::string::npos);
    EXPECT_EQ(received.find("G1 X2", received.find(kReset)), std::string::npos) << received;
    EXPECT_TRUE(EndsWithLaserOff(*l.sim));
    (void)l.link->Close();
  }
}

TEST(Stream, LostAcknowledgementsAreNeverAnsweredByResending) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<SimController>()> make;
    bool ok;
  };
  const Case cases[] = {
      {"smoothie: the move shows it was taken", [] { return std::make_unique<SmoothieSim>(); }, true},
      {"grbl line by line: target reached", [] { return std::make_unique<GrblSim>(); }, true},
      {"marlin: no way to ask, the job stops", [] { return std::make_unique<MarlinSim>(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Timings t = StreamTimings();
    t.smoothieLineTimeout = 300ms;
    t.marlinLineTimeout = 300ms;
    auto l = Open(c.make(), "", t);
    Record rec;
    StreamingConfig cfg = rec.Config();
    cfg.ForceLineByLine = true;
    cfg.CommandTimeout = 300ms;
    std::atomic<bool> dropped{false};
    cfg.ProgressFunc = [&](int i, int, const std::string&) {
      if (i == 2 && !dropped.exchange(true)) l.sim->DropNextAcks(1);
    };
    LinkStatus st = l.link->StreamGCode("G1 X1 F3000\nG1 X0 Y0\nG1 X3\n", cfg);
    EXPECT_EQ(st.ok(), c.ok) << (st.ok() ? "" : st.failure().message());
    const auto lines = l.sim->ReceivedLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "G1 X0 Y0"), 1);
    if (!c.ok) {
      EXPECT_EQ(st.failure().message(), "no response from controller - check connection");
      EXPECT_TRUE(EndsWithLaserOff(*l.sim));
      EXPECT_NE(l.sim->Received().find("M410\n"), std::string::npos);
    }
    (void)l.link->Close();
  }
}

// How the controller shows itself decides the link's protocol; the profile's dialect (set
// before connecting, and again by a job generated afterwards, as the job road does) only
// stands in for a controller that shows nothing. A stopped GRBL keeps nothing of the job that
// a cycle start could run; a controller the link cannot reset is reported as such.
TEST(Stops, TheControllerShownDecidesTheProtocolAndTheStop) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<SimController>()> make;
    const char* profile;  // the dialect override the job road sets ("" for a grbl job)
    const char* dialect;
  };
  enum class Shows { kBanner, kLateBanner, kReportsOnly };
  const auto grbl = [](Shows shows) {
    return [shows] {
      GrblSim::Options o;
      o.bannerOnOpen = shows == Shows::kBanner;
      // Boots once the link has written, after the wake-up window: only the late banner shows.
      if (shows == Shows::kLateBanner) o.bootTime = 200ms;
      o.timeScale = 1;  // each move of the job takes a second
      return std::unique_ptr<SimController>(new GrblSim(o));
    };
  };
  const Case cases[] = {
      {"banner in the window, generic profile", grbl(Shows::kBanner), "generic", "grbl"},
      {"banner in the window, grbl profile", grbl(Shows::kBanner), "", "grbl"},
      {"banner in the window, marlin profile", grbl(Shows::kBanner), "marlin", "grbl"},
      {"late banner, generic profile", grbl(Shows::kLateBanner), "generic", "grbl"},
      {"late banner, grbl profile", grbl(Shows::kLateBanner), "", "grbl"},
      {"no banner but GRBL answers, generic profile", grbl(Shows::kReportsOnly), "generic", "grbl"},
      {"no banner but GRBL answers, grbl profile", grbl(Shows::kReportsOnly), "", "grbl"},
      {"no banner but GRBL answers, marlin profile", grbl(Shows::kReportsOnly), "marlin", "grbl"},
      {"shows nothing, generic profile",
       [] { return std::unique_ptr<SimController>(new GenericSim()); }, "generic", "generic"},
  };
  std::string program = "G1 X1 F3000\nM3 S205\n";
  for (int i = 1; i <= 30; ++i) program += "G1 X" + std::to_string(i * 50) + "\n";
  program += "M5\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = Open(c.make(), c.profile);
    l.link->SetControllerDialect(c.profile);
    EXPECT_EQ(l.link->GetControllerDialect(), c.dialect);
    if (std::string_view(c.dialect) == "grbl") {
      auto& sim = static_cast<GrblSim&>(*l.sim);
      EXPECT_EQ(l.link->GetLaserPowerRange(), (power::SRange{0, 1000}));
      EXPECT_TRUE(l.link->QueryStatus().ok());
      Record rec;
      auto stream = std::async(std::launch::async, [&] { return l.link->StreamGCode(program, rec.Config()); });
      ASSERT_TRUE(Eventually([&] { return sim.PlannedBlocks() >= 3; }));
      l.link->SoftStop();
      LinkStatus st = stream.get();
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.failure().message(), "streaming stopped by user");
      EXPECT_NE(sim.Received().find(kReset), std::string::npos);
      EXPECT_EQ(sim.PlannedBlocks(), 0u);
      EXPECT_EQ(sim.State().rfind("Hold", 0), std::string::npos) << sim.State();
      // A cycle start at the machine finds nothing of the job.
      sim.PressResume();
      EXPECT_EQ(sim.PlannedBlocks(), 0u);
      EXPECT_EQ(sim.LaserPower(), 0);
      EXPECT_TRUE(l.link->ResetByHandNeeded().empty());
      EXPECT_TRUE(l.link->RecoverAfterUserStop(500ms).ok());
    } else {
      // Nothing can be trusted to clear it: the recovery says so instead of reporting success,
      // the connection status keeps saying so, also over a reconnection, and so does a job
      // that fails on it.
      l.link->safeUserStop();
      EXPECT_EQ(l.link->ResetByHandNeeded(), kResetByHand);
      auto r = l.link->RecoverAfterUserStop(100ms);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.failure().message(), kResetByHand);
      ASSERT_TRUE(l.link->Close().ok());
      ASSERT_TRUE(l.link->Open(l.sim->port(), 115200).ok());
      EXPECT_EQ(l.link->ResetByHandNeeded(), kResetByHand);
      StreamingConfig cfg;
      cfg.AckFunc = [&](int index, int) {
        if (index == 2) l.sim->SetSilent(true);
      };
      LinkStatus st = l.link->StreamGCode(program, cfg);
      ASSERT_FALSE(st.ok());
      const std::string m = st.failure().message();
      EXPECT_EQ(m.substr(m.size() - std::min(m.size(), kResetByHand.size())), kResetByHand) << m;
    }
    (void)l.link->Close();
  }
}

TEST(Stops, BytesPerDialect) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<SimController>()> make;
    const char* dialect;
    std::vector<std::string> sent;
    std::vector<std::string> notSent;
  };
  const Case cases[] = {
      {"grbl", [] { return std::make_unique<GrblSim>(); }, "", {"!", kReset, "S0\n", "M5\n"}, {}},
      {"generic", [] { return std::make_unique<GenericSim>("[READY]"); }, "generic",
       {"!", "S0\n", "M5\n"}, {kReset}},
      {"marlin", [] { return std::make_unique<MarlinSim>(); }, "", {"M410\n", "M5\n"}, {"!", kReset}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = Open(c.make(), c.dialect);
    const std::size_t before = l.sim->Received().size();
    l.link->safeEmergencyStop();
    ASSERT_TRUE(l.sim->WaitForReceived("M5\n", 10s));
    const std::string got = l.sim->Received().substr(before);
    for (const auto& s : c.sent) EXPECT_NE(got.find(s), std::string::npos) << "missing " << s;
    for (const auto& s : c.notSent) EXPECT_EQ(got.find(s), std::string::npos) << "sent " << s;
    if (std::string(c.dialect) != "generic" && std::string(c.name) == "marlin") {
      EXPECT_TRUE(l.link->RecoverAfterUserStop(100ms).ok());  // nothing to do on marlin
    }
    (void)l.link->Close();
  }
  auto offline = MakeLink();
  offline->SoftStop();
  EXPECT_TRUE(offline->StopRequested());
}

}  // namespace
}  // namespace quorvel::serial
