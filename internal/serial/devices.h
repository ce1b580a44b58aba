// Serial devices as the machine panel offers them: port names grouped into devices with a
// friendly name and a USB flag, and the port of each device through which the last
// connection succeeded (with the user's own name for it), remembered in
// device_preferences.json.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/error.h"
#include "internal/platform/files.h"
#include "internal/platform/json.h"
#include "internal/serial/ports.h"

namespace quorvel::serial {

struct Device {
  std::string displayName;
  std::string deviceKey;
  std::vector<std::string> ports;
  std::string preferredPort;  // the remembered port; empty when none
  bool isUSB = false;

  // Keys displayName, deviceKey, ports, preferredPort (omitted when empty), isUSB.
  platform::Json ToJson() const;
};

struct DevicePreference {
  std::string deviceKey;
  std::string lastSuccessfulPort;
  std::string lastConnected;  // RFC 3339 local time with fraction; empty before a connection
  std::string customName;     // the user's name for the device; empty: the derived one
};

struct DevicePreferences {
  std::map<std::string, DevicePreference> devices;
};

// The file's JSON and back. A missing or null `devices` reads as none.
platform::Json PreferencesToJson(const DevicePreferences& prefs);
platform::Result<DevicePreferences> PreferencesFromJson(const platform::Json& json);

// The key that groups the ports of one device. COM names are their own key; the by-id link of
// a Linux port, without its interface suffix ("-if00", "-if00-port0"), so the key survives
// re-plugging; otherwise the name without "/dev/cu.", "/dev/tty." and "/dev/".
std::string extractDeviceKey(const std::string& port);
// A friendly name from the port name alone (chip names, "USB-Serial 1420", shortened names).
std::string extractDisplayName(const std::string& port);
// The name with the USB device's own strings when sysfs has them, else extractDisplayName.
std::string DisplayNameFor(const PortInfo& port);
bool isUSBPort(const std::string& port);
// Bluetooth and debug ports, which are never a laser.
bool isExcludedPort(const std::string& port);

// Devices in display-name order, each with its ports ("/cu." names first, then byte order).
std::vector<Device> groupPortsIntoDevices(const std::vector<PortInfo>& ports);
std::vector<Device> groupPortsIntoDevices(const std::vector<std::string>& names);
// The order in which a connection tries the device's ports: the preferred port first when it
// is one of them, repeats dropped.
std::vector<std::string> rankPortsForConnection(const Device* device);

// Where device_preferences.json lives: "Quorvel" in the user's configuration folder. Without a
// configuration folder the error says so (nothing is saved then; a shared temporary folder is
// not used for it).
platform::Result<std::string> DevicePreferencesPath();

struct DeviceManagerOptions {
  std::function<platform::Result<std::vector<PortInfo>>()> listPorts;  // empty: the system's
  std::function<platform::Result<std::string>()> preferencesPath;     // empty: the user's file
  std::function<std::string(const std::string&)> stableName;          // empty: StablePortName
};

class DeviceManager {
 public:
  explicit DeviceManager(DeviceManagerOptions options = {});
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  platform::Result<std::vector<Device>> ListDevices();
  // Remembers the port for its device; the error says why it could not be saved (the
  // preference is kept in memory all the same).
  platform::Status RecordSuccessfulConnection(const std::string& port);
  std::optional<Device> FindDeviceByPort(const std::string& port);
  std::optional<Device> FindDeviceByKey(const std::string& key);
  // Stores the user's name for the device (empty: back to the derived name) and answers the
  // name kept. A name that cannot be saved is not kept.
  platform::Result<std::string> RenameDevice(const std::string& key, const std::string& name);

  DevicePreferences Preferences() const;
  // Why the last write of the file failed; empty after a good one.
  std::string LastSaveError() const;

 private:
  void Load();
  // Every *Locked member expects mu_ held.
  void LoadLocked();
  // Reads the file again when another program changed it since this manager read or wrote it.
  void RefreshLocked();
  platform::Status SaveLocked();

  DeviceManagerOptions options_;
  mutable std::mutex mu_;
  DevicePreferences preferences_;
  std::string lastSaveError_;
  std::optional<platform::FileStamp> seen_;  // the file as last read or written; none: no file
  std::string unreadable_;  // why the file is left alone (there but unreadable or unmovable)
};

// The one device manager of the process, made (and its file read) on the first call.
DeviceManager& GetDeviceManager();

inline constexpr std::size_t kMaxDeviceNameBytes = 64;

}  // namespace quorvel::serial
