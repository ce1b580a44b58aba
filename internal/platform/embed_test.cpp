/*
 * Checks lookup and folder listing on a small hand-written table, then that the embed build step
 * keeps bytes exactly and that the page runtime script holds the names the host relies on.
 */
#include "internal/platform/embed.h"
#include "internal/platform/page_runtime.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

// Must stay sorted byte-wise by path, since Read finds entries by binary search.
const EmbeddedFile kFiles[] = {
    {"a.txt", "A"},
    {"assets/app.js", "js"},
    {"assets/b/c.css", "css"},
    {"index.html", "<html>"},
};

TEST(EmbeddedFileSet, ReadsByPathAndListsFolders) {
  EmbeddedFileSet set(kFiles, 4);
  EXPECT_EQ(set.Read("index.html").value(), "<html>");
  EXPECT_EQ(set.Read("/assets/app.js").value(), "js");
  // A folder is no entry of its own, so only List knows assets.
  EXPECT_FALSE(set.Read("assets").has_value());
  EXPECT_FALSE(set.Read("missing").has_value());
  EXPECT_EQ(set.List(""), (std::vector<std::string>{"a.txt", "assets", "index.html"}));
  EXPECT_EQ(set.List("assets/"), (std::vector<std::string>{"app.js", "b"}));
  EXPECT_TRUE(set.List("nothing").empty());
}

}  // namespace
}  // namespace quorvel::platform

namespace quorvel::embedded {
const platform::EmbeddedFileSet& platform_testdata();
}

namespace quorvel::platform {
namespace {

TEST(EmbeddedFileSet, BuildStepEmbedsFolderBytes) {
  const auto& set = embedded::platform_testdata();
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set.Read("a.txt").value(), "hello\n");
  // The length is given because the bytes begin with a NUL, where a plain C string would end: NUL,
  // 1, b, i, n make 5.
  EXPECT_EQ(set.Read("sub/b.bin").value(), std::string_view("\0\1bin", 5));
  EXPECT_EQ(set.List(""), (std::vector<std::string>{"a.txt", "sub"}));
}

// The host posts to the handler named here and delivers events through this entry point.
TEST(EmbeddedFileSet, PageRuntimeIsBuiltIn) {
  const std::string_view script = PageRuntimeScript();
  EXPECT_NE(script.find("messageHandlers." + std::string(kPageMessageHandler)), std::string_view::npos);
  EXPECT_NE(script.find("'__quorvelDispatch'"), std::string_view::npos);
}

}  // namespace
}  // namespace quorvel::platform
