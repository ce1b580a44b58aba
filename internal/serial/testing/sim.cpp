#include "internal/serial/testing/sim.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace quorvel::serial::testing {

SimController::SimController(std::size_t rxCapacity) : rxCapacity_(rxCapacity) {
  char name[128] = {};
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) std::abort();
  port_ = name;
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

SimController::~SimController() {
  Stop();
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  if (wake_ >= 0) ::close(wake_);
}

void SimController::Start() {
  receiver_ = std::thread(&SimController::ReceiveLoop, this);
  worker_ = std::thread(&SimController::WorkLoop, this);
}

void SimController::Stop() {
  if (stopping_.exchange(true)) return;
  OnStopping();
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  resetGen_.fetch_add(1);
  rxCv_.notify_all();
  if (receiver_.joinable()) receiver_.join();
  if (worker_.joinable()) worker_.join();
}

void SimController::Unplug() {
  {
    std::lock_guard lock(writeMu_);
    unplugged_.store(true);
  }
  Stop();
  std::lock_guard lock(writeMu_);
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

void SimController::WriteRaw(std::string_view bytes) {
  // The way back is a serial line of the same speed: the next reply waits for this one.
  std::lock_guard lock(writeMu_);
  if (unplugged_.load() || master_ < 0) return;
  if (const double rate = byteRate_.load(); rate > 0) txLine_.Carry(bytes.size(), rate);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 10);
    } else {
      return;
    }
  }
}

void SimController::LineClock::Carry(std::size_t bytes, double bytesPerSecond, bool waiting) {
  // The line is busy until the bytes have gone over it; a late wake-up is made up by the next
  // bytes, so the rate holds on average however the sleeps are rounded. Only a line that had
  // nothing to carry starts again from now.
  const auto now = std::chrono::steady_clock::now();
  if (!waiting && free < now) free = now;
  free += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / bytesPerSecond));
  std::this_thread::sleep_until(free);
}

void SimController::Emit(std::string_view line) {
  std::string out(line);
  out += "\r\n";
  WriteRaw(out);
}

void SimController::Reply(std::string_view line) {
  if (!silent()) Emit(line);
}

void SimController::DeafFor(Millis duration) {
  deafUntil_.store((std::chrono::steady_clock::now() + duration).time_since_epoch().count());
}

bool SimController::Busy(Millis duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  const unsigned gen = lineGen_.load();
  while (std::chrono::steady_clock::now() < deadline) {
    if (stopping_.load() || resetGen_.load() != gen) return false;
    std::this_thread::sleep_for(Millis(2));
  }
  return !stopping_.load() && resetGen_.load() == gen;
}

void SimController::ClearReceiveBuffer() {
  std::lock_guard lock(rxMu_);
  rx_.clear();
  partial_.clear();
}

std::size_t SimController::FreeRx() const {
  std::lock_guard lock(rxMu_);
  return rxCapacity_ - rx_.size();
}

std::string SimController::Received() const {
  std::lock_guard lock(rxMu_);
  return received_;
}

std::vector<std::string> SimController::ReceivedLines() const {
  std::lock_guard lock(rxMu_);
  return receivedLines_;
}

bool SimController::WaitForReceived(std::string_view text, Millis timeout) const {
  std::unique_lock lock(rxMu_);
  return rxCv_.wait_for(lock, timeout,
                        [&] { return received_.find(text) != std::string::npos; });
}

void SimController::ReceiveLoop() {
  char buf[256];
  while (!stopping_.load()) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // Bytes already waiting kept the line busy; a wait for them means it idled.
    const bool waiting = ::poll(fds, 1, 0) > 0 && (fds[0].revents & POLLIN);
    fds[0].revents = 0;
    if (::poll(fds, 2, 100) <= 0) continue;
    if (fds[1].revents & POLLIN) break;
    if (!(fds[0].revents & POLLIN)) {
      // No link has the slave open right now (between connections): wait for one.
      std::this_thread::sleep_for(Millis(5));
      continue;
    }
    // A serial line of a given speed delivers bytes one by one in time.
    const double rate = byteRate_.load();
    const std::size_t want = rate > 0 ? 16 : sizeof buf;
    const ssize_t n = ::read(master_, buf, want);
    if (rate > 0 && n > 0) rxLine_.Carry(static_cast<std::size_t>(n), rate, waiting);
    if (n <= 0) {
      std::this_thread::sleep_for(Millis(5));
      continue;
    }
    bool first = false;
    {
      std::lock_guard lock(rxMu_);
      received_.append(buf, static_cast<std::size_t>(n));
      if (!sawBytes_) first = sawBytes_ = true;
    }
    if (first) OnFirstBytes();
    if (std::chrono::steady_clock::now().time_since_epoch().count() < deafUntil_.load()) continue;
    for (ssize_t i = 0; i < n; ++i) {
      if (OnRealtimeByte(buf[i])) continue;
      std::unique_lock lock(rxMu_);
      if (rx_.size() >= rxCapacity_) {
        // The pty hands over a whole chunk at once where a serial line brings byte after
        // byte: an idle controller gets a moment to take bytes up before one is dropped.
        rxCv_.notify_all();
        rxCv_.wait_for(lock, Millis(3), [&] { return rx_.size() < rxCapacity_; });
      }
      if (rx_.size() < rxCapacity_) {
        rx_.push_back(buf[i]);
      } else {
        dropped_.fetch_add(1);
      }
    }
    rxCv_.notify_all();
  }
}

void SimController::WorkLoop() {
  for (;;) {
    std::string line;
    {
      std::unique_lock lock(rxMu_);
      std::size_t end = std::string::npos;
      const bool slow = ackDelayMs_.load() > 0;
      rxCv_.wait(lock, [&] {
        end = rx_.find_first_of("\r\n");
        return stopping_.load() || end != std::string::npos || (!slow && !rx_.empty());
      });
      if (stopping_.load()) return;
      if (end == std::string::npos) {
        // Like the firmware's main loop, an idle controller takes bytes out of its receive
        // buffer as they come, so a line longer than the buffer still gets through.
        partial_ += rx_;
        rx_.clear();
        rxCv_.notify_all();
        continue;
      }
      // A slow controller: the line stays in the receive buffer for a while before it is
      // taken up; a reset meanwhile drops it.
      if (const long long delay = ackDelayMs_.load(); delay > 0) {
        lock.unlock();
        lineGen_.store(resetGen_.load());
        const bool done = Busy(Millis(delay));
        lock.lock();
        end = rx_.find_first_of("\r\n");
        if (!done || end == std::string::npos) continue;
      }
      line = partial_ + rx_.substr(0, end);
      partial_.clear();
      rx_.erase(0, end + 1);
      receivedLines_.push_back(line);
    }
    std::size_t b = line.find_first_not_of(" \t");
    std::size_t e = line.find_last_not_of(" \t");
    line = b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
    lineGen_.store(resetGen_.load());
    OnLine(line);
  }
}

}  // namespace quorvel::serial::testing
