/*
 * Job requests are sent to the job code and judged by what comes back: the answer map, the files
 * in the run folder and the program the App keeps. Requests are built from small picture and SVG
 * objects, then go either through the App's operation table or straight to GenerateGCode, where a
 * JobContext swaps in a private link, a fixed profile or a fake preview. Programs are replayed as
 * laser moves, so that positions, power, air and feeds are checked rather than text. What the App
 * reports about its last run and output belongs to the latest request, so tests read it before
 * they send another.
 */
#include "internal/app/job_ops.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <linux/magic.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <zlib.h>

#include "internal/app/app_test_fixture.h"
#include "internal/gcode/v2/testing/replay.h"
#include "internal/gcode/v2/testing/rs274.h"
#include "internal/image/load.h"
#include "internal/image/png_write.h"
#include "internal/machineprofiles/store.h"
#include "internal/platform/base64.h"
#include "internal/platform/test_support.h"
#include "internal/serial/link_test_support.h"
#include "internal/serial/manager.h"
#include "internal/serial/testing/sim.h"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using testing::ReadText;

// A 24 x 16 picture: a black square on the left, a grey ramp on the right, white elsewhere.
std::string PictureDataUrl() {
  // The square covers 8 x 8 pixels and the ramp 10 x 10. At the 12 x 8 mm PictureObject gives it,
  // a pixel is 0.5 mm, so the two white columns on the right are a 1 mm margin that burns nothing.
  // Tests that look for burns near an edge count on it.
  auto bmp = image::Bitmap::Create(24, 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 24; ++x) {
      std::uint8_t v = 255;
      if (x >= 2 && x < 10 && y >= 4 && y < 12) v = 0;
      // Ten grey steps run from 0 at x = 12 to 225 at x = 21, so the cast to a byte cannot
      // overflow and the ramp does not reach full white.
      if (x >= 12 && x < 22 && y >= 3 && y < 13) v = static_cast<std::uint8_t>((x - 12) * 25);
      bmp->Set(x, y, {v, v, v, 255});
    }
  }
  auto png = image::EncodePng(*bmp);
  return platform::MakeDataUrl("image/png", *png);
}

// A filled square and a stroked ring, 20 x 10 mm.
constexpr const char* kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20mm\" height=\"10mm\" viewBox=\"0 0 20 10\">"
    "<rect x=\"1\" y=\"1\" width=\"8\" height=\"8\" fill=\"#000\"/>"
    "<circle cx=\"15\" cy=\"5\" r=\"4\" fill=\"none\" stroke=\"#000\" stroke-width=\"0.5\"/></svg>";

// The offset places the object's lower-left corner with Y up: at 5, 5 the picture fills X 5 to 17
// and Y 5 to 13. The mode is set on the object itself, so one job can mix modes.
Json PictureObject(std::string_view mode, double x, double y) {
  return {{"widthMM", 12}, {"heightMM", 8}, {"offsetXMM", x}, {"offsetYMM", y},
          {"imageBase64", PictureDataUrl()}, {"processingModeOverride", mode},
          {"sourceType", "raster"}, {"sourceImageId", "pic"}};
}

// The size in millimetres equals the view box, so one drawing unit is 1 mm. The shapes span X 1 to
// 19 and Y 1 to 9 (the ring reaches 15 + 4), measured along the outlines. Moved to X 85, the burns
// span 86 to 104 mm, which the work area test checks by number.
Json SvgObject(std::string_view mode, double x, double y) {
  return {{"widthMM", 20}, {"heightMM", 10}, {"offsetXMM", x}, {"offsetYMM", y},
          {"svgMarkup", kSvg}, {"processingModeOverride", mode}, {"sourceType", "svg-vector"},
          {"sourceImageId", "art"}};
}

// Builds a whole request from defaults that burn at 80 % power. The dialect is passed as the page
// would send it, without trimming or lower-casing, so tests can check how the job reads it.
Json Job(Json images, std::string_view dialect, Json extra = Json::object()) {
  Json settings = {{"rapidFeedRate", 6000}, {"cutFeedRate", 1500}, {"laserPower", 80},
                   {"dpi", 100}, {"lineSpacing", 0.2}, {"controllerDialect", dialect},
                   {"previewQuality", "low"}};
  // Settings in `extra` replace defaults of the same name and add the rest: {"dpi", 254} takes the
  // place of 100, while "passes" is a new entry. A test names just what it is about.
  settings.update(extra);
  return {{"images", std::move(images)}, {"laserSettings", std::move(settings)}};
}

// Runs its jobs with a home folder below root_, which is why expected run folder paths are built
// from there.
class JobTest : public testing::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    // A value left in the developer's shell would add debug copies or per-object previews, and the
    // exact file lists and null checks below would fail. Tests that want one of these switches set
    // it for their own scope.
    unsetenv("QUORVEL_SAVE_GCODE");
    unsetenv("QUORVEL_INDIVIDUAL_PREVIEWS");
  }
  // The place of run folders while no user-dirs setting names another documents folder. Some tests
  // delete it or put a file there to provoke or detect the making of a run folder.
  fs::path Output() const { return root_ / "home/Documents/VezidUvurodo/output"; }

  // Takes the road the page takes: the operation is looked up by name and gets the request as its
  // one argument. Tests that need their own link, profile, renderer or memory limit call
  // GenerateGCode directly instead.
  Result<Json> Generate(App& app, const Json& request) {
    return app.operations().Call("GenerateGCode", Json::array({request}));
  }
};

// A directory iterator gives names in no set order, so they are sorted before they are compared
// with a list. A folder that does not exist throws and so fails the test.
std::vector<std::string> FileNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Looks at all moves, not just burns, and gives 0 for a program without moves. With the job at 100
// % power the result is the S value that stands for full power.
double MaxS(const std::string& gcode) {
  double best = 0;
  for (const auto& m : gcode::v2::testutil::ReplayLaser(gcode).Moves) best = std::max(best, m.S);
  return best;
}


// A private link and a preview renderer that answers a fixed picture, or fails.
struct FakePreview {
  std::optional<std::string> svg;  // none: the renderer fails
  // Ignores the program it is given, so a test knows the picture beforehand. The odd path count of
  // 3 and the short PNG text let a test see that these fields reach the answer unchanged.
  Result<gcode::v2::VisualisationResult> operator()(const platform::KeptText&, const std::string&,
                                                    const std::string&, std::int64_t) const {
    if (!svg) return platform::MakeError("preview parser: inches mode is unsupported");
    gcode::v2::VisualisationResult v;
    v.SVG = v.ExactSVG = *svg;
    v.PNGBase64 = "data:image/png;base64,AAAA";
    v.PathCount = 3;
    return v;
  }
};

TEST_F(JobTest, RunFoldersAreNewForEveryJob) {
  // Neither part of this path exists yet, so the first call also shows that parents are made.
  const fs::path parent = root_ / "runs/output";
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) {
    // The same stamp three times stands for three jobs within one second: the first gets the bare
    // name, the next ones "-2" and "-3".
    auto dir = MakeRunFolder(parent.string(), "20240301-140509");
    ASSERT_TRUE(dir.ok()) << dir.error().message();
    EXPECT_TRUE(fs::is_directory(*dir));
    made.push_back(fs::path(*dir).filename().string());
  }
  EXPECT_EQ(made, (std::vector<std::string>{"20240301-140509", "20240301-140509-2", "20240301-140509-3"}));

  // With a plain file where a parent folder should be, making the folder fails even for root,
  // which a folder without write permission would not ensure.
  std::ofstream(root_ / "blocker") << "x";
  EXPECT_FALSE(MakeRunFolder((root_ / "blocker/output").string(), "20240301-140509").ok());

  // Two requests in a row (usually within one second) never share a folder.
  App app(host_, testing::NoAssets());
  const Json job = Job({SvgObject("vector-outline-true", 0, 0)}, "grbl");
  ASSERT_TRUE(Generate(app, job).ok());
  const JobRun first = app.LastRun();
  ASSERT_TRUE(Generate(app, job).ok());
  const JobRun second = app.LastRun();
  EXPECT_NE(first.output_dir, second.output_dir);
  EXPECT_EQ(fs::path(first.output_dir).parent_path(), Output());
  // The stamp is 8 digits, a dash and 6 digits, 15 characters. Comparing just those leaves room
  // for a suffix such as "-2" should the name have been taken.
  EXPECT_EQ(fs::path(first.output_dir).filename().string().substr(0, 15), first.timestamp);
  EXPECT_TRUE(std::regex_match(first.timestamp, std::regex("[0-9]{8}-[0-9]{6}")));
}

