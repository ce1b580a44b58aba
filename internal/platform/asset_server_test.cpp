#include "internal/platform/asset_server.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

TEST(AssetServerTest, ServesEmbeddedFilesWithTypesAndPolicy) {
  const EmbeddedFile files[] = {  // sorted by path, as the embed step makes them
      {"assets/index-1.css", "body{}"},
      {"assets/index-1.js", "console.log(1)"},
      {"index.html", "<!doctype html>"},
  };
  const EmbeddedFileSet set(files, std::size(files));
  struct Case {
    const char* path;
    int status;
    const char* type;
  };
  const Case cases[] = {
      {"/", 200, "text/html"},
      {"/index.html?x=1", 200, "text/html"},
      {"/assets/index-1.js", 200, "text/javascript"},
      {"/assets/index-1.css", 200, "text/css"},
      {"/assets/missing.js", 404, "text/plain"},
      {"/assets/../index.html", 404, "text/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const AssetResponse r = ServeAsset(set, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.type);
    ASSERT_FALSE(r.headers.empty());
    EXPECT_EQ(r.headers[0].first, "Content-Security-Policy");
  }
  EXPECT_EQ(ServeAsset(set, "/").body, "<!doctype html>");
  EXPECT_EQ(ContentTypeForPath("a/B.SVG"), "image/svg+xml");
  EXPECT_EQ(ContentTypeForPath("dir.v2/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace quorvel::platform
