// Which way the web view paints: with the GPU where the machine has one it can use, else on the
// processor (WebKit's Skia CPU rendering), chosen before GTK and WebKit start.
#pragma once

#include <string>
#include <vector>

namespace quorvel::platform {

// What the machine offers for painting with the GPU.
struct RenderingProbe {
  struct RenderNode {
    std::string path;    // "/dev/dri/renderD128"
    std::string driver;  // the kernel driver's name ("i915", "amdgpu", "vgem")
    bool usable = false; // this user can open it for reading and writing
  };
  std::vector<RenderNode> nodes;
  bool softwareForced = false;  // LIBGL_ALWAYS_SOFTWARE=1, or GALLIUM_DRIVER names a software one
};

// The render nodes in /dev/dri and the environment's own choice.
RenderingProbe ProbeRendering();

// Whether painting must be on the processor: no usable render node of a real GPU (virtual
// drivers without acceleration do not count), or software GL asked for.
bool NeedsCpuRendering(const RenderingProbe& probe);

// Sets WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 when NeedsCpuRendering, unless the user set the
// variable (to anything), and then also WEBKIT_DISABLE_COMPOSITING_MODE=1 unless the user set
// that one: without a GPU the compositor would run on software GL, whose start-up in both the
// window's and the page's process costs more than it gives back (about a second of the start on
// a loaded machine). Must run before GTK or WebKit start. Returns whether it chose the CPU.
bool ChooseRendering();

}  // namespace quorvel::platform