// The run folder holds two files for a picture: image_0.png with the upload byte for byte, and
// processed_0.png with the picture as the job sees it. The second may be the upload itself only
// when decoding the upload plainly gives the very same pixels.
TEST_F(JobTest, TheKeptPictureIsThePictureAsLoaded) {
  // 800 pixels wide: not enlarged as it loads.
  image::Bitmap wide = image::Bitmap::Create(800, 6).value();
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 800; ++x) {
      // The cast wraps round at 256, so values vary along rows and columns: x = 799, y = 5 gives
      // 5748, kept as 116. The three channels differ as well, so a shifted row or swapped channels
      // would show in the comparison.
      const auto v = static_cast<std::uint8_t>(x * 7 + y * 31);
      wide.Set(x, y, {v, static_cast<std::uint8_t>(v / 2), static_cast<std::uint8_t>(255 - v), 255});
    }
  }
  const std::string exact = *image::EncodePng(wide);
  // The same with a gamma of 1 after its header: it loads as other colours than it holds.
  std::string gamma = exact;
  {
    // A PNG chunk is a 4-byte length, a 4-byte type and the data, here 4 bytes: 12 in all before
    // the checksum. The explicit length is needed because the text starts with a zero byte, where
    // a plain C string would end. The value 0x186a0 is 100000, a gamma of 1 in PNG's units.
    std::string chunk("\0\0\0\x04gAMA\0\x01\x86\xa0", 12);
    // The checksum of a PNG chunk covers type and data but not the length field, hence the start
    // at byte 4 and four bytes fewer.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4)));
    // PNG stores numbers with the highest byte first, so the shifts run 24, 16, 8, 0.
    for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<char>(crc >> (24 - 8 * i)));
    // The signature takes 8 bytes and the header chunk 25 (4 length, 4 type, 13 data, 4 checksum),
    // so byte 33 is the first place after the header. A gamma chunk has to stand before the
    // picture data to count.
    gamma.insert(8 + 25, chunk);
  }
  // The bare PNG bytes are what follows the comma of the data URL. This picture is just 24 pixels
  // wide, far below the 800 of the one above, so it is enlarged on loading.
  const std::string small = *platform::Base64Decode(PictureDataUrl().substr(PictureDataUrl().find(',') + 1));
  struct Case {
    const char* name;
    std::string upload;
    bool copied;
  };
  // The three uploads differ in why the plain copy is allowed or not: the first loads as it is,
  // the second changes its colours on loading and the third its size.
  for (const Case& c : {Case{"already its PNG", exact, true}, Case{"with a gamma", gamma, false},
                        Case{"enlarged as it loads", small, false}}) {
    SCOPED_TRACE(c.name);
    App app(host_, testing::NoAssets());
    Json picture = PictureObject("raster-threshold", 0, 0);
    picture["imageBase64"] = platform::MakeDataUrl("image/png", c.upload);
    auto r = Generate(app, Job({picture}, "grbl"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    const fs::path dir = app.LastRun().output_dir;
    EXPECT_EQ(ReadText(dir / "image_0.png"), c.upload);
    const std::string kept = ReadText(dir / "processed_0.png");
    // Checks both directions: an exact upload must be copied, and one that loads differently must
    // not be, since a copy of it would not show what was burned from.
    EXPECT_EQ(kept == c.upload, c.copied);
    // The kept file goes through the plain PNG decoder and the upload through the loader. Equal
    // pixels mean the loader's colour change and enlargement are already in the kept file, so it
    // needs no further treatment to be read.
    auto read = image::DecodePng(std::span(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size()));
    auto loaded =
        image::LoadFromBytes(std::span(reinterpret_cast<const std::uint8_t*>(c.upload.data()), c.upload.size()));
    ASSERT_TRUE(read.ok() && loaded.ok());
    ASSERT_EQ(read->width(), loaded->width());
    ASSERT_EQ(read->height(), loaded->height());
    for (int y = 0; y < read->height(); ++y) {
      // Width and height are asserted first because this reads width times 4 bytes from both rows.
      // Stopping at the first unequal row names it by its number.
      ASSERT_EQ(std::memcmp(read->Row(y), loaded->Row(y), static_cast<std::size_t>(read->width()) * 4), 0) << y;
    }
  }
}

TEST_F(JobTest, RunFolderFollowsTheDocumentsFolder) {
  fs::create_directories(root_ / "config");
  // The stream is a temporary that closes at the end of the statement, so the setting is on disk
  // before the App looks for it. $HOME stands for root_/home here, which makes the documents
  // folder root_/home/Papers.
  std::ofstream(root_ / "config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  App app(host_, testing::NoAssets());
  ASSERT_TRUE(Generate(app, Job({SvgObject("vector-outline-true", 0, 0)}, "grbl")).ok());
  EXPECT_EQ(fs::path(app.LastRun().output_dir).parent_path(),
            root_ / "home/Papers/VezidUvurodo/output");
}

TEST_F(JobTest, DebugFolderIsPrivateToTheUser) {
  const fs::path tmp = root_ / "tmp";
  fs::create_directories(tmp / "elsewhere");
  // Has to come before the path is asked for, since the debug folder is placed inside the
  // temporary folder named here.
  platform::ScopedEnv tmpdir("TMPDIR", tmp.string());
  const fs::path dir = GetGCodeDebugDir();
  EXPECT_EQ(dir.parent_path(), tmp);
  // The effective user id in the name keeps users who share one temporary folder apart.
  EXPECT_EQ(dir.filename(), "quorvel-gcode-debug-" + std::to_string(::geteuid()));

  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* refusal;  // nullptr: accepted
  };
  // A folder of the user's own that is open to others is accepted, but its mode must have been
  // tightened from 0755 to 0700 afterwards. A link or a file in its place is refused, each with
  // its own words in the error.
  std::vector<Case> cases = {
      {"fresh", [] {}, nullptr},
      {"too open", [&] { fs::create_directory(dir); fs::permissions(dir, fs::perms(0755)); }, nullptr},
      {"symbolic link", [&] { fs::create_directory_symlink(tmp / "elsewhere", dir); }, "symbolic link"},
      {"a file", [&] { std::ofstream(dir) << "x"; }, "not a folder"},
  };
  // Giving a folder to another user needs root, so this case joins the table only then. The
  // assertion inside leaves just the lambda, not the whole test.
  if (::geteuid() == 0) {
    cases.push_back({"someone else's", [&] {
                       fs::create_directory(dir);
                       ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
                     }, "owned by another user"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left. For a symbolic link this removes the link alone; the
    // folder "elsewhere" it points to stays for the check below.
    fs::remove_all(dir);
    c.prepare();
    const Status s = EnsureGCodeDebugDir();
    if (!c.refusal) {
      ASSERT_TRUE(s.ok()) << s.error().message();
      struct stat st {};
      // lstat looks at the entry itself, so the mode read here cannot be that of some folder
      // behind a link.
      ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      continue;
    }
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().message().find(c.refusal), std::string::npos) << s.error().message();
    // A refused folder never receives a copy.
    platform::ScopedEnv on("QUORVEL_SAVE_GCODE", "1");
    SaveDebugGCode("G0 X1\n", "combined");
    // A copy written through the link would land in this folder, so its emptiness shows that
    // nothing went through. The same check does no harm in the other refused cases.
    EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
  }
  fs::remove_all(dir);
}

TEST_F(JobTest, DebugCopiesOnlyWhenAskedExactly) {
  const fs::path tmp = root_ / "tmp";
  fs::create_directories(tmp);
  platform::ScopedEnv tmpdir("TMPDIR", tmp.string());
  const fs::path dir = GetGCodeDebugDir();
  // Near misses come first: a word, a trailing space and an empty value must all leave the switch
  // off. The folder is removed before every value, so its presence can be put down to that value.
  for (const char* value : {"true", "1 ", "", "1"}) {
    SCOPED_TRACE(value);
    fs::remove_all(dir);
    platform::ScopedEnv env("QUORVEL_SAVE_GCODE", std::string(value));
    App app(host_, testing::NoAssets());
    app.Startup();  // makes the folder only for exactly "1"
    SaveDebugGCode("G0 X1\n", "stream");
    const bool on = std::string(value) == "1";
    // Covers the start-up step and the copy together: with the switch off, neither may have made
    // the folder.
    ASSERT_EQ(fs::is_directory(dir), on);
    if (!on) continue;
    const auto names = FileNames(dir);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9]{8}-[0-9]{6}_stream\\.gcode")));
    EXPECT_EQ(ReadText(dir / names[0]), "G0 X1\n");
    // The single file so far came from the direct call. A real job adds copies of its own, and the
    // one labelled "combined" must hold exactly the program the App keeps.
    ASSERT_TRUE(Generate(app, Job({SvgObject("vector-outline-true", 0, 0)}, "grbl")).ok());
    bool combined = false;
    for (const auto& n : FileNames(dir)) {
      if (n.ends_with("_combined.gcode")) combined = ReadText(dir / n) == app.LastOutput().gcode;
    }
    EXPECT_TRUE(combined);
  }
}

// What the canvas draws of a true-vector object that its burn does not show is a problem of
// that object, named as the user knows it; the program is made.
TEST_F(JobTest, DrawingTheBurnDoesNotShowIsAProblemOfItsObject) {
  Json faint = SvgObject("vector-fill-true", 0, 0);
  // The square has two things the burn cannot show: a mask, and a fill with an alpha of 0.2, which
  // the message words as 20% opacity. Its id "sq" is how the message points at the element.
  faint["svgMarkup"] =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 20 10\"><rect id=\"sq\" width=\"8\" height=\"8\" "
      "fill=\"rgba(0,0,0,0.2)\" mask=\"url(#m)\"/></svg>";
  // With a name given, problems say object "Badge" and not the object's number in the list.
  faint["sourceImageName"] = "Badge";
  App app(host_, testing::NoAssets());
  auto r = Generate(app, Job({faint, PictureObject("raster-threshold", 30, 0)}, "grbl"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  std::vector<std::string> problems;
  for (const Json& p : (*r)["problems"]) problems.push_back(p["message"]);
  // The whole list is compared, in order. It also shows that the picture beside the faint drawing
  // adds no problem of its own.
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "object \"Badge\": element \"sq\" is drawn through a mask, which is not applied: the whole "
                          "element burns as if unmasked",
                          "object \"Badge\": element \"sq\" is drawn at 20% opacity but burns at full power; lower its "
                          "power or leave it out if it should stay faint"}));
  EXPECT_NE((*r)["message"].get<std::string>().find("2 problem(s): object \"Badge\": element"), std::string::npos);
}

