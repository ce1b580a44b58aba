/*
 * Opens a link to one simulated controller per case and checks what the handshake settled on:
 * result, dialect, S range and the bytes the controller saw. The table test runs the dialect
 * branches through the same steps, with any override set before Open because the handshake reads
 * it there. The two tests after it check the position cached while connecting and the error record
 * made from a refused status query.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "internal/serial/link_test_support.h"
#include "internal/serial/testing/sim.h"

namespace quorvel::serial {
namespace {

using testing::GenericSim;
using testing::GrblSim;
using testing::MarlinSim;
using testing::SimController;
using testing::SmoothieSim;

struct HandshakeCase {
  const char* name;
  // A factory rather than a finished simulator, so each one is made when its row runs and is gone
  // before the next row starts.
  std::function<std::unique_ptr<SimController>()> make;
  // An empty string leaves the choice to detection.
  const char* override;  // dialect override before connecting
  bool ok;
  const char* dialect;        // active dialect afterwards
  power::SRange range;        // S range afterwards
  // Each entry is looked for on its own, so the order of the list does not assert an order on the
  // wire.
  std::vector<std::string> sent;     // byte sequences the controller must have received
  std::vector<std::string> notSent;  // and must not have
  const char* failure;        // technical message on failure
};

std::unique_ptr<SimController> Grbl(GrblSim::Options o = {}) {
  return std::make_unique<GrblSim>(std::move(o));
}

// With banner false this stands for a board that does not restart when the port opens, so the
// prelude shows no firmware.
GrblSim::Options GrblIn(std::string state, bool banner = true) {
  GrblSim::Options o;
  o.state = std::move(state);
  o.bannerOnOpen = banner;
  return o;
}

// The soft reset byte 0x18 as a one-character string, so it can be searched for like any other
// sequence.
const std::string kReset(1, '\x18');

TEST(Handshake, EachBranchAgainstEachController) {
  const HandshakeCase cases[] = {
      {"grbl banner and idle report", [] { return Grbl(); }, "", true, "grbl", {0, 1000},
       {"\r\n\r\n?", "$$\n"}, {kReset, "M115"}, ""},
      {"grbl without banner", [] { return Grbl(GrblIn("Idle", false)); }, "", true, "grbl",
       {0, 1000}, {"?"}, {kReset}, ""},
      {"grbl stuck answers after soft reset",
       [] {
         // The first wait times out, then the fast probe tries M114 and M115 before the reset is
         // written, so all three are expected. The probe must not take this board for Marlin.
         GrblSim::Options o;
         o.stuckUntilReset = true;
         return Grbl(o);
       },
       "", true, "grbl", {0, 1000}, {"M114\n", "M115\n", kReset}, {}, ""},
      {"grbl by override", [] { return Grbl(); }, "grbl-1.1", true, "grbl", {0, 1000}, {"?"}, {},
       ""},
      {"silent controller", [] {
         // After the failed reset the Marlin handshake is tried too, but ensureControllerReady
         // returns the first failure, so GRBL's timeout text is expected here.
         auto sim = Grbl(GrblIn("Idle", false));
         sim->SetSilent(true);
         return sim;
       },
       "", false, "grbl", {0, 10000}, {kReset, "M115\n"}, {},
       "handshake timeout: no response from controller after soft reset"},
      {"smoothie banner", [] { return std::unique_ptr<SimController>(new SmoothieSim()); }, "",
       true, "smoothie", {0, 1}, {"?"}, {"$$"}, ""},
      {"smoothie in alarm is cleared with M999",
       [] {
         // Outside GRBL an alarm is cleared with the dialect's own command; a GRBL alarm would be
         // left locked and recorded as a condition.
         SmoothieSim::Options o;
         o.state = "Alarm";
         return std::unique_ptr<SimController>(new SmoothieSim(o));
       },
       "", true, "smoothie", {0, 1}, {"M999\n"}, {}, ""},
      {"smoothie hold is left alone",
       [] {
         // The hold branch applies to GRBL alone, so nothing is sent to resume and GetLastError
         // stays empty.
         SmoothieSim::Options o;
         o.state = "Hold:0";
         return std::unique_ptr<SimController>(new SmoothieSim(o));
       },
       "", true, "smoothie", {0, 1}, {"?"}, {"~", "S0"}, ""},
      {"marlin start banner", [] { return std::unique_ptr<SimController>(new MarlinSim()); }, "",
       true, "marlin", {0, 255}, {"M115\n", "M113 S0\n", "M114\n"}, {"?"}, ""},
      {"silent marlin found by the fast probe",
       [] {
         // Without a banner or an answer to "?" the first wait runs out. A successful fast probe
         // returns before the soft reset is written, hence no 0x18.
         MarlinSim::Options o;
         o.bannerOnOpen = false;
         return std::unique_ptr<SimController>(new MarlinSim(o));
       },
       "", true, "marlin", {0, 255}, {"M114\n", "M115\n", "M113 S0\n"}, {kReset}, ""},
      {"marlin rejecting ? falls back to the marlin handshake",
       [] {
         // The rejection ends the first wait at once as an unsupported status query. With no
         // override set, that leads to the Marlin fallback; with one it would be reported as a
         // dialect mismatch.
         MarlinSim::Options o;
         o.bannerOnOpen = false;
         o.rejectRealtimeQuery = true;
         return std::unique_ptr<SimController>(new MarlinSim(o));
       },
       "", true, "marlin", {0, 255}, {"M115\n", "M113 S0\n"}, {kReset}, ""},
      {"marlin by override", [] { return std::unique_ptr<SimController>(new MarlinSim()); },
       "marlin", true, "marlin", {0, 255}, {"M115\n"}, {"?"}, ""},
      // Asked whether it is GRBL, then the "?" ended as a line of its own.
      {"generic that greets", [] { return std::unique_ptr<SimController>(new GenericSim("[READY]")); },
       "generic", true, "generic", {0, 1000}, {"\r\n\r\n", "?\n"}, {kReset, "$$"}, ""},
      {"generic that stays quiet",
       [] {
         // The "?" comes from the GRBL probe made for a generic override. This dialect has no soft
         // reset, so the message lacks "after soft reset".
         auto sim = std::unique_ptr<SimController>(new GenericSim());
         sim->SetSilent(true);
         return sim;
       },
       "generic", false, "generic", {0, 10000}, {"?"}, {kReset},
       "handshake timeout: no response from controller"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the link, so it is destroyed after it and outlives the connection.
    auto sim = c.make();
    auto link = MakeLink();
    link->SetControllerDialect(c.override);
    LinkStatus st = link->Open(sim->port(), 115200);
    EXPECT_EQ(st.ok(), c.ok) << (st.ok() ? "" : st.failure().message());
    EXPECT_EQ(link->GetControllerDialect(), c.dialect);
    EXPECT_EQ(link->GetLaserPowerRange(), c.range);
    for (const auto& s : c.sent) {
      EXPECT_TRUE(sim->WaitForReceived(s, std::chrono::seconds(2))) << "missing " << s;
    }
    // Copied only after the waits above, so the forbidden sequences are searched in traffic that
    // already holds the expected ones.
    const std::string got = sim->Received();
    for (const auto& s : c.notSent) EXPECT_EQ(got.find(s), std::string::npos) << "sent " << s;
    if (c.ok) {
      EXPECT_EQ(link->GetConnectionState(), "connected");
      EXPECT_TRUE(link->IsConnected());
      // A standing condition such as a GRBL alarm would show up here even though Open succeeded.
      EXPECT_FALSE(link->GetLastError().has_value());
    } else {
      // The record is dereferenced next; a failed ASSERT leaves the whole test, so later rows do
      // not run.
      ASSERT_TRUE(st.failure().record().has_value());
      EXPECT_EQ(st.failure().record()->Code, kNoResponse);
      EXPECT_EQ(st.failure().record()->TechnicalMessage, c.failure);
      EXPECT_EQ(link->GetConnectionState(), "error");
      EXPECT_FALSE(link->IsConnected());
      ASSERT_TRUE(link->GetLastError().has_value());
      EXPECT_EQ(link->GetLastError()->Code, kNoResponse);
    }
  }
}

// The test sends no query itself: ensureMarlinReady ends with a status query whose answer reaches
// the cache through the receive task.
TEST(Handshake, MarlinCachesItsFirstPosition) {
  MarlinSim sim;
  auto link = MakeLink();
  ASSERT_TRUE(link->Open(sim.port(), 115200).ok());
  auto st = link->GetLastStatus();
  ASSERT_TRUE(st.has_value());
  EXPECT_DOUBLE_EQ(st->MachX, 10);
  EXPECT_DOUBLE_EQ(st->WorkY, 20);
}

TEST(Handshake, UnknownFailureBecomesNoResponseNamingThePort) {
  // A controller that answers the status query with an error reply.
  class Refusing final : public testing::SimController {
   public:
    Refusing() : SimController(4096) { Start(); }
    // Stopped here, while the overrides below still exist, rather than after this part of the
    // object is gone.
    ~Refusing() override { Stop(); }
   private:
    bool OnRealtimeByte(char c) override {
      // An error reply ends the first wait with a plain failure, unlike silence, which would run
      // into the timeout.
      if (c == '?') Reply("error:1");
      return c == '?';
    }
    void OnLine(const std::string&) override {}
  } sim;
  auto link = MakeLink();
  // With an override the failure is returned as it is; no Marlin fallback follows that could
  // change the outcome.
  link->SetControllerDialect("smoothie");
  LinkStatus st = link->Open(sim.port(), 115200);
  ASSERT_FALSE(st.ok());
  const auto& e = *st.failure().record();
  EXPECT_EQ(e.Code, kNoResponse);
  EXPECT_EQ(e.UserMessage, "Controller not responding");
  EXPECT_EQ(e.TechnicalMessage, "controller returned error during handshake: error:1");
  EXPECT_NE(e.SuggestedAction.find("correct port"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::serial
