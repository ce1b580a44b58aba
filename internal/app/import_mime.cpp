#include "internal/app/import_mime.h"

#include <algorithm>

#include "internal/platform/mime.h"

namespace quorvel::app {

namespace {

std::string TrimLower(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(ws);
  std::string out;
  if (b != std::string_view::npos) out = s.substr(b, s.find_last_not_of(ws) - b + 1);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

std::string DetectImportMimeType(std::string_view name, std::string_view content) {
  const std::string n = TrimLower(name);
  if (EndsWith(n, ".jpg") || EndsWith(n, ".jpeg")) return "image/jpeg";
  if (EndsWith(n, ".bmp")) return "image/bmp";
  if (EndsWith(n, ".webp")) return "image/webp";
  if (EndsWith(n, ".svg")) return "image/svg+xml";
  if (EndsWith(n, ".png")) return "image/png";
  const std::string sniffed = TrimLower(platform::SniffContentType(content));
  if (sniffed.rfind("image/", 0) == 0) return sniffed;
  return "application/octet-stream";
}

}  // namespace quorvel::app
