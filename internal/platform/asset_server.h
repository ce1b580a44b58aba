// Answers the web view's requests for the embedded interface assets.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/embed.h"

namespace quorvel::platform {

// The scheme and host the page is served from: quorvel://app/index.html.
inline constexpr std::string_view kAssetScheme = "quorvel";
inline constexpr std::string_view kAssetOrigin = "quorvel://app";

// Scripts, styles and connections only from the app itself; images may also be data and blob
// URLs (imported pictures, canvas exports). No plug-ins, framing, or form posts elsewhere.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
    "worker-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "form-action 'none'";

struct AssetResponse {
  int status = 200;
  std::string reason;
  std::string content_type;
  std::string_view body;  // points into the embedded set (or a static text)
  std::vector<std::pair<std::string, std::string>> headers;
};

// The content type for a file name, by extension; ".js" is "text/javascript" so module scripts load.
// Bare types only: WebKit's scheme responses take no parameters, and every text asset is UTF-8.
std::string_view ContentTypeForPath(std::string_view path);

// The response for a request path ("/" is index.html). Missing files are 404.
AssetResponse ServeAsset(const EmbeddedFileSet& assets, std::string_view request_path);

}  // namespace quorvel::platform
