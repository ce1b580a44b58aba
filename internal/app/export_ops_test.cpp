/*
 * Exercises the export and save operations through the application's operation table, with a
 * simulated host standing in for the dialogs. A test puts a program and preview into the
 * application, queues the dialog's answers in the order they will be asked for, calls an operation
 * by name, and then checks the answer, the file in a private folder and the dialogs the host
 * recorded. Answers have to be queued before the call that uses them. Operations expected to fail
 * outright bypass the Call helper, which treats such a failure as a test error.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"
#include "internal/platform/base64.h"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = "G21\nG90\nM4\nG1 X10 S500 F3000\nM5\n";
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
// The length is given so that exactly the 8 bytes of the PNG signature are taken; "body" stands in
// for the rest, so this is no picture that could be shown.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "body";

class ExportTest : public testing::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    app_ = std::make_unique<App>(host_, testing::NoAssets());
    // Startup gives the application its host context; without it the exports answer as in
    // NeedsTheHostContext below.
    app_->Startup();
    out_ = root_ / "out";
    fs::create_directories(out_);
  }
  // For operations that answer, even if the answer says success false. An operation that returns
  // an error fails the test here and yields a null value, so tests that expect an error use
  // operations().Call themselves.
  Json Call(const char* op, Json args = Json::array()) {
    auto r = app_->operations().Call(op, args);
    EXPECT_TRUE(r.ok()) << op << ": " << r.error().message();
    return r.ok() ? *r : Json();
  }
  std::string Path(const char* name) const { return (out_ / name).string(); }

  std::unique_ptr<App> app_;
  fs::path out_;
};

// What each export writes, under which name and message.
TEST_F(ExportTest, WritesTheChosenFile) {
  app_->SetLastOutput(kProgram, kSvg);
  struct Case {
    const char* name;
    const char* op;
    Json args;
    std::string chosen;   // as the user typed it
    std::string written;  // the file that gets the content
    std::string content;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"g-code gets .gcode", "ExportGCode", {"Sign"}, "job.txt", "job.txt.gcode", kProgram,
       "Exported G-code to job.txt.gcode"},
      {"g-code keeps .NC", "ExportGCode", {"Sign"}, "Job.NC", "Job.NC", kProgram, "Exported G-code to Job.NC"},
      {"kept preview when none given", "ExportPreviewSVG", {"Sign", "  "}, "p", "p.svg", kSvg,
       "Exported preview SVG to p.svg"},
      {"given svg trimmed", "ExportPreviewSVG", {"Sign", " <svg/>\n"}, "q.SVG", "q.SVG", "<svg/>",
       "Exported preview SVG to q.SVG"},
      {"png from a data url", "ExportPreviewPNG", {"Sign", platform::MakeDataUrl("image/png", kPng)}, "shot",
       "shot.png", kPng, "Exported preview PNG to shot.png"},
      {"png from bare base64", "ExportPreviewPNG", {"Sign", platform::Base64Encode(kPng)}, "b.png", "b.png", kPng,
       "Exported preview PNG to b.png"},
      // The dialog selects the offered name without its extension; what the user types over
      // it keeps the extension they typed.
      {"g-code typed over the selection", "ExportGCode", {"Sign"}, "job1.gcode.gcode", "job1.gcode", kProgram,
       "Exported G-code to job1.gcode"},
      {".nc typed over the selection", "ExportGCode", {"Sign"}, "job1.NC.gcode", "job1.NC", kProgram,
       "Exported G-code to job1.NC"},
      {"png typed over the selection", "ExportPreviewPNG", {"Sign", platform::Base64Encode(kPng)}, "shot.png.png",
       "shot.png", kPng, "Exported preview PNG to shot.png"},
  };
  for (const Case& c : cases) {
    // One answer is queued for the one dialog the call opens; the name goes in as typed, so the
    // extension is left to the export.
    host_.QueueDialogAnswer(Path(c.chosen.c_str()));
    const Json r = Call(c.op, c.args);
    const std::string written = Path(c.written.c_str());
    EXPECT_EQ(r["success"], true) << c.name << ": " << r.dump();
    EXPECT_EQ(r["filePath"], written) << c.name;
    EXPECT_EQ(r["fileName"], c.written) << c.name;
    EXPECT_EQ(r["message"], c.message) << c.name;
    EXPECT_EQ(r["error"], "") << c.name;
    EXPECT_EQ(testing::ReadText(written), c.content) << c.name;
  }
  const auto dialogs = host_.Dialogs();
  // The host records dialogs in the order they open, so an index below is also the index of a
  // case: 0 is G-code, 2 the kept preview, 4 the PNG. The count is asserted first to keep those
  // indexes in range.
  ASSERT_EQ(dialogs.size(), cases.size());
  EXPECT_EQ(dialogs[0].options.default_filename, "Sign-job.gcode");
  EXPECT_EQ(dialogs[2].options.default_filename, "Sign-preview.svg");
  EXPECT_EQ(dialogs[4].options.default_filename, "Sign-preview.png");
  EXPECT_TRUE(dialogs[0].options.confirm_overwrite);
}

// Answers that come before any dialog, and the dialog's own outcomes.
TEST_F(ExportTest, FailuresAndCancel) {
  struct Case {
    const char* name;
    const char* op;
    Json args;
    // True for the bad PNG cases too, which shows that a kept program and preview do not make up
    // for a missing or broken PNG.
    bool have_output;
    std::optional<Result<std::string>> dialog;  // nullopt: no dialog may open
    std::string message, error;
  };
  const std::vector<Case> cases = {
      {"no program", "ExportGCode", {"x"}, false, std::nullopt, "Generate G-code first before exporting.",
       "No G-code has been generated yet"},
      {"no preview given or kept", "ExportPreviewSVG", {"x", " "}, false, std::nullopt,
       "Generate G-code first before exporting preview.", "No preview has been generated yet"},
      {"no png", "ExportPreviewPNG", {"x", ""}, true, std::nullopt,
       "Generate G-code first before exporting preview.", "No preview PNG available"},
      {"bad png", "ExportPreviewPNG", {"x", "data:image/png;base64,%%%%"}, true, std::nullopt,
       "Failed to decode PNG data.", "png data url: illegal base64 data at input byte 0"},
      {"empty png", "ExportPreviewPNG", {"x", "data:image/png;base64,"}, true, std::nullopt,
       "Failed to decode PNG data.", "png data: no image data"},
      {"cancelled", "ExportGCode", {"x"}, true, Result<std::string>(std::string()), "Export cancelled.", ""},
      {"dialog error", "ExportPreviewSVG", {"x", ""}, true, Result<std::string>(Error("no display")),
       "Failed to open save dialog.", "no display"},
  };
  for (const Case& c : cases) {
    if (c.have_output) {
      app_->SetLastOutput(kProgram, kSvg);
    } else {
      // The application is shared by the cases, so the output of an earlier one has to be
      // replaced; empty texts count as no output.
      app_->SetLastOutput("", "");
    }
    const std::size_t dialogs_before = host_.Dialogs().size();
    if (c.dialog) host_.QueueDialogAnswer(*c.dialog);
    const Json r = Call(c.op, c.args);
    // The whole object is compared, so a path or file name left in a failed answer is caught as
    // well.
    EXPECT_EQ(r, (Json{{"success", false}, {"filePath", ""}, {"fileName", ""}, {"message", c.message},
                       {"error", c.error}}))
        << c.name;
    // The count rises by one only where the case has a dialog outcome; the other refusals have to
    // come before a dialog opens.
    EXPECT_EQ(host_.Dialogs().size(), dialogs_before + (c.dialog ? 1 : 0)) << c.name;
  }
  EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(ExportTest, BlankProgramIsNothingToExport) {
  // Neither text is empty, but both hold only white space, which has to be treated as no output by
  // the export, the save and the status alike.
  app_->SetLastOutput("\n  \n", std::string(" "));
  EXPECT_EQ(Call("ExportGCode", {"x"})["message"], "Generate G-code first before exporting.");
  EXPECT_EQ(Call("SaveGCodeToFile"), (Json{{"success", false}, {"message", "No G-code has been generated yet."}}));
  EXPECT_EQ(Call("GetExportStatus")["canExportGCode"], false);
  EXPECT_TRUE(host_.Dialogs().empty());
}

// The question about replacing is asked about the name with its extension; declining leaves
// the old file and lets the user pick another name or cancel.
TEST_F(ExportTest, OverwriteNeedsConfirmation) {
  app_->SetLastOutput(kProgram, kSvg);
  const std::string existing = Path("job.gcode");
  std::ofstream(existing) << "old";

  host_.QueueDialogAnswer(Path("job"));
  // Declining opens the dialog again, so the queue holds a second dialog answer; the empty one
  // then cancels.
  host_.QueueOverwriteAnswer(false);
  host_.QueueDialogAnswer(std::string());
  EXPECT_EQ(Call("ExportGCode", {"x"})["message"], "Export cancelled.");
  EXPECT_EQ(testing::ReadText(existing), "old");
  // The typed name was "job", yet the question names job.gcode: the extension is settled before
  // the file is looked for.
  EXPECT_EQ(host_.OverwritePrompts(), std::vector<std::string>{existing});

  host_.QueueDialogAnswer(Path("job"));
  host_.QueueOverwriteAnswer(false);
  // The second choice names a file that does not exist, so no further overwrite answer is queued.
  host_.QueueDialogAnswer(Path("other"));
  EXPECT_EQ(Call("ExportGCode", {"x"})["filePath"], Path("other.gcode"));
  EXPECT_EQ(testing::ReadText(existing), "old");

  host_.QueueDialogAnswer(Path("job"));
  host_.QueueOverwriteAnswer(true);
  // The save operation goes through the same question; this time the answer is yes and the old
  // content is replaced.
  EXPECT_EQ(Call("SaveGCodeToFile")["success"], true);
  EXPECT_EQ(testing::ReadText(existing), kProgram);
}

// A write that fails reports it and leaves the file that was there whole: once in a folder
// the user cannot write to, once when the disk refuses more bytes (a file-size limit, which
// holds for root too).
TEST_F(ExportTest, FailedWriteKeepsTheOldFile) {
  app_->SetLastOutput(kProgram, kSvg);
  const std::string existing = Path("job.gcode");
  struct Failing {
    // A way to make writes fail, and how to undo it; reset has to run before the next round, which
    // writes the old file anew.
    const char* name;
    std::function<void()> set, reset;
  };
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  std::vector<Failing> ways = {
      {"size limit",
       [&] {
         // Going over the file-size limit raises SIGXFSZ, which by default ends the process.
         // Ignored, it lets the write return an error that the export can report.
         std::signal(SIGXFSZ, SIG_IGN);
         rlimit small = old_limit;
         // The program is 32 bytes long, so it cannot be written in full under a limit of 8. Only
         // the soft limit is lowered, since a process without privileges could not raise the hard
         // one again.
         small.rlim_cur = 8;
         ::setrlimit(RLIMIT_FSIZE, &small);
       },
       [&] {
         ::setrlimit(RLIMIT_FSIZE, &old_limit);
         // The limit is restored first, so no write falls between a default signal action and a
         // limit still at 8 bytes.
         std::signal(SIGXFSZ, SIG_DFL);
       }},
  };
  if (::geteuid() != 0) {  // root writes into read-only folders
    // Without write permission on the folder, no file can be created in it or renamed over the old
    // one.
    ways.push_back({"read-only folder", [&] { ::chmod(out_.c_str(), 0555); }, [&] { ::chmod(out_.c_str(), 0755); }});
  }
  for (const Failing& way : ways) {
    // Written before the failure is set up; the temporary stream closes at the end of the
    // statement, so the text is on its way to the file before the limit applies.
    std::ofstream(existing) << "old";
    way.set();
    host_.QueueDialogAnswer(existing);
    const Json r = Call("ExportGCode", {"x"});
    host_.QueueDialogAnswer(existing);
    const Json saved = Call("SaveGCodeToFile");
    // Undone before the checks, so that neither the reading below nor the test's own output runs
    // under the limit.
    way.reset();

    EXPECT_EQ(r["success"], false) << way.name << r.dump();
    EXPECT_EQ(r["filePath"], "") << way.name;
    EXPECT_NE(r["error"], "") << way.name;
    EXPECT_EQ(r["message"], "Failed to write file: " + r["error"].get<std::string>()) << way.name;
    EXPECT_EQ(saved["success"], false) << way.name;
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // system's own wording open.
    EXPECT_EQ(saved["message"].get<std::string>().rfind("Failed to save G-code file: ", 0), 0u) << saved.dump();
    EXPECT_EQ(testing::ReadText(existing), "old") << way.name;
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(out_)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"job.gcode"}) << way.name;  // no stray temporary file
  }
}

TEST_F(ExportTest, SaveGCodeToFile) {
  // Before any mixed-road job the time stamp is empty.
  app_->SetLastOutput(kProgram, std::nullopt);
  host_.QueueDialogAnswer(Path("plain"));
  EXPECT_EQ(Call("SaveGCodeToFile"),
            (Json{{"success", true}, {"message", "G-code saved successfully to " + Path("plain.gcode")}}));
  EXPECT_EQ(testing::ReadText(Path("plain.gcode")), kProgram);

  // The stamp set here goes into the name that the next dialog offers, checked below as
  // output_20260301-140509.gcode.
  app_->SetLastRun({"20260301-140509", root_.string()});
  host_.QueueDialogAnswer(std::string());
  EXPECT_EQ(Call("SaveGCodeToFile"), (Json{{"success", false}, {"message", "Save cancelled."}}));

  host_.QueueDialogAnswer(Error("no display"));
  // A dialog error fails the operation instead of giving an answer, so the helper cannot be used.
  auto failed = app_->operations().Call("SaveGCodeToFile", Json::array());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "failed to open save dialog: no display");

  const auto dialogs = host_.Dialogs();
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[0].options.default_filename, "output_.gcode");
  EXPECT_EQ(dialogs[1].options.default_filename, "output_20260301-140509.gcode");
  EXPECT_EQ(dialogs[1].options.title, "Save G-code File");
}

TEST_F(ExportTest, StatusAndTexts) {
  EXPECT_EQ(Call("GetExportStatus"), (Json{{"canExportGCode", false},
                                           {"canExportPreviewSvg", false},
                                           {"canExportPreviewPng", false},
                                           {"reason", "No G-code generated yet. Generate G-code first."}}));
  auto gcode = app_->operations().Call("GetCurrentGCodeString", Json::array());
  ASSERT_FALSE(gcode.ok());
  EXPECT_EQ(gcode.error().message(), "no G-code has been generated yet");
  auto svg = app_->operations().Call("GetCurrentPreviewSVGString", Json::array());
  ASSERT_FALSE(svg.ok());
  EXPECT_EQ(svg.error().message(), "no preview has been generated yet");

  // A program without a preview: one of the two is enough to leave the reason empty.
  app_->SetLastOutput(kProgram, std::nullopt);
  EXPECT_EQ(Call("GetExportStatus"), (Json{{"canExportGCode", true},
                                           {"canExportPreviewSvg", false},
                                           {"canExportPreviewPng", false},
                                           {"reason", ""}}));
  app_->SetLastOutput(kProgram, kSvg);
  EXPECT_EQ(Call("GetExportStatus")["canExportPreviewPng"], true);
  EXPECT_EQ(Call("GetCurrentGCodeString"), kProgram);
  EXPECT_EQ(Call("GetCurrentPreviewSVGString"), kSvg);

  // A generation the page refused: nothing is left to export.
  Call("ForgetGeneratedProgram");
  EXPECT_EQ(Call("GetExportStatus")["canExportGCode"], false);
  EXPECT_EQ(Call("GetExportStatus")["reason"], "No G-code generated yet. Generate G-code first.");
  EXPECT_EQ(Call("ExportGCode", {"Sign"})["message"], "Generate G-code first before exporting.");
}

TEST_F(ExportTest, NeedsTheHostContext) {
  App early(host_, testing::NoAssets());
  // With a program in place, the refusal can only come from the missing start and not from having
  // nothing to export.
  early.SetLastOutput(kProgram, kSvg);
  const auto r = early.operations().Call("ExportGCode", Json::array({"x"}));
  // The export answers with the error inside, while the save further down fails as an operation;
  // neither opens a dialog.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["error"], "application context not initialized");
  EXPECT_FALSE(early.operations().Call("SaveGCodeToFile", Json::array()).ok());
  EXPECT_TRUE(host_.Dialogs().empty());
}

}  // namespace
}  // namespace quorvel::app
