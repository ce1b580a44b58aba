// Pictures embedded in an SVG document (data: URLs), checked against the bitmap limits from
// their headers alone, before the renderer decodes any of them: the renderer trusts a
// picture's stated size and would allocate it whole.
#include <webp/decode.h>

#include <cstring>
#include <string>

#include "internal/image/load.h"
#include "internal/platform/ascii.h"
#include "internal/platform/base64.h"
#include "internal/platform/utf8.h"
#include "internal/platform/xml.h"

namespace quorvel::image {

namespace {

using Bytes = std::span<const std::uint8_t>;

// A drawing may embed a drawing; deeper chains are refused rather than followed.
constexpr int kMaxEmbeddedDrawingDepth = 4;

platform::Error Bad(const std::string& why) { return platform::MakeError("svg: " + why); }

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t Be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t Le16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t Le32(const std::uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }

bool Starts(Bytes b, const char* sig, std::size_t n, std::size_t at = 0) {
  return b.size() >= at + n && std::memcmp(b.data() + at, sig, n) == 0;
}

// Pixels of `frames` frames of width x height, each within the bitmap limits.
platform::Result<std::int64_t> Frames(std::int64_t width, std::int64_t height, std::int64_t frames) {
  if (auto st = CheckBitmapSize(width, height); !st) return st.error();
  return width * height * frames;
}

platform::Result<std::int64_t> JpegPixels(Bytes b) {
  std::size_t pos = 2;
  while (pos + 4 <= b.size()) {
    if (b[pos] != 0xff) return platform::MakeError("jpeg: corrupt marker");
    const std::uint8_t m = b[pos + 1];
    if (m == 0xff) {  // fill byte
      ++pos;
      continue;
    }
    if (m == 0x01 || (m >= 0xd0 && m <= 0xd8)) {  // markers without a length
      pos += 2;
      continue;
    }
    if (m == 0xd9 || m == 0xda) break;  // end or scan data before any frame header
    const std::uint32_t length = Be16(&b[pos + 2]);
    if (length < 2 || pos + 2 + length > b.size()) return platform::MakeError("jpeg: truncated header");
    const bool frame = m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
    if (frame) {
      if (length < 7) return platform::MakeError("jpeg: truncated frame header");
      const std::uint32_t height = Be16(&b[pos + 5]), width = Be16(&b[pos + 7]);
      // A height of 0 is stated later in the data; the size must be known beforehand.
      if (height == 0) return platform::MakeError("jpeg: the picture does not state its height");
      return Frames(width, height, 1);
    }
    pos += 2 + length;
  }
  return platform::MakeError("jpeg: no frame header");
}

// GIF frames are drawn onto the logical screen and every frame is kept, so each counts as
// the larger of the screen and itself.
platform::Result<std::int64_t> GifPixels(Bytes b) {
  if (b.size() < 13) return platform::MakeError("gif: truncated header");
  const std::int64_t sw = Le16(&b[6]), sh = Le16(&b[8]);
  std::size_t pos = 13;
  if (b[10] & 0x80) pos += 3u << ((b[10] & 7) + 1);
  const auto skipBlocks = [&] {
    while (pos < b.size() && b[pos] != 0) pos += std::size_t{b[pos]} + 1;
    ++pos;
  };
  std::int64_t total = 0;
  bool any = false;
  while (pos < b.size() && b[pos] != 0x3b) {
    if (b[pos] == 0x21) {
      pos += 2;
      skipBlocks();
    } else if (b[pos] == 0x2c) {
      if (pos + 10 > b.size()) break;
      const std::int64_t fw = std::max<std::int64_t>(sw, Le16(&b[pos + 5]));
      const std::int64_t fh = std::max<std::int64_t>(sh, Le16(&b[pos + 7]));
      auto px = Frames(fw, fh, 1);
      if (!px) return px.error().Wrap("gif");
      total += *px;
      any = true;
      if (total > kMaxBitmapPixels) break;
      const std::uint8_t flags = b[pos + 9];
      pos += 10;
      if (flags & 0x80) pos += 3u << ((flags & 7) + 1);
      pos += 1;  // code size
      skipBlocks();
    } else {
      break;  // the decoder stops at anything else
    }
  }
  if (!any) return Frames(sw, sh, 1);
  return total;
}

platform::Result<std::int64_t> BmpPixels(Bytes b) {
  if (b.size() < 26) return platform::MakeError("bmp: truncated header");
  if (Le32(&b[14]) == 12) return Frames(Le16(&b[18]), Le16(&b[20]), 1);  // OS/2 core header
  const auto width = static_cast<std::int32_t>(Le32(&b[18]));
  const auto height = static_cast<std::int32_t>(Le32(&b[22]));
  return Frames(width, height < 0 ? -static_cast<std::int64_t>(height) : height, 1);
}

// Media types a picture may be labelled with and still be checked: the formats read above,
// or no type at all. Any other label would send the bytes to a decoder not checked here.
bool LabelFits(const std::string& mime, const char* format) {
  if (mime == "text/plain" || mime == "application/octet-stream") return true;
  static constexpr const char* kKnown[][2] = {{"image/png", "png"},   {"image/jpeg", "jpeg"},
                                             {"image/jpg", "jpeg"},  {"image/pjpeg", "jpeg"},
                                             {"image/gif", "gif"},   {"image/webp", "webp"},
                                             {"image/bmp", "bmp"},   {"image/x-bmp", "bmp"},
                                             {"image/x-ms-bmp", "bmp"}};
  for (const auto& k : kKnown) {
    // A mislabelled picture among these formats fails in its decoder's signature check.
    if (mime == k[0]) return format != nullptr;
  }
  return false;
}

platform::Status CheckDrawing(std::string_view svg, int depth, std::int64_t& pixels);

platform::Status CheckDataUrl(std::string_view href, int depth, std::int64_t& pixels) {
  // Decoded as forgivingly as the renderer does: white space in the base64 text is skipped
  // and missing padding is supplied, so a picture cannot slip past by being loosely written.
  const std::size_t comma = href.find(',');
  if (comma == std::string_view::npos) return Bad("a picture inside the drawing is not a valid data URL");
  std::string_view meta = href.substr(5, comma - 5);
  const bool base64 = meta.size() >= 7 && platform::ToLowerAscii(meta.substr(meta.size() - 7)) == ";base64";
  std::string url(href.substr(0, comma + 1));
  if (base64) {
    std::string payload;
    payload.reserve(href.size() - comma);
    for (char c : href.substr(comma + 1)) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') payload += c;
    }
    while (payload.size() % 4 != 0 && payload.size() % 4 != 1) payload += '=';
    url += payload;
  } else {
    url += href.substr(comma + 1);
  }
  auto data = platform::ParseDataUrl(url);
  if (!data) return data.error().Wrap("svg: a picture inside the drawing cannot be read");
  const Bytes b(reinterpret_cast<const std::uint8_t*>(data->data.data()), data->data.size());
  const std::string& mime = data->mime_type;

