// The simulated GRBL 1.1 firmware: receive buffer, planner, motion, hold, reset and alarms.
#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <optional>
#include <span>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/platform/ascii.h"
#include "internal/serial/testing/sim.h"

namespace quorvel::serial::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kBanner[] = "Grbl 1.1h ['$' for help]";
constexpr char kUnlockHint[] = "[MSG:'$H'|'$X' to unlock]";

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

double Number(const std::map<std::string, std::string>& settings, const char* key) {
  const auto it = settings.find(key);
  return it == settings.end() ? 0 : std::strtod(it->second.c_str(), nullptr);
}

double RapidRate(const std::map<std::string, std::string>& settings) {
  const double x = Number(settings, "110"), y = Number(settings, "111");
  if (x > 0 && y > 0) return std::min(x, y);
  return std::max(x, y);
}

// The line without the words that do not make GRBL wait for the planner in laser mode.
std::string WithoutSpindleWords(const std::vector<GWord>& words) {
  std::string out;
  for (const auto& w : words) {
    if (w.letter == 'M' && (w.value == 3 || w.value == 4 || w.value == 5)) continue;
    out += w.letter;
    out += Fixed(w.value, 4);
    out += ' ';
  }
  return out;
}

// The G and M codes GRBL 1.1 knows; anything else is "error:20" (unsupported command).
bool Supported(const std::vector<GWord>& words) {
  static constexpr double kG[] = {0,  1,  2,  3,  4,  10, 17,   18, 19, 20, 21,   28,   28.1,
                                  30, 30.1, 38.2, 38.3, 38.4, 38.5, 40, 43.1, 49, 53, 54, 55,
                                  56, 57, 58, 59, 61, 80, 90, 91, 91.1, 92, 92.1, 93, 94};
  static constexpr double kM[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 30, 56};
  for (const auto& w : words) {
    if (w.letter != 'G' && w.letter != 'M') continue;
    const auto& list = w.letter == 'G' ? std::span<const double>(kG) : std::span<const double>(kM);
    if (std::none_of(list.begin(), list.end(), [&](double v) { return std::fabs(v - w.value) < 1e-6; })) {
      return false;
    }
  }
  return true;
}

bool HasG(const std::vector<GWord>& words, double lo, double hi) {
  return std::any_of(words.begin(), words.end(),
                     [&](const GWord& w) { return w.letter == 'G' && w.value >= lo && w.value < hi; });
}

// GRBL refuses an arc (I/J form, absolute) whose end is off its circle by more than 0.005 mm
// and 0.1 % of the radius: error:33.
bool InvalidArc(const std::vector<GWord>& words, double x0, double y0) {
  if (!HasG(words, 2, 4)) return false;
  double x = x0, y = y0, i = 0, j = 0;
  bool centre = false;
  for (const auto& w : words) {
    if (w.letter == 'X') x = w.value;
    if (w.letter == 'Y') y = w.value;
    if (w.letter == 'I') i = w.value, centre = true;
    if (w.letter == 'J') j = w.value, centre = true;
  }
  if (!centre) return false;
  const double cx = x0 + i, cy = y0 + j;
  const double r0 = std::hypot(x0 - cx, y0 - cy), r1 = std::hypot(x - cx, y - cy);
  const double delta = std::fabs(r1 - r0);
  return delta > 0.005 && delta > 0.001 * r0;
}

// A switch setting such as $22: on for any whole number but 0, as GRBL reads it.
bool SettingOn(const std::map<std::string, std::string>& settings, const std::string& key) {
  const auto it = settings.find(key);
  if (it == settings.end()) return false;
  int v = 0;
  const char* end = it->second.data() + it->second.size();
  return std::from_chars(it->second.data(), end, v).ec == std::errc() && v != 0;
}

}  // namespace