TEST_F(JobTest, ObjectsThatFailAreNamedAndTheRestIsGenerated) {
  struct Case {
    const char* name;
    Json object;
    const char* says;
  };
  // The objects fail at different stages: decoding base64, recognising the picture format, and
  // finding any source at all. The mislabelled drawing must be told apart by its content, since
  // its label claims a bitmap.
  const Case cases[] = {
      {"not base64", {{"imageBase64", "data:image/png;base64,@@@@"}}, "not valid base64"},
      {"not a picture", {{"imageBase64", platform::Base64Encode("hello, world")}}, "cannot be decoded"},
      {"drawing labelled as a picture", {{"imageBase64", platform::MakeDataUrl("image/bmp", "<svg xmlns='http://www.w3.org/2000/svg'/>")}},
       "the picture cannot be decoded: its data (data:image/bmp;base64) is text, not a PNG, JPEG, WebP or BMP picture"},
      {"blank picture data", {{"imageBase64", "  "}}, "no SVG markup or picture data"},
      {"no source", {{"widthMM", 10}}, "no SVG markup or picture data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app(host_, testing::NoAssets());
    // The broken object stands between two good ones, so the test sees that work goes on after it
    // and that the last object keeps number 2 in its file names and does not move up to 1.
    auto r = Generate(app, Job({SvgObject("vector-outline-true", 0, 0), c.object,
                                PictureObject("raster-threshold", 30, 0)}, "grbl"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ((*r)["success"], true);
    const Json& problems = (*r)["problems"];
    ASSERT_GE(problems.size(), 1u) << *r;
    EXPECT_EQ(problems[0]["imageIndex"], 1);
    EXPECT_NE(problems[0]["message"].get<std::string>().find(c.says), std::string::npos) << problems;
    EXPECT_NE((*r)["message"].get<std::string>().find("image 1: "), std::string::npos);
    // A job with problems still has success true, so the message must not sound as if all went
    // well.
    EXPECT_EQ((*r)["message"].get<std::string>().find("successfully"), std::string::npos);
    const auto names = FileNames(app.LastRun().output_dir);
    for (const char* want : {"image_0.svg", "image_0.gcode", "image_2.png", "processed_2.png", "image_2.gcode"}) {
      EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    }
    // At most the upload itself is kept for the failed object.
    for (const auto& n : names) {
      if (n.starts_with("image_1")) { EXPECT_EQ(n, "image_1.png"); }
    }
  }
}

TEST_F(JobTest, JobsWithNothingToBurnFail) {
  App app(host_, testing::NoAssets());
  app.SetLastOutput("G0 X1\n", "<svg>kept</svg>");
  auto empty = Generate(app, Job(Json::array(), "grbl"));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "no valid images to process");
  // The request got as far as its run folder.
  EXPECT_FALSE(app.LastRun().timestamp.empty());
  EXPECT_TRUE(fs::is_directory(app.LastRun().output_dir));

  // The second entry is a bare number, not an object. It is passed over without a problem, yet the
  // counting goes on, so the blank drawing after it is reported as image 2.
  auto bad = Generate(app, Job({{{"imageBase64", "@@@@"}}, 5, {{"svgMarkup", "  "}}}, "grbl"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "no valid images to process; image 0: the picture data is not valid base64: "
            "illegal base64 data at input byte 0; image 2: the object has no SVG markup or picture data");
  // A failed job leaves nothing to export or send: the earlier program is not what was asked.
  const auto nothing_kept = [&] {
    // The text of the program and its preview are both gone, and the export status has to agree
    // with a reason the page can show.
    EXPECT_EQ(app.LastOutput().gcode, "");
    EXPECT_EQ(app.LastOutput().svg, "");
    const Json status = *app.operations().Call("GetExportStatus", Json::array());
    EXPECT_EQ(status["canExportGCode"], false);
    EXPECT_EQ(status["canExportPreviewSvg"], false);
    EXPECT_EQ(status["reason"], "No G-code generated yet. Generate G-code first.");
  };
  nothing_kept();

  // An earlier job is put back before each further failure. Otherwise the check that nothing is
  // kept would pass just because the failure before had emptied everything.
  app.SetLastOutput("G0 X1\n", "<svg>kept</svg>");
  // Here the request fails as a whole, before there are objects to look at, and still the earlier
  // program is dropped.
  EXPECT_EQ(Generate(app, Json{{"images", "all"}}).error().message(), "invalid image data format");
  nothing_kept();

  app.SetLastOutput("G0 X1\n", "<svg>kept</svg>");
  fs::remove_all(Output());
  // With a file in place of the output folder no run folder can be made, so a sound object fails
  // for a reason outside the request.
  std::ofstream(Output()) << "not a folder";
  auto blocked = Generate(app, Job({SvgObject("vector-outline-true", 0, 0)}, "grbl"));
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().message().starts_with("failed to create output directory: ")) << blocked.error().message();
  nothing_kept();
}

TEST_F(JobTest, StrictVectorModeBlocksAndLeavesNothingCurrent) {
  App app(host_, testing::NoAssets());
  app.SetLastOutput("G0 X1\n", "<svg>kept</svg>");
  // A picture cannot be burned as a true vector fill, so strict mode has something to block. The
  // spaces round the name below check that it is trimmed before it is reported.
  Json picture = PictureObject("vector-fill-true", 0, 0);
  picture["sourceImageName"] = " photo.png ";
  auto r = Generate(app, Job({picture}, "grbl", {{"strictVectorMode", true}}));
  // A block is an answer and not an error: the call succeeds, and "success" is false inside the
  // map, together with the list of what was blocked.
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->size(), 5u);
  EXPECT_EQ((*r)["success"], false);
  EXPECT_EQ((*r)["strictVectorModeBlocked"], true);
  EXPECT_EQ((*r)["modeCompatibilityWarnings"], Json::array());
  ASSERT_EQ((*r)["modeCompatibilityBlocks"].size(), 1u);
  const Json& block = (*r)["modeCompatibilityBlocks"][0];
  EXPECT_EQ(block["imageIndex"], 0);
  EXPECT_EQ(block["requestedMode"], "vector-fill-true");
  EXPECT_EQ(block["sourceImageName"], "photo.png");
  // The object carried no node id, so the entry leaves the field out and does not send an empty
  // one.
  EXPECT_EQ(block.count("sourceNodeId"), 0u);
  // The picture was already loaded and stored when the block was found. No G-code file of any kind
  // may exist.
  EXPECT_EQ(FileNames(app.LastRun().output_dir), (std::vector<std::string>{"image_0.png", "processed_0.png"}));
  EXPECT_EQ(app.LastOutput().gcode, "");
  EXPECT_EQ(app.LastOutput().svg, "");
}

TEST_F(JobTest, AFailedPreviewNeverShowsTheEarlierJob) {
  App app(host_, testing::NoAssets());
  auto link = serial::MakeLink();
  const Json first = Job({SvgObject("vector-outline-true", 0, 0)}, "grbl");
  // The first job succeeds with a known picture, so the second can be searched for traces of it.
  // Both run in the same App, which is what holds the kept preview.
  auto ok = GenerateGCode(app, JobContext{*link, FakePreview{"<svg>first</svg>"}}, first);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ((*ok)["svgVisualisation"], "<svg>first</svg>");
  EXPECT_EQ((*ok)["pngPreview"], "data:image/png;base64,AAAA");
  EXPECT_EQ((*ok)["pathCount"], 3);
  EXPECT_EQ((*ok)["problems"], Json::array());
  EXPECT_EQ(ReadText(fs::path(app.LastRun().output_dir) / "combined_visualisation.svg"), "<svg>first</svg>");
  EXPECT_EQ(app.LastOutput().svg, "<svg>first</svg>");

  const Json second = Job({SvgObject("vector-fill-true", 5, 5)}, "grbl");
  auto failed = GenerateGCode(app, JobContext{*link, FakePreview{}}, second);
  // A preview that cannot be drawn does not fail the job: the program is good and stays usable,
  // and the trouble is told in "previewError", in "problems" and in the message.
  ASSERT_TRUE(failed.ok()) << failed.error().message();
  const Json& r = *failed;
  EXPECT_EQ(r["success"], true);  // the program itself is there and kept
  EXPECT_EQ(r["svgVisualisation"], "");
  EXPECT_EQ(r["exactSvgVisualisation"], "");
  EXPECT_EQ(r["pngPreview"], "");
  EXPECT_EQ(r["pathCount"], 0);
  EXPECT_EQ(r["previewError"], "preview parser: inches mode is unsupported");
  ASSERT_EQ(r["problems"].size(), 1u);
  // Problems of one object carry its number. This one concerns the job as a whole, so the field is
  // absent.
  EXPECT_EQ(r["problems"][0].count("imageIndex"), 0u);
  EXPECT_NE(r["message"].get<std::string>().find("the preview could not be drawn: preview parser"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::path(app.LastRun().output_dir) / "combined_visualisation.svg"));
  // The kept program is the second job's, equal to the file just written, while the kept picture
  // is empty. Program and picture therefore never come from different jobs.
  EXPECT_EQ(app.LastOutput().gcode, ReadText(fs::path(app.LastRun().output_dir) / "combined.gcode"));
  EXPECT_EQ(app.LastOutput().svg, "");
}

// Fills in just identity, dialect and S maximum. Tests about the bed or the feeds set those fields
// on the returned copy.
machineprofiles::MachineProfile ProfileFor(std::string_view dialect, std::int64_t max_s) {
  machineprofiles::MachineProfile p;
  p.id = "bench";
  p.displayName = "Bench laser";
  p.controller.family = "gcode";
  p.controller.dialect = std::string(dialect);
  p.controller.powerScale.maxS = max_s;
  return p;
}

// The S value of full power and the dialect with the link in several states: the connected
// controller's report first, then the active profile's range for the same dialect, then the
// firmware's default; never 10000, and a generic controller without a range stops the job.
TEST_F(JobTest, DialectAndPowerRangeFollowTheJobAndTheController) {
  using serial::testing::GrblSim;
  using serial::testing::MarlinSim;
  using Profile = std::optional<machineprofiles::MachineProfile>;
  // A row describes the state before the job (request, controller, dialect left on the link,
  // profile) and then what the program and the answer must show. The controller is a factory, so a
  // row gets a simulator of its own.
  struct Case {
    const char* name;
    const char* dialect;  // the request's
    std::function<std::unique_ptr<serial::testing::SimController>()> controller;  // none: offline
    const char* leftover_override;
    Profile profile;  // the active one; none: the store has none (or could not load)
    const char* laser_on;
    double max_s;
    const char* source;  // empty: the job fails asking for the S maximum
    const char* link_dialect_after;
    std::int64_t set_aside = 0;  // the profile's S maximum the job does not use, told to the user
  };
  // A GRBL that answers its settings without $30. The job then knows the dialect from the
  // controller but not the range, and has to take the range from the profile or the default.
  const auto grbl_without_30 = [] {
    GrblSim::Options o;
    o.settings.erase("30");
    return std::make_unique<GrblSim>(o);
  };
  // Rows with the same controller differ in one thing only, so a failure points at one rule. The
  // order they fix is controller, then a profile of the same dialect with a maximum above 0, then
  // the firmware's default. " Smoothie " checks trimming and letter case, and its range stays 1
  // although the profile says 1000.
  const Case cases[] = {
      {"an earlier override is not this job's", "", nullptr, "marlin", std::nullopt, "M4", 1000, "firmware-default", "grbl"},
      {"Smoothieware keeps S a fraction whatever the profile says", " Smoothie ", nullptr, nullptr,
       ProfileFor("smoothie", 1000), "M3", 1, "firmware-default", "smoothie", 1000},
      {"offline: the profile's S range", "grbl", nullptr, nullptr, ProfileFor("grbl", 500), "M4", 500, "profile", "grbl"},
      {"a profile with S maximum 0", "grbl", nullptr, nullptr, ProfileFor("grbl", 0), "M4", 1000, "firmware-default", "grbl"},
      {"a profile of another dialect", "grbl", nullptr, nullptr, ProfileFor("marlin", 255), "M4", 1000, "firmware-default", "grbl"},
      {"no profile: Marlin's default", "marlin", nullptr, nullptr, std::nullopt, "M3", 255, "firmware-default", "marlin"},
      {"Marlin with a profile range", "marlin", nullptr, nullptr, ProfileFor("marlin", 1000), "M3", 1000, "profile", "marlin"},
      {"the controller's report replaces grbl", "GRBL", [] { return std::make_unique<MarlinSim>(); }, "smoothie",
       std::nullopt, "M3", 255, "firmware-default", "marlin"},
      {"the controller's S range", "", [] {
         GrblSim::Options o;
         o.settings["30"] = "750";
         return std::make_unique<GrblSim>(o);
       }, nullptr, ProfileFor("grbl", 500), "M4", 750, "controller", "grbl", 500},
      // A value that equals a default told by the controller is the controller's word all the same.
      {"the controller's $30=1000 beats the profile's range", "", [] { return std::make_unique<GrblSim>(); },
       nullptr, ProfileFor("grbl", 500), "M4", 1000, "controller", "grbl", 500},
      {"the controller's $30=10000 beats the profile's range", "", [] {
         GrblSim::Options o;
         o.settings["30"] = "10000";
         return std::make_unique<GrblSim>(o);
       }, nullptr, ProfileFor("grbl", 500), "M4", 10000, "controller", "grbl", 500},
      {"connected GRBL whose $30 was not read", "", grbl_without_30, nullptr, std::nullopt, "M4", 1000,
       "firmware-default", "grbl"},
      {"connected GRBL whose $30 was not read, with a profile", "", grbl_without_30, nullptr, ProfileFor("grbl", 500),
       "M4", 500, "profile", "grbl"},
      // A board that does not restart when its port opens shows no banner; its answers show GRBL,
      // which a job for a generic profile does not override.
      {"a generic job leaves a GRBL that showed no banner GRBL", "generic", [] {
         GrblSim::Options o;
         o.bannerOnOpen = false;
         return std::make_unique<GrblSim>(o);
       }, nullptr, ProfileFor("generic", 255), "M3", 1000, "controller", "grbl", 255},
      {"generic with its profile's range", "generic", nullptr, nullptr, ProfileFor("generic", 255), "M3", 255, "profile", "generic"},
      {"generic without a profile", "generic", nullptr, nullptr, std::nullopt, "", 0, "", "generic"},
      {"generic with a profile of S maximum 0", "generic", nullptr, nullptr, ProfileFor("generic", 0), "", 0, "", "generic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A dialect set on a link stays on it, so a link shared between rows would carry one row's
    // result into the next.
    auto link = serial::MakeLink();
    std::unique_ptr<serial::testing::SimController> sim;
    if (c.controller) {
      sim = c.controller();
      ASSERT_TRUE(link->Open(sim->port(), 115200).ok());
    }
    // Set after the port is open, as if an earlier job had chosen it. The new job must find its
    // dialect without being misled by this.
    if (c.leftover_override) link->SetControllerDialect(c.leftover_override);
    App app(host_, testing::NoAssets());
    JobContext context{*link, FakePreview{"<svg/>"}, [&] { return c.profile; }};
    // At 100 % power the largest S in the program is the maximum itself. At the default 80 % a
    // range of 1000 would show as 800.
    auto r = GenerateGCode(app, context, Job({SvgObject("vector-outline-true", 0, 0)}, c.dialect, {{"laserPower", 100}}));
    EXPECT_EQ(link->GetControllerDialect(), c.link_dialect_after);
    // The simulator is declared after the link and so is destroyed first. Closing here, before an
    // assertion can leave the test, means the link does not outlive an open port's other end.
    if (sim) (void)link->Close();
    if (std::string_view(c.source).empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().message().find("S maximum (maxS)"), std::string::npos) << r.error().message();
      EXPECT_EQ(app.LastOutput().gcode, "");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    const std::string gcode = app.LastOutput().gcode;
    // The command must begin a line and be followed by a space or a line end, so M4 is not found
    // in a longer code that begins the same way.
    EXPECT_TRUE(std::regex_search(gcode, std::regex(std::string("\n") + c.laser_on + "[ \n]"))) << gcode.substr(0, 300);
    EXPECT_DOUBLE_EQ(MaxS(gcode), c.max_s);
    EXPECT_EQ((*r)["powerRange"]["maxS"], c.max_s);
    EXPECT_EQ((*r)["powerRange"]["source"], c.source);
    EXPECT_EQ((*r)["powerRange"]["setAsideMaxS"], c.set_aside);
    // What was set aside is said in the message the page shows.
    const std::string told = (*r)["powerRange"]["message"];
    // A profile range that was not used is reported in one of two wordings. If the controller
    // decided, the profile "says S 0 to 500, which is set aside"; if the firmware's scale decided,
    // the "S maximum of 1000 does not apply". A row with 0 expects nothing set aside.
    if (c.set_aside > 0) {
      const std::string want = c.source == std::string_view("controller")
                                   ? fmt::format("says S 0 to {}, which is set aside", c.set_aside)
                                   : fmt::format("S maximum of {} does not apply", c.set_aside);
      EXPECT_NE(told.find(want), std::string::npos) << told;
    }
  }
}

// Burns past the bed are refused naming the object; white margins and laser-off moves past it
// are not burns.
TEST_F(JobTest, BurnsOutsideTheWorkAreaFailTheJobNamingTheObject) {
  machineprofiles::MachineProfile profile = ProfileFor("grbl", 1000);
  profile.workArea.widthMM = 100;
  profile.workArea.heightMM = 80;
  // Burns reach 9 mm above the offset, so at Y 75 the top is at 84 mm on a bed 80 mm high.
  Json named = SvgObject("vector-outline-true", 0, 75);
  named["sourceImageName"] = "logo.svg";
  struct Case {
    const char* name;
    Json images;
    const char* error;  // empty: the job succeeds
  };
  // The inside row goes to the limit: its picture ends at exactly 100 x 80 mm. The white-margin
  // picture ends at 88.9 + 12 = 100.9 mm, but its last two columns are white, so no burn lies
  // beyond 99.9 mm. The fill at X -3 starts burning at -2 and is refused.
  const Case cases[] = {
      {"inside", {SvgObject("vector-outline-true", 80, 70), PictureObject("raster-grayscale", 88, 72)}, ""},
      // The picture's last 0.5 mm is white: its rectangle passes the edge, its burns do not.
      {"white margin past the edge", {PictureObject("raster-threshold", 88.9, 0)}, ""},
      {"outline past the right edge", {SvgObject("vector-fill-true", 0, 0), SvgObject("vector-outline-true", 85, 0)},
       "image 1 burns outside the machine's work area of 100 x 80 mm (its burns span X 86.00 to 104.00 mm, Y 1.00 to 9.00 mm); move or resize it to fit"},
      {"named outline past the top", {named}, "image 0 (\"logo.svg\") burns outside the machine's work area"},
      {"fill left of the origin", {SvgObject("vector-fill-true", -3, 10)}, "image 0 burns outside"},
      {"picture past the right edge", {PictureObject("raster-grayscale", 95, 0)}, "image 0 burns outside"},
      {"picture below the origin", {PictureObject("raster-dither", 10, -4)}, "image 0 burns outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = serial::MakeLink();
    App app(host_, testing::NoAssets());
    JobContext context{*link, FakePreview{"<svg/>"}, [&] { return profile; }};
    auto r = GenerateGCode(app, context, Job(c.images, "grbl"));
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    EXPECT_EQ(app.LastOutput().gcode, "");
  }
}

// A turned object's drawing as the page sends it on the mixed road: its rotated box as the
// root, the object's rectangle (w x h, the box's units) a nested viewport turned and mirrored
// about the box's centre, the view box (vbW x vbH) stretched onto it.
std::string OrientedCopy(std::string_view content, double w, double h, double vbW, double vbH,
                         double degrees, double sx, double sy, double* boxW, double* boxH) {
  // The size of the upright box round a turned w x h rectangle. 20 x 10 turned by 90 degrees gives
  // 10 x 20; by 30 degrees about 22.3 x 18.7. Absolute values are needed because sine or cosine is
  // negative at angles such as 135 or 200 degrees.
  const double r = degrees * std::numbers::pi / 180;
  *boxW = std::abs(w * std::cos(r)) + std::abs(h * std::sin(r));
  *boxH = std::abs(w * std::sin(r)) + std::abs(h * std::cos(r));
  // SVG applies the transforms from right to left: the rectangle's centre is moved to the origin,
  // mirrored, turned, and then moved to the centre of the box. In another order it would turn
  // about a corner and leave the box. The inner svg element is a viewport of its own, which is
  // what clips the drawing to the rectangle.
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
      "preserveAspectRatio=\"none\"><g transform=\"translate({2} {3}) rotate({4}) scale({5} {6}) "
      "translate({7} {8})\"><svg width=\"{9}\" height=\"{10}\"><g transform=\"scale({11} {12})\">{13}"
      "</g></svg></g></svg>",
      *boxW, *boxH, *boxW / 2, *boxH / 2, degrees, sx, sy, -w / 2, -h / 2, w, h, w / vbW, h / vbH,
      content);
}

// A turned object burns only inside its own rectangle, never in the corners of its rotated
// box, whatever lies there beyond its view box; what lies inside still burns in full.
TEST_F(JobTest, TurnedObjectsBurnOnlyInsideTheirOwnRectangle) {
  // View box 0 0 20 10: a filled square inside, a line running out on both sides and a filled
  // ring that lies wholly outside the view box, 2 units off its edges.
  constexpr std::string_view kContent =
      "<rect x=\"2\" y=\"2\" width=\"6\" height=\"6\" fill=\"#000\"/>"
      "<path d=\"M-20 5 H40\" fill=\"none\" stroke=\"#000\" stroke-width=\"0.4\"/>"
      "<path d=\"M-30 -30 H50 V40 H-30 Z M-2 -2 V12 H22 V-2 Z\" fill=\"#000\"/>";
  struct Case {
    const char* name;
    double degrees, sx, sy, w;  // the object is w x 10 mm
  };
  // The angles give sine and cosine different signs, and a scale of -1 reverses the order of the
  // corners. The last object is 40 mm wide, so its view box is stretched twofold across but not in
  // height.
  const Case cases[] = {
      {"30 degrees", 30, 1, 1, 20},
      {"a quarter turn", 90, 1, 1, 20},
      {"135 degrees", 135, 1, 1, 20},
      {"mirrored and turned", 30, -1, 1, 20},
      {"stretched, flipped and turned", 200, 1, -1, 40},
  };
  const char* modes[] = {"vector-outline-true", "vector-fill-true", "raster-threshold"};
  machineprofiles::MachineProfile profile = ProfileFor("grbl", 1000);
  profile.workArea.widthMM = 200;
  profile.workArea.heightMM = 200;
  constexpr double kX = 30, kY = 40;  // the box's lower-left corner, mm
  for (const Case& c : cases) {
    double bw = 0, bh = 0;
    const std::string svg = OrientedCopy(kContent, c.w, 10, 20, 10, c.degrees, c.sx, c.sy, &bw, &bh);
    // A point of the object's rectangle (Y down from its top-left) in machine millimetres.
    const double r = c.degrees * std::numbers::pi / 180;
    // Repeats the drawing's transforms by hand and then flips Y, since SVG counts down and the
    // machine up. Quarter turn, box 10 x 20, corner (0, 0): u = -10 and v = -5 give bx = 10 and by
    // = 0, which is X 40, Y 60 on the machine.
    const auto place = [&](double x, double y) {
      const double u = (x - c.w / 2) * c.sx, v = (y - 5) * c.sy;
      const double bx = bw / 2 + u * std::cos(r) - v * std::sin(r);
      const double by = bh / 2 + u * std::sin(r) + v * std::cos(r);
      return std::pair{kX + bx, kY + bh - by};
    };
    // Inside the quadrilateral of four corners (either turn) by at most `slack` mm.
    const auto inside = [](const std::vector<std::pair<double, double>>& q, double x, double y, double slack) {
      // Twice the signed area of the corners. Its sign tells whether they run anticlockwise or
      // clockwise, which changes when an object is mirrored, and so which side of an edge is
      // outside.
      double area = 0;
      for (std::size_t i = 0; i < q.size(); ++i) {
        const auto& [ax, ay] = q[i];
        const auto& [bx, by] = q[(i + 1) % q.size()];
        area += ax * by - bx * ay;
      }
      for (std::size_t i = 0; i < q.size(); ++i) {
        const auto& [ax, ay] = q[i];
        const auto& [bx, by] = q[(i + 1) % q.size()];
        const double len = std::hypot(bx - ax, by - ay);
        // The distance from the edge's line in millimetres, positive outside. For an anticlockwise
        // edge from (0, 0) to (10, 0) and the point (3, -2) the product is -20; the sign is turned
        // and the length divides it, so the point is 2 mm outside.
        const double out = (area > 0 ? -1 : 1) * ((bx - ax) * (y - ay) - (by - ay) * (x - ax)) / len;
        if (out > slack) return false;
      }
      return true;
    };
    const double k = c.w / 20;  // view box units to mm across
    // The corners go round the rectangle in order. Given crosswise, the edges would be diagonals
    // and the inside test would mean nothing.
    const std::vector<std::pair<double, double>> rect = {place(0, 0), place(c.w, 0), place(c.w, 10), place(0, 10)};
    const std::vector<std::pair<double, double>> square = {place(2 * k, 2), place(8 * k, 2), place(8 * k, 8),
                                                           place(2 * k, 8)};
    for (const char* mode : modes) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, mode));
      const bool raster = std::string_view(mode) == "raster-threshold";
      // The page sends the turned box as the object's size, not the rectangle's, so width and
      // height are those OrientedCopy worked out.
      Json object = {{"widthMM", bw}, {"heightMM", bh}, {"offsetXMM", kX}, {"offsetYMM", kY},
                     {"svgMarkup", svg}, {"processingModeOverride", mode}, {"sourceType", "svg-vector"}};
      auto link = serial::MakeLink();
      App app(host_, testing::NoAssets());
      JobContext context{*link, FakePreview{"<svg/>"}, [&] { return profile; }};
      // 254 DPI makes a pixel 0.1 mm, fine enough for the slack allowed to raster burns below.
      auto got = GenerateGCode(app, context, Job({object}, "grbl", {{"dpi", 254}}));
      ASSERT_TRUE(got.ok()) << got.error().message();
      // A raster burn may reach half a pixel and a stroke's rounding past the edge.
      const double slack = raster ? 0.3 : 1e-3;
      double length = 0;
      bool inSquare = false;
      int outside = 0;
      for (const auto& m : gcode::v2::testutil::ReplayLaser(app.LastOutput().gcode).Moves) {
        if (!m.Burn) continue;
        for (const auto& [x, y] : {std::pair{m.StartX, m.StartY}, {m.EndX, m.EndY}}) {
          // Counts every burn end outside the rectangle but prints just the first three. Without
          // that limit a wrongly clipped job could flood the log with one line per move.
          if (!inside(rect, x, y, slack) && outside++ < 3) ADD_FAILURE() << "burn outside at " << x << ", " << y;
        }
        length += std::hypot(m.EndX - m.StartX, m.EndY - m.StartY);
        // Uses the middle of a burn, since its ends may lie on the square's border or beyond.
        // Without this check a job that burned nothing would pass the test for burns outside.
        inSquare = inSquare || inside(square, (m.StartX + m.EndX) / 2, (m.StartY + m.EndY) / 2, 1e-3);
      }
      EXPECT_EQ(outside, 0);
      EXPECT_TRUE(inSquare) << "the square inside the view box burns";
      // For the 20 mm objects k is 1 and the outline is 2 x (6 + 6) + 20 = 44 mm; for the 40 mm
      // one k is 2 and it is 76 mm. The fill is checked by area: length times the 0.1 mm row
      // distance should be 36 mm² times k, within 5 %. Raster burns get no length check.
      if (std::string_view(mode) == "vector-outline-true") {
        // The square's edges and the line's part inside the view box.
        EXPECT_NEAR(length, 2 * (6 * k + 6) + 20 * k, 1e-3);
      } else if (std::string_view(mode) == "vector-fill-true") {
        // Rows 0.1 mm apart cover the square alone.
        EXPECT_NEAR(length * 0.1, 36 * k, 36 * k * 0.05);
      }
    }
  }
}

