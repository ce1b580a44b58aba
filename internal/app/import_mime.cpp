/*
 * Lets a known ending of the cleaned-up name decide first, so the content is sniffed only when the
 * name says nothing.
 */
#include "internal/app/import_mime.h"

#include <algorithm>

#include "internal/platform/ascii.h"
#include "internal/platform/mime.h"

namespace quorvel::app {

namespace {

std::string TrimLower(std::string_view s) {
  return platform::ToLowerAscii(platform::TrimAsciiSpace(s));
}

// The size test must come first: for a shorter s the subtraction would wrap round and substr would
// throw.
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
  // rfind from position 0 can match only at the start, so this is a prefix test.
  if (sniffed.rfind("image/", 0) == 0) return sniffed;
  return "application/octet-stream";
}

}  // namespace quorvel::app