std::map<std::string, std::string> GrblSim::DefaultSettings() {
  return {{"0", "10"},        {"1", "25"},         {"2", "0"},          {"3", "0"},
          {"4", "0"},         {"5", "0"},          {"6", "0"},          {"10", "1"},
          {"11", "0.010"},    {"12", "0.002"},     {"13", "0"},         {"20", "0"},
          {"21", "0"},        {"22", "0"},         {"23", "0"},         {"24", "25.000"},
          {"25", "500.000"},  {"26", "250"},       {"27", "1.000"},     {"30", "1000"},
          {"31", "0"},        {"32", "1"},         {"100", "80.000"},   {"101", "80.000"},
          {"102", "250.000"}, {"110", "5000.000"}, {"111", "4000.000"}, {"112", "500.000"},
          {"120", "10.000"},  {"121", "10.000"},   {"122", "10.000"},   {"130", "300.000"},
          {"131", "200.000"}, {"132", "200.000"}};
}

GrblSim::GrblSim(Options options)
    : SimController(kRxBuffer), opt_(std::move(options)), state_(opt_.state),
      stuck_(opt_.stuckUntilReset), clock_(RapidRate(opt_.settings)) {
  // Homing enabled: the firmware powers up locked until homed or unlocked.
  if (SettingOn(opt_.settings, "22") && state_ == "Idle") state_ = "Alarm";
  if (StartsWith(state_, "Hold")) hold_ = true;
  for (const auto& line : opt_.planned) {
    const Move m = clock_.Apply(line);
    // The planner drops a move that goes nowhere: no block, no cycle start.
    const bool moves = m.length > 0 || m.kind == Move::Kind::kArc;
    if (moves && (m.kind == Move::Kind::kRapid || m.kind == Move::Kind::kFeed || m.kind == Move::Kind::kArc)) {
      planner_.push_back(Block{m.seconds, m.x, m.y, m.kind != Move::Kind::kRapid, false});
    }
  }
  motion_ = std::thread(&GrblSim::MotionLoop, this);
  Start();
}

GrblSim::~GrblSim() { Stop(); }

void GrblSim::OnStopping() {
  motionStop_.store(true);
  planCv_.notify_all();
  if (motion_.joinable()) motion_.join();
}

std::string GrblSim::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

int GrblSim::LaserOnEvents() const {
  std::lock_guard lock(mu_);
  return laserOnEvents_;
}

std::size_t GrblSim::PlannedBlocks() const {
  std::lock_guard lock(mu_);
  return planner_.size();
}

double GrblSim::MachineX() const {
  std::lock_guard lock(mu_);
  return x_;
}

double GrblSim::MachineY() const {
  std::lock_guard lock(mu_);
  return y_;
}

void GrblSim::BurnArea::Add(double x, double y) {
  if (!any) {
    minX = maxX = x;
    minY = maxY = y;
    any = true;
    return;
  }
  minX = std::min(minX, x);
  maxX = std::max(maxX, x);
  minY = std::min(minY, y);
  maxY = std::max(maxY, y);
}

GrblSim::BurnArea GrblSim::Burned() const {
  std::lock_guard lock(mu_);
  return burns_;
}

std::vector<GrblSim::RanBlock> GrblSim::RanBlocks() const {
  std::lock_guard lock(mu_);
  return ran_;
}

bool GrblSim::LaserMode() const { return SettingOn(opt_.settings, "32"); }

void GrblSim::UpdateLaserLocked() {
  const bool moving = executing_ && !planner_.empty() && !hold_;
  const bool burning = moving && planner_.front().burns;
  // In laser mode M3 at rest keeps the power of a feed mode (the firmware syncs it when the
  // modal motion changes), M4 at rest and every rapid move give none.
  const int motion = clock_.motion();
  const bool feedMode = motion == 1 || motion == 2 || motion == 3;
  const bool atRest = !moving && !dynamic_ && feedMode && !hold_;
  // An alarm stops the spindle as well as the motion.
  const bool lit = spindle_ && PowerNowLocked() > 0 && state_ != "Alarm" &&
                   (!LaserMode() || burning || atRest);
  if (lit && !laserLit_) ++laserOnEvents_;
  laserLit_ = lit;
}

void GrblSim::TriggerAlarm(int code) {
  {
    std::lock_guard lock(mu_);
    state_ = "Alarm";
    planner_.clear();
    executing_ = false;
    hold_ = false;
    UpdateLaserLocked();
  }
  planCv_.notify_all();
  Reply("ALARM:" + std::to_string(code));
}

double GrblSim::LaserPower() const {
  std::lock_guard lock(mu_);
  return laserLit_ ? PowerNowLocked() : 0;
}