// Feeds past the machine's maximum are held to it by the backend itself, each named in the
// job's problems; the program never asks for more.
TEST_F(JobTest, FeedsAreHeldToTheMachinesLimit) {
  // Reads the number after each F in the text. An F that no number follows reads as 0 and so does
  // not change the maximum.
  const auto largestFeed = [](const std::string& gcode) {
    double most = 0;
    for (std::size_t at = gcode.find('F'); at != std::string::npos; at = gcode.find('F', at + 1)) {
      most = std::max(most, std::strtod(gcode.c_str() + at + 1, nullptr));
    }
    return most;
  };
  // These feeds are set on the object, not in the job's settings, so their problems must name the
  // object: by number here, by its name in the copy below.
  Json ownFeed = SvgObject("vector-fill-true", 0, 0);
  ownFeed["processingSettingsOverride"] = {{"cutFeedRate", 9000}};
  Json namedFeed = ownFeed;
  namedFeed["sourceImageName"] = "Logo";
  namedFeed["processingSettingsOverride"] = {{"cutFeedRate", -5}, {"vectorFillEdgeFeedRate", -5}};
  struct Case {
    const char* name;
    double profileMax;  // 0: unknown
    Json images;
    Json settings;
    double largestFeed;
    std::vector<std::string> problems;
  };
  // When the profile's maximum is 0 the limit is 13000 mm/min. A feed equal to the limit, such as
  // the default travel feed of 6000, is no problem. Values of 0 or less are not raised to the
  // lower limit; they are replaced by a default, and the wording differs so that the user can tell
  // the two apart.
  const Case cases[] = {
      {"both past the profile's maximum", 6000, {SvgObject("vector-outline-true", 0, 0)},
       {{"cutFeedRate", 1'000'000'000'000}, {"rapidFeedRate", 1'000'000'000'000}}, 6000,
       {"travel feed 1000000000000 mm/min is outside what the machine allows (1000 to 6000 mm/min) and was held to "
        "6000 mm/min",
        "cut feed 1000000000000 mm/min is outside what the machine allows (100 to 6000 mm/min) and was held to 6000 "
        "mm/min"}},
      {"maximum unknown", 0, {SvgObject("vector-outline-true", 0, 0)}, {{"cutFeedRate", 1'000'000'000'000}}, 13000,
       {"cut feed 1000000000000 mm/min is outside what the machine allows (100 to 13000 mm/min) and was held to "
        "13000 mm/min"}},
      {"an object's own feed", 6000, {ownFeed}, Json::object(), 6000,
       {"image 0: cut feed 9000 mm/min is outside what the machine allows (100 to 6000 mm/min) and was held to 6000 "
        "mm/min"}},
      {"within the limits", 6000, {SvgObject("vector-outline-true", 0, 0)}, Json::object(), 6000, {}},
      // No feed is no feed: the default is used and said, never silently.
      {"feeds of 0 and less", 6000, {SvgObject("vector-outline-true", 0, 0)},
       {{"cutFeedRate", 0}, {"rapidFeedRate", -5}, {"vectorFillEdgeFeedRate", 0}}, 6000,
       {"travel feed -5 mm/min is not a feed the machine can move at; the default of 6000 mm/min is used instead",
        "cut feed 0 mm/min is not a feed the machine can move at; the default of 5000 mm/min is used instead"}},
      {"a named object's own feeds", 6000, {namedFeed}, Json::object(), 6000,
       {"object \"Logo\": cut feed -5 mm/min is not a feed the machine can move at; the default of 5000 mm/min is "
        "used instead",
        "object \"Logo\": edge feed -5 mm/min is not a feed the machine can move at; the cut feed is used instead"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machineprofiles::MachineProfile profile = ProfileFor("grbl", 1000);
    profile.controller.maxFeedRateMMMin = c.profileMax;
    auto link = serial::MakeLink();
    App app(host_, testing::NoAssets());
    JobContext context{*link, FakePreview{"<svg/>"}, [&] { return profile; }};
    auto r = GenerateGCode(app, context, Job(c.images, "grbl", c.settings));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_LE(largestFeed(app.LastOutput().gcode), c.largestFeed);
    std::vector<std::string> problems;
    for (const Json& p : (*r)["problems"]) problems.push_back(p["message"]);
    // Comparing the whole list catches a missing problem as well as a needless one, and fixes that
    // travel is named before cut.
    EXPECT_EQ(problems, c.problems);
  }
}

// The estimate times the program as it was written: the travel out from the origin and back
// to it, the feeds the program carries, and only the dwells the program still has.
TEST_F(JobTest, EstimateTimesTheProgramAsEmitted) {
  struct Case {
    const char* name;
    Json images;
    const char* dialect;
  };
  const Case cases[] = {
      {"outline placed at 100, 100", {SvgObject("vector-outline-true", 100, 100)}, "grbl"},
      {"outline without arcs", {SvgObject("vector-outline-true", 100, 100)}, "marlin"},
      {"picture whose joined text had dwells", {PictureObject("raster-threshold", 40, 30)}, "grbl"},
      {"picture and outline", {PictureObject("raster-grayscale", 40, 30), SvgObject("vector-outline-true", 80, 60)},
       "smoothie"},
  };
  App app(host_, testing::NoAssets());
  // The job resolves its profile with this same function when none is passed in, so the expected
  // time below is worked out for the same machine.
  const auto profile = ResolveEstimateMachineProfile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Generate(app, Job(c.images, c.dialect));
    ASSERT_TRUE(r.ok()) << r.error().message();
    const std::string gcode = app.LastOutput().gcode;
    std::vector<estimator::v2::ExecutionMotion> motions;
    // The expected time is built from the written text alone. Moves the estimate missed or
    // invented, such as the way out from the origin, would make the two times differ.
    for (const auto& m : gcode::v2::testutil::ReplayLaser(gcode).Moves) {
      gcode::v2::Segment seg;
      seg.StartX = m.StartX;
      seg.StartY = m.StartY;
      seg.EndX = m.EndX;
      seg.EndY = m.EndY;
      seg.ArcI = m.I;
      seg.ArcJ = m.J;
      seg.Motion = m.Command == "G2" ? "arc-cw" : m.Command == "G3" ? "arc-ccw" : "";
      const double length = estimator::v2::SegmentDistance(seg);
      // Moves without length, such as a repeated position, are left out. Written this way the test
      // also drops a length that is not a number.
      if (!(length > 0)) continue;
      motions.push_back({m.Burn ? "engrave" : "travel", "", seg.Motion, m.StartX, m.StartY, m.EndX,
                         m.EndY, length, static_cast<std::int64_t>(m.Feed)});
    }
    ASSERT_FALSE(motions.empty());
    // Makes sure the way home is among the motions; otherwise both times could agree and still
    // leave it out.
    EXPECT_NEAR(motions.back().endX, 0, 1e-9);  // the program ends back at the origin
    // Dwells are summed from the final text, so pauses removed when the parts were joined do not
    // count.
    const auto want = estimator::v2::EstimateExecutionProgram(
        motions, profile ? &*profile : nullptr, estimator::v2::SumDwellSeconds(gcode));
    // The tolerance grows with the time: for a job of 1000 s it is 1 ms.
    EXPECT_NEAR((*r)["estimatedTime"].get<double>(), want.seconds, 1e-6 * want.seconds);
  }
}

// The whole job's peak memory is bounded: past the limit the job is refused, naming the limit
// and the object, before any object is loaded or the run folder is made.
TEST_F(JobTest, JobsPastTheMemoryLimitAreRefusedBeforeAnythingIsMade) {
  Json photo600 = PictureObject("raster-grayscale", 0, 0);
  // At 600 DPI 300 mm is about 7087 pixels, so the grid has some 50 million. That is the one
  // refused case which needs no lowered limit.
  photo600["widthMM"] = photo600["heightMM"] = 300;
  Json photo100 = PictureObject("raster-grayscale", 0, 0);
  photo100["widthMM"] = photo100["heightMM"] = 100;
  Json dense = PictureObject("raster-threshold", 0, 0);
  dense["widthMM"] = dense["heightMM"] = 100;
  // The object asks for 1000 DPI while the job has 100. At 100 mm that is about 3937 pixels a side
  // instead of 394, so an estimate made with the job's DPI would let it pass.
  dense["processingSettingsOverride"] = {{"laserDPI", 1000}};
  Json big_svg = SvgObject("vector-outline-true", 0, 0);
  big_svg["widthMM"] = big_svg["heightMM"] = 400;
  Json wide_svg = big_svg;  // on the default profile's 498 x 319 mm bed
  wide_svg["heightMM"] = 300;
  // A limit low enough for medium jobs to exceed, so the tests need not burn through real memory
  // to reach it.
  constexpr std::int64_t kSmall = 400'000'000;
  struct Case {
    const char* name;
    Json job;
    std::int64_t limit;  // 0: the real one
    const char* refused;  // empty: generated
  };
  // The pairs show what counts. The same 1000 DPI is no matter for a true outline 400 mm wide, but
  // is refused once such a drawing is to be burned as a raster. For the refused jobs of two
  // objects the message must pick the large one, number 1.
  const Case cases[] = {
      {"a 300 mm photo at 600 DPI", Job({photo600}, "grbl", {{"dpi", 600}}), 0, "image 0 alone (300 x 300 mm at 600 DPI)"},
      {"a small photo fits", Job({PictureObject("raster-grayscale", 0, 0)}, "grbl", {{"dpi", 254}}), 0, ""},
      {"an object's own DPI counts", Job({PictureObject("raster-grayscale", 0, 0), dense}, "grbl"), kSmall,
       "image 1 alone (100 x 100 mm at 1000 DPI)"},
      {"true vectors are no grid", Job({wide_svg}, "grbl", {{"dpi", 1000}}), kSmall, ""},
      {"passes multiply a photo", Job({photo100}, "grbl", {{"dpi", 254}, {"passes", 3}}), kSmall,
       "image 0 alone (100 x 100 mm at 254 DPI)"},
      {"a rasterised SVG is", Job({SvgObject("vector-fill-legacy", 0, 0), [&] {
         Json o = big_svg;
         o["processingModeOverride"] = "raster-grayscale";
         return o;
       }()}, "grbl", {{"dpi", 1000}}), kSmall, "image 1 alone (400 x 400 mm at 1000 DPI)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An accepted case leaves run folders behind. They are removed so that a folder found after a
    // refusal could have come from that refusal alone.
    fs::remove_all(Output());
    auto link = serial::MakeLink();
    App app(host_, testing::NoAssets());
    JobContext context{*link, FakePreview{"<svg/>"}};
    if (c.limit > 0) context.memory_limit_bytes = c.limit;
    auto r = GenerateGCode(app, context, c.job);
    if (std::string_view(c.refused).empty()) {
      EXPECT_TRUE(r.ok()) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.ok());
    const std::string msg = r.error().message();
    // The limit in the message must be the one of this context: 400'000'000 bytes read as 0.4 GB.
    EXPECT_NE(msg.find("more than the limit of " + fmt::format("{:.1f} GB", context.memory_limit_bytes / 1e9)),
              std::string::npos) << msg;
    EXPECT_NE(msg.find(c.refused), std::string::npos) << msg;
    EXPECT_FALSE(fs::exists(Output()));
    EXPECT_EQ(app.LastRun().timestamp, "");
  }
}

TEST_F(JobTest, FramingKeepsTheJobWidePower) {
  App app(host_, testing::NoAssets());
  // The object wants 90 % and the job 20 %, so the S value tells which one was used: 900 or 200 of
  // 1000.
  Json picture = PictureObject("raster-threshold", 0, 0);
  picture["processingSettingsOverride"] = {{"laserPower", 90}};
  auto r = Generate(app, Job({picture}, "grbl", {{"laserPower", 20}, {"framingEnabled", 1}}));
  ASSERT_TRUE(r.ok()) << r.error().message();
  // A set holds each power once. Comparing it with a single value shows that no burn at another
  // power is hidden among the framing burns.
  std::set<double> powers;
  for (const auto& m : gcode::v2::testutil::ReplayLaser(app.LastOutput().gcode).Moves) {
    if (m.Burn) powers.insert(m.S);
  }
  // A framing run burns only the frame, at the job's 20 % (of S 1000), not the object's 90 %.
  EXPECT_EQ(powers, (std::set<double>{200}));
}

// A rectangle on the machine in millimetres, lower-left corner first, then the upper-right.
struct Box {
  double x0, y0, x1, y1;
};

struct BurnAt {
  double x, y, s;
  bool air;
  // The ordering lets burns be put into a multiset, and equality is exact down to the last digit.
  // That suits comparing two programs written by the same code.
  auto operator<=>(const BurnAt&) const = default;
};

// Keeps the order of the program and drops travel. A burn is known by where it ends, its power and
// its air; where it started is not kept.
std::vector<BurnAt> BurnsOf(const std::string& gcode) {
  std::vector<BurnAt> burns;
  for (const auto& m : gcode::v2::testutil::ReplayLaser(gcode).Moves) {
    if (m.Burn) burns.push_back({m.EndX, m.EndY, m.S, m.Air});
  }
  return burns;
}

// Passes repeat each object's burns, the object finished before the next; air assist is on
// for every burn and off at the end; a framing run is traced once without air.
TEST_F(JobTest, PassesAndAirAssistOfBitmapJobs) {
  struct Case {
    const char* name;
    Json images;
    const char* dialect;
    Json extra;
    // A framing run expects 1 even though its request asks for 3 passes, and no air although it
    // asks for air.
    int passes;  // how often each burn of the one-pass job is expected
    bool air;
    std::vector<Box> boxes;  // one per object, in burn order
  };
  const Json airThree = {{"passes", 3}, {"airAssist", true}};
  // The framing row's box, 4 to 18 by 4 to 14, is the picture's place widened by 1 mm on all
  // sides. In the mixed row the boxes stand in the order the objects must be burned.
  const std::vector<Case> cases = {
      {"threshold picture", {PictureObject("raster-threshold", 5, 5)}, "grbl", airThree, 3, true, {{5, 5, 17, 13}}},
      {"grey levels, no air", {PictureObject("raster-grayscale", 5, 5)}, "marlin", {{"passes", 2}}, 2, false,
       {{5, 5, 17, 13}}},
      {"dither, air only", {PictureObject("raster-dither", 5, 5)}, "smoothie", {{"airAssist", 1}}, 1, true,
       {{5, 5, 17, 13}}},
      {"picture and traced bitmap outline", {PictureObject("raster-grayscale", 30, 0), SvgObject("vector-fill-legacy", 0, 15)},
       "generic", {{"passes", 2}, {"airAssist", true}}, 2, true, {{30, 0, 42, 8}, {0, 15, 20, 25}}},
      {"framing once, no air", {PictureObject("raster-threshold", 5, 5)}, "grbl",
       {{"passes", 3}, {"airAssist", true}, {"framingEnabled", 1}}, 1, false, {{4, 4, 18, 14}}},
  };
  App app(host_, testing::NoAssets());
  std::string programs;
  std::size_t all_burns = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same job without passes and air is the measure. All else stays, framing included, so the
    // two programs differ in nothing but repetition and coolant.
    Json once_extra = c.extra;
    once_extra.erase("passes");
    once_extra.erase("airAssist");
    auto once = Generate(app, Job(c.images, c.dialect, once_extra));
    ASSERT_TRUE(once.ok()) << once.error().message();
    const std::vector<BurnAt> single = BurnsOf(app.LastOutput().gcode);
    ASSERT_FALSE(single.empty());

    auto r = Generate(app, Job(c.images, c.dialect, c.extra));
    ASSERT_TRUE(r.ok()) << r.error().message();
    const std::string gcode = app.LastOutput().gcode;
    const auto replay = gcode::v2::testutil::ReplayLaser(gcode);
    EXPECT_EQ(replay.Errors, std::vector<std::string>{});
    EXPECT_TRUE(replay.EndsLaserOff);
    EXPECT_TRUE(replay.EndsAirOff);
    EXPECT_EQ(gcode.find("M8") != std::string::npos, c.air);
    const std::vector<BurnAt> burns = BurnsOf(gcode);
    ASSERT_EQ(burns.size(), single.size() * c.passes);
    // The expected burns are those of the single pass, each as many times as there are passes,
    // with the air set as asked. A multiset compares how often burns occur, not their order; the
    // order is checked separately below.
    std::multiset<BurnAt> want;
    for (BurnAt b : single) {
      b.air = c.air;
      for (int p = 0; p < c.passes; ++p) want.insert(b);
    }
    EXPECT_EQ(std::multiset<BurnAt>(burns.begin(), burns.end()), want);
    // Every pass of an object before the next object begins.
    std::size_t object = 0;
    // The index only moves forward. In the mixed job, a burn at 35, 4 after the drawing has begun
    // does not fit box 1, so the index runs to 2, the end of the list, and the assertion fails.
    for (const BurnAt& b : burns) {
      const auto in = [&](const Box& box) {
        // Half a millimetre is allowed round the box for pixel size and rounding.
        return b.x >= box.x0 - 0.5 && b.x <= box.x1 + 0.5 && b.y >= box.y0 - 0.5 && b.y <= box.y1 + 0.5;
      };
      while (object < c.boxes.size() && !in(c.boxes[object])) ++object;
      ASSERT_LT(object, c.boxes.size()) << "burn at " << b.x << ", " << b.y << " out of order";
    }
    programs += gcode;
    all_burns += burns.size();
  }
  // rs274 reads the air as flood coolant and burns every pass.
  if (!gcode::v2::testutil::HaveRs274()) GTEST_SKIP() << "rs274 (linuxcnc-uspace) is not installed";
  // The programs of all cases are read in one run, so the burn counts of all cases are summed for
  // the comparison.
  const auto run = gcode::v2::testutil::RunRs274(programs, "passes-air");
  EXPECT_EQ(run.messages, "");
  EXPECT_NE(run.canon.find("FLOOD_ON"), std::string::npos);
  EXPECT_NE(run.canon.find("FLOOD_OFF"), std::string::npos);
  EXPECT_EQ(gcode::v2::testutil::Rs274Burns(run.canon).size(), all_burns);
}

TEST_F(JobTest, PassesPastTheMostAreRefused) {
  App app(host_, testing::NoAssets());
  auto r = Generate(app, Job({PictureObject("raster-threshold", 5, 5)}, "grbl", {{"passes", 101}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "passes 101 is more than the most of 100: lower the passes");
  // Refused before the run folder is made, so no empty folder is left behind.
  EXPECT_FALSE(fs::exists(Output()));
}

// The end-to-end table: every kind of object, alone and mixed, in every dialect.
TEST_F(JobTest, EveryJobKindInEveryDialect) {
  struct Kind {
    const char* name;
    Json images;
    std::vector<Box> boxes;  // where burns may land, mm
  };
  // The mixed job holds a grey picture, a true outline and a drawing with the legacy fill, in
  // places that do not overlap. A burn in the gap between them therefore counts as misplaced.
  const std::vector<Kind> kinds = {
      {"picture threshold", {PictureObject("raster-threshold", 5, 5)}, {{5, 5, 17, 13}}},
      {"picture dither", {PictureObject("raster-dither", 5, 5)}, {{5, 5, 17, 13}}},
      {"picture grey levels", {PictureObject("raster-grayscale", 5, 5)}, {{5, 5, 17, 13}}},
      {"svg traced", {SvgObject("vector-outline-true", 0, 20)}, {{0, 20, 20, 30}}},
      {"svg hatch-filled", {SvgObject("vector-fill-true", 0, 20)}, {{0, 20, 20, 30}}},
      {"mix", {PictureObject("raster-grayscale", 30, 0), SvgObject("vector-outline-true", 0, 0),
               SvgObject("vector-fill-legacy", 0, 15)},
       {{30, 0, 42, 8}, {0, 0, 20, 10}, {0, 15, 20, 25}}},
  };
  // The keys are compared as a sequence, so their order in the answer is checked as well as their
  // presence. A new field in the answer needs its place here.
  const std::vector<std::string> result_keys = {
      "success", "timestamp", "svgVisualisation", "exactSvgVisualisation",
      "presentationSvgVisualisation", "pngPreview", "pathCount", "individualSvgs",
      "individualPreviews", "modeCompatibilityWarnings", "previewDiagnostics", "estimatedTime",
      "message", "problems", "previewError", "powerRange"};
  App app(host_, testing::NoAssets());
  for (const char* dialect : {"grbl", "smoothie", "marlin", "generic"}) {
    std::string programs;
    std::size_t replay_burns = 0;
    for (const Kind& k : kinds) {
      SCOPED_TRACE(std::string(dialect) + " " + k.name);
      auto r = Generate(app, Job(k.images, dialect));
      ASSERT_TRUE(r.ok()) << r.error().message();
      std::vector<std::string> keys;
      for (const auto& [key, value] : r->items()) keys.push_back(key);
      EXPECT_EQ(keys, result_keys);
      EXPECT_EQ((*r)["success"], true);
      EXPECT_GT((*r)["estimatedTime"].get<double>(), 0);
      EXPECT_EQ((*r)["individualSvgs"], nullptr);
      EXPECT_EQ((*r)["presentationSvgVisualisation"], "");
      EXPECT_EQ((*r)["modeCompatibilityWarnings"], Json::array());
      EXPECT_EQ((*r)["previewError"], "");
      EXPECT_EQ((*r)["problems"], Json::array());
      EXPECT_TRUE((*r)["pngPreview"].get<std::string>().starts_with("data:image/png;base64,"));
      EXPECT_GT((*r)["pathCount"].get<int>(), 0);
      const std::string svg = (*r)["svgVisualisation"];
      EXPECT_TRUE(svg.starts_with("<svg")) << svg.substr(0, 80);
      EXPECT_EQ((*r)["exactSvgVisualisation"], svg);
      // The answer, the kept output and the file in the run folder must all hold one and the same
      // picture.
      EXPECT_EQ(app.LastOutput().svg, svg);

      const fs::path dir = app.LastRun().output_dir;
      EXPECT_EQ((*r)["timestamp"], app.LastRun().timestamp);
      EXPECT_NE((*r)["message"].get<std::string>().find("Output saved to " + dir.string()), std::string::npos);
      EXPECT_EQ(ReadText(dir / "combined_visualisation.svg"), app.LastOutput().svg);
      // The exact file list is built from the objects: a drawing leaves its .svg and .gcode, a
      // picture its upload, its processed copy and its .gcode. A stray temporary file would also
      // fail the comparison.
      std::vector<std::string> want = {"combined.gcode", "combined_visualisation.svg"};
      for (std::size_t i = 0; i < k.images.size(); ++i) {
        want.push_back(fmt::format("image_{}.gcode", i));
        if (k.images[i].contains("svgMarkup")) {
          want.push_back(fmt::format("image_{}.svg", i));
        } else {
          want.push_back(fmt::format("image_{}.png", i));
          want.push_back(fmt::format("processed_{}.png", i));
        }
      }
      std::sort(want.begin(), want.end());
      EXPECT_EQ(FileNames(dir), want);
      const std::string gcode = ReadText(dir / "combined.gcode");
      EXPECT_EQ(gcode, app.LastOutput().gcode);
      // A lone picture's program is the whole one: the same bytes, in a file of its own.
      if (k.images.size() == 1 && std::string_view(k.name).starts_with("picture")) {
        EXPECT_EQ(ReadText(dir / "image_0.gcode"), gcode);
        // A link count of 1 means the two names are separate files. Were they one file, changing
        // image_0.gcode later would change the combined program too.
        EXPECT_EQ(fs::hard_link_count(dir / "image_0.gcode"), 1u);
      }

      // The laser replay: readable, laser off at the end, no travel burns, burns only on the
      // objects' places.
      const auto replay = gcode::v2::testutil::ReplayLaser(gcode);
      EXPECT_EQ(replay.Errors, std::vector<std::string>{});
      EXPECT_TRUE(replay.EndsLaserOff);
      std::size_t burns = 0;
      for (const auto& m : replay.Moves) {
        if (!m.Burn) continue;
        ++burns;
        // G0 is the rapid move; a burn on it would mark the work on the way between objects.
        EXPECT_NE(m.Command, "G0") << "line " << m.Line;
        const bool inside = std::any_of(k.boxes.begin(), k.boxes.end(), [&](const Box& b) {
          return m.EndX >= b.x0 - 0.5 && m.EndX <= b.x1 + 0.5 && m.EndY >= b.y0 - 0.5 && m.EndY <= b.y1 + 0.5;
        });
        EXPECT_TRUE(inside) << "line " << m.Line << " burns at " << m.EndX << ", " << m.EndY;
      }
      EXPECT_GT(burns, 0);

      programs += gcode;
      replay_burns += burns;
    }
    // One rs274 run reads the dialect's programs one after another (each sets up its own
    // modes), which keeps this table fast.
    if (!gcode::v2::testutil::HaveRs274()) continue;
    SCOPED_TRACE(dialect);
    const auto run = gcode::v2::testutil::RunRs274(programs, std::string("job-") + dialect);
    EXPECT_EQ(run.messages, "");
    EXPECT_NE(run.canon.find("PROGRAM_END"), std::string::npos);
    // Two separate readers, the replay and rs274, must find the same number of burns in the same
    // text.
    EXPECT_EQ(gcode::v2::testutil::Rs274Burns(run.canon).size(), replay_burns);
  }
  // Reached after all the replay checks have run, so a machine without rs274 still gets those; the
  // skip just reports that the second reader was absent.
  if (!gcode::v2::testutil::HaveRs274()) GTEST_SKIP() << "rs274 (linuxcnc-uspace) is not installed";
}

TEST_F(JobTest, ConcurrentJobsKeepTheirOwnFoldersAndAMatchingPreview) {
  App app(host_, testing::NoAssets());
  auto link = serial::MakeLink();
  // The preview names the program it was drawn from, so a mismatch shows.
  const auto preview = [](const platform::KeptText& gcode, const std::string&, const std::string&,
                          std::int64_t) -> Result<gcode::v2::VisualisationResult> {
    gcode::v2::VisualisationResult v;
    // The hash of the program stands in for a drawing. If one job's program were kept with
    // another's picture, the two would no longer match.
    v.SVG = "<svg>" + std::to_string(std::hash<std::string_view>{}(gcode.view())) + "</svg>";
    return v;
  };
  // Each thread writes to its own place in a vector that no longer grows, so no lock is needed.
  // The places are read after all threads have been joined.
  std::vector<std::string> folders(4);
  std::vector<std::thread> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.emplace_back([&, i] {
      // Offsets of 0, 25, 50 and 75 mm make the four programs differ. With equal programs the
      // hashes would agree even if the jobs were mixed up.
      auto r = GenerateGCode(app, JobContext{*link, preview},
                             Job({SvgObject("vector-outline-true", i * 25.0, 0)}, "grbl"));
      ASSERT_TRUE(r.ok()) << r.error().message();
      const std::string message = (*r)["message"];
      // The message ends with the folder's path, so the text after the last space is the folder.
      // This holds as long as the path has no space in it.
      folders[i] = message.substr(message.rfind(' ') + 1);
    });
  }
  for (auto& t : jobs) t.join();
  std::sort(folders.begin(), folders.end());
  // In a sorted list equal names stand next to each other; unique reaching the end means there
  // were none.
  EXPECT_EQ(std::unique(folders.begin(), folders.end()), folders.end());
  const JobOutput kept = app.LastOutput();
  // Which job ended last is left open; only the match matters. The standard promises equal hashes
  // for a string and a view of the same text.
  EXPECT_EQ(kept.svg, "<svg>" + std::to_string(std::hash<std::string>{}(kept.gcode)) + "</svg>");
}

// Everything a finished job leaves behind, with the run folder's name taken out: the answer
// and every file of the folder.
struct JobTrace {
  Json answer;
  std::map<std::string, std::string> files;
};

// Takes out the two things that differ between equal jobs: the time stamp and the folder's path in
// the message. If the message did not hold the path, replace would throw, so a changed message
// cannot slip by unnoticed.
JobTrace Trace(const Json& answer, const fs::path& dir) {
  JobTrace t{answer, {}};
  t.answer.erase("timestamp");
  std::string message = t.answer["message"];
  message.replace(message.find(dir.string()), dir.string().size(), "<run>");
  t.answer["message"] = message;
  for (const std::string& name : FileNames(dir)) t.files[name] = ReadText(dir / name);
  return t;
}

// Objects are loaded, built and kept at the same time: the answer, its problems and the run
// folder are the same as when everything runs on one thread.
TEST_F(JobTest, SharingTheWorkOverThreadsChangesNothing) {
  // One object that fails among good ones checks that problems, too, come out the same and with
  // the right number when objects finish in another order.
  const Json broken = {{"imageBase64", "data:image/png;base64,@@@@"}};
  const struct {
    const char* name;
    Json objects;
  } jobs[] = {
      {"bitmaps only", {PictureObject("raster-grayscale", 0, 0), SvgObject("raster-threshold", 15, 0),
                        broken, PictureObject("raster-dither", 40, 20)}},
      {"bitmaps and true vector", {SvgObject("vector-outline-true", 0, 0), broken,
                                   PictureObject("raster-threshold", 30, 0),
                                   SvgObject("raster-grayscale", 0, 20),
                                   SvgObject("vector-fill-true", 30, 20)}},
  };
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.name);
    std::optional<JobTrace> serial;
    // One thread goes first and sets the measure for 4 and 16. With 16 there are more threads than
    // objects, so some have no object of their own.
    for (const char* threads : {"1", "4", "16"}) {
      SCOPED_TRACE(threads);
      platform::ScopedEnv env("QUORVEL_THREADS", threads);
      App app(host_, testing::NoAssets());
      auto r = Generate(app, Job(job.objects, "grbl"));
      ASSERT_TRUE(r.ok()) << r.error().message();
      JobTrace t = Trace(*r, app.LastRun().output_dir);
      ASSERT_EQ(t.answer["problems"].size(), 1u) << t.answer["problems"];
      // The broken object is number 1 in the second list and number 2 in the first.
      EXPECT_EQ(t.answer["problems"][0]["imageIndex"], job.objects[1] == broken ? 1 : 2);
      EXPECT_EQ(app.LastOutput().gcode, t.files.at("combined.gcode"));
      if (!serial) {
        serial = std::move(t);
        continue;
      }
      EXPECT_EQ(t.answer, serial->answer);
      EXPECT_EQ(t.files, serial->files);
    }
  }
}

