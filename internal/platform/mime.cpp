/*
 * Guesses a content type from the first bytes of some data. SniffContentType cuts the input to
 * kSniffLength and runs its checks in a fixed order where the first hit decides: markup, document
 * headers and byte order marks, then the image and media tables, the MP4 and WebM parsers and the
 * archive table. What none of them claims is scanned for control bytes and called binary or UTF-8
 * text. Byte order marks must come before that scan, because UTF-16 text made of ASCII letters is
 * full of zero bytes.
 */
#include "internal/platform/mime.h"

#include <cstdint>

namespace quorvel::platform {

namespace {

bool IsWhitespace(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

bool IsTagTerminating(unsigned char c) { return c == 0x20 || c == 0x3E; }

// WHATWG binary data bytes: controls other than TAB, LF, FF, CR and ESC.
bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

unsigned char At(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Pattern match with a mask; '?' positions are given by a zero mask byte. A null mask means
// every byte must match exactly.
bool Matches(std::string_view data, std::string_view pattern, const char* mask = nullptr) {
  if (data.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const unsigned char m = mask ? static_cast<unsigned char>(mask[i]) : 0xFF;
    // The mask is applied to the data alone, so the pattern must hold zero wherever the mask does,
    // or that position could never match.
    if ((At(data, i) & m) != static_cast<unsigned char>(pattern[i])) return false;
  }
  return true;
}

// Case-insensitive HTML tag opening after leading white space, followed by a tag-terminating
// byte. `upper` is written in upper case; letters are compared with the 0xDF mask.
bool MatchesHtml(std::string_view data, std::string_view upper) {
  std::size_t i = 0;
  while (i < data.size() && IsWhitespace(At(data, i))) ++i;
  data.remove_prefix(i);
  // Room is needed for one byte after the tag: that byte keeps the B tag from matching BODY.
  if (data.size() < upper.size() + 1) return false;
  for (std::size_t k = 0; k < upper.size(); ++k) {
    const unsigned char p = static_cast<unsigned char>(upper[k]);
    // 0xDF clears bit 0x20, turning h (0x68) into H (0x48). Other characters need the full mask,
    // since the digit 1 (0x31) would become 0x11.
    const unsigned char m = p >= 'A' && p <= 'Z' ? 0xDF : 0xFF;
    if ((At(data, k) & m) != p) return false;
  }
  return IsTagTerminating(At(data, upper.size()));
}

bool MatchesAfterWhitespace(std::string_view data, std::string_view pattern) {
  std::size_t i = 0;
  while (i < data.size() && IsWhitespace(At(data, i))) ++i;
  return Matches(data.substr(i), pattern);
}

std::uint32_t BigEndian32(std::string_view d, std::size_t i) {
  return (std::uint32_t{At(d, i)} << 24) | (std::uint32_t{At(d, i + 1)} << 16) |
         (std::uint32_t{At(d, i + 2)} << 8) | std::uint32_t{At(d, i + 3)};
}

// An ISO base media file ("ftyp" box) with an "mp4" brand.
bool IsMp4(std::string_view d) {
  if (d.size() < 12) return false;
  const std::uint32_t box = BigEndian32(d, 0);
  // A box longer than the data at hand is refused, which also keeps the brand loop below within
  // bounds.
  if (d.size() < box || box % 4 != 0 || box < 12) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;
  // Further brands are four bytes each from offset 16, after the version at 12: a box of 24 bytes
  // has them at 16 and 20.
  for (std::size_t i = 16; i + 3 <= box; i += 4) {
    if (d.substr(i, 3) == "mp4") return true;
  }
  return false;
}

// An EBML header whose DocType element says "webm".
bool IsWebm(std::string_view d) {
  if (!Matches(d, "\x1A\x45\xDF\xA3")) return false;
  for (std::size_t i = 4; i + 2 < d.size() && i < 38; ++i) {
    if (At(d, i) != 0x42 || At(d, i + 1) != 0x82) continue;
    // DocType size is a variable-length integer; the text follows it.
    const unsigned char first = At(d, i + 2);
    // The number of leading zero bits plus one is the width: 0x84 has its top bit set and gives 1,
    // 0x40 gives 2. A zero byte runs the loop to 9 and is refused.
    std::size_t width = 1;
    while (width <= 8 && !(first & (0x80 >> (width - 1)))) ++width;
    if (width > 8) return false;
    return d.substr(i + 2 + width, 4) == "webm";
  }
  return false;
}

struct Signature {
  // Written with the sv suffix so that zero bytes count; taken as a C string, a pattern starting
  // with one would be empty and match everything.
  std::string_view pattern;
  const char* mask;  // nullptr: exact
  const char* type;
};

using namespace std::string_view_literals;

const Signature kImages[] = {
    {"\x00\x00\x01\x00"sv, nullptr, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, nullptr, "image/x-icon"},
    {"BM"sv, nullptr, "image/bmp"},
    {"GIF87a"sv, nullptr, "image/gif"},
    {"GIF89a"sv, nullptr, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF", "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, nullptr, "image/png"},
    {"\xFF\xD8\xFF"sv, nullptr, "image/jpeg"},
};

// The literals are split before AIFF and AVI because A is a hex digit and would be read as part of
// the \x00 escape.
const Signature kMedia[] = {
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", "audio/aiff"},
    {"ID3"sv, nullptr, "audio/mpeg"},
    {"OggS\x00"sv, nullptr, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, nullptr, "audio/midi"},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", "audio/wave"},
};

const Signature kArchives[] = {
    {"\x1F\x8B\x08"sv, nullptr, "application/x-gzip"},
    {"PK\x03\x04"sv, nullptr, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, nullptr, "application/x-rar-compressed"},
};

const char* MatchTable(std::string_view data, const Signature* begin, const Signature* end) {
  for (const Signature* s = begin; s != end; ++s) {
    if (Matches(data, s->pattern, s->mask)) return s->type;
  }
  return nullptr;
}

constexpr std::string_view kHtmlTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--",
};

}  // namespace

std::string SniffContentType(std::string_view bytes) {
  const std::string_view d = bytes.substr(0, kSniffLength);

  for (std::string_view tag : kHtmlTags) {
    if (MatchesHtml(d, tag)) return "text/html; charset=utf-8";
  }
  if (MatchesAfterWhitespace(d, "<?xml")) return "text/xml; charset=utf-8";
  if (Matches(d, "%PDF-")) return "application/pdf";
  if (Matches(d, "%!PS-Adobe-")) return "application/postscript";
  if (Matches(d, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (Matches(d, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (Matches(d, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";

  if (const char* type = MatchTable(d, std::begin(kImages), std::end(kImages))) return type;
  if (const char* type = MatchTable(d, std::begin(kMedia), std::end(kMedia))) return type;
  if (IsMp4(d)) return "video/mp4";
  if (IsWebm(d)) return "video/webm";
  if (const char* type = MatchTable(d, std::begin(kArchives), std::end(kArchives))) return type;

  // Bytes from 0x80 up are not counted as binary, so UTF-8 text passes; empty input has nothing to
  // scan and ends as plain text.
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (IsBinaryByte(At(d, i))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace quorvel::platform