// In laser mode a moving block burns at the S it was planned with; lines parsed ahead of it
// (character counting keeps the buffer full) do not change it.
double GrblSim::PowerNowLocked() const {
  if (LaserMode() && executing_ && !planner_.empty()) return planner_.front().power;
  return s_;
}

// GRBL waits for the planner to drain before a change of the spindle's state (M3, M4, M5),
// even in laser mode, and before a new S on a line that plans no laser motion; an S on a
// G1/G2/G3 line in laser mode rides with its block instead.
bool GrblSim::SyncsSpindleLocked(const std::vector<GWord>& words) const {
  bool axis = false;  // the parser's motion modes are G0 to G3 only: axis words plan a move
  std::optional<double> m, s;
  for (const auto& w : words) {
    if (w.letter == 'X' || w.letter == 'Y' || w.letter == 'Z') axis = true;
    if (w.letter == 'M' && w.value >= 3 && w.value <= 5) m = w.value;
    if (w.letter == 'S') s = w.value;
  }
  if (m) {
    const bool on = *m != 5;
    if (on != spindle_ || (on && (*m == 4) != dynamic_)) return true;
  }
  const bool onAfter = m ? *m != 5 : spindle_;
  if (s && *s != s_ && onAfter) return !LaserMode() || !axis;
  return false;
}

void GrblSim::ErrorOnCommand(std::string prefix, int code) {
  std::lock_guard lock(mu_);
  errorPrefix_ = std::move(prefix);
  errorCode_ = code;
}

void GrblSim::HoldLocked() {
  if (state_ == "Run" || state_ == "Idle") {
    hold_ = true;
    state_ = "Hold:0";
    UpdateLaserLocked();
  }
}

void GrblSim::ResumeLocked() {
  if (StartsWith(state_, "Hold") || state_ == "Door:0") {
    hold_ = false;
    state_ = planner_.empty() ? "Idle" : "Run";
    UpdateLaserLocked();
  }
}

void GrblSim::PressHold() {
  std::lock_guard lock(mu_);
  HoldLocked();
}

void GrblSim::OpenDoor() {
  std::lock_guard lock(mu_);
  if (state_ == "Alarm") return;
  hold_ = true;
  state_ = "Door:1";
  UpdateLaserLocked();
}

void GrblSim::CloseDoor() {
  std::lock_guard lock(mu_);
  if (state_ == "Door:1") state_ = "Door:0";
}

void GrblSim::PressResume() {
  {
    std::lock_guard lock(mu_);
    ResumeLocked();
  }
  planCv_.notify_all();
}

void GrblSim::AlarmOnCommand(std::string prefix, int code) { AlarmOnCommand(std::move(prefix), code, {}); }

void GrblSim::AlarmOnCommand(std::string prefix, int code, AlarmOrder order) {
  std::lock_guard lock(mu_);
  alarmPrefix_ = std::move(prefix);
  alarmCode_ = code;
  alarmOrder_ = order;
}

void GrblSim::OnFirstBytes() {
  bool locked;
  {
    std::lock_guard lock(mu_);
    if (opt_.bootTime.count() > 0) {
      // The motion loop shows the banner once it has booted.
      DeafFor(opt_.bootTime);
      booting_ = true;
      bootedAt_ = Clock::now() + opt_.bootTime;
      return;
    }
    if (stuck_ || !opt_.bannerOnOpen) return;
    locked = state_ == "Alarm";
  }
  Reply(kBanner);
  if (locked) Reply(kUnlockHint);
}

std::string GrblSim::StatusReport() {
  std::lock_guard lock(mu_);
  const bool busy = state_ != "Idle" && state_ != "Alarm";
  std::string r = "<" + state_ + "|MPos:" + Fixed(x_, 3) + "," + Fixed(y_, 3) + ",0.000|Bf:" +
                  std::to_string(kPlannerBlocks - std::min(planner_.size(), kPlannerBlocks)) +
                  "," + std::to_string(FreeRx()) + "|FS:0," + Fixed(laserLit_ ? PowerNowLocked() : 0, 0);
  // The offset goes out only every 10th report when idle, every 30th when busy, and in the
  // first report after it changed.
  if (wcoCounter_ > 0) {
    --wcoCounter_;
  } else {
    wcoCounter_ = busy ? 29 : 9;
    r += "|WCO:" + Fixed(wcoX_, 3) + "," + Fixed(wcoY_, 3) + ",0.000";
  }
  return r + ">";
}

