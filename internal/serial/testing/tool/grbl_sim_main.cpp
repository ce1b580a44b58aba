// A simulated GRBL on a pseudo-terminal, for end-to-end tests of the running application:
// prints the port's path on the first line of standard output, then keeps everything it has
// received (real-time bytes included) in the log file, rewritten whole every 100 ms, until its
// standard input closes or it gets SIGTERM or SIGINT.
//   quorvel_grbl_sim --log FILE [--time-scale S]   (S real seconds per second of motion; 0: none)
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/platform/files.h"
#include "internal/serial/testing/sim.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnSignal(int) { stopRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::string log;
  double scale = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--log") == 0) {
      log = argv[i + 1];
    } else if (std::strcmp(argv[i], "--time-scale") == 0) {
      scale = std::strtod(argv[i + 1], nullptr);
    }
  }
  if (log.empty() || !(scale >= 0)) {
    std::fprintf(stderr, "usage: %s --log FILE [--time-scale S]\n", argv[0]);
    return 2;
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  quorvel::serial::testing::GrblSim::Options options;
  options.timeScale = scale;
  quorvel::serial::testing::GrblSim sim(options);
  std::printf("%s\n", sim.port().c_str());
  std::fflush(stdout);
  std::string written;
  while (stopRequested == 0) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, 100) > 0) {
      char buf[256];
      if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
    const std::string got = sim.Received();
    if (got != written && quorvel::platform::WriteFileAtomic(log, got, 0644).ok()) written = got;
  }
  (void)quorvel::platform::WriteFileAtomic(log, sim.Received(), 0644);
  return 0;
}
