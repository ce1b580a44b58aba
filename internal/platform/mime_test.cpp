/*
 * Feeds short byte buffers to SniffContentType and compares the whole returned string, charset
 * parameter included, with the expected one. One table mixes recognised signatures with near
 * misses that must fall through to text or binary, and a second test pins down where the sniffed
 * window ends.
 */
#include "internal/platform/mime.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

using namespace std::string_literals;

TEST(SniffContentType, FollowsWhatwgTables) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* want;
  };
  // The s suffix keeps embedded NUL bytes: as plain literals the "ico" bytes would end at once and
  // arrive empty. Some literals are split because a hex escape takes every hex digit after it, so
  // "\xFE" must be closed before "a" and "\x18" before "ftyp". The mp4 row is padded to 24 bytes,
  // the size 0x18 that its first four bytes declare.
  const Case cases[] = {
      {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"png cut short is binary", "\x89PNG\r\n\x1A"s, "application/octet-stream"},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"gif87a", "GIF87a\x01\0"s, "image/gif"},
      {"gif89a", "GIF89a"s, "image/gif"},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"riff wave is not webp", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
      {"bmp", "BM\x36\0\0\0"s, "image/bmp"},
      {"ico", "\0\0\1\0\1\0"s, "image/x-icon"},
      {"cursor", "\0\0\2\0\1\0"s, "image/x-icon"},
      {"html doctype with leading space", " \n<!doctype html><html>"s, "text/html; charset=utf-8"},
      {"html tag", "<HtMl>"s, "text/html; charset=utf-8"},
      {"html needs a terminator", "<html-like"s, "text/plain; charset=utf-8"},
      {"comment", "<!-- x -->"s, "text/html; charset=utf-8"},
      {"xml", "\t<?xml version=\"1.0\"?><svg/>"s, "text/xml; charset=utf-8"},
      {"bare svg is text", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s, "text/plain; charset=utf-8"},
      {"pdf", "%PDF-1.7\n"s, "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0"s, "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\0a"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFE" "a\0"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhello"s, "text/plain; charset=utf-8"},
      {"plain text", "G21 G90\nG0 X1 Y2\r\n\x1B\f"s, "text/plain; charset=utf-8"},
      {"empty", ""s, "text/plain; charset=utf-8"},
      {"binary byte", "abc\x01"s, "application/octet-stream"},
      {"zip", "PK\3\4\x14\0"s, "application/zip"},
      {"gzip", "\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"mp3", "ID3\3\0"s, "audio/mpeg"},
      {"ogg", "OggS\0\2"s, "application/ogg"},
      {"mp4", "\0\0\0\x18" "ftypisom\0\0\0\0mp41"s + std::string(4, '\0'), "video/mp4"},
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffContentType(c.bytes), c.want) << c.name;
}

TEST(SniffContentType, LooksOnlyAtTheFirst512Bytes) {
  const std::string text(512, 'a');
  // The 0x01 sits at index 512, one past the window, so the text verdict stands.
  EXPECT_EQ(SniffContentType(text + "\x01"), "text/plain; charset=utf-8");
  // Dropping one letter moves it to index 511, the last byte that counts.
  EXPECT_EQ(SniffContentType(text.substr(1) + "\x01"), "application/octet-stream");
}

}  // namespace
}  // namespace quorvel::platform
