// A simulated controller on a pseudo-terminal, for end-to-end tests of the running application:
// it prints "PORT <slave path>" on standard output, logs everything it receives, and serves the
// port until it gets SIGTERM or SIGINT.
//
//   serial_sim [--dialect grbl|marlin|smoothie|generic] [--log FILE] [--time-scale X]
//              [--state STATE] [--setting N=V]...
//
// The log gets every received command line, and every real-time byte but the status query "?"
// on a line of its own ("!", "~", and bytes outside printable ASCII as \xNN: a soft reset is
// "\x18", a jog cancel "\x85").
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "internal/serial/testing/sim.h"

namespace {

using namespace quorvel::serial::testing;

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop.store(true); }

int Usage(const char* why) {
  std::fprintf(stderr,
               "serial_sim: %s\nusage: serial_sim [--dialect grbl|marlin|smoothie|generic] "
               "[--log FILE] [--time-scale X] [--state STATE] [--setting N=V]...\n",
               why);
  return 2;
}

// Turns the received bytes into log lines: each command line as it was sent, and each real-time
// byte but the status query on a line of its own, as the firmware takes them out of the stream.
class LogLines {
 public:
  std::string Take(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '?') continue;
      if (c == '!' || c == '~' || u == 0x18 || u >= 0x80) {
        out += Escape(c) + "\n";
      } else if (c == '\n') {
        out += line_ + "\n";
        line_.clear();
      } else if (c != '\r') {
        line_ += Escape(c);
      }
    }
    return out;
  }

 private:
  static std::string Escape(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && c != '\\') return std::string(1, c);
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", u);
    return hex;
  }
  std::string line_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string dialect = "grbl", logPath, state;
  double timeScale = 0;
  GrblSim::Options grbl;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--dialect" && (v = value())) {
      dialect = v;
    } else if (arg == "--log" && (v = value())) {
      logPath = v;
    } else if (arg == "--time-scale" && (v = value())) {
      char* end = nullptr;
      timeScale = std::strtod(v, &end);
      if (end == v || *end != '\0' || !(timeScale >= 0)) return Usage("--time-scale needs a number >= 0");
    } else if (arg == "--state" && (v = value())) {
      state = v;
    } else if (arg == "--setting" && (v = value())) {
      const std::string_view s = v;
      const auto eq = s.find('=');
      if (eq == 0 || eq == std::string_view::npos) return Usage("--setting needs N=V");
      grbl.settings[std::string(s.substr(0, eq))] = std::string(s.substr(eq + 1));
    } else {
      return Usage(("unknown or incomplete argument " + std::string(arg)).c_str());
    }
  }

  std::unique_ptr<SimController> sim;
  if (dialect == "grbl") {
    grbl.timeScale = timeScale;
    if (!state.empty()) grbl.state = state;
    sim = std::make_unique<GrblSim>(grbl);
  } else if (dialect == "marlin") {
    sim = std::make_unique<MarlinSim>();
  } else if (dialect == "smoothie") {
    SmoothieSim::Options o;
    if (!state.empty()) o.state = state;
    sim = std::make_unique<SmoothieSim>(o);
  } else if (dialect == "generic") {
    sim = std::make_unique<GenericSim>();
  } else {
    return Usage("unknown dialect");
  }

  std::FILE* log = nullptr;
  if (!logPath.empty()) {
    log = std::fopen(logPath.c_str(), "w");
    if (!log) {
      std::fprintf(stderr, "serial_sim: cannot write %s: %s\n", logPath.c_str(), std::strerror(errno));
      return 1;
    }
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  std::printf("PORT %s\n", sim->port().c_str());
  std::fflush(stdout);

  std::size_t logged = 0;
  LogLines lines;
  auto flushLog = [&] {
    if (!log) return;
    const std::string got = sim->Received();
    if (got.size() <= logged) return;
    const std::string text = lines.Take(std::string_view(got).substr(logged));
    std::fwrite(text.data(), 1, text.size(), log);
    std::fflush(log);
    logged = got.size();
  };
  while (!g_stop.load()) {
    flushLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  flushLog();
  if (log) std::fclose(log);
  return 0;
}
