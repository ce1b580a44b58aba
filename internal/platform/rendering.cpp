#include "internal/platform/rendering.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "internal/platform/files.h"

namespace quorvel::platform {

namespace {

constexpr std::string_view kCpuRendering = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr std::string_view kNoCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";

// Kernel drivers that offer a render node without a GPU that draws.
bool IsVirtualDriver(std::string_view driver) {
  return driver == "vgem" || driver == "vkms" || driver.empty();
}

bool IsSoftwareGallium(std::string_view driver) {
  return driver == "llvmpipe" || driver == "softpipe" || driver == "swr" || driver == "lavapipe";
}

std::string DriverOf(const std::string& node) {
  const std::string link = "/sys/class/drm/" + node + "/device/driver";
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  const std::string_view path(target, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

RenderingProbe ProbeRendering() {
  RenderingProbe probe;
  if (DIR* dri = ::opendir("/dev/dri")) {
    while (const dirent* entry = ::readdir(dri)) {
      const std::string name = entry->d_name;
      if (name.rfind("renderD", 0) != 0) continue;
      RenderingProbe::RenderNode node;
      node.path = "/dev/dri/" + name;
      node.driver = DriverOf(name);
      const int fd = ::open(node.path.c_str(), O_RDWR | O_CLOEXEC);
      node.usable = fd >= 0;
      if (fd >= 0) ::close(fd);
      probe.nodes.push_back(std::move(node));
    }
    ::closedir(dri);
  }
  const char* always = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  const char* gallium = std::getenv("GALLIUM_DRIVER");
  probe.softwareForced = (always != nullptr && std::string_view(always) == "1") ||
                         (gallium != nullptr && IsSoftwareGallium(gallium));
  return probe;
}

bool NeedsCpuRendering(const RenderingProbe& probe) {
  if (probe.softwareForced) return true;
  for (const auto& node : probe.nodes) {
    if (node.usable && !IsVirtualDriver(node.driver)) return false;
  }
  return true;
}

bool ChooseRendering() {
  if (std::getenv(std::string(kCpuRendering).c_str()) != nullptr) return false;  // the user's choice
  if (!NeedsCpuRendering(ProbeRendering())) return false;
  ::setenv(std::string(kCpuRendering).c_str(), "1", 0);
  ::setenv(std::string(kNoCompositing).c_str(), "1", 0);
  return true;
}

std::vector<std::string> SoftwareGlDriverPaths(const char* drivers_path, const std::string& libc_dir) {
  std::vector<std::string> paths;
  const std::string_view listed = drivers_path != nullptr ? drivers_path : "";
  for (std::size_t start = 0; start <= listed.size();) {
    const std::size_t end = std::min(listed.find(':', start), listed.size());
    if (end > start) paths.push_back(std::string(listed.substr(start, end - start)) + "/swrast_dri.so");
    start = end + 1;
  }
  if (!libc_dir.empty()) paths.push_back(libc_dir + "/dri/swrast_dri.so");
  return paths;
}

void PreloadSoftwareGl() {
  Dl_info self{};
  std::string libc_dir;
  if (::dladdr(reinterpret_cast<void*>(&::dlopen), &self) != 0 && self.dli_fname != nullptr) {
    const std::string_view file = self.dli_fname;
    const auto slash = file.rfind('/');
    if (slash != std::string_view::npos) libc_dir = std::string(file.substr(0, slash));
  }
  std::thread([paths = SoftwareGlDriverPaths(std::getenv("LIBGL_DRIVERS_PATH"), libc_dir)] {
    // Kept for the whole run: the GL library finds it already there (the same file) and keeps it.
    for (const std::string& path : paths) {
      if (::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr) return;
    }
  }).detach();
}

}  // namespace quorvel::platform
