#include "internal/serial/lines.h"

#include <gtest/gtest.h>

#include "internal/serial/dialect_protocol.h"
#include "internal/serial/inbox.h"

namespace quorvel::serial {
namespace {

TEST(ClassifyRxLine, FirstMatchingRuleDecides) {
  struct Case {
    const char* line;
    RxLineType want;
  };
  const Case cases[] = {
      {"", RxLineType::UNKNOWN},
      {"   ", RxLineType::UNKNOWN},
      {"ok", RxLineType::OK},
      {"ok X:1.00 Y:2.00 Z:0.00", RxLineType::OK},  // ok wins over the position
      {"error:20", RxLineType::ERROR},
      {"!!", RxLineType::ERROR},
      {"<Idle|MPos:0.000,0.000,0.000|FS:0,0>", RxLineType::STATUS},
      {"X:10.00 Y:20.00 Z:0.00 E:0.00 Count X:800 Y:1600 Z:0", RxLineType::STATUS},
      {"ALARM:1", RxLineType::ALARM},
      {"Grbl 1.1h ['$' for help]", RxLineType::STARTUP},
      {"start", RxLineType::STARTUP},
      {"FIRMWARE_NAME:Marlin 2.1", RxLineType::STARTUP},
      {"Smoothie", RxLineType::STARTUP},
      {"echo:busy: processing", RxLineType::BUSY},
      {"wait", RxLineType::BUSY},
      {"[GC:G0 G54 G17 G21 G90 G94 M5 M9 T0 F0 S0]", RxLineType::MSG},
      {"[MSG:'$H'|'$X' to unlock]", RxLineType::MSG},
      {"$30=1000", RxLineType::UNKNOWN},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyRxLine(c.line), c.want) << '"' << c.line << '"';
}

TEST(ShowsGrbl, OnlyLinesGrblAloneSends) {
  struct Case {
    const char* line;
    bool grbl;
  };
  const Case cases[] = {
      {"Grbl 1.1h ['$' for help]", true},
      {"[VER:1.1h.20190825:]", true},
      {"$30=1000", true},
      {"$110=5000.000", true},
      {"<Idle|MPos:0.000,0.000,0.000|FS:0,0>", true},
      {"<Hold:0|MPos:1.000,2.000,0.000|Bf:15,128|FS:0,0|WCO:0.000,0.000,0.000>", true},
      // Smoothieware's report, Marlin's position, and lines anyone may send.
      {"<Idle|MPos:0.0000,0.0000,0.0000|WPos:0.0000,0.0000,0.0000|F:0.0,100.0>", false},
      {"X:10.00 Y:20.00 Z:0.00 E:0.00 Count X:800 Y:1600 Z:0", false},
      {"ok", false},
      {"$H", false},
      {"$J=G91 X1 F100", false},
      {"[MSG:Caution: Unlocked]", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(showsGrbl(c.line), c.grbl) << '"' << c.line << '"';
}

TEST(LineSplitter, CutsAtEveryLineEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"lf", {"ok\nok\n"}, {"ok", "ok"}},
      {"crlf", {"ok\r\nerror:2\r\n"}, {"ok", "error:2"}},
      {"cr then lf in the next read", {"ok\r", "\nnext\n"}, {"ok", "next"}},
      {"split line", {"<Idle|MP", "os:0,0,0>\n"}, {"<Idle|MPos:0,0,0>"}},
      {"blank lines dropped", {"\r\n\r\n  \nok\n"}, {"ok"}},
      {"bare cr", {"a\rb\r"}, {"a", "b"}},
      {"trimmed", {"  ok \n"}, {"ok"}},
  };
  for (const auto& c : cases) {
    LineSplitter s;
    std::vector<std::string> got;
    for (const auto& r : c.reads) {
      for (auto& l : s.Feed(r)) got.push_back(l);
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(LineSplitter, BoundsALineWithoutEnd) {
  LineSplitter s;
  const auto lines = s.Feed(std::string(5000, 'x'));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(s.pending(), 0u);
}

TEST(NormalizeSerialCommand, TrimsAndEndsWithNewline) {
  EXPECT_EQ(normalizeSerialCommand("  G0 X1 \r\n"), "G0 X1\n");
  EXPECT_EQ(normalizeSerialCommand(""), "\n");
}

TEST(DetectControllerDialect, FromStartupLines) {
  struct Case {
    std::vector<std::string> lines;
    const char* want;
  };
  const Case cases[] = {
      {{}, "grbl"},
      {{"", "  "}, "grbl"},
      {{"ok", "Grbl 1.1h ['$' for help]"}, "grbl"},
      {{"start"}, "marlin"},
      {{"echo:Marlin 2.1.2"}, "marlin"},
      {{"Smoothie"}, "smoothie"},
      {{"Grbl 1.1h", "Smoothie"}, "grbl"},  // the grbl adapter is asked first
      {{"ok", "ok"}, "grbl"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detectControllerDialect(c.lines), c.want) << (c.lines.empty() ? "" : c.lines[0]);
  }
}

TEST(ProtocolForDialect, UnknownNamesGetGrbl) {
  EXPECT_EQ(protocolForDialect("marlin").StatusQuery, "M114");
  EXPECT_EQ(protocolForDialect("smoothie").MaxS, 1);
  EXPECT_EQ(protocolForDialect("generic").StatusQuery, "");
  EXPECT_EQ(protocolForDialect("Marlin").dialect, "grbl");  // exact names only
  EXPECT_EQ(protocolForDialect("").AlarmClear, "$X");
}

TEST(Inbox, FullQueueDropsAndPutBackKeepsOrder) {
  Inbox inbox;
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(inbox.Offer(Queue::kAck, "ok" + std::to_string(i)));
  EXPECT_FALSE(inbox.Offer(Queue::kAck, "ok16"));  // the seventeenth is dropped
  EXPECT_EQ(inbox.Size(Queue::kAck), 16u);
  auto first = inbox.TryTake(kAnyQueue);
  auto second = inbox.TryTake(kAnyQueue);
  EXPECT_EQ(first->line, "ok0");
  std::vector<Inbox::Received> back(3);
  back[0].line = "a";
  back[1].line = "b";
  back[2].line = "c";
  const auto dropped = inbox.PutBack(Queue::kAck, std::move(back));
  EXPECT_EQ(dropped, std::vector<std::string>{"c"});
  EXPECT_EQ(inbox.TryTake(kAnyQueue)->line, "a");
  EXPECT_EQ(inbox.TryTake(kAnyQueue)->line, "b");
  EXPECT_EQ(inbox.TryTake(kAnyQueue)->line, "ok2");
}

TEST(Inbox, DownWakesWaitersButQueuedLinesComeFirst) {
  Inbox inbox;
  inbox.Offer(Queue::kMisc, "[MSG:x]");
  inbox.SetDown("gone");
  auto r = inbox.Wait(kAnyQueue, std::chrono::seconds(5));
  EXPECT_EQ(r.kind, Inbox::Received::Kind::kLine);
  r = inbox.Wait(kAnyQueue, std::chrono::seconds(5));
  EXPECT_EQ(r.kind, Inbox::Received::Kind::kDown);
  EXPECT_EQ(r.downReason, "gone");
  inbox.Reset();
  EXPECT_EQ(inbox.Wait(kAnyQueue, std::chrono::milliseconds(1)).kind,
            Inbox::Received::Kind::kTimeout);
}

}  // namespace
}  // namespace quorvel::serial