void GrblSim::MotionLoop() {
  std::unique_lock lock(mu_);
  auto last = Clock::now();
  while (!motionStop_.load()) {
    const auto now = Clock::now();
    if (booting_ && now >= bootedAt_) {
      booting_ = false;
      const bool locked = state_ == "Alarm";
      lock.unlock();
      Reply(kBanner);
      if (locked) Reply(kUnlockHint);
      lock.lock();
    }
    const double dt = std::chrono::duration<double>(now - last).count();
    last = now;
    if (!planner_.empty() && !hold_ && state_ != "Alarm") {
      const Block& b = planner_.front();
      if (!executing_) {
        executing_ = true;
        startX_ = x_;
        startY_ = y_;
        elapsed_ = 0;
        state_ = b.jog ? "Jog" : "Run";
        UpdateLaserLocked();
      } else if (opt_.timeScale > 0) {
        elapsed_ += dt / opt_.timeScale;
      }
      if (opt_.timeScale <= 0 || elapsed_ >= b.seconds) {
        if (laserLit_) {
          burns_.Add(startX_, startY_);
          burns_.Add(b.x, b.y);
        }
        ran_.push_back({b.x, b.y, laserLit_ ? PowerNowLocked() : 0});
        x_ = b.x;
        y_ = b.y;
        planner_.pop_front();
        executing_ = false;
        if (planner_.empty()) state_ = "Idle";
        UpdateLaserLocked();
        planCv_.notify_all();
        continue;
      }
      const double f = b.seconds > 0 ? elapsed_ / b.seconds : 1;
      x_ = startX_ + (b.x - startX_) * f;
      y_ = startY_ + (b.y - startY_) * f;
    }
    planCv_.wait_for(lock, Millis(1));
  }
}

bool GrblSim::WaitForPlanner(std::unique_lock<std::mutex>& lock, bool drained) {
  for (;;) {
    if (Interrupted()) return false;
    if (drained ? (planner_.empty() && !executing_) : planner_.size() < kPlannerBlocks) return true;
    planCv_.wait_for(lock, Millis(2));
  }
}

void GrblSim::CancelJogLocked() {
  // The jog stops where it is, every queued jog is flushed from the planner and the parser
  // continues from the position reached.
  planner_.clear();
  executing_ = false;
  state_ = "Idle";
  clock_.SetPosition(x_ - wcoX_, y_ - wcoY_, 0);
  UpdateLaserLocked();
  planCv_.notify_all();
}

bool GrblSim::OnRealtimeByte(char c) {
  constexpr char kJogCancel = static_cast<char>(0x85);
  switch (c) {
    case '?': {
      bool stuck;
      {
        std::lock_guard lock(mu_);
        stuck = stuck_;
      }
      if (!stuck && !ignoreStatus_.load()) Reply(StatusReport());
      return true;
    }
    case '!': {
      std::lock_guard lock(mu_);
      if (state_ == "Jog") {
        // A feed hold during a jog cancels it, as the jog-cancel byte does.
        CancelJogLocked();
        return true;
      }
      HoldLocked();
      return true;
    }
    case '~':
      PressResume();
      return true;
    case 0x18: {
      ClearReceiveBuffer();
      InterruptBusy();
      bool aborted = false, alarm;
      {
        std::lock_guard lock(mu_);
        stuck_ = false;
        // A reset while moving loses the position (ALARM:3); one after a completed hold
        // keeps it.
        const bool moving = !hold_ && (executing_ || !planner_.empty() || state_ == "Run" ||
                                       state_ == "Jog" || state_ == "Home");
        planner_.clear();
        executing_ = false;
        if (moving) {
          state_ = "Alarm";
          aborted = true;
        } else if (StartsWith(state_, "Hold") || StartsWith(state_, "Door")) {
          state_ = "Idle";
        }
        hold_ = false;
        spindle_ = false;
        dynamic_ = false;
        s_ = 0;
        UpdateLaserLocked();
        alarm = state_ == "Alarm";
        // The parser starts afresh (modal state to its defaults, and the G92 offset cleared
        // as GRBL 1.1's gc_init does); the machine position stays.
        clock_ = MoveClock(RapidRate(opt_.settings));
        wcoX_ = wcoY_ = 0;
        wcoCounter_ = 0;
        clock_.SetPosition(x_, y_, 0);
      }
      planCv_.notify_all();
      if (aborted) Reply("ALARM:3");
      Reply("");
      Reply(kBanner);
      if (alarm) Reply(kUnlockHint);
      return true;
    }
    case kJogCancel: {
      std::lock_guard lock(mu_);
      if (state_ == "Jog") CancelJogLocked();
      return true;
    }
    default:
      return false;
  }
}