// A combined program that cannot be kept fails the job, with the rest of the work finished
// and the earlier job still the kept one.
TEST_F(JobTest, AProgramThatCannotBeKeptFailsTheJob) {
  App app(host_, testing::NoAssets());
  auto link = serial::MakeLink();
  // Three objects make the combined program larger than any other file of the folder. That gap is
  // what lets a size limit stop this one file alone.
  const Json job = Job({SvgObject("vector-outline-true", 0, 0), SvgObject("vector-outline-true", 30, 0),
                        PictureObject("raster-threshold", 0, 20)}, "grbl");
  auto ok = GenerateGCode(app, JobContext{*link, FakePreview{"<svg>kept</svg>"}}, job);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  const fs::path first = app.LastRun().output_dir;
  const JobOutput kept = app.LastOutput();
  // Files may grow to the size of the largest file but the combined program, which holds
  // every object's program.
  std::uintmax_t largest = 0;
  for (const std::string& name : FileNames(first)) {
    if (name != "combined.gcode") largest = std::max(largest, fs::file_size(first / name));
  }
  // The premise of the test: were the combined program not the largest file, the limit below would
  // stop nothing or the wrong file.
  ASSERT_GT(fs::file_size(first / "combined.gcode"), largest);

  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  // Going past the file size limit raises SIGXFSZ, which by default ends the process. Ignored, the
  // write returns an error instead, and that is what the job has to deal with.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = was;
  // Just the soft limit is lowered. The hard limit stays, so the old value can be set again
  // without special rights.
  small.rlim_cur = static_cast<rlim_t>(largest);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit holds for the whole process, the test's own output files included, so it is put back
  // straight after this call and before any assertion that could leave the test.
  auto failed = GenerateGCode(app, JobContext{*link, FakePreview{"<svg>new</svg>"}}, job);
  ::setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message().find("combined.gcode"), std::string::npos) << failed.error().message();
  const fs::path dir = app.LastRun().output_dir;
  EXPECT_NE(dir, first);
  // All objects' files were finished and fit within the limit. No part of a combined program may
  // remain under its name, and no preview file either.
  EXPECT_EQ(FileNames(dir), (std::vector<std::string>{"image_0.gcode", "image_0.svg", "image_1.gcode",
                                                      "image_1.svg", "image_2.gcode", "image_2.png",
                                                      "processed_2.png"}));
  // The earlier program is not this job's: nothing is left to export or send.
  EXPECT_EQ(app.LastOutput().gcode, "");
  EXPECT_EQ(app.LastOutput().svg, "");
}

