#include "internal/serial/devices.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include <re2/re2.h>

#include "internal/platform/ascii.h"
#include "internal/platform/files.h"
#include "internal/platform/log.h"
#include "internal/platform/stored_files.h"
#include "internal/platform/time.h"

namespace quorvel::serial {

using platform::Json;
using platform::kTagDevices;
using platform::Logf;

namespace {

constexpr std::string_view kByIdPrefix = "/dev/serial/by-id/";

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" -> "usb-FTDI_FT232R_USB_UART_A50285BI".
std::string WithoutInterfaceSuffix(std::string_view name) {
  static const RE2 suffix("-if[0-9]+(-port[0-9]+)?$");
  std::string out(name);
  RE2::Replace(&out, suffix, "");
  return out;
}

std::string BaseName(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// The chip rows of the friendly-name table; none when no row matches.
std::optional<std::string> ChipName(const std::string& shortName) {
  const std::string lower = platform::ToLowerAscii(shortName);
  if (Contains(lower, "ch340")) return "CH340 USB-Serial";
  if (Contains(lower, "ch341")) return "CH341 USB-Serial";
  if (Contains(lower, "pl2303")) return "Prolific PL2303";
  if (Contains(lower, "cp210") || Contains(lower, "slab")) return "Silicon Labs CP210x";
  if (Contains(lower, "ftdi") || Contains(lower, "ft232")) return "FTDI USB-Serial";
  if (Contains(lower, "wchusbserial")) return "WCH USB-Serial";
  if (Contains(lower, "usbserial")) {
    const std::size_t dash = shortName.rfind('-');
    if (dash == std::string::npos) return "USB-Serial";
    return "USB-Serial " + shortName.substr(dash + 1);
  }
  if (Contains(lower, "usbmodem")) return "USB Modem";
  // udev names a WCH (QinHeng) adapter without its own strings by its vendor number.
  if (Contains(lower, "1a86") || Contains(lower, "qinheng")) return "WCH USB-Serial";
  return std::nullopt;
}

std::string Shortened(const std::string& shortName) {
  if (shortName.size() > 20) return shortName.substr(0, 17) + "...";
  return shortName;
}

const std::array<std::unique_ptr<RE2>, 5>& ExclusionPatterns() {
  static const std::array<std::unique_ptr<RE2>, 5> patterns = {
      std::make_unique<RE2>("(?i)bluetooth"),
      std::make_unique<RE2>("(?i)debug"),
      std::make_unique<RE2>("(?i)dji-mic"),
      std::make_unique<RE2>("(?i)^/dev/tty\\.(BLTH|Bluetooth)"),
      std::make_unique<RE2>("(?i)^/dev/cu\\.(BLTH|Bluetooth)"),
  };
  return patterns;
}

platform::Status ReadText(const Json& entry, const char* key, std::string& out,
                          const std::string& where) {
  const auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return platform::Status::Ok();
  if (!it->is_string()) {
    return platform::JsonTypeError(*it, "text", where + "." + key);
  }
  out = it->get<std::string>();
  return platform::Status::Ok();
}

}  // namespace

// ---------------------------------------------------------------- records

Json Device::ToJson() const {
  Json j = Json::object();
  j["displayName"] = displayName;
  j["deviceKey"] = deviceKey;
  j["ports"] = ports;
  if (!preferredPort.empty()) j["preferredPort"] = preferredPort;
  j["isUSB"] = isUSB;
  return j;
}

Json PreferencesToJson(const DevicePreferences& prefs) {
  Json devices = Json::object();
  for (const auto& [key, p] : prefs.devices) {
    Json e = Json::object();
    e["deviceKey"] = p.deviceKey;
    if (!p.lastSuccessfulPort.empty()) e["lastSuccessfulPort"] = p.lastSuccessfulPort;
    e["lastConnected"] = p.lastConnected;
    if (!p.customName.empty()) e["customName"] = p.customName;
    devices[key] = std::move(e);
  }
  return Json{{"devices", std::move(devices)}};
}

platform::Result<DevicePreferences> PreferencesFromJson(const Json& json) {
  if (!json.is_object()) return platform::JsonTypeError(json, "object", "preferences");
  DevicePreferences out;
  const auto devices = json.find("devices");
  if (devices == json.end() || devices->is_null()) return out;
  if (!devices->is_object()) return platform::JsonTypeError(*devices, "object", "devices");
  for (const auto& [key, entry] : devices->items()) {
    const std::string where = "devices." + key;
    if (entry.is_null()) continue;
    if (!entry.is_object()) return platform::JsonTypeError(entry, "object", where);
    DevicePreference p;
    for (auto [name, field] : {std::pair{"deviceKey", &p.deviceKey},
                               std::pair{"lastSuccessfulPort", &p.lastSuccessfulPort},
                               std::pair{"lastConnected", &p.lastConnected},
                               std::pair{"customName", &p.customName}}) {
      if (auto st = ReadText(entry, name, *field, where); !st.ok()) return st.error();
    }
    out.devices[key] = std::move(p);
  }
  return out;
}

// ---------------------------------------------------------------- names

std::string extractDeviceKey(const std::string& port) {
  if (StartsWith(port, "COM")) return port;
  if (StartsWith(port, kByIdPrefix)) return WithoutInterfaceSuffix(port.substr(kByIdPrefix.size()));
  std::string_view rest = port;
  for (std::string_view prefix : {"/dev/cu.", "/dev/tty.", "/dev/"}) {
    if (StartsWith(rest, prefix)) rest.remove_prefix(prefix.size());
  }
  return std::string(rest);
}

std::string extractDisplayName(const std::string& port) {
  std::string shortName = BaseName(port);
  if (StartsWith(port, kByIdPrefix)) {
    // "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" -> "FTDI FT232R USB UART A50285BI".
    shortName = WithoutInterfaceSuffix(shortName);
    if (StartsWith(shortName, "usb-")) shortName.erase(0, 4);
    std::replace(shortName.begin(), shortName.end(), '_', ' ');
  } else {
    if (StartsWith(shortName, "cu.")) shortName.erase(0, 3);
    if (StartsWith(shortName, "tty.")) shortName.erase(0, 4);
  }
  if (auto chip = ChipName(shortName)) return *chip;
  if (StartsWith(port, "COM")) return port;
  return Shortened(shortName);
}

std::string DisplayNameFor(const PortInfo& port) {
  const std::string product(platform::TrimAsciiSpace(port.product));
  const std::string maker(platform::TrimAsciiSpace(port.manufacturer));
  if (product.empty()) return extractDisplayName(port.name);
  if (maker.empty() ||
      StartsWith(platform::ToLowerAscii(product), platform::ToLowerAscii(maker))) {
    return product;
  }
  return maker + " " + product;
}

bool isUSBPort(const std::string& port) {
  const std::string lower = platform::ToLowerAscii(port);
  for (std::string_view mark : {"usb", "ch34", "pl230", "cp210", "ftdi", "ttyacm"}) {
    if (Contains(lower, mark)) return true;
  }
  return false;
}

bool isExcludedPort(const std::string& port) {
  for (const auto& re : ExclusionPatterns()) {
    if (RE2::PartialMatch(port, *re)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- grouping and ranking

std::vector<Device> groupPortsIntoDevices(const std::vector<PortInfo>& ports) {
  std::vector<Device> devices;
  std::map<std::string, std::size_t> byKey;
  for (const PortInfo& p : ports) {
    const std::string key = extractDeviceKey(p.name);
    if (auto it = byKey.find(key); it != byKey.end()) {
      devices[it->second].ports.push_back(p.name);
      continue;
    }
    byKey.emplace(key, devices.size());
    devices.push_back(Device{DisplayNameFor(p), key, {p.name}, "", p.usb || isUSBPort(p.name)});
  }
  for (Device& d : devices) {
    std::sort(d.ports.begin(), d.ports.end(), [](const std::string& a, const std::string& b) {
      const bool ca = Contains(a, "/cu."), cb = Contains(b, "/cu.");
      if (ca != cb) return ca;
      return a < b;
    });
  }
  // USB serial adapters first: a laser is one of them, while built-in ports (ttyS*, COM1) are
  // listed whether or not anything is wired to them.
  std::stable_sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
    if (a.isUSB != b.isUSB) return a.isUSB;
    return a.displayName < b.displayName;
  });
  return devices;
}

std::vector<Device> groupPortsIntoDevices(const std::vector<std::string>& names) {
  std::vector<PortInfo> ports;
  for (const auto& n : names) {
    PortInfo p;
    p.name = p.devicePath = n;
    ports.push_back(std::move(p));
  }
  return groupPortsIntoDevices(ports);
}

std::vector<std::string> rankPortsForConnection(const Device* device) {
  if (device == nullptr || device->ports.empty()) return {};
  std::vector<std::string> ports = device->ports;
  if (!device->preferredPort.empty()) {
    auto it = std::find(ports.begin(), ports.end(), device->preferredPort);
    if (it != ports.end()) std::rotate(ports.begin(), it, it + 1);
  }
  std::vector<std::string> out;
  for (auto& p : ports) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  }
  return out;
}

// ---------------------------------------------------------------- the manager

platform::Result<std::string> DevicePreferencesPath() {
  auto config = platform::ConfigDir();
  if (!config.ok()) {
    return config.error().Wrap("device preferences cannot be saved: no configuration folder");
  }
  const std::string dir = platform::JoinPath(*config, "Quorvel");
  (void)platform::MakeDirs(dir, platform::kDirMode);
  return platform::JoinPath(dir, "device_preferences.json");
}

DeviceManager::DeviceManager(DeviceManagerOptions options) : options_(std::move(options)) {
  if (!options_.listPorts) {
    options_.listPorts = []() -> platform::Result<std::vector<PortInfo>> {
      auto ports = ListSerialPorts();
      if (!ports.ok()) return ports;
      const char* extra = std::getenv("QUORVEL_SERIAL_PORTS");
      for (auto& p : ExtraSerialPorts(extra ? extra : "")) ports->push_back(std::move(p));
      return ports;
    };
  }
  if (!options_.preferencesPath) options_.preferencesPath = DevicePreferencesPath;
  if (!options_.stableName) {
    options_.stableName = [](const std::string& p) { return StablePortName(p); };
  }
  Load();
}

void DeviceManager::Load() {
  std::lock_guard lock(mu_);
  LoadLocked();
}

void DeviceManager::LoadLocked() {
  preferences_ = DevicePreferences{};
  unreadable_.clear();
  seen_.reset();
  auto path = options_.preferencesPath();
  if (!path.ok()) return;
  auto read = platform::ReadStoredFile(*path, platform::kMaxStoreFileBytes);
  if (!read.ok()) {
    // There but unreadable: said, and never replaced by a file without the user's devices.
    unreadable_ = read.error().message();
    Logf(kTagDevices, "Warning: cannot read preferences: {}", unreadable_);
    platform::PostStoredFileNotice(fmt::format(
        "The device preferences file could not be read ({}); saved ports and device names are not used or "
        "saved until it can be read.",
        unreadable_));
    return;
  }
  seen_ = read->stamp;
  if (!read->text && read->damage.empty()) return;
  auto json = read->text ? platform::ParseJson(*read->text) : platform::Result<Json>(platform::MakeError(read->damage));
  platform::Result<DevicePreferences> prefs =
      json.ok() ? PreferencesFromJson(*json) : platform::Result<DevicePreferences>(json.error());
  if (!prefs.ok()) {
    auto kept = platform::KeepDamagedFile(*path, "The device preferences file", prefs.error().message(),
                                          "saved ports and device names start empty");
    if (!kept.ok()) unreadable_ = kept.error().message();
    seen_.reset();
    return;
  }
  preferences_ = std::move(prefs).value();
  Logf(kTagDevices, "Loaded preferences for {} devices", preferences_.devices.size());
}

void DeviceManager::RefreshLocked() {
  auto path = options_.preferencesPath();
  if (!path.ok()) return;
  auto changed = platform::ChangedSince(*path, seen_);
  if (!changed.ok() || *changed) LoadLocked();
}

platform::Status DeviceManager::SaveLocked() {
  auto path = options_.preferencesPath();
  platform::Status st = path.ok() ? platform::Status::Ok() : platform::Status(path.error());
  if (st.ok() && !unreadable_.empty()) {
    st = platform::MakeError("device preferences not saved: " + unreadable_);
  }
  if (st.ok()) {
    // A change another program made after the refresh before this write is not overwritten.
    auto changed = platform::ChangedSince(*path, seen_);
    if (!changed.ok()) {
      st = changed.error();
    } else if (*changed) {
      LoadLocked();
      st = platform::MakeError(fmt::format(
          "device preferences not saved: {} was changed by another program since it was read; it was read again",
          *path));
    }
  }
  if (st.ok()) {
    auto text = platform::DumpJson(PreferencesToJson(preferences_), platform::kJsonFileIndent);
    auto written = text.ok() ? platform::WriteFileAtomicStamped(*path, *text)
                             : platform::Result<platform::FileStamp>(text.error());
    if (written.ok()) {
      seen_ = *written;
    } else {
      st = written.error();
    }
  }
  if (!st.ok()) {
    Logf(kTagDevices, "Warning: failed to save preferences: {}", st.error().message());
    lastSaveError_ = st.error().message();
    return st;
  }
  lastSaveError_.clear();
  return st;
}

platform::Result<std::vector<Device>> DeviceManager::ListDevices() {
  std::lock_guard lock(mu_);
  auto listed = options_.listPorts();
  if (!listed.ok()) return listed.error();
  std::vector<PortInfo> kept;
  for (auto& p : *listed) {
    if (!isExcludedPort(p.name)) kept.push_back(std::move(p));
  }
  Logf(kTagDevices, "Found {} ports (filtered from {})", kept.size(), listed->size());
  std::vector<Device> devices = groupPortsIntoDevices(kept);
  for (Device& d : devices) {
    const auto it = preferences_.devices.find(d.deviceKey);
    if (it == preferences_.devices.end()) continue;
    d.preferredPort = it->second.lastSuccessfulPort;
    if (!it->second.customName.empty()) d.displayName = it->second.customName;
  }
  return devices;
}

platform::Status DeviceManager::RecordSuccessfulConnection(const std::string& port) {
  // A port opened by its device path is remembered under the by-id name the listing shows.
  const std::string name = options_.stableName(port);
  const std::string key = extractDeviceKey(name);
  std::lock_guard lock(mu_);
  RefreshLocked();
  DevicePreference& p = preferences_.devices[key];
  p.deviceKey = key;
  p.lastSuccessfulPort = name;
  p.lastConnected = platform::Rfc3339LocalNano(platform::Now());
  platform::Status saved = SaveLocked();
  Logf(kTagDevices, "Recorded successful connection: {} -> {}", key, name);
  return saved;
}

std::optional<Device> DeviceManager::FindDeviceByPort(const std::string& port) {
  auto devices = ListDevices();
  if (!devices.ok()) return std::nullopt;
  for (const Device& d : *devices) {
    if (std::find(d.ports.begin(), d.ports.end(), port) != d.ports.end()) return d;
  }
  // A port opened by its device path belongs to the device of its by-id link.
  for (const Device& d : *devices) {
    for (const auto& p : d.ports) {
      if (SameDeviceFile(p, port)) return d;
    }
  }
  return std::nullopt;
}

std::optional<Device> DeviceManager::FindDeviceByKey(const std::string& key) {
  auto devices = ListDevices();
  if (!devices.ok()) return std::nullopt;
  for (const Device& d : *devices) {
    if (d.deviceKey == key) return d;
  }
  return std::nullopt;
}

platform::Result<std::string> DeviceManager::RenameDevice(const std::string& key,
                                                           const std::string& name) {
  if (platform::TrimAsciiSpace(key).empty()) return platform::MakeError("rename device: no device key");
  const std::string trimmed(platform::TrimAsciiSpace(name));
  if (trimmed.size() > kMaxDeviceNameBytes) {
    return platform::MakeError(
        fmt::format("rename device: the name is too long (at most {} bytes)", kMaxDeviceNameBytes));
  }
  std::lock_guard lock(mu_);
  RefreshLocked();
  const DevicePreferences before = preferences_;
  DevicePreference& p = preferences_.devices[key];
  p.deviceKey = key;
  p.customName = trimmed;
  if (auto st = SaveLocked(); !st.ok()) {
    preferences_ = before;
    return st.error();
  }
  return trimmed;
}

DevicePreferences DeviceManager::Preferences() const {
  std::lock_guard lock(mu_);
  return preferences_;
}

std::string DeviceManager::LastSaveError() const {
  std::lock_guard lock(mu_);
  return lastSaveError_;
}

DeviceManager& GetDeviceManager() {
  static DeviceManager manager;
  return manager;
}

}  // namespace quorvel::serial