std::string GrblSim::SettingsBurst() {
  std::vector<std::pair<long, std::string>> lines;
  {
    std::lock_guard lock(mu_);
    for (const auto& [k, v] : opt_.settings) lines.emplace_back(std::strtol(k.c_str(), nullptr, 10), "$" + k + "=" + v);
  }
  std::sort(lines.begin(), lines.end());
  const int cut = cutSettings_.exchange(-1);
  std::string out;
  int n = 0;
  for (const auto& [num, text] : lines) {
    if (cut >= 0 && n++ >= cut) return out;
    out += text + "\r\n";
  }
  if (cut >= 0) return out;
  return out + "ok\r\n";
}

void GrblSim::Home() {
  {
    std::lock_guard lock(mu_);
    // Homing is a setting ($22): without it GRBL refuses the cycle and nothing moves.
    if (!SettingOn(opt_.settings, "22")) return Ack("error:5");
    state_ = "Home";
  }
  if (!Busy(opt_.homingTime)) return;
  if (opt_.homingAlarm != 0) {
    {
      std::lock_guard lock(mu_);
      state_ = "Alarm";
    }
    Reply("ALARM:" + std::to_string(opt_.homingAlarm));
    return Ack();
  }
  {
    std::lock_guard lock(mu_);
    state_ = "Idle";
    x_ = y_ = 0;
    clock_.SetPosition(-wcoX_, -wcoY_, 0);
  }
  Ack();
}

