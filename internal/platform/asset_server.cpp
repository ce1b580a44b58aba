#include "internal/platform/asset_server.h"

#include <algorithm>
#include <array>

#include "internal/platform/ascii.h"

namespace quorvel::platform {

std::string_view ContentTypeForPath(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string ext = ToLowerAscii(path.substr(dot));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

AssetResponse ServeAsset(const EmbeddedFileSet& assets, std::string_view request_path) {
  std::string path(request_path);
  if (const std::size_t q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  if (path.empty()) path = "index.html";

  AssetResponse r;
  r.headers.emplace_back("Content-Security-Policy", std::string(kContentSecurityPolicy));
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Cache-Control", "no-cache");
  // ".." never reaches outside the embedded set, but refuse it plainly.
  const auto file = path.find("..") == std::string::npos ? assets.Read(path) : std::nullopt;
  if (!file) {
    r.status = 404;
    r.reason = "Not Found";
    r.content_type = "text/plain";
    r.body = "not found";
    return r;
  }
  r.reason = "OK";
  r.content_type = std::string(ContentTypeForPath(path));
  r.body = *file;
  return r;
}

}  // namespace quorvel::platform
