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
  bool usb = false;          // hangs off a USB device in sysfs
  std::string manufacturer;  // the USB device's own strings, when it has them
  std::string product;
};

// Where to look; tests point these at a fixture tree.
struct PortScanRoots {
  std::string sysClassTty = "/sys/class/tty";
  std::string dev = "/dev";
  std::string byId = "/dev/serial/by-id";
};

// Sorted by device path. A missing /sys/class/tty is an error; a missing by-id folder is not.
platform::Result<std::vector<PortInfo>> ListSerialPorts(const PortScanRoots& roots = {});

// Ports named by the user beyond those the system lists (virtual ports: socat or ser2net
// pseudo-terminals, links to them): a colon-separated list of paths, as QUORVEL_SERIAL_PORTS
// holds it. Only paths that exist now are answered, in the list's order, each once.
std::vector<PortInfo> ExtraSerialPorts(std::string_view spec);

// The names of ListSerialPorts, in its order.
platform::Result<std::vector<std::string>> ListPortNames();

// The name ListSerialPorts gives the port at `path`: its by-id link when one leads to the same
// device (so /dev/ttyUSB0 becomes /dev/serial/by-id/usb-...), else `path` unchanged.
std::string StablePortName(const std::string& path, const PortScanRoots& roots = {});

// True when both names lead to the same device file (a by-id link and its target).
bool SameDeviceFile(const std::string& a, const std::string& b);

}  // namespace quorvel::serial
