// The firmware behaviour of the simulated Marlin, Smoothieware and generic controllers.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "internal/platform/ascii.h"
#include "internal/serial/testing/sim.h"

namespace quorvel::serial::testing {

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// ---------------------------------------------------------------- Marlin

MarlinSim::MarlinSim(Options options) : SimController(4096), opt_(options) { Start(); }

// Stopped in this body because opt_ and the other members of this class are destroyed right after
// it.
MarlinSim::~MarlinSim() { Stop(); }

void MarlinSim::OnFirstBytes() {
  if (!opt_.bannerOnOpen) return;
  Reply("start");
  Reply("echo:Marlin 2.1.2");
}

bool MarlinSim::OnRealtimeByte(char c) {
  // The refusal is a bare echo without an "ok", unlike the unknown command in OnLine.
  if (c == '?' && opt_.rejectRealtimeQuery) {
    Reply("echo:Unknown command: \"?\"");
    return true;
  }
  return false;
}

// The position report of M114 and of the end of homing (80 steps per millimetre).
std::string MarlinSim::Position() const {
  // Takes mu_ itself, so OnLine calls it only after its own lock scopes have closed. At x_ = 10
  // the report reads "X:10.00" and "Count X:800".
  std::lock_guard lock(mu_);
  return fmt::format("X:{:.2f} Y:{:.2f} Z:0.00 E:0.00 Count X:{:.0f} Y:{:.0f} Z:0", x_, y_, x_ * 80, y_ * 80);
}

void MarlinSim::OnLine(const std::string& raw) {
  const std::string line = platform::ToUpperAscii(raw);
  if (line.empty()) return;  // Marlin skips empty lines without a reply
  {
    std::lock_guard lock(mu_);
    // Comes before every command, so after a failed homing no line gets any answer, not even "ok".
    if (killed_) return;  // halted until the board is reset
  }
  if (line == "M115") {
    Reply("FIRMWARE_NAME:Marlin 2.1.2 PROTOCOL_VERSION:1.0 MACHINE_TYPE:Laser EXTRUDER_COUNT:0");
    return Ack();
  }
  if (line == "M114") {
    Reply(Position());
    return Ack();
  }
  if (StartsWith(line, "G28")) {
    const auto end = std::chrono::steady_clock::now() + opt_.homingTime;
    while (std::chrono::steady_clock::now() < end) {
      // When Busy returns false the command ends on the spot: no position, no "ok", and homed_
      // stays as it was. Otherwise each round sends one busy message until the homing time is
      // over.
      if (!Busy(opt_.busyInterval)) return;
      Reply("echo:busy: processing");
    }
    if (opt_.homingFails) {
      {
        std::lock_guard lock(mu_);
        // Set before the messages go out, so a client that reacts to them already meets a halted
        // board. This path ends without an "ok".
        killed_ = true;
      }
      Reply("echo:Homing Failed");
      return Reply("Error:Printer halted. kill() called!");
    }
    {
      std::lock_guard lock(mu_);
      x_ = y_ = 0;
      homed_ = true;
    }
    Reply(Position());
    return Ack();
  }
  if (StartsWith(line, "G0") || StartsWith(line, "G1")) {
    bool refused;
    {
      std::lock_guard lock(mu_);
      // Copied out under the lock so that the replies are sent without holding it. A refused move
      // still gets its "ok" after the echo, and x_ and y_ change in neither case.
      refused = opt_.noMotionBeforeHoming && !homed_;
    }
    if (refused) Reply("echo:Home XYZ First");
    return Ack();
  }
  // Has to follow the specific commands above, since it acknowledges whatever else begins with one
  // of these letters. Other lines are echoed in their original case and then acknowledged as well.
  if (line[0] == 'G' || line[0] == 'M' || line[0] == 'T') return Ack();
  Reply("echo:Unknown command: \"" + raw + "\"");
  Ack();
}

// ---------------------------------------------------------------- Smoothieware

SmoothieSim::SmoothieSim(Options options)
    : SimController(4096), opt_(std::move(options)), state_(opt_.state) {
  Start();
}

SmoothieSim::~SmoothieSim() { Stop(); }

void SmoothieSim::OnFirstBytes() {
  if (opt_.bannerOnOpen) Reply("Smoothie");
}

bool SmoothieSim::OnRealtimeByte(char c) {
  if (c == '?') {
    std::string state;
    {
      std::lock_guard lock(mu_);
      state = state_;
    }
    Reply("<" + state + "|MPos:0.0000,0.0000,0.0000|WPos:0.0000,0.0000,0.0000|F:0.0,100.0>");
    return true;
  }
  // Empties the input, breaks off a running wait and turns the laser off, but leaves state_ alone:
  // an "Alarm" lasts until M999.
  if (c == 0x18) {
    ClearReceiveBuffer();
    InterruptBusy();
    {
      std::lock_guard lock(mu_);
      firePercent_ = 0;
    }
    Reply("Smoothie");
    Reply("ok");
    return true;
  }
  return false;
}

double SmoothieSim::LaserPower() const {
  std::lock_guard lock(mu_);
  // The end of a timed fire is worked out on reading: firePercent_ keeps its value, and once
  // fireUntil_ has passed the power reads 0.
  if (fireTimed_ && std::chrono::steady_clock::now() >= fireUntil_) return 0;
  return firePercent_;
}

// Takes the text after "fire" and answers with a message only, never an "ok". From the lock on,
// mu_ is held through the replies.
void SmoothieSim::Fire(const std::string& args) {
  std::istringstream in(args);
  std::string power, duration;
  in >> power >> duration;
  if (power.empty()) return Reply("Usage: fire power% [durationms]|off|status");
  std::lock_guard lock(mu_);
  if (power == "status") {
    const bool on = firePercent_ > 0 && (!fireTimed_ || std::chrono::steady_clock::now() < fireUntil_);
    return Reply(std::string("laser manual state: ") + (on ? "on" : "off"));
  }
  if (power == "off" || power == "0") {
    firePercent_ = 0;
    return Reply("turning laser off and returning to auto mode");
  }
  double p = 0;
  (void)std::from_chars(power.data(), power.data() + power.size(), p);
  p = std::clamp(p, 0.0, 100.0);
  long ms = 0;
  if (!duration.empty()) (void)std::from_chars(duration.data(), duration.data() + duration.size(), ms);
  // Returns before the fields are written, so a refused duration such as 0 leaves an earlier fire
  // running.
  if (!duration.empty() && ms < 1) return Reply("WARNING: Minimal duration is 1 ms, not firing");
  // The firmware's own words ("%1.2f%%").
  const std::string text =
      duration.empty()
          ? fmt::format("WARNING: Firing laser at {:.2f}% power, entering manual mode use fire "
                        "off to return to auto mode",
                        p)
          : fmt::format("WARNING: Firing laser at {:.2f}% power, for {} ms, use fire off to "
                        "stop test fire earlier",
                        p, ms);
  firePercent_ = p;
  // Without a duration fireTimed_ is false, and the end time stored next is then never consulted.
  fireTimed_ = !duration.empty();
  fireUntil_ = std::chrono::steady_clock::now() + Millis(ms);
  Reply(text);
}

void SmoothieSim::OnLine(const std::string& raw) {
  const std::string line = platform::ToUpperAscii(raw);
  // An empty line is acknowledged here, while MarlinSim stays silent.
  if (line.empty()) return Ack();
  // Tested on the raw text, so "FIRE 50" is no fire command and ends at the plain "ok" below.
  if (std::islower(static_cast<unsigned char>(raw[0])) && StartsWith(raw, "fire")) {
    bool halted;
    {
      std::lock_guard lock(mu_);
      halted = state_ == "Alarm";
    }
    if (halted) return;  // the laser module ignores the console while halted
    // raw[4] exists, because the text starts with "fire" and is not "fire" alone. "fire 50 200"
    // passes on " 50 200"; a longer word such as "firefly" falls through.
    if (raw == "fire" || raw[4] == ' ') return Fire(raw.substr(4));
  }
  // Must stand before the halted check, or an alarm could not be cleared by any command.
  if (line == "M999") {
    {
      std::lock_guard lock(mu_);
      state_ = "Idle";
    }
    return Ack();
  }
  bool halted;
  {
    std::lock_guard lock(mu_);
    halted = state_ == "Alarm";
  }
  // While halted the answer is "!!" alone, with no "ok" after it.
  if (halted) return Reply("!!");
  if (line == "VERSION") {
    Reply("Build version: edge-0000, Build date: Jan 1 2024, MCU: LPC1769, System Clock: 120MHz");
    return Ack();
  }
  Ack();
}

// ---------------------------------------------------------------- generic

GenericSim::GenericSim(std::string greeting) : SimController(4096), greeting_(std::move(greeting)) {
  Start();
}

GenericSim::~GenericSim() { Stop(); }

void GenericSim::OnFirstBytes() {
  if (!greeting_.empty()) Reply(greeting_);
}

void GenericSim::OnLine(const std::string&) { Ack(); }

}  // namespace quorvel::serial::testing