void GrblSim::OnLine(const std::string& raw) {
  const std::string line = platform::ToUpperAscii(raw);
  bool alarm;
  int raise = 0;
  AlarmOrder order;
  {
    std::lock_guard lock(mu_);
    if (stuck_) return;
    alarm = state_ == "Alarm";
    if (!alarmPrefix_.empty() && StartsWith(line, alarmPrefix_.c_str())) {
      alarmPrefix_.clear();
      state_ = "Alarm";
      planner_.clear();
      executing_ = false;
      UpdateLaserLocked();
      raise = alarmCode_;
      order = alarmOrder_;
    }
  }
  int refuse = 0;
  {
    std::lock_guard lock(mu_);
    if (!errorPrefix_.empty() && StartsWith(line, errorPrefix_.c_str())) {
      errorPrefix_.clear();
      refuse = errorCode_;
    }
  }
  if (raise == 0 && refuse != 0) return Ack("error:" + std::to_string(refuse));
  if (raise != 0) {
    if (order.statusSilentAfter) ignoreStatus_.store(true);
    planCv_.notify_all();
    if (order.refusalFirst) Reply("error:9");
    return Reply("ALARM:" + std::to_string(raise));
  }
  if (line.empty()) return Ack();
  const bool jog = StartsWith(line, "$J=");
  if (line[0] == '$') {
    std::string state;
    {
      std::lock_guard lock(mu_);
      state = state_;
    }
    const bool idle = state == "Idle";
    // Which '$' commands run in which state, as GRBL 1.1 decides it (error:8 otherwise).
    if (jog) {
      if (!idle && state != "Jog") return Ack("error:8");
    } else if (line == "$$") {
      // Printing the settings takes too long for a running or held job.
      if (state == "Run" || StartsWith(state, "Hold")) return Ack("error:8");
      return ReplyRaw(SettingsBurst());
    } else if (line == "$G") {
      Reply("[GC:G0 G54 G17 G21 G90 G94 M5 M9 T0 F0 S0]");
      return Ack();
    } else if (line == "$X") {
      // Unlocks an alarm; in any other state it does nothing.
      if (state == "Alarm") {
        {
          std::lock_guard lock(mu_);
          state_ = "Idle";
        }
        Reply("[MSG:Caution: Unlocked]");
      }
      return Ack();
    } else if (!idle && state != "Alarm") {
      // Homing, settings, build info and the rest wait for nothing: they are refused while the
      // machine moves or holds.
      return Ack("error:8");
    } else if (line == "$H") {
      return Home();
    } else if (line == "$I") {
      Reply("[VER:1.1h.20190825:]");
      Reply("[OPT:V,15,128]");
      return Ack();
    } else {
      const auto eq = line.find('=');
      if (eq == std::string::npos || eq < 2 ||
          !std::all_of(line.begin() + 1, line.begin() + static_cast<long>(eq),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return Ack("error:3");
      }
      {
        std::lock_guard lock(mu_);
        opt_.settings[line.substr(1, eq - 1)] = line.substr(eq + 1);
        clock_.SetRapid(RapidRate(opt_.settings));
      }
      return Ack();
    }
  }
  {
    // G-code is locked out in alarm, and while a jog runs.
    std::lock_guard lock(mu_);
    if (!jog && (alarm || state_ == "Jog")) return Ack("error:9");
  }
  if (!jog && (!std::isalpha(static_cast<unsigned char>(line[0])) ||
               std::string("GMXYZFSTNPIJRL").find(line[0]) == std::string::npos)) {
    return Ack("error:20");
  }
  const std::vector<GWord> words = ParseWords(line);
  if (!jog && !Supported(words)) return Ack("error:20");
  Millis dwell{0};
  {
    std::unique_lock lock(mu_);
    const bool waits = jog ? false
                           : HoldsReplyUntilMotionEnds(WithoutSpindleWords(words)) ||
                                 SyncsSpindleLocked(words);
    if (waits && !WaitForPlanner(lock, true)) return;
    // An alarm raised meanwhile (TriggerAlarm) locks the parser out as well.
    if (state_ == "Alarm") return Ack("error:9");
    const bool special = HasG(words, 28, 29) || HasG(words, 30, 31) || HasG(words, 38, 39) ||
                         HasG(words, 53, 54);
    if (clock_.absolute() && InvalidArc(words, clock_.x(), clock_.y())) return Ack("error:33");
    const Move m = clock_.Apply(line);
    if (m.kind == Move::Kind::kUnknown && !special) return Ack("error:22");  // no feed rate yet
    for (const auto& w : words) {
      if (w.letter == 'M' && (w.value == 3 || w.value == 4)) {
        spindle_ = true;
        dynamic_ = w.value == 4;
      }
      if (w.letter == 'M' && w.value == 5) spindle_ = false;
      if (w.letter == 'S') s_ = w.value;
    }
    if (HasG(words, 92, 93)) {
      wcoX_ = x_ - clock_.x();
      wcoY_ = y_ - clock_.y();
      wcoCounter_ = 0;
    }
    // The planner drops a move that goes nowhere: no block, no cycle start.
    const bool moves = m.length > 0 || m.kind == Move::Kind::kArc;
    if (moves && (m.kind == Move::Kind::kRapid || m.kind == Move::Kind::kFeed || m.kind == Move::Kind::kArc)) {
      if (!WaitForPlanner(lock, false)) return;
      if (state_ == "Alarm") return Ack("error:9");
      planner_.push_back(
          // A jog is a feed move under the spindle state in force: with the laser on it burns.
          Block{m.seconds, m.x + wcoX_, m.y + wcoY_, m.kind != Move::Kind::kRapid, jog, s_});
      if (!hold_) state_ = jog ? "Jog" : "Run";  // the cycle starts with the first block
      planCv_.notify_all();
    } else if (m.kind == Move::Kind::kDwell) {
      dwell = Millis(static_cast<long long>(m.seconds * opt_.timeScale * 1000));
    }
    UpdateLaserLocked();
  }
  if (dwell.count() > 0 && !Busy(dwell)) return;
  Ack();
}

}  // namespace quorvel::serial::testing
