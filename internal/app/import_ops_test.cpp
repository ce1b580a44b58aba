/*
 * Runs the import operations on an App whose host is scripted: a test queues the dialog's answer,
 * calls the operation by name, then reads the events the host recorded and the text printed. Input
 * files are written under the fixture's root_ with small documents built in memory. Events pile up
 * over a test, so checks look at the latest one or compare counts. The last test calls the MIME
 * detection directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"
#include "internal/app/import_mime.h"
#include "internal/dxf/dxf.h"
#include "internal/pdf/testpdf.h"
#include "internal/platform/base64.h"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One LINE from (0, 0) to (10, 5): group codes 10 and 20 give its start, 11 and 21 its end.
const std::string kDxf =
    "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n0\n20\n0\n11\n10\n21\n5\n0\nENDSEC\n0\nEOF\n";
// The whole rejection reason, compared word for word both in the dialog's event and in the answer
// of ConvertPdfToSvg.
const std::string kEncrypted =
    "This PDF is encrypted or password-protected. Please provide an unprotected file.";

// The second page is blank because only the page count matters: it makes the converter warn that
// page 1 alone was imported.
std::string TwoPagePdf() {
  return pdf::testing::MakePdf({pdf::testing::Page{"0 0 10 10 re f"}, pdf::testing::Page{""}});
}

// Still a PDF the converter recognises, so it is rejected with a reason instead of failing to
// parse.
std::string EncryptedPdf() {
  return pdf::testing::Rewrite(pdf::testing::OnePage("0 0 10 10 re f"), "secret", "owner");
}

// Plain testing:: names this project's own helpers here, which is why Google Test's functions are
// written with leading colons, as ::testing::.
class ImportTest : public testing::HomeFixture {
 protected:
  // The base sets up first, then Startup runs, because the dialog operations return at once while
  // the App has no context.
  void SetUp() override {
    HomeFixture::SetUp();
    app_ = std::make_unique<App>(host_, testing::NoAssets());
    app_->Startup();
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path p = root_ / name;
    // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
    // statement, so the file is complete before its path is used.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  Result<Json> Call(const char* op, Json args = Json::array()) {
    return app_->operations().Call(op, args);
  }
  // Runs a dialog operation answered with `answer`; returns what it printed.
  std::string Import(const char* op, Result<std::string> answer) {
    // The answer has to be queued before the call, which asks for it while it runs.
    host_.QueueDialogAnswer(std::move(answer));
    ::testing::internal::CaptureStdout();
    auto r = Call(op);
    // Capture ends before the check below, so that a failure message is not swallowed into the
    // captured text.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // A dialog operation succeeds even when the import does not: failures travel as events and
    // printed text, not as the call's result.
    EXPECT_TRUE(r.ok()) << r.error().message();
    return printed;
  }
  // Being a member of the derived class, it is destroyed before the inherited host_ it was built
  // on.
  std::unique_ptr<App> app_;
};

// Both dialogs are answered with an empty path, which counts as cancelled, so the options can be
// examined without any import taking place.
TEST_F(ImportTest, DialogOptions) {
  Import("OpenImageDialog", std::string());
  Import("OpenSvgDialog", std::string());
  const auto dialogs = host_.Dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  const platform::FileDialogOptions& image = dialogs[0].options;
  EXPECT_EQ(image.title, "Import File");
  EXPECT_EQ(image.default_directory, "");
  ASSERT_EQ(image.filters.size(), 3u);
  EXPECT_EQ(image.filters[0].display_name,
            "Supported Files (*.png;*.jpg;*.jpeg;*.bmp;*.webp;*.svg;*.dxf;*.pdf)");
  EXPECT_EQ(image.filters[0].pattern, "*.png;*.jpg;*.jpeg;*.bmp;*.webp;*.svg;*.dxf;*.pdf");
  EXPECT_EQ(image.filters[1].display_name, "Raster Images (*.png;*.jpg;*.jpeg;*.bmp;*.webp)");
  EXPECT_EQ(image.filters[1].pattern, "*.png;*.jpg;*.jpeg;*.bmp;*.webp");
  EXPECT_EQ(image.filters[2].display_name, "Vector Files (*.svg;*.dxf;*.pdf)");
  EXPECT_EQ(image.filters[2].pattern, "*.svg;*.dxf;*.pdf");
  EXPECT_EQ(dialogs[1].options.title, "Select SVG");
  ASSERT_EQ(dialogs[1].options.filters.size(), 1u);
  EXPECT_EQ(dialogs[1].options.filters[0].display_name, "SVG (*.svg)");
  EXPECT_EQ(dialogs[1].options.filters[0].pattern, "*.svg");
  EXPECT_TRUE(host_.Events().empty());
}

TEST_F(ImportTest, ImageDialogEvents) {
  // The length is given because the literal holds NUL bytes: 8 of signature, 4 of chunk length and
  // 4 of "IHDR" make 16. Without it the string would end at the first NUL.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // The expected markup comes from the converter itself, so this test checks how the drawing is
  // handed on, not how it is drawn.
  const std::string dxfSvg = dxf::ConvertToSVG(pdf::testing::Bytes(kDxf))->SVGMarkup;
  struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    Json values;  // the "image-selected" values
  };
  auto url = [](const char* mime, const std::string& bytes) {
    return platform::MakeDataUrl(mime, bytes);
  };
  // Each carries the file's base name last, after null for what it has not.
  const Json none;
  // The empty SVG keeps its MIME type but has null for markup and kind, since empty markup is sent
  // as none. "scan" has no ending and is recognised by its bytes. "plate v2.final.dxf" loses only
  // what follows the last dot.
  const Case cases[] = {
      {"svg in capitals", "Logo.SVG", "<svg/>",
       Json::array({url("image/svg+xml", "<svg/>"), "<svg/>", "svg", none, "Logo"})},
      {"empty svg", "empty.svg", "", Json::array({"data:image/svg+xml;base64,", none, none, none, "empty"})},
      {"jpeg ending", "photo.JPEG", "\xff\xd8\xff\xe0",
       Json::array({url("image/jpeg", "\xff\xd8\xff\xe0"), none, none, none, "photo"})},
      {"png by sniffing", "scan", png, Json::array({url("image/png", png), none, none, none, "scan"})},
      {"plain text", "notes.txt", "hello",
       Json::array({url("application/octet-stream", "hello"), none, none, none, "notes"})},
      {"a name with dots", "plate v2.final.dxf", kDxf,
       Json::array({url("image/svg+xml", dxfSvg), dxfSvg, "dxf", none, "plate v2.final"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.file, c.bytes);
    EXPECT_EQ(Import("OpenImageDialog", path), "");
    const auto events = host_.EventsNamed("image-selected");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().values, c.values);
  }
  // One event per case in total; inside the loop, an event left by an earlier case would satisfy
  // the check for emptiness.
  EXPECT_EQ(host_.EventsNamed("image-selected").size(), std::size(cases));
}

TEST_F(ImportTest, PdfThroughTheDialog) {
  Import("OpenImageDialog", Write("two.pdf", TwoPagePdf()));
  auto selected = host_.EventsNamed("image-selected");
  ASSERT_EQ(selected.size(), 1u);
  const Json& v = selected[0].values;
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[2], "pdf");
  EXPECT_EQ(v[3], Json::array({"PDF has 2 pages. Only page 1 was imported."}));
  EXPECT_EQ(v[4], "two");
  const std::string markup = v[1];
  EXPECT_THAT(markup, StartsWith("<svg xmlns="));
  // The data URL must carry the same markup as the second value, not the bytes of the PDF.
  EXPECT_EQ(v[0], platform::MakeDataUrl("image/svg+xml", markup));

  Import("OpenImageDialog", Write("locked.pdf", EncryptedPdf()));
  auto rejected = host_.EventsNamed("pdf-import-rejected");
  ASSERT_EQ(rejected.size(), 1u);
  // The list of reasons is the event's single value, hence an array within an array.
  EXPECT_EQ(rejected[0].values, Json::array({Json::array({kEncrypted})}));
  // Still the one from two.pdf: a rejected document selects nothing.
  EXPECT_EQ(host_.EventsNamed("image-selected").size(), 1u);
}

// What the dialog cannot import is printed and told to the page; a cancelled or failed dialog
// is silent.
TEST_F(ImportTest, DialogFailuresReachThePage) {
  struct Case {
    const char* name;
    Result<std::string> answer;
    std::string printed;  // prefix
    std::string shown;    // prefix of the "import-failed" message; empty for none
  };
  // missing.png is never written, so reading it fails. The binary DXF needs an explicit length for
  // its closing NUL: 18 characters, then CR, LF, 0x1A and NUL make 22.
  const Case cases[] = {
      {"cancelled", std::string(), "", ""},
      {"dialog error", Error("no display"), "", ""},
      {"unreadable", (root_ / "missing.png").string(), "Error reading file: ",
       "The file could not be read: "},
      {"bad dxf", Write("bad.dxf", "hello\nworld\n"),
       "Error converting DXF: failed to parse DXF file: line 1: invalid group code",
       "DXF import failed: failed to parse DXF file: line 1: invalid group code"},
      {"binary dxf", Write("bin.dxf", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22)),
       "Error converting DXF: failed to parse DXF file: binary DXF",
       "DXF import failed: failed to parse DXF file: binary DXF files are not supported; save "
       "the drawing as ASCII DXF"},
      {"bad pdf", Write("bad.pdf", "not a pdf"), "Error converting PDF: failed to parse PDF: ",
       "PDF import failed: failed to parse PDF: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases have left their events behind, so each case is measured from the count before
    // it.
    const size_t before = host_.EventsNamed("import-failed").size();
    const std::string printed = Import("OpenImageDialog", c.answer);
    EXPECT_THAT(printed, StartsWith(c.printed));
    // back() on an empty string is undefined, so silent cases skip this check.
    if (!c.printed.empty()) { EXPECT_EQ(printed.back(), '\n'); }
    const auto failed = host_.EventsNamed("import-failed");
    if (c.shown.empty()) {
      EXPECT_EQ(failed.size(), before);
      continue;
    }
    ASSERT_EQ(failed.size(), before + 1);
    ASSERT_EQ(failed.back().values.size(), 1u);
    EXPECT_THAT(failed.back().values[0].get<std::string>(), StartsWith(c.shown));
  }
  EXPECT_TRUE(host_.EventsNamed("image-selected").empty());
}

// Each converter's warnings go with the imported document, a repeated one once with its count,
// whether the file came through the dialog or was dropped on the page (and converted by call).
TEST_F(ImportTest, ConverterWarningsReachThePage) {
  // Added twice below, so that one kind of entity is skipped more than once.
  const std::string text = "0\nTEXT\n10\n1\n20\n1\n40\n2\n1\nHi\n";
  // The LINE can be drawn, while the two TEXTs and the SPLINE are skipped.
  const std::string dxf = "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n0\n20\n0\n11\n10\n21\n5\n" +
                          text + text + "0\nSPLINE\n10\n0\n20\n0\n0\nENDSEC\n0\nEOF\n";
  struct Case {
    const char* name;
    std::string file, bytes;
    const char* dropOperation;
    Json warnings;
  };
  // The name doubles as the kind expected in the event. The counts "x1" and "x2" are the
  // converter's own wording: PageWarnings would have added "(2 times)" to a repeated text.
  const Case cases[] = {
      {"dxf", "t.dxf", dxf, "ConvertDxfToSvg", Json::array({"unsupported entity types skipped: SPLINE x1, TEXT x2"})},
      {"pdf", "t.pdf", pdf::testing::OnePage("0 0 10 10 re f BT ET"), "ConvertPdfToSvg",
       Json::array({"1 text object(s) skipped \u2014 convert text to outlines for full import."})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Import("OpenImageDialog", Write(c.file, c.bytes));
    const auto selected = host_.EventsNamed("image-selected");
    ASSERT_FALSE(selected.empty());
    const Json& v = selected.back().values;
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[2], c.name);
    EXPECT_EQ(v[3], c.warnings);

    // The same bytes go in as base64, and the answer must match what the dialog's event carried,
    // in both warnings and markup.
    const Result<Json> dropped = Call(c.dropOperation, Json::array({platform::Base64Encode(c.bytes)}));
    ASSERT_TRUE(dropped.ok()) << dropped.error().message();
    EXPECT_EQ((*dropped)["warnings"], c.warnings);
    EXPECT_EQ((*dropped)["svgMarkup"], v[1]);
  }
}

// Of the three answers only the first gives an event: "a.Svg" passes because the path is
// lower-cased before its ending is compared. This dialog sends the data URL alone, without the
// four values OpenImageDialog adds.
TEST_F(ImportTest, SvgDialog) {
  Import("OpenSvgDialog", Write("a.Svg", "<svg/>"));
  Import("OpenSvgDialog", Write("a.png", "<svg/>"));  // not an svg path: nothing
  EXPECT_THAT(Import("OpenSvgDialog", (root_ / "gone.svg").string()),
              StartsWith("Error reading SVG file: "));
  const auto events = host_.EventsNamed("image-selected");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].values, Json::array({platform::MakeDataUrl("image/svg+xml", "<svg/>")}));
}

// Uses a host and App of its own, since the fixture's has already started. The operations succeed
// but return before opening a dialog, so the queued answer is never asked for.
TEST_F(ImportTest, NothingBeforeStartup) {
  platform::ScriptedHost host;
  App app(host, testing::NoAssets());
  host.QueueDialogAnswer(Write("a.svg", "<svg/>"));
  ASSERT_TRUE(app.operations().Call("OpenImageDialog", Json::array()).ok());
  ASSERT_TRUE(app.operations().Call("OpenSvgDialog", Json::array()).ok());
  EXPECT_TRUE(host.Dialogs().empty());
  EXPECT_TRUE(host.Events().empty());
}

TEST_F(ImportTest, MenuImportFileOpensTheDialog) {
  // SetUp does not build the menu, so this must come before the click.
  app_->SetupMenu();
  host_.QueueDialogAnswer(Write("m.svg", "<svg/>"));
  ASSERT_TRUE(host_.Click({"File", "Import File"}).ok());
  ASSERT_EQ(host_.Dialogs().size(), 1u);
  EXPECT_EQ(host_.Dialogs()[0].options.title, "Import File");
  EXPECT_EQ(host_.EventsNamed("image-selected").size(), 1u);
}

TEST_F(ImportTest, ConvertPdfToSvg) {
  // Wraps the encoded document as the operation's one argument.
  auto b64 = [](const std::string& s) { return Json::array({platform::Base64Encode(s)}); };

  auto one = Call("ConvertPdfToSvg", b64(pdf::testing::OnePage("1 0 0 rg 100 100 100 100 re f")));
  ASSERT_TRUE(one.ok()) << one.error().message();
  std::vector<std::string> keys;
  for (auto& [k, v] : one->items()) keys.push_back(k);
  // This is the order in which ConvertPdfToSvg sets the keys, not the alphabetical one, so the
  // comparison also fixes the order of the answer.
  EXPECT_EQ(keys, (std::vector<std::string>{"rejected", "svgMarkup", "width", "height",
                                            "warnings", "pageCount"}));
  EXPECT_EQ((*one)["rejected"], false);
  EXPECT_TRUE((*one)["warnings"].is_null());
  EXPECT_EQ((*one)["pageCount"], 1);
  // The tolerance is half a unit of the fourth decimal, the last one written here.
  EXPECT_NEAR((*one)["width"].get<double>(), 37.2778, 5e-5);
  // "1 0 0 rg" sets a pure red fill, which is #ff0000 in the SVG.
  EXPECT_THAT((*one)["svgMarkup"].get<std::string>(), HasSubstr("fill=\"#ff0000\""));

  auto two = Call("ConvertPdfToSvg", b64(TwoPagePdf()));
  ASSERT_TRUE(two.ok());
  EXPECT_EQ((*two)["pageCount"], 2);
  EXPECT_EQ((*two)["warnings"], Json::array({"PDF has 2 pages. Only page 1 was imported."}));

  auto locked = Call("ConvertPdfToSvg", b64(EncryptedPdf()));
  // A rejection is a successful call whose answer says so; only the two failures below come back
  // as errors.
  ASSERT_TRUE(locked.ok());
  EXPECT_EQ(*locked, (Json{{"rejected", true}, {"reasons", Json::array({kEncrypted})}}));

  // The space and the exclamation mark are outside the base64 alphabet, so this stops at decoding
  // and never reaches the converter.
  auto bad = Call("ConvertPdfToSvg", Json::array({"not base64!"}));
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(), StartsWith("invalid base64 data: "));

  // Decodes properly, so here the error is the converter's.
  auto garbage = Call("ConvertPdfToSvg", b64("not a pdf"));
  ASSERT_FALSE(garbage.ok());
  EXPECT_THAT(garbage.error().message(), StartsWith("failed to parse PDF: "));
}

TEST_F(ImportTest, ConvertDxfToSvg) {
  auto ok = Call("ConvertDxfToSvg", Json::array({platform::Base64Encode(kDxf)}));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  // Without warnings the DXF answer holds an empty array, where the PDF answer and the dialog's
  // event hold null.
  EXPECT_EQ(*ok, (Json{{"svgMarkup", dxf::ConvertToSVG(pdf::testing::Bytes(kDxf))->SVGMarkup},
                       {"warnings", Json::array()}}));


  auto bad = Call("ConvertDxfToSvg", Json::array({"%%%"}));
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(), StartsWith("invalid base64 data: "));

  // A well-formed file with nothing in it is an error too, not an empty drawing.
  auto empty = Call("ConvertDxfToSvg", Json::array({platform::Base64Encode("0\nEOF\n")}));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "DXF file contains no entities");
}

// Needs no fixture, as the function works on its two arguments alone.
TEST(ImportMime, DetectImportMimeType) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  struct Case {
    const char* name;
    std::string content;
    const char* mime;
  };
  // "a.svg" with PNG bytes shows that the name wins over the content. "jpg" without its dot is no
  // ending, and the PDF bytes are not an image, so both fall to the general type.
  const Case cases[] = {
      {"a.jpg", "", "image/jpeg"},        {"  PHOTO.JPEG \n", "", "image/jpeg"},
      {"a.bmp", "", "image/bmp"},         {"a.WebP", "", "image/webp"},
      {"a.svg", png, "image/svg+xml"},    {"a.png", "", "image/png"},
      {"scan", png, "image/png"},         {"anim", "GIF89a......", "image/gif"},
      {"notes.txt", "hello", "application/octet-stream"},
      {"doc", "%PDF-1.7\n", "application/octet-stream"},
      {"jpg", "", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectImportMimeType(c.name, c.content), c.mime) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::app
