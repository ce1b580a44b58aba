// Process entry: sets the version, makes the application object, builds the menu and runs the
// window until it closes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/app/app.h"
#include "internal/app/app_files.h"
#include "internal/platform/embed.h"
#include "internal/platform/files.h"
#include "internal/platform/gtk_host.h"
#include "internal/platform/rendering.h"
#include "internal/platform/single_instance.h"

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "dev"
#endif

namespace quorvel::embedded {
const platform::EmbeddedFileSet& frontend_assets();
}

namespace {

// $XDG_<kind>_HOME when absolute, else ~/<fallback>; then Quorvel/webview inside it.
std::string WebViewDir(const char* env, const char* fallback) {
  const char* xdg = std::getenv(env);
  std::string base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (auto home = quorvel::platform::HomeDir(); home.ok()) {
    base = *home + "/" + fallback;
  } else {
    return std::string();
  }
  return base + "/Quorvel/webview";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel;
  app::SetVersion(QUORVEL_VERSION);

  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }

  // WebDriver's screenshots never come back from a page painted without compositing (WebKitGTK
  // 2.50), so a window under automation stays composited; the user's window is not.
  if (automation) ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "0", 0);
  // Before GTK and WebKit start: painting on the processor where no GPU can draw.
  if (platform::ChooseRendering()) std::printf("No GPU to paint with: the window paints on the CPU.\n");

  platform::GtkHost host;
  // One window per session: a second launch brings the first one forward and ends, so two
  // processes never edit the same profiles and settings behind each other's back.
  auto instance = platform::SingleInstance::Acquire(platform::InstanceDir(), [&] { return host.Present(); });
  if (instance.ok() && (*instance)->role() == platform::SingleInstance::Role::kForwarded) {
    std::printf("Quorvel is already running; its window was brought to the front.\n");
    return 0;
  }
  if (instance.ok() && (*instance)->role() == platform::SingleInstance::Role::kUnreachable) {
    // A stopped or hung first window still owns the profiles and settings: no second one.
    std::fprintf(stderr, "%s\n", (*instance)->notice().c_str());
    platform::GtkHost::ShowMessage("Quorvel is already running", (*instance)->notice());
    return 1;
  }
  if (!instance.ok()) {
    std::fprintf(stderr, "Warning: %s\n", instance.error().message().c_str());
  }

  app::App application(host, embedded::frontend_assets());
  application.SetupMenu();

  platform::GtkHostOptions options;
  options.window.title = "Quorvel";
  options.window.width = 1920;
  options.window.height = 1080;
  options.window.background_red = 27;
  options.window.background_green = 38;
  options.window.background_blue = 54;
  options.window.background_alpha = 255;  // opaque
  options.window.on_startup = [&] { application.Startup(); };
  options.window.on_dom_ready = [&] { application.DomReady(); };
  options.window.on_shutdown = [&] { application.Shutdown(); };
  options.window.on_close_request = [&] { return application.WindowClosing(); };
  options.assets = &application.assets();
  options.operations = &application.operations();
  options.automation = automation;
  options.data_dir = WebViewDir("XDG_DATA_HOME", ".local/share");
  options.cache_dir = WebViewDir("XDG_CACHE_HOME", ".cache");
  options.developer_tools = app::files::EnvIsOne("QUORVEL_DEBUG");

  const platform::Status status = host.Run(options);
  if (!status.ok()) std::fprintf(stderr, "Error: %s\n", status.error().message().c_str());
  // The window is gone: a new launch may be the first one again at once.
  if (instance.ok()) instance->reset();

  // Bound calls run on threads of their own; give them a moment, then end without tearing the
  // application object down under one that is still running.
  if (!host.WaitForCalls(2000)) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
