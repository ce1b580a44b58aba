#include "internal/platform/rendering.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvel::platform {
namespace {

using Node = RenderingProbe::RenderNode;

TEST(Rendering, CpuWhereNoGpuCanDraw) {
  struct Case {
    const char* name;
    RenderingProbe probe;
    bool cpu;
  };
  const Node intel{"/dev/dri/renderD128", "i915", true};
  const Case cases[] = {
      {"no render node (a server, Xvfb)", {}, true},
      {"a GPU this user may open", {{intel}, false}, false},
      {"a GPU this user may not open", {{{"/dev/dri/renderD128", "amdgpu", false}}, false}, true},
      {"only a virtual node", {{{"/dev/dri/renderD128", "vgem", true}}, false}, true},
      {"a node of no known driver", {{{"/dev/dri/renderD128", "", true}}, false}, true},
      {"a virtual node and a GPU", {{{"/dev/dri/renderD128", "vkms", true}, {"/dev/dri/renderD129", "amdgpu", true}}, false}, false},
      {"software GL asked for", {{intel}, true}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(NeedsCpuRendering(c.probe), c.cpu) << c.name;
}

// Sets or clears an environment variable for the length of a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Rendering, TheUsersOwnSettingStands) {
  ScopedEnv cpu("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0");
  ScopedEnv compositing("WEBKIT_DISABLE_COMPOSITING_MODE", nullptr);
  ScopedEnv gl("LIBGL_ALWAYS_SOFTWARE", nullptr);
  ScopedEnv gallium("GALLIUM_DRIVER", nullptr);
  EXPECT_FALSE(ChooseRendering());
  EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");
  EXPECT_EQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), nullptr);
  // Unset, it follows the machine: software GL asked for means the CPU.
  ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  ::setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  EXPECT_TRUE(ChooseRendering());
  EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
  // Painting on the CPU, the page is not composited on software GL either.
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
  // A compositing choice of the user's own stands.
  ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "0", 1);
  EXPECT_TRUE(ChooseRendering());
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "0");
}

}  // namespace
}  // namespace quorvel::platform
