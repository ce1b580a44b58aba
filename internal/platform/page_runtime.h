// The script the host injects into the page before any of its own scripts run. It defines
// window.quorvel: call(name, ...args) -> Promise, on(event, fn) -> unsubscribe, and clipboard
// text access; the host delivers events through window.__quorvelDispatch(name, values).
#pragma once

#include <string_view>

namespace quorvel::platform {

// Name of the WebKit script message handler the runtime posts to.
inline constexpr std::string_view kPageMessageHandler = "quorvel";

std::string_view PageRuntimeScript();

}  // namespace quorvel::platform