// A large one-object picture program is kept in a file as it is written: the same bytes and
// the same estimate as when the cache folder cannot be had and it stays in memory, and the run
// folder holds those bytes too.
TEST_F(JobTest, ALargeProgramIsKeptInAFileAsItIsWritten) {
  const fs::path cache = root_ / "cache";
  struct statfs where {};
  if (::statfs(root_.c_str(), &where) == 0 && where.f_type == TMPFS_MAGIC) {
    GTEST_SKIP() << "the test folder is in memory";
  }
  App app(host_, testing::NoAssets());
  auto link = serial::MakeLink();
  Json picture = PictureObject("raster-grayscale", 0, 0);
  // 150 x 100 mm at 254 DPI is a grid of 1500 x 1000 pixels, enough for a program of more than 1
  // MiB, as checked below.
  picture["widthMM"] = 150;
  picture["heightMM"] = 100;
  const Json job = Job({picture}, "grbl", {{"dpi", 254}, {"lineSpacing", 0.1}});
  struct Kept {
    std::string gcode;
    bool in_file = false;
    double estimate = 0;
  };
  // Hands its result back through a reference, because an ASSERT needs a function that returns
  // nothing. The text is copied out of the kept program, so it stays valid when the next job
  // replaces that program.
  const auto run = [&](Kept& kept) {
    auto r = GenerateGCode(app, JobContext{*link, FakePreview{"<svg/>"}}, job);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const KeptOutput out = app.Kept();
    kept = {std::string(out.gcode->view()), out.gcode->in_file(), (*r)["estimatedTime"].get<double>()};
    const fs::path dir = app.LastRun().output_dir;
    EXPECT_EQ(ReadText(dir / "combined.gcode"), kept.gcode);
    EXPECT_EQ(ReadText(dir / "image_0.gcode"), kept.gcode);
  };
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  Kept in_file, in_memory;
  run(in_file);
  EXPECT_TRUE(in_file.in_file);
  EXPECT_GT(in_file.gcode.size(), std::size_t{1} << 20);
  EXPECT_TRUE(fs::is_empty(cache / "Quorvel"));  // the file has no name
  fs::remove_all(cache);
  // Making the cache folder fails for any user while a file has its name. The job must then go on
  // in memory and not fail.
  std::ofstream(cache.string()) << "x";  // a file where the folder should be
  run(in_memory);
  unsetenv("XDG_CACHE_HOME");
  EXPECT_FALSE(in_memory.in_file);
  // Compared with == inside EXPECT_TRUE, so a mismatch does not print two programs of over a
  // megabyte.
  EXPECT_TRUE(in_memory.gcode == in_file.gcode);
  // Equality to the last digit is wanted: where the text is kept must not change a single number
  // in the estimate.
  EXPECT_EQ(in_memory.estimate, in_file.estimate);
  EXPECT_GT(in_file.estimate, 0);
}

