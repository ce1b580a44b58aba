/*
 * Decides whether the web view paints on the processor and passes the decision on through
 * environment variables. The probe gathers facts from /dev/dri, /sys and the environment; the
 * judgement works on those facts alone, so it can be tested with made-up machines. Only the last
 * step changes the environment.
 */
#include "internal/platform/rendering.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#include "internal/platform/files.h"

namespace quorvel::platform {

namespace {

constexpr std::string_view kCpuRendering = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr std::string_view kNoCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";

// Kernel drivers that offer a render node without a GPU that draws.
bool IsVirtualDriver(std::string_view driver) {
  // An empty name is what DriverOf gives when the link cannot be read, so an unknown driver counts
  // as no GPU.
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
  // readlink adds no closing zero, so the length comes from n. A target ending in "/drivers/i915"
  // yields "i915".
  const std::string_view path(target, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

RenderingProbe ProbeRendering() {
  RenderingProbe probe;
  // Without this folder the node list stays empty, which later means painting on the processor.
  if (DIR* dri = ::opendir("/dev/dri")) {
    while (const dirent* entry = ::readdir(dri)) {
      const std::string name = entry->d_name;
      // Matches at the start only: "renderD128" passes, "card0" does not.
      if (name.rfind("renderD", 0) != 0) continue;
      RenderingProbe::RenderNode node;
      node.path = "/dev/dri/" + name;
      node.driver = DriverOf(name);
      // Opening the node is the test itself: it covers permissions as well as a device that
      // refuses.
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
    // One usable node with a real driver is enough, whatever the others are.
    if (node.usable && !IsVirtualDriver(node.driver)) return false;
  }
  return true;
}

bool ChooseRendering() {
  // Any value counts, even "0", and the compositing variable is then left alone too.
  if (std::getenv(std::string(kCpuRendering).c_str()) != nullptr) return false;  // the user's choice
  if (!NeedsCpuRendering(ProbeRendering())) return false;
  ::setenv(std::string(kCpuRendering).c_str(), "1", 0);
  ::setenv(std::string(kNoCompositing).c_str(), "1", 0);
  return true;
}

}  // namespace quorvel::platform
