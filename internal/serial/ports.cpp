#include "internal/serial/ports.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "internal/platform/ascii.h"

namespace quorvel::serial {

namespace fs = std::filesystem;

namespace {

bool HasPrefix(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// ttyS0..ttyS31 exist whether or not a UART is fitted; the placeholders hang off the
// "platform" bus, real ports off pnp or pci.
bool IsRealOnboardPort(const fs::path& ttyEntry) {
  std::error_code ec;
  const fs::path device = ttyEntry / "device";
  if (!fs::exists(device / "driver", ec)) return false;
  const fs::path subsystem = fs::read_symlink(device / "subsystem", ec);
  if (ec) return false;
  return subsystem.filename() != "platform";
}

// The first line of a sysfs attribute file, without white space around it; empty when absent.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return "";
  return std::string(platform::TrimAsciiSpace(line));
}

// The USB device above a tty (ttyUSB: device -> interface -> device; ttyACM: device is the
// interface): the first ancestor with an idVendor file, a few levels up at most.
void ReadUsbStrings(const fs::path& ttyEntry, PortInfo& port) {
  std::error_code ec;
  fs::path dir = fs::canonical(ttyEntry / "device", ec);
  if (ec) return;
  for (int level = 0; level < 4 && dir.has_relative_path(); ++level, dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    port.usb = true;
    port.manufacturer = ReadAttribute(dir / "manufacturer");
    port.product = ReadAttribute(dir / "product");
    return;
  }
}

}  // namespace

platform::Result<std::vector<PortInfo>> ListSerialPorts(const PortScanRoots& roots) {
  std::error_code ec;
  fs::directory_iterator it(roots.sysClassTty, ec);
  if (ec) {
    return platform::MakeError("list serial ports: " + roots.sysClassTty + ": " + ec.message());
  }
  std::vector<PortInfo> ports;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    bool wanted = HasPrefix(name, "ttyUSB") || HasPrefix(name, "ttyACM");
    if (!wanted && HasPrefix(name, "ttyS")) wanted = IsRealOnboardPort(entry.path());
    if (!wanted) continue;
    PortInfo port;
    port.devicePath = roots.dev + "/" + name;
    ReadUsbStrings(entry.path(), port);
    ports.push_back(std::move(port));
  }

  // by-id links point at ../../ttyUSB0; match them by the target's file name.
  std::map<std::string, std::string> byId;
  for (fs::directory_iterator ids(roots.byId, ec), end; !ec && ids != end; ids.increment(ec)) {
    std::error_code lec;
    const fs::path target = fs::read_symlink(ids->path(), lec);
    if (lec) continue;
    const std::string key = target.filename().string();
    const std::string link = ids->path().string();
    // Several links to one port (rare): keep the first in byte order, so the name is stable.
    auto [pos, inserted] = byId.emplace(key, link);
    if (!inserted && link < pos->second) pos->second = link;
  }
  for (auto& p : ports) {
    const std::string base = fs::path(p.devicePath).filename().string();
    if (auto f = byId.find(base); f != byId.end()) p.byIdPath = f->second;
    p.name = p.byIdPath.empty() ? p.devicePath : p.byIdPath;
  }
  std::sort(ports.begin(), ports.end(),
            [](const PortInfo& a, const PortInfo& b) { return a.devicePath < b.devicePath; });
  return ports;
}

std::vector<PortInfo> ExtraSerialPorts(std::string_view spec) {
  std::vector<PortInfo> out;
  while (!spec.empty()) {
    const std::size_t colon = spec.find(':');
    const std::string path(spec.substr(0, colon));
    spec = colon == std::string_view::npos ? std::string_view() : spec.substr(colon + 1);
    std::error_code ec;
    if (path.empty() || path[0] != '/' || !fs::exists(path, ec)) continue;
    if (std::any_of(out.begin(), out.end(), [&](const PortInfo& p) { return p.name == path; })) continue;
    PortInfo p;
    p.name = p.devicePath = path;
    out.push_back(std::move(p));
  }
  return out;
}

platform::Result<std::vector<std::string>> ListPortNames() {
  auto ports = ListSerialPorts();
  if (!ports.ok()) return ports.error();
  std::vector<std::string> names;
  for (const auto& p : *ports) names.push_back(p.name);
  return names;
}

std::string StablePortName(const std::string& path, const PortScanRoots& roots) {
  std::error_code ec;
  if (path.rfind(roots.byId + "/", 0) == 0) return path;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return path;
  std::string best;
  for (fs::directory_iterator ids(roots.byId, ec), end; !ec && ids != end; ids.increment(ec)) {
    std::error_code lec;
    if (fs::canonical(ids->path(), lec) != target || lec) continue;
    const std::string link = ids->path().string();
    if (best.empty() || link < best) best = link;
  }
  return best.empty() ? path : best;
}

bool SameDeviceFile(const std::string& a, const std::string& b) {
  if (a == b) return !a.empty();
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea);
  const fs::path cb = fs::canonical(b, eb);
  return !ea && !eb && ca == cb;
}

}  // namespace quorvel::serial