TEST_F(JobTest, PerObjectPreviewsOnlyWhenAsked) {
  App app(host_, testing::NoAssets());
  const Json job = Job({SvgObject("vector-outline-true", 0, 0), PictureObject("raster-threshold", 30, 0)}, "grbl");
  // The near miss runs first and must leave both the answer and the folder without per-object
  // previews. With "1" there is one preview per object, in the order of the objects, and the
  // file's text equals the one in the answer.
  for (const char* value : {"true", "1"}) {
    SCOPED_TRACE(value);
    platform::ScopedEnv env("QUORVEL_INDIVIDUAL_PREVIEWS", std::string(value));
    auto r = Generate(app, job);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const fs::path dir = app.LastRun().output_dir;
    if (std::string(value) != "1") {
      EXPECT_EQ((*r)["individualSvgs"], nullptr);
      EXPECT_FALSE(fs::exists(dir / "image_0_visualisation.svg"));
      continue;
    }
    ASSERT_EQ((*r)["individualSvgs"].size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const std::string svg = (*r)["individualSvgs"][i];
      EXPECT_TRUE(svg.starts_with("<svg")) << svg.substr(0, 80);
      EXPECT_EQ(ReadText(dir / fmt::format("image_{}_visualisation.svg", i)), svg);
    }
    // Both could start with a valid tag and still be the same picture twice; the two objects look
    // different, so their previews must too.
    EXPECT_NE((*r)["individualSvgs"][0], (*r)["individualSvgs"][1]);
  }
}
}  // namespace
}  // namespace quorvel::app
