// The web view's engine (WebKitGTK and what it brings: JavaScriptCore, libsoup, GStreamer and
// more than a hundred other libraries) is loaded when the page opens, not when the process
// starts: binding that many libraries took most of the time before the window could show.
//
// The host calls the engine's functions as usual; each one it uses is a small jump in this
// program that goes through a table filled by LoadWebEngine. A function called before the
// engine is loaded ends the process with a message naming it; one the host starts using that
// is not in the table fails the build at link time, since the engine is not linked.
#pragma once

#include <string_view>
#include <vector>

#include "internal/platform/error.h"

namespace quorvel::platform {

// Loads the engine's library and fills the table, once; later calls return the first result.
// Runs on the window's thread before the first engine function is called.
Status LoadWebEngine();

// True once LoadWebEngine has succeeded.
bool WebEngineLoaded();

// The names of the engine functions the host calls (for tests).
std::vector<std::string_view> WebEngineFunctions();

}  // namespace quorvel::platform
