// Standard base64 (RFC 4648 alphabet with '=' padding) and data URLs.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace quorvel::platform {

std::string Base64Encode(std::string_view bytes);

// Strict decoding: only the standard alphabet, the length a multiple of four, padding only
// at the end; white space and line breaks are refused. The error names the first bad byte
// ("illegal base64 data at input byte 7").
Result<std::string> Base64Decode(std::string_view text);

// A parsed "data:" URL.
struct DataUrl {
  std::string media_type;  // as written, e.g. "image/svg+xml;charset=utf-8"; may be empty
  std::string mime_type;   // the type alone, lower case: "image/svg+xml" ("text/plain" if none)
  bool base64 = false;
  std::string data;        // the decoded bytes
};

// Parses "data:<media type>[;base64],<data>"; percent escapes are decoded when the data is
// not base64. The scheme is matched without regard to case.
Result<DataUrl> ParseDataUrl(std::string_view url);

// "data:<mime>;base64,<base64 of bytes>".
std::string MakeDataUrl(std::string_view mime_type, std::string_view bytes);

}  // namespace quorvel::platform
