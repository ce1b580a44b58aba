// A POSIX serial port: raw 8N1 termios at the requested baud, exclusive access (TIOCEXCL and
// an advisory lock), non-blocking I/O driven by poll with an eventfd that wakes it for Close,
// and hang-up detection (POLLHUP, EIO, end of file) reported as "Input/output error".
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "internal/serial/port.h"

namespace quorvel::serial {

class PosixSerialPort final : public SerialPort {
 public:
  // Errors read "open <name>: <errno text>" (for example "Permission denied").
  static platform::Result<std::shared_ptr<SerialPort>> Open(const std::string& name, int baud);

  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  platform::Status Close() override;
  platform::Result<std::size_t> Read(std::span<char> buffer) override;
  platform::Status ResetInputBuffer() override;
  platform::Status ResetOutputBuffer() override;
  platform::Status SetReadTimeout(std::chrono::milliseconds timeout) override;
  platform::Result<std::size_t> Write(std::string_view bytes) override;
  platform::Status SetDTR(bool on) override;
  platform::Status SetRTS(bool on) override;

 private:
  PosixSerialPort(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}
  platform::Status SetModemLine(int bit, bool on);

  // Held shared while the descriptor is in use and exclusively to close it, so a descriptor
  // number is never reused under a task that is still polling it.
  std::shared_mutex fdMu_;
  int fd_;
  int wakeFd_;
  std::atomic<bool> closed_{false};
  std::atomic<int> readTimeoutMs_{100};
  static constexpr int kWriteTimeoutMs = 2000;
};

// The PortOpener for real ports.
platform::Result<std::shared_ptr<SerialPort>> OpenPosixSerialPort(const std::string& name,
                                                                  int baud);

}  // namespace quorvel::serial
