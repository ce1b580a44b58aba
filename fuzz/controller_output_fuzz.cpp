// Output of a garbled or hostile controller, cut into chunks of sizes the first byte picks,
// through the line reader, the status and setting parsers, and a job stream whose program lines
// it answers. Beyond not crashing: the reader makes the same lines whatever the chunking, parsed
// numbers are finite, reports can be sent to the page, and a stream ends with the laser off.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/json.h"
#include "internal/serial/clock.h"
#include "internal/serial/lines.h"
#include "internal/serial/manager.h"
#include "internal/serial/port.h"
#include "internal/serial/status.h"

namespace {

namespace qs = quorvel::serial;
namespace pf = quorvel::platform;
using Millis = std::chrono::milliseconds;

// The input cut into chunks of 1 to 2^k bytes (k from the seed), sizes from a small generator.
std::vector<std::string_view> Chunks(std::string_view text, std::uint8_t seed) {
  std::vector<std::string_view> out;
  std::uint32_t state = seed * 2654435761u + 1;
  const std::uint32_t span = 1u << (seed % 9);
  while (!text.empty()) {
    state = state * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(text.size(), 1 + (state >> 8) % span);
    out.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

void CheckLines(std::string_view text, const std::vector<std::string_view>& chunks) {
  qs::LineSplitter whole, parts, bytes;
  const std::vector<std::string> once = whole.Feed(text);
  std::vector<std::string> cut, single;
  for (std::string_view c : chunks) {
    for (auto& line : parts.Feed(c)) cut.push_back(std::move(line));
  }
  for (char c : text) {
    for (auto& line : bytes.Feed(std::string_view(&c, 1))) single.push_back(std::move(line));
  }
  if (cut != once || single != once || parts.pending() != whole.pending()) std::abort();
  for (const std::string& line : once) {
    if (line.empty()) std::abort();
    (void)qs::classifyRxLine(line);
    if (auto st = qs::ParseGRBLStatus(line); st.ok()) {
      for (double v : {st->MachX, st->MachY, st->MachZ, st->WorkX, st->WorkY, st->WorkZ, st->Feed,
                       st->WCOX, st->WCOY, st->WCOZ}) {
        if (!std::isfinite(v)) std::abort();
      }
      if (!pf::DumpJson(st->ToJson()).ok()) std::abort();
    }
    if (auto setting = qs::ParseGRBLSettingLine(line); setting && !std::isfinite(setting->value)) {
      std::abort();
    }
  }
}

// A GRBL board for the connection (banner, status, settings, "ok"); once armed, each program
// line and status query it gets (a settings query among them) is answered with the next chunk of the hostile output, and
// nothing at all once that is spent.
class HostilePort final : public qs::SerialPort {
 public:
  HostilePort(std::vector<std::string_view> chunks, std::shared_ptr<qs::Clock> clock)
      : clock_(std::move(clock)), chunks_(chunks.begin(), chunks.end()) {}
  void Arm() {
    std::lock_guard lock(mu_);
    armed_ = true;
  }
  std::string Written() {
    std::lock_guard lock(mu_);
    return written_;
  }
  pf::Status Close() override {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    clock_->Notify(cv_);
    return pf::Status::Ok();
  }
  // Waits for the board's answer on the link's clock: a silence costs no real time.
  pf::Result<std::size_t> Read(std::span<char> buffer) override {
    std::unique_lock lock(mu_);
    (void)clock_->WaitFor(cv_, lock, timeout_, [&] { return closed_ || !out_.empty(); });
    if (closed_) return pf::Error("port closed");
    const std::size_t n = std::min(buffer.size(), out_.size());
    std::copy_n(out_.begin(), n, buffer.begin());
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  pf::Status ResetInputBuffer() override {
    std::lock_guard lock(mu_);
    out_.clear();
    return pf::Status::Ok();
  }
  pf::Status ResetOutputBuffer() override { return pf::Status::Ok(); }
  pf::Status SetReadTimeout(Millis timeout) override {
    std::lock_guard lock(mu_);
    timeout_ = timeout;
    return pf::Status::Ok();
  }
  pf::Result<std::size_t> Write(std::string_view bytes) override {
    {
      std::lock_guard lock(mu_);
      if (closed_) return pf::Error("port closed");
      written_.append(bytes);
      for (char c : bytes) Take(c);
    }
    clock_->Notify(cv_);
    return bytes.size();
  }
  pf::Status SetDTR(bool) override { return pf::Status::Ok(); }
  pf::Status SetRTS(bool) override { return pf::Status::Ok(); }

 private:
  void Take(char c) {
    if (c == '?') return Answer("<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\n");
    if (c == '\x18') return Answer("\r\nGrbl 1.1h ['$' for help]\r\n");
    if (c == '!' || c == '~') return;
    if (c != '\n' && c != '\r') {
      line_ += c;
      return;
    }
    const std::string line = std::move(line_);
    line_.clear();
    if (line.empty()) {
      if (!woken_) Answer("\r\nGrbl 1.1h ['$' for help]\r\n");
      woken_ = true;
      return;
    }
    if (line == "$$") return Answer("$30=1000\r\n$31=0\r\n$32=1\r\nok\r\n");
    Answer("ok\r\n");
  }
  void Answer(std::string_view reply) {
    if (!armed_) {
      out_.append(reply);
    } else if (!chunks_.empty()) {
      out_.append(chunks_.front());
      chunks_.pop_front();
    }
  }

  const std::shared_ptr<qs::Clock> clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string_view> chunks_;
  std::string out_, written_, line_;
  Millis timeout_{5};
  bool armed_ = false, closed_ = false, woken_ = false;
};

// The laser is off at the end: no M3 or M4 after the last M5 (none of them at all is fine).
bool EndsLaserOff(const std::string& written) {
  const auto last = [&](std::string_view word) {
    const std::size_t at = written.rfind(word);
    return at == std::string::npos ? -1L : static_cast<long>(at);
  };
  return last("M5") >= std::max(last("M3"), last("M4"));
}

void Stream(const std::vector<std::string_view>& chunks, bool charCounting) {
  // The board answers at once, so every wait that runs out is the hostile output's silence,
  // which the clock skips without real time. The waits stay short all the same: a wait that
  // looks around in slices (for a stop, a hold) then takes few steps.
  auto clock = std::make_shared<qs::TestClock>(qs::TestClock::Mode::kSkipping);
  const qs::Clock::Taking taking(*clock);
  auto port = std::make_shared<HostilePort>(chunks, clock);
  qs::ManagerOptions options;
  options.clock = clock;
  options.timings = qs::Timings{}.Scaled(0.0002);
  options.debugLogging = false;
  options.opener = [port](const std::string&, int) -> pf::Result<std::shared_ptr<qs::SerialPort>> {
    return std::shared_ptr<qs::SerialPort>(port);
  };
  auto link = qs::NewManager(std::move(options));
  if (!link->Open("hostile", 115200).ok()) return;
  port->Arm();
  // The settings answer is the hostile controller's too; whatever it claims, the S range the
  // jobs are made for stays a range.
  (void)link->RefreshPowerRange(Millis(2));
  if (const auto range = link->GetLaserPowerRange(); !(range.minS >= 0 && range.minS < range.maxS)) {
    std::abort();
  }
  qs::StreamingConfig config;
  config.CommandTimeout = Millis(2);
  config.CompletionTimeout = Millis(2);
  config.ForceLineByLine = !charCounting;
  (void)link->StreamGCode("G90\nM4 S600\nG1 X5 Y5 F1200\nG1 X10\nM5\nG0 X0 Y0\n", config);
  (void)link->Close();
  if (!EndsLaserOff(port->Written())) std::abort();
}

}  // namespace

// The link's log lines (standard output) would only slow the runs; findings go to stderr.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto chunks = Chunks(text, data[0]);
  CheckLines(text, chunks);
  Stream(chunks, (data[0] & 0x80) != 0);
  return 0;
}
