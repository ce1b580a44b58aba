// Content-type sniffing of byte buffers, following the WHATWG MIME Sniffing rules for a
// resource of unknown type as web servers apply them to its first 512 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::platform {

inline constexpr std::size_t kSniffLength = 512;

// The sniffed type of `bytes` (only the first kSniffLength bytes are looked at): images
// ("image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp", "image/x-icon"), HTML and
// XML ("text/html; charset=utf-8", "text/xml; charset=utf-8"), PDF, PostScript, common audio,
// video and archive types, "text/plain; charset=utf-8" (or the charset of a byte-order mark)
// when no binary byte occurs, else "application/octet-stream". SVG is XML text to this
// algorithm; callers that accept SVG look for it themselves.
std::string SniffContentType(std::string_view bytes);

}  // namespace quorvel::platform
