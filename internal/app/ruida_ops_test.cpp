#include "internal/app/ruida_ops.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "internal/app/app_test_fixture.h"
#include "internal/platform/files.h"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

class RuidaOpsTest : public testing::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    fs::create_directories(root_ / "bin");
    std::ofstream(root_ / "bin/quorvel-ruida") << "#!/bin/sh\necho \"$@\"\necho warn >&2\nexit 2\n";
    fs::permissions(root_ / "bin/quorvel-ruida", fs::perms::owner_all);
    ruida::ToolOptions tool;
    tool.ownDirs = {(root_ / "nothing").string()};
    tool.searchPath = (root_ / "bin").string();
    app_ = std::make_unique<App>(host_, testing::NoAssets());
    app_->Startup();
    AddRuidaOperations(*app_, ops_, bridge_, tool);
  }
  std::unique_ptr<App> app_;
  ruida::Bridge bridge_;
  platform::OperationTable ops_;
};

TEST_F(RuidaOpsTest, ToolAnswerKeys) {
  auto r = ops_.Call("RunRuidaCommand", Json::array({"quorvel-ruida", Json::array({"ports", "--json"})}));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, Json({{"stdout", "ports --json\n"}, {"stderr", "warn\n"}, {"code", 2}}));
  auto refused = ops_.Call("RunRuidaCommand", Json::array({"sh", Json::array({"-c", "true"})}));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("unsupported command: sh"), std::string::npos);
}

TEST_F(RuidaOpsTest, SaveRdFile) {
  const fs::path rd = root_ / "job.rd";
  std::ofstream(rd, std::ios::binary) << std::string("\x00\xd7\x89\x01", 4);

  // A folder is no RD file: refused before any dialog opens.
  auto folder = ops_.Call("SaveRdFile", Json::array({root_.string()}));
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.error().message().find("invalid source rd file"), std::string::npos);
  EXPECT_TRUE(host_.Dialogs().empty());

  host_.QueueDialogAnswer(std::string());
  auto dismissed = ops_.Call("SaveRdFile", Json::array({rd.string()}));
  ASSERT_TRUE(dismissed.ok());
  EXPECT_EQ(*dismissed, Json({{"saved", false}, {"canceled", true}}));
  ASSERT_EQ(host_.Dialogs().size(), 1u);
  EXPECT_EQ(host_.Dialogs()[0].options.title, "Save RD File");
  EXPECT_EQ(host_.Dialogs()[0].options.default_filename, "job.rd");

  const fs::path target = root_ / "copy";
  host_.QueueDialogAnswer(target.string());
  auto saved = ops_.Call("SaveRdFile", Json::array({rd.string()}));
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(*saved, Json({{"saved", true}, {"path", target.string() + ".rd"}}));
  EXPECT_EQ(*platform::ReadFile(target.string() + ".rd"), std::string("\x00\xd7\x89\x01", 4));
  EXPECT_TRUE(fs::exists(rd));  // the source stays for the page to clean up
}

TEST_F(RuidaOpsTest, JobFolderRoundTrip) {
  auto made = ops_.Call("SaveTempSVG", Json::array({"<svg/>"}));
  ASSERT_TRUE(made.ok()) << made.error().message();
  const std::string dir = (*made)["dir"];
  EXPECT_EQ((*made)["path"], dir + "/job.svg");
  auto removed = ops_.Call("CleanupTempDir", Json::array({dir}));
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, true);
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace quorvel::app