  if (mime == "image/svg+xml") {
    if (depth >= kMaxEmbeddedDrawingDepth) {
      return Bad("drawings inside the drawing are nested more than " +
                 std::to_string(kMaxEmbeddedDrawingDepth) + " deep");
    }
    return CheckDrawing(data->data, depth + 1, pixels);
  }
  const char* format = Starts(b, "\x89PNG\r\n\x1a\n", 8)                    ? "png"
                       : Starts(b, "\xff\xd8\xff", 3)                       ? "jpeg"
                       : Starts(b, "GIF87a", 6) || Starts(b, "GIF89a", 6)   ? "gif"
                       : Starts(b, "RIFF", 4) && Starts(b, "WEBP", 4, 8)    ? "webp"
                       : Starts(b, "BM", 2)                                 ? "bmp"
                                                                            : nullptr;
  if (!LabelFits(mime, format) || format == nullptr) {
    return Bad("a picture inside the drawing (" + platform::SanitizeUtf8(mime) +
               ") is not a PNG, JPEG, GIF, WebP or BMP picture");
  }
  platform::Result<std::int64_t> px = platform::MakeError("");
  const std::string_view f = format;
  if (f == "png") {
    if (auto st = CheckPngChunks(b); !st) return st.error().Wrap("svg: a picture inside the drawing");
    px = b.size() >= 24 && std::memcmp(&b[12], "IHDR", 4) == 0
             ? Frames(Be32(&b[16]), Be32(&b[20]), 1)
             : platform::Result<std::int64_t>(platform::MakeError("png: no header"));
  } else if (f == "jpeg") {
    px = JpegPixels(b);
  } else if (f == "gif") {
    px = GifPixels(b);
  } else if (f == "webp") {
    int w = 0, h = 0;
    px = WebPGetInfo(b.data(), b.size(), &w, &h) ? Frames(w, h, 1)
                                                 : platform::Result<std::int64_t>(
                                                       platform::MakeError("webp: not a valid WebP image"));
  } else {
    px = BmpPixels(b);
  }
  if (!px) return px.error().Wrap("svg: a picture inside the drawing");
  pixels += *px;
  if (pixels > kMaxBitmapPixels) {
    return Bad("the pictures inside the drawing exceed the limit of " + std::to_string(kMaxBitmapPixels) +
               " pixels together");
  }
  return platform::Status::Ok();
}

platform::Status CheckDrawing(std::string_view svg, int depth, std::int64_t& pixels) {
  platform::XmlTokenizer xml(svg);
  platform::XmlToken token;
  while (true) {
    auto more = xml.Next(token);
    // What cannot be read here cannot be checked, so it is not handed to the renderer either.
    if (!more) return more.error().Wrap("svg: cannot read the document");
    if (!*more) return platform::Status::Ok();
    if (token.kind != platform::XmlTokenKind::kStartElement) continue;
    for (const platform::XmlAttribute& a : token.attributes) {
      if (a.local != "href") continue;
      const std::string_view v = platform::TrimAsciiSpace(a.value);
      if (v.size() < 5 || platform::ToLowerAscii(v.substr(0, 5)) != "data:") continue;
      if (auto st = CheckDataUrl(v, depth, pixels); !st) return st;
    }
  }
}

}  // namespace

platform::Status CheckPicturesInSVG(std::string_view svg) {
  std::int64_t pixels = 0;
  return CheckDrawing(svg, 0, pixels);
}

}  // namespace quorvel::image
