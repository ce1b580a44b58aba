// The serial port as the controller link sees it. Handles are shared: a task that still holds
// one after another task closed the port gets errors, never a dangling descriptor.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace quorvel::serial {

class IO {
 public:
  virtual ~IO() = default;
  // Idempotent; wakes a Read or Write blocked in another thread.
  virtual platform::Status Close() = 0;
  // Waits up to the read time-out for bytes; 0 bytes means the time-out passed. An error means
  // the port is closed or gone (hang-up, I/O error): reading again will not help.
  virtual platform::Result<std::size_t> Read(std::span<char> buffer) = 0;
  virtual platform::Status ResetInputBuffer() = 0;
  virtual platform::Status ResetOutputBuffer() = 0;
  virtual platform::Status SetReadTimeout(std::chrono::milliseconds timeout) = 0;
  virtual platform::Result<std::size_t> Write(std::string_view bytes) = 0;
};

// A port that also drives the modem-control lines (used while opening).
class SerialPort : public IO {
 public:
  virtual platform::Status SetDTR(bool on) = 0;
  virtual platform::Status SetRTS(bool on) = 0;
};

// Opens a port by name at a baud rate, 8 data bits, no parity, one stop bit.
using PortOpener =
    std::function<platform::Result<std::shared_ptr<SerialPort>>(const std::string& name, int baud)>;

}  // namespace quorvel::serial
