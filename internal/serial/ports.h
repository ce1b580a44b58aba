// Serial port discovery on Linux: USB adapters (ttyUSB), USB CDC boards (ttyACM) and real
// on-board ports (ttyS with hardware behind them), found in /sys/class/tty, with the stable
// names that udev makes in /dev/serial/by-id.
#pragma once

#include <string>
#include <vector>

#include "internal/platform/error.h"

namespace quorvel::serial {

struct PortInfo {
  std::string name;        // what to open and remember: the by-id path when there is one
  std::string devicePath;  // /dev/ttyUSB0
  std::string byIdPath;    // /dev/serial/by-id/usb-...; empty when udev made none
};

// Where to look; tests point these at a fixture tree.
struct PortScanRoots {
  std::string sysClassTty = "/sys/class/tty";
  std::string dev = "/dev";
  std::string byId = "/dev/serial/by-id";
};

// Sorted by device path. A missing /sys/class/tty is an error; a missing by-id folder is not.
platform::Result<std::vector<PortInfo>> ListSerialPorts(const PortScanRoots& roots = {});

// The names of ListSerialPorts, in its order.
platform::Result<std::vector<std::string>> ListPortNames();

}  // namespace quorvel::serial
