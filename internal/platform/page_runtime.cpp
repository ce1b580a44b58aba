#include "internal/platform/page_runtime.h"

#include "internal/platform/embed.h"

namespace quorvel::embedded {
const platform::EmbeddedFileSet& page_runtime();
}

namespace quorvel::platform {

// The script lives in page_runtime/runtime.js, embedded at build time.
std::string_view PageRuntimeScript() {
  static const std::string_view script = embedded::page_runtime().Read("runtime.js").value_or("");
  return script;
}

}  // namespace quorvel::platform
