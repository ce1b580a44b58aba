#include <gtest/gtest.h>

#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"

namespace quorvel::app {
namespace {

class VectorOpsTest : public testing::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    app_ = std::make_unique<App>(host_, testing::NoAssets());
    app_->Startup();
  }
  Result<Json> Call(const char* op, Json args) { return app_->operations().Call(op, args); }

  std::unique_ptr<App> app_;
};

TEST_F(VectorOpsTest, AnalyzeAnswersTheDocumentOrTheAnalysisError) {
  struct Case {
    const char* svg;
    const char* error;
  } failures[] = {
      {"   ", "svg: vector v2: svg markup is empty"},
      {"<g/>", "svg: vector v2: missing root <svg> element"},
  };
  for (const Case& c : failures) {
    Result<Json> r = Call("AnalyzeVectorV2", Json::array({c.svg}));
    ASSERT_FALSE(r.ok()) << c.svg;
    EXPECT_EQ(r.error().message(), c.error);
  }
  Result<Json> r = Call("AnalyzeVectorV2", Json::array({"<svg width=\"10\" height=\"10\"><rect width=\"4\" height=\"4\"/></svg>"}));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ((*r)["metadata"]["elementCount"], 1);
  EXPECT_EQ((*r)["elements"][0]["geometry"]["pathData"], "M0 0 H4 V4 H0 Z");
  EXPECT_TRUE(app_->LastOutput().gcode.empty());
  EXPECT_FALSE(Call("AnalyzeVectorV2", Json::array({42})).ok());
}

}  // namespace
}  // namespace quorvel::app
