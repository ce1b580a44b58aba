/*
 * Pins the exact results of the export helpers: name cleaning, extension rule, dialog options, PNG
 * decoding, last path element and JSON text. Most tests are tables run through one loop, where the
 * row's name or input is printed on failure so that a broken row can be found. The rows share no
 * state apart from a constant PNG sample, so they can be added or reordered freely.
 */
#include "internal/export/export.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/base64.h"
#include "internal/platform/utf8.h"

namespace quorvel::exporting {
namespace {

// The length 8 covers the PNG signature bytes. What follows is plain text and no real chunk, so
// the decoder tests expect acceptance on less than a full image decode.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR-rest";

// Builds long inputs from one multibyte letter, so a row can state its size as letters times
// bytes. A count of zero or less gives an empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The wanted strings depend on the order of the steps: characters are mapped first, then the ends
// are trimmed, then the length is cut.
TEST(SanitizeFilenameTest, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // In "../../etc/passwd" the slashes turn into "-" first, giving "..-..-etc-passwd"; the trim
  // then removes just the leading dots, hence "-..-etc-passwd". The control-character row passes
  // its length, 6, because the text holds a NUL that would otherwise end it early.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"plain", "Coaster 2", "Coaster_2"},
      {"separators and refused characters", "job:one?.", "job-one"},
      {"every mapped character", "a/b\\c:d*e|f?g\"h<i>j", "a-b-c-d-e-fghij"},
      {"spaces become underscores before the trim", " a b ", "_a_b_"},
      {"only dots", "....", ""},
      {"dot-dot cannot climb", "..", ""},
      {"a path stays one name", "../../etc/passwd", "-..-etc-passwd"},
      {"absolute path", "/home/me/.ssh/id", "-home-me-.ssh-id"},
      {"control characters dropped", std::string("a\nb\0c\x7f", 6), "abc"},
      {"trim after mapping", ". x .", "_x_"},
      {"multibyte kept", "Caf\xC3\xA9 \xE2\x9C\x93", "Caf\xC3\xA9_\xE2\x9C\x93"},
      {"ill-formed UTF-8 repaired", "a\xFF", "a\xEF\xBF\xBD"},
      {"150 ASCII letters cut to 100", std::string(150, 'x'), std::string(100, 'x')},
      {"60 two-byte letters cut to 50", Repeat("\xC3\xA9", 60), Repeat("\xC3\xA9", 50)},
      // 33 three-byte letters are 99 bytes; the 34th would cross 100 and is left out whole.
      {"cut never splits a letter", "a" + Repeat("\xE2\x9C\x93", 40), "a" + Repeat("\xE2\x9C\x93", 33)},
      {"four-byte letters", Repeat("\xF0\x9F\x94\xA5", 30), Repeat("\xF0\x9F\x94\xA5", 25)},
  };
  for (const Case& c : cases) {
    const std::string got = SanitizeFilename(c.in);
    EXPECT_EQ(got, c.want) << c.name;
    // The limit counts bytes, not letters: 60 two-byte letters are 120 bytes and come back as 50
    // letters, exactly 100 bytes.
    EXPECT_LE(got.size(), kMaxNameBytes) << c.name;
    EXPECT_TRUE(platform::IsValidUtf8(got)) << c.name;
    EXPECT_EQ(got.find('/'), std::string::npos) << c.name;
  }
}

TEST(EnsureExtensionTest, Table) {
  struct Case {
    std::string path, ext, want;
  };
  // The dot belongs to the extension, so "/d/png" does not count as ending in ".png" and gets it
  // appended.
  const std::vector<Case> cases = {
      {"/d/preview", ".svg", "/d/preview.svg"},
      {"/d/preview.svg", ".svg", "/d/preview.svg"},
      {"/d/PREVIEW.SVG", ".svg", "/d/PREVIEW.SVG"},  // its own letter case is kept
      {"/d/preview.svg.txt", ".svg", "/d/preview.svg.txt.svg"},
      {"/d/png", ".png", "/d/png.png"},
      {"", ".png", ".png"},
  };
  for (const Case& c : cases) EXPECT_EQ(EnsureExtension(c.path, c.ext), c.want) << c.path;
}

TEST(ExportDialogTest, NamesFiltersAndExtensions) {
  struct Case {
    Target target;
    std::string base;
    std::string title, file_name, filter;
    std::vector<std::string> extensions;
  };
  // A base of "..." sanitises to nothing, so it takes the fallback name just as the empty base
  // does. The filter joins its patterns with ";", while the extensions are listed one by one.
  const std::vector<Case> cases = {
      {Target::kGCode, "My Sign", "Export G-code", "My_Sign-job.gcode", "*.gcode;*.nc", {".gcode", ".nc"}},
      {Target::kPreviewSvg, "a/b", "Export Preview SVG", "a-b-preview.svg", "*.svg", {".svg"}},
      {Target::kPreviewPng, "...", "Export Preview PNG", "quorvel-export-preview.png", "*.png", {".png"}},
      {Target::kGCode, "", "Export G-code", "quorvel-export-job.gcode", "*.gcode;*.nc", {".gcode", ".nc"}},
  };
  for (const Case& c : cases) {
    const platform::FileDialogOptions o = ExportDialog(c.target, c.base);
    EXPECT_EQ(o.title, c.title);
    EXPECT_EQ(o.default_filename, c.file_name);
    EXPECT_EQ(o.default_directory, "");
    // Asserts rather than expects, because the next line indexes the first filter and must not run
    // on an empty list.
    ASSERT_EQ(o.filters.size(), 1u);
    EXPECT_EQ(o.filters[0].pattern, c.filter);
    EXPECT_EQ(o.extensions, c.extensions);
    EXPECT_TRUE(o.confirm_overwrite);
  }
  const platform::FileDialogOptions save = SaveGCodeDialog("20260301-140509");
  EXPECT_EQ(save.title, "Save G-code File");
  EXPECT_EQ(save.default_filename, "output_20260301-140509.gcode");
  EXPECT_EQ(save.filters[0].display_name, "G-code Files (*.gcode, *.nc)");
  // An empty timestamp is not replaced by a fallback; the underscore stays.
  EXPECT_EQ(SaveGCodeDialog("").default_filename, "output_.gcode");
}

TEST(DecodeBase64PNGTest, Table) {
  const std::string b64 = platform::Base64Encode(kPng);
  struct Case {
    const char* name;
    std::string in;
    std::string error;  // empty: decodes to kPng
  };
  // Error texts are compared whole. Offsets count within the base64 text, after any prefix: "@@@@"
  // fails at byte 0, and "not base64!" fails at byte 3, its space.
  const std::vector<Case> cases = {
      {"data url", "data:image/png;base64," + b64, ""},
      {"bare base64", b64, ""},
      {"data url in other letter case", "DATA:image/PNG;base64," + b64, ""},
      {"bad base64", "data:image/png;base64,@@@@", "png data url: illegal base64 data at input byte 0"},
      {"bare bad base64", "not base64!", "png data: illegal base64 data at input byte 3"},
      {"only the prefix", "data:image/png;base64,", "png data: no image data"},
      {"another type", "data:image/jpeg;base64," + b64, "png data url: the data is image/jpeg, not image/png"},
      {"not base64 encoded", "data:image/png,abc", "png data url: the data is not base64"},
      {"not a PNG", platform::Base64Encode("GIF89a...."), "png data: the data is not a PNG image"},
      {"missing comma", "data:image/png;base64", "data url: missing ','"},
  };
  for (const Case& c : cases) {
    auto got = DecodeBase64PNG(c.in);
    // An empty expected error marks a row that must decode. The assertions in both branches stop
    // the test before a missing value or a missing error is read.
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, kPng) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

TEST(FileNameOfTest, Table) {
  EXPECT_EQ(FileNameOf("/home/me/job.gcode"), "job.gcode");
  EXPECT_EQ(FileNameOf("C:\\jobs\\job.nc"), "job.nc");
  EXPECT_EQ(FileNameOf("job.nc"), "job.nc");
  EXPECT_EQ(FileNameOf("/d/"), "");
}

TEST(ExportJsonTest, EveryKeyAlwaysPresent) {
  // Comparing the dumped text fixes the order of the keys as well as their presence, so reordering
  // them in the serialiser fails here.
  EXPECT_EQ(platform::Json(ExportResult{}).dump(),
            R"({"success":false,"filePath":"","fileName":"","message":"","error":""})");
  EXPECT_EQ(platform::Json(ExportStatus{true, false, false, ""}).dump(),
            R"({"canExportGCode":true,"canExportPreviewSvg":false,"canExportPreviewPng":false,"reason":""})");
}

}  // namespace
}  // namespace quorvel::exporting
