/*
 * Holds the base64 codec and the data URL functions to exact output, exact error text and exact
 * error offsets. Known byte strings are encoded, compared and decoded again, and a table of
 * refusals shows that the decoder takes neither missing padding, nor whitespace, nor the URL
 * alphabet. The data URL tests expect the same decoder wording behind a "data url: " prefix.
 */
#include "internal/platform/base64.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

TEST(Base64, EncodesAndDecodesRfc4648Vectors) {
  // The last case gives its length because its leading zero byte would otherwise end the string at
  // once. Its bytes 00 FF FE 3F make both special characters of the alphabet appear: "AP/+" and
  // then "Pw==".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\0\xFF\xFE?", 4), "AP/+Pw=="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64Encode(bytes), text);
    auto decoded = Base64Decode(text);
    // Must stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (std::size_t len = 0; len <= 6; ++len) {
    // Lengths 250 to 256 meet each remainder modulo 3, so both padded forms and the unpadded one
    // occur; only the full 256 includes byte 0xFF.
    const std::string part = bytes.substr(0, 250 + len);
    EXPECT_EQ(*Base64Decode(Base64Encode(part)), part);
  }
}

TEST(Base64, RefusesLenientInput) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  // The offset names the first byte that cannot stand where it is, or the end of the text when
  // padding is missing: "Zm8" gives 3, its length. "Zg==Zm8=" gives 2, the start of the early
  // padding, not 4 where data resumes.
  const Case cases[] = {
      {"missing padding", "Zm8", "illegal base64 data at input byte 3"},
      {"too short", "Z", "illegal base64 data at input byte 1"},
      {"padding inside", "Zg==Zm8=", "illegal base64 data at input byte 2"},
      {"padding first", "=Zm8", "illegal base64 data at input byte 0"},
      {"three padding bytes", "Z===", "illegal base64 data at input byte 1"},
      {"padding then data", "Zm=v", "illegal base64 data at input byte 2"},
      {"url alphabet", "Zm-_", "illegal base64 data at input byte 2"},
      {"line break", "Zm9v\nYmFy", "illegal base64 data at input byte 4"},
      {"space", "Zm9v YmFy", "illegal base64 data at input byte 4"},
      {"trailing newline", "Zm9v\n", "illegal base64 data at input byte 4"},
      {"data url prefix", "data:image/png;base64,Zm9v", "illegal base64 data at input byte 4"},
  };
  for (const auto& c : cases) {
    auto got = Base64Decode(c.text);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), c.error) << c.name;
  }
}

TEST(DataUrl, ParsesBase64AndPercentForms) {
  struct Case {
    const char* url;
    const char* media_type;
    const char* mime;
    bool base64;
    std::string data;
  };
  // The media type keeps its case and parameters, while the MIME type is lowercased, stripped of
  // them and text/plain when absent. The cut-off escape "%2" stays as written.
  const Case cases[] = {
      {"data:image/png;base64,iVBORw==", "image/png", "image/png", true, "\x89PNG"},
      {"DATA:Image/SVG+xml;charset=utf-8;BASE64,PHN2Zz4=", "Image/SVG+xml;charset=utf-8",
       "image/svg+xml", true, "<svg>"},
      {"data:image/svg+xml;base64,", "image/svg+xml", "image/svg+xml", true, ""},
      {"data:,a%20b%2", "", "text/plain", false, "a b%2"},
      {"data:text/plain;charset=US-ASCII,%e2%82%ac", "text/plain;charset=US-ASCII", "text/plain",
       false, "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    auto got = ParseDataUrl(c.url);
    ASSERT_TRUE(got.ok()) << c.url << ": " << got.error().message();
    EXPECT_EQ(got->media_type, c.media_type) << c.url;
    EXPECT_EQ(got->mime_type, c.mime) << c.url;
    EXPECT_EQ(got->base64, c.base64) << c.url;
    EXPECT_EQ(got->data, c.data) << c.url;
  }
}

TEST(DataUrl, RefusesMalformedUrls) {
  EXPECT_EQ(ParseDataUrl("image/png;base64,AAAA").error().message(), "data url: missing \"data:\" prefix");
  EXPECT_EQ(ParseDataUrl("data:image/png;base64").error().message(), "data url: missing ','");
  // The offset counts from the start of the payload, after the comma, not from the start of the
  // URL.
  EXPECT_EQ(ParseDataUrl("data:image/png;base64,AA A").error().message(),
            "data url: illegal base64 data at input byte 2");
}

TEST(DataUrl, BuildsWhatItParses) {
  const std::string url = MakeDataUrl("image/svg+xml", "<svg/>");
  EXPECT_EQ(url, "data:image/svg+xml;base64,PHN2Zy8+");
  EXPECT_EQ(ParseDataUrl(url)->data, "<svg/>");
  EXPECT_EQ(MakeDataUrl("image/svg+xml", ""), "data:image/svg+xml;base64,");
}

}  // namespace
}  // namespace quorvel::platform
