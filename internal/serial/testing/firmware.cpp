// The firmware behaviour of the simulated controllers.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/platform/ascii.h"
#include "internal/serial/testing/sim.h"

namespace quorvel::serial::testing {

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The value after a letter in a G-code line ("G0 X12.5 Y3" with 'X' -> 12.5).
bool Word(const std::string& line, char letter, double& out) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (platform::ToUpperAscii(line[i]) != letter) continue;
    char* end = nullptr;
    const double v = std::strtod(line.c_str() + i + 1, &end);
    if (end != line.c_str() + i + 1) {
      out = v;
      return true;
    }
  }
  return false;
}

std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

constexpr char kBanner[] = "Grbl 1.1h ['$' for help]";

}  // namespace

// ---------------------------------------------------------------- GRBL

GrblSim::GrblSim(Options options)
    : SimController(kRxBuffer), opt_(std::move(options)), state_(opt_.state),
      stuck_(opt_.stuckUntilReset) {
  Start();
}

GrblSim::~GrblSim() { Stop(); }

std::string GrblSim::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

void GrblSim::TriggerAlarm(int code) {
  {
    std::lock_guard lock(mu_);
    state_ = "Alarm";
  }
  Reply("ALARM:" + std::to_string(code));
}

void GrblSim::AlarmOnCommand(std::string prefix, int code) {
  std::lock_guard lock(mu_);
  alarmPrefix_ = std::move(prefix);
  alarmCode_ = code;
}

void GrblSim::OnFirstBytes() {
  if (opt_.bannerOnOpen && !stuck_) Reply(kBanner);
}

std::string GrblSim::StatusReport() const {
  std::lock_guard lock(mu_);
  return "<" + state_ + "|MPos:" + Fixed(x_, 3) + "," + Fixed(y_, 3) + ",0.000|Bf:15," +
         std::to_string(FreeRx()) + "|FS:0,0>";
}

bool GrblSim::OnRealtimeByte(char c) {
  switch (c) {
    case '?': {
      bool stuck;
      {
        std::lock_guard lock(mu_);
        stuck = stuck_;
      }
      if (!stuck) Reply(StatusReport());
      return true;
    }
    case '!': {
      std::lock_guard lock(mu_);
      if (state_ == "Run" || state_ == "Jog" || state_ == "Idle") state_ = "Hold:0";
      return true;
    }
    case '~': {
      std::lock_guard lock(mu_);
      if (StartsWith(state_, "Hold")) state_ = "Idle";
      return true;
    }
    case 0x18: {
      ClearReceiveBuffer();
      InterruptBusy();
      bool alarm;
      {
        std::lock_guard lock(mu_);
        stuck_ = false;
        // A reset during motion loses position: GRBL then insists on homing or unlocking.
        if (state_ == "Run" || state_ == "Home" || state_ == "Jog") state_ = "Alarm";
        if (StartsWith(state_, "Hold")) state_ = "Idle";
        alarm = state_ == "Alarm";
      }
      Reply("");
      Reply(kBanner);
      if (alarm) Reply("[MSG:'$H'|'$X' to unlock]");
      return true;
    }
    default:
      return false;
  }
}

void GrblSim::OnLine(const std::string& raw) {
  const std::string line = platform::ToUpperAscii(raw);
  bool alarm;
  int raise = 0;
  {
    std::lock_guard lock(mu_);
    if (stuck_) return;
    alarm = state_ == "Alarm";
    if (!alarmPrefix_.empty() && StartsWith(line, alarmPrefix_.c_str())) {
      alarmPrefix_.clear();
      state_ = "Alarm";
      raise = alarmCode_;
    }
  }
  if (raise != 0) return Reply("ALARM:" + std::to_string(raise));
  if (line.empty()) return Ack();
  if (line == "$$") {
    for (const auto& [k, v] : opt_.settings) Reply("$" + k + "=" + v);
    return Ack();
  }
  if (line == "$X") {
    {
      std::lock_guard lock(mu_);
      if (state_ == "Alarm") state_ = "Idle";
    }
    Reply("[MSG:Caution: Unlocked]");
    return Ack();
  }
  if (line == "$H") {
    {
      std::lock_guard lock(mu_);
      state_ = "Home";
    }
    if (!Busy(opt_.homingTime)) return;
    {
      std::lock_guard lock(mu_);
      state_ = "Idle";
      x_ = y_ = 0;
    }
    return Ack();
  }
  if (line == "$I") {
    Reply("[VER:1.1h.20190825:]");
    Reply("[OPT:V,15,128]");
    return Ack();
  }
  if (line == "$G") {
    Reply("[GC:G0 G54 G17 G21 G90 G94 M5 M9 T0 F0 S0]");
    return Ack();
  }
  if (line[0] == '$') return Ack("error:3");
  if (alarm) return Ack("error:9");
  if (!std::isalpha(static_cast<unsigned char>(line[0])) ||
      std::string("GMXYZFSTNP").find(line[0]) == std::string::npos) {
    return Ack("error:20");
  }
  double v;
  {
    std::lock_guard lock(mu_);
    if (Word(line, 'X', v)) x_ = v;
    if (Word(line, 'Y', v)) y_ = v;
  }
  Ack();
}

// ---------------------------------------------------------------- Marlin

MarlinSim::MarlinSim(Options options) : SimController(4096), opt_(options) { Start(); }

MarlinSim::~MarlinSim() { Stop(); }

void MarlinSim::OnFirstBytes() {
  if (!opt_.bannerOnOpen) return;
  Reply("start");
  Reply("echo:Marlin 2.1.2");
}

bool MarlinSim::OnRealtimeByte(char c) {
  if (c == '?' && opt_.rejectRealtimeQuery) {
    Reply("echo:Unknown command: \"?\"");
    return true;
  }
  return false;
}

void MarlinSim::OnLine(const std::string& raw) {
  const std::string line = platform::ToUpperAscii(raw);
  if (line.empty()) return;  // Marlin skips empty lines without a reply
  if (line == "M115") {
    Reply("FIRMWARE_NAME:Marlin 2.1.2 PROTOCOL_VERSION:1.0 MACHINE_TYPE:Laser EXTRUDER_COUNT:0");
    return Ack();
  }
  if (line == "M114") {
    Reply("X:10.00 Y:20.00 Z:0.00 E:0.00 Count X:800 Y:1600 Z:0");
    return Ack();
  }
  if (StartsWith(line, "G28")) {
    const auto end = std::chrono::steady_clock::now() + opt_.homingTime;
    while (std::chrono::steady_clock::now() < end) {
      if (!Busy(opt_.busyInterval)) return;
      Reply("echo:busy: processing");
    }
    return Ack();
  }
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
  if (c == 0x18) {
    ClearReceiveBuffer();
    InterruptBusy();
    Reply("Smoothie");
    Reply("ok");
    return true;
  }
  return false;
}

void SmoothieSim::OnLine(const std::string& raw) {
  const std::string line = platform::ToUpperAscii(raw);
  if (line.empty()) return Ack();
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
