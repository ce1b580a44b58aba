#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"
#include "internal/app/vector_documents.h"
#include "internal/app/vector_ops.h"
#include "internal/serial/manager.h"

namespace quorvel::app {
namespace {

class VectorOpsTest : public testing::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    app_ = std::make_unique<App>(host_, testing::NoAssets());
    app_->Startup();
  }
  // The reply as the page receives it: written to text and read back (large replies carry parts
  // written ahead as text).
  Result<Json> Call(const char* op, Json args) {
    Result<Json> r = app_->operations().Call(op, args);
    if (!r) return r;
    Result<std::string> text = platform::DumpJson(*r);
    if (!text) return text.error();
    return platform::ParseJson(*text);
  }

  // The analysed document of `svg`, as the page asks for it.
  Json Document(const std::string& svg) {
    Result<Json> r = Call("AnalyzeVectorV2Document", Json::array({svg}));
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : Json();
  }

  std::unique_ptr<App> app_;
};

// The analysis answers what the page shows and the id of the kept document; the document
// itself is answered when asked for. Both give the analysis's errors as they are.
TEST_F(VectorOpsTest, AnalyzeAnswersItsSummaryOrTheDocumentOrTheAnalysisError) {
  struct Case {
    const char* svg;
    const char* error;
  } failures[] = {
      {"   ", "svg: vector v2: svg markup is empty"},
      {"<g/>", "svg: vector v2: missing root <svg> element"},
  };
  for (const char* op : {"AnalyzeVectorV2", "AnalyzeVectorV2Document"}) {
    for (const Case& c : failures) {
      Result<Json> r = Call(op, Json::array({c.svg}));
      ASSERT_FALSE(r.ok()) << op << c.svg;
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_FALSE(Call(op, Json::array({42})).ok());
  }
  const char* svg = "<svg width=\"10\" height=\"10\"><style>rect{}</style><rect width=\"4\" height=\"4\"/></svg>";
  Result<Json> summary = Call("AnalyzeVectorV2", Json::array({svg}));
  ASSERT_TRUE(summary.ok()) << summary.error().message();
  Result<Json> document = Call("AnalyzeVectorV2Document", Json::array({svg}));
  ASSERT_TRUE(document.ok()) << document.error().message();
  EXPECT_EQ((*document)["elements"][0]["geometry"]["pathData"], "M0 0 H4 V4 H0 Z");
  // The summary is the document but its source and elements, with its own id.
  EXPECT_FALSE(summary->contains("elements") || summary->contains("sourceSvg"));
  EXPECT_EQ((*summary)["metadata"]["elementCount"], 1);
  EXPECT_EQ((*summary)["warnings"][0]["code"], "unsupported-style-cascade");
  EXPECT_NE((*summary)["documentId"], (*document)["documentId"]);
  Json less = *document;
  less.erase("elements");
  less.erase("sourceSvg");
  less["documentId"] = (*summary)["documentId"];
  EXPECT_EQ(less, *summary);
  EXPECT_TRUE(app_->LastOutput().gcode.empty());
}

Json FillRequest(const Json& document, const char* dialect = "") {
  return Json{{"document", document},
              {"mode", "fill"},
              {"general", {{"powerPercent", 50}, {"feedRateMmMin", 3000}, {"travelFeedRateMmMin", 9000}, {"passes", 1},
                           {"previewQuality", "low"}, {"controllerMaxS", 10000}}},
              {"fill", {{"fillSpacingMm", 1}, {"bidirectional", true}, {"preserveHoles", true}}},
              {"controllerDialect", dialect}};
}

TEST_F(VectorOpsTest, GenerationKeepsProgramAndPreviewTogether) {
  const Json square = Document("<svg><rect width=\"10\" height=\"10\"/></svg>");
  const Json nothing = Document("<svg><text>a</text></svg>");

  Result<Json> one = Call("GenerateVectorV2", Json::array({FillRequest(square)}));
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_EQ((*one)["status"], "generated");
  EXPECT_GT((*one)["estimate"]["seconds"].get<double>(), 0);
  const std::string program = (*one)["gcode"]["combined"];
  EXPECT_EQ(app_->LastOutput().gcode, program);
  EXPECT_EQ(app_->LastOutput().svg, (*one)["preview"].value("exactSvg", (*one)["preview"].value("svg", "")));
  // The page's fallback of S10000 is not used: without a controller the power maps onto the
  // profile's or the firmware's range, so half power is never written as S5000.
  EXPECT_EQ(program.find("S5000"), std::string::npos) << program;
  // The reply names the range the power was mapped onto, for the page to keep.
  EXPECT_EQ((*one)["powerRange"]["maxS"], 1000);
  EXPECT_EQ((*one)["powerRange"]["source"], "firmware-default");

  // A refused generation leaves nothing current: the earlier program is not handed out as if
  // it were what the page asked for.
  const auto nothing_kept = [&](const char* after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(app_->LastOutput().gcode, "");
    EXPECT_EQ(app_->LastOutput().svg, "");
    const Json status = *Call("GetExportStatus", Json::array());
    EXPECT_EQ(status["canExportGCode"], false);
    EXPECT_EQ(status["reason"], "No G-code generated yet. Generate G-code first.");
    EXPECT_FALSE(Call("GetCurrentGCodeString", Json::array()).ok());
  };
  Json raster = FillRequest(square);
  raster["mode"] = "raster";
  Result<Json> failed = Call("GenerateVectorV2", Json::array({raster}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "mode: vector v2: unsupported mode");
  nothing_kept("unsupported mode");
  app_->SetLastOutput(program, "<svg/>");
  Result<Json> mixed = Call("GenerateVectorV2Batch", Json::array({Json::array({FillRequest(square, "marlin"), FillRequest(square, "smoothie")})}));
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.error().message(), "requests[1].controllerDialect: vector v2: batch requests are inconsistent");
  nothing_kept("inconsistent batch");
  app_->SetLastOutput(program, "<svg/>");
  Result<Json> empty = Call("GenerateVectorV2Batch", Json::array({Json::array()}));
  EXPECT_EQ(empty.error().message(), "requests: vector v2: document is invalid");
  nothing_kept("empty batch");

  // Nothing to burn: both the program and the preview go, so nothing earlier is exported.
  Result<Json> none = Call("GenerateVectorV2", Json::array({FillRequest(nothing)}));
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_EQ((*none)["estimate"]["seconds"], 0);
  EXPECT_TRUE(app_->LastOutput().gcode.empty());
  EXPECT_TRUE(app_->LastOutput().svg.empty());

  Result<Json> batch = Call("GenerateVectorV2Batch", Json::array({Json::array({FillRequest(square), FillRequest(square, "grbl")})}));
  ASSERT_TRUE(batch.ok()) << batch.error().message();
  EXPECT_EQ((*batch)["operations"][1]["id"], "batch-2-fill-1");
  EXPECT_FALSE(app_->LastOutput().gcode.empty());
  EXPECT_EQ(app_->LastOutput().gcode, (*batch)["gcode"]["combined"]);
  EXPECT_GT((*batch)["estimate"]["seconds"].get<double>(), (*one)["estimate"]["seconds"].get<double>());
  EXPECT_EQ((*batch)["powerRange"], (*one)["powerRange"]);
  // The page's short reply says it too, in the batch's dialect.
  Json brief = FillRequest(square, "marlin");
  brief["replyForm"] = "summary";
  Result<Json> summary = Call("GenerateVectorV2Batch", Json::array({Json::array({brief})}));
  ASSERT_TRUE(summary.ok()) << summary.error().message();
  EXPECT_FALSE(summary->contains("operations"));
  EXPECT_EQ((*summary)["powerRange"]["maxS"], 255);

  Json wrong = FillRequest(square);
  wrong["general"]["passes"] = 1.5;
  EXPECT_FALSE(Call("GenerateVectorV2", Json::array({wrong})).ok());
}

Json StrokeRequest(const Json& document) {
  Json r = FillRequest(document, "grbl");
  r["mode"] = "line-stroke";
  r.erase("fill");
  return r;
}

// Burns past the bed are refused naming the object, in both generating operations; the cut
// lines count by their drawn extent (within the emitted rounding), and a profile without a
// work area checks nothing.
TEST_F(VectorOpsTest, BurnsOutsideTheWorkAreaFailNamingTheObject) {
  const auto rect = [&](const char* x, const char* y, const char* w, const char* h) {
    return Document(fmt::format("<svg width=\"200\" height=\"200\" viewBox=\"0 0 200 200\"><rect x=\"{}\" "
                                          "y=\"{}\" width=\"{}\" height=\"{}\" fill=\"black\" stroke=\"black\"/></svg>",
                                          x, y, w, h));
  };
  const Json inside = rect("10", "10", "20", "20");
  const Json edge = rect("0", "0", "100.04", "80");
  const Json right = rect("90", "10", "15", "20");
  const Json past = rect("10", "75", "20", "10");
  struct Case {
    const char* name;
    double width, height;  // the profile's work area
    std::vector<Json> requests;  // one: GenerateVectorV2; more: the batch
    const char* error;           // empty: generated
  };
  const Case cases[] = {
      {"inside", 100, 80, {FillRequest(inside, "grbl")}, ""},
      {"cut on the edges within the rounding", 100, 80, {StrokeRequest(edge)}, ""},
      {"cut past the right edge", 100, 80, {StrokeRequest(right)},
       "the vector design burns outside the machine's work area of 100 x 80 mm (its burns span X 90.00 to 105.00 mm, "
       "Y 10.00 to 30.00 mm); move or resize it to fit"},
      {"fill past the edge", 100, 80, {FillRequest(past, "grbl")}, "the vector design burns outside"},
      {"second of a batch", 100, 80, {FillRequest(inside, "grbl"), StrokeRequest(right)},
       "vector object 2 burns outside the machine's work area of 100 x 80 mm (its burns span X 90.00 to 105.00 mm"},
      {"batch inside", 100, 80, {StrokeRequest(inside), FillRequest(inside, "grbl")}, ""},
      {"no work area", 0, 0, {StrokeRequest(right)}, ""},
  };
  auto link = serial::NewManager();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machineprofiles::MachineProfile profile;
    profile.workArea.widthMM = c.width;
    profile.workArea.heightMM = c.height;
    App app(host_, testing::NoAssets());
    const VectorContext context{*link, [&] { return profile; }};
    Result<Json> r = c.requests.size() == 1 ? GenerateVectorV2(app, context, c.requests[0])
                                            : GenerateVectorV2Batch(app, context, Json(c.requests));
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_FALSE(app.LastOutput().gcode.empty());
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    EXPECT_EQ(app.LastOutput().gcode, "");
  }
}

// A power below 0 is refused in the job road's words, naming the power and, in a batch, the
// object; an outline power of 0 still stands for full power.
TEST_F(VectorOpsTest, NegativePowersAreRefusedNamingThePower) {
  const Json square = Document("<svg><rect width=\"10\" height=\"10\" stroke=\"black\"/></svg>");
  const auto request = [&](const char* member, std::int64_t power) {
    Json r = FillRequest(square, "grbl");
    r["mode"] = "fill-outline";
    r["fillOutline"] = {{"fill", r["fill"]}, {"outline", {{"enabled", true}, {"powerPercent", 40}}}};
    r["general"]["useDynamicPower"] = true;
    if (std::string_view(member) == "outline") {
      r["fillOutline"]["outline"]["powerPercent"] = power;
    } else {
      r["general"][member] = power;
    }
    return r;
  };
  struct Case {
    std::vector<Json> requests;  // one: GenerateVectorV2; more: the batch
    const char* error;           // empty: generated
  };
  const Case cases[] = {
      {{request("powerPercent", -1)}, "laser power of -1% is below 0; set it between 0 and 100"},
      {{request("minPowerPercent", -3)}, "minimum laser power of -3% is below 0; set it between 0 and 100"},
      {{request("maxPowerPercent", -4)}, "maximum laser power of -4% is below 0; set it between 0 and 100"},
      {{request("outline", -5)}, "outline laser power of -5% is below 0; set it between 0 and 100"},
      {{request("outline", 30), request("outline", -5)},
       "vector object 2: its outline laser power of -5% is below 0; set it between 0 and 100"},
      {{request("powerPercent", 20), request("powerPercent", -2)},
       "vector object 2: its laser power of -2% is below 0; set it between 0 and 100"},
      {{request("outline", 0)}, ""},
  };
  auto link = serial::NewManager();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requests.back().dump());
    App app(host_, testing::NoAssets());
    const VectorContext context{*link, [] { return machineprofiles::MachineProfile{}; }};
    Result<Json> r = c.requests.size() == 1 ? GenerateVectorV2(app, context, c.requests[0])
                                            : GenerateVectorV2Batch(app, context, Json(c.requests));
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      const Json reply = *platform::ParseJson(*platform::DumpJson(*r));
      bool outline = false;
      for (const Json& op : reply["operations"]) {
        if (op["kind"] != "outline") continue;
        outline = true;
        EXPECT_EQ(op["powerPercent"], 100);
      }
      EXPECT_TRUE(outline);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(app.LastOutput().gcode, "");
  }
}

// The largest F word of a program.
double LargestFeed(const std::string& gcode) {
  double most = 0;
  for (std::size_t at = gcode.find('F'); at != std::string::npos; at = gcode.find('F', at + 1)) {
    most = std::max(most, std::strtod(gcode.c_str() + at + 1, nullptr));
  }
  return most;
}

// Feeds past the machine's maximum are held to it by the backend itself, with a warning each.
TEST_F(VectorOpsTest, FeedsAreHeldToTheMachinesLimit) {
  const Json square = Document("<svg><rect width=\"10\" height=\"10\"/></svg>");
  const auto request = [&](std::int64_t feed, std::int64_t travel) {
    Json r = FillRequest(square, "grbl");
    r["general"]["feedRateMmMin"] = feed;
    r["general"]["travelFeedRateMmMin"] = travel;
    return r;
  };
  struct Case {
    const char* name;
    double profileMax;  // 0: unknown
    std::vector<Json> requests;
    double largestFeed;
    std::vector<std::string> held;  // the warnings' messages, begun with
  };
  const std::int64_t huge = 1'000'000'000'000;
  const Case cases[] = {
      {"both past the profile's maximum", 6000, {request(huge, huge)}, 6000,
       {"Engraving feed 1000000000000 mm/min is outside what the machine allows (100 to 6000 mm/min) and was held "
        "to 6000 mm/min.",
        "Travel feed 1000000000000 mm/min is outside what the machine allows (1000 to 6000 mm/min)"}},
      {"maximum unknown", 0, {request(huge, 15000)}, 15000,
       {"Engraving feed 1000000000000 mm/min is outside what the machine allows (100 to 13000 mm/min)"}},
      {"within the limits", 6000, {request(3000, 6000)}, 6000, {}},
      {"no feed at all", 6000, {request(0, -5)}, 6000,
       {"Engraving feed 0 mm/min is not a feed the machine can move at; the default of 5000 mm/min is used instead.",
        "Travel feed -5 mm/min is not a feed the machine can move at; the default of 6000 mm/min is used instead."}},
      {"second of a batch", 6000, {request(3000, 6000), request(9000, 6000)}, 6000,
       {"Vector object 2: Engraving feed 9000 mm/min"}},
  };
  auto link = serial::NewManager();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machineprofiles::MachineProfile profile;
    profile.controller.maxFeedRateMMMin = c.profileMax;
    App app(host_, testing::NoAssets());
    const VectorContext context{*link, [&] { return profile; }};
    Result<Json> r = c.requests.size() == 1 ? GenerateVectorV2(app, context, c.requests[0])
                                            : GenerateVectorV2Batch(app, context, Json(c.requests));
    ASSERT_TRUE(r.ok()) << r.error().message();
    // As the page reads it: the reply carries parts written ahead as text.
    Result<std::string> text = platform::DumpJson(*r);
    ASSERT_TRUE(text.ok());
    const Json reply = *platform::ParseJson(*text);
    const std::string program = reply["gcode"]["combined"];
    EXPECT_EQ(LargestFeed(program), c.largestFeed);
    std::vector<std::string> held;
    for (const Json& w : reply.value("warnings", Json::array())) {
      if (w["code"] == "feed-rate-clamped") held.push_back(w["message"]);
    }
    ASSERT_EQ(held.size(), c.held.size());
    for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i].rfind(c.held[i], 0), 0u) << held[i];
  }
}

// A line-stroke request around `source` (its document, or the id of a kept one).
Json NamedOrFullRequest(Json source) {
  Json r{{"mode", "line-stroke"},
         {"general", {{"powerPercent", 50}, {"feedRateMmMin", 3000}, {"travelFeedRateMmMin", 9000}, {"passes", 1},
                      {"previewQuality", "low"}}},
         {"controllerDialect", "grbl"}};
  r.update(source);
  return r;
}

// A batch naming the analysed documents answers what the same batch carrying them, or carrying
// their SVG texts, answers; a name no longer kept says so, and the other forms still work.
TEST_F(VectorOpsTest, ABatchNamesTheDocumentsTheAnalysisKept) {
  const char* svgs[] = {"<svg><rect width=\"10\" height=\"10\"/></svg>",
                        "<svg><circle cx=\"20\" cy=\"20\" r=\"5\"/><path d=\"M0 0 C 3 4 5 6 7.25 1\"/></svg>"};
  Json named = Json::array(), full = Json::array(), sources = Json::array();
  for (const char* svg : svgs) {
    Result<Json> r = Call("AnalyzeVectorV2", Json::array({svg}));
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_TRUE((*r)["documentId"].is_string());
    named.push_back(NamedOrFullRequest({{"documentId", (*r)["documentId"]}}));
    full.push_back(NamedOrFullRequest({{"document", Document(svg)}}));
    sources.push_back(NamedOrFullRequest({{"svg", svg}}));
  }
  EXPECT_NE(named[0]["documentId"], named[1]["documentId"]);
  Result<Json> byName = Call("GenerateVectorV2Batch", Json::array({named}));
  ASSERT_TRUE(byName.ok()) << byName.error().message();
  Result<Json> byDocument = Call("GenerateVectorV2Batch", Json::array({full}));
  ASSERT_TRUE(byDocument.ok()) << byDocument.error().message();
  EXPECT_EQ(*byName, *byDocument);
  Result<Json> bySource = Call("GenerateVectorV2Batch", Json::array({sources}));
  ASSERT_TRUE(bySource.ok()) << bySource.error().message();
  EXPECT_EQ(*bySource, *byDocument);
  EXPECT_FALSE(app_->LastOutput().gcode.empty());

  // A text that is no design fails as its analysis does, naming nothing else.
  const Json badSources[] = {NamedOrFullRequest({{"svg", "  "}}), NamedOrFullRequest({{"svg", 7}})};
  const char* badErrors[] = {"svg: vector v2: svg markup is empty", "request.svg: expected the SVG text of a design"};
  for (std::size_t i = 0; i < std::size(badSources); ++i) {
    Result<Json> bad = Call("GenerateVectorV2", Json::array({badSources[i]}));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), badErrors[i]);
  }

  // Asked by the first request, the reply is the result's summary: the whole reply less its
  // document and toolpaths, the program the same; a single request answers as it asks.
  Json whole = *platform::ParseJson(*platform::DumpJson(*byDocument));
  whole.erase("document");
  whole.erase("operations");
  Json asking = full;
  asking[0][std::string(kReplyFormKey)] = kSummaryReply;
  Result<Json> summary = Call("GenerateVectorV2Batch", Json::array({asking}));
  ASSERT_TRUE(summary.ok()) << summary.error().message();
  EXPECT_EQ(*platform::DumpJson(*summary), *platform::DumpJson(whole));
  Result<Json> one = Call("GenerateVectorV2", Json::array({asking[0]}));
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_FALSE(one->contains("document") || one->contains("operations"));
  EXPECT_EQ((*one)["status"], "generated");

  // Taken by the first batch: a second one is told, and keeps nothing of the earlier program.
  Result<Json> again = Call("GenerateVectorV2Batch", Json::array({named}));
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().message().find(kDocumentGone), std::string::npos) << again.error().message();
  EXPECT_NE(again.error().message().find("requests[0].documentId"), std::string::npos) << again.error().message();
  EXPECT_TRUE(app_->LastOutput().gcode.empty());

  Result<Json> single = Call("GenerateVectorV2", Json::array({NamedOrFullRequest({{"documentId", 42}})}));
  ASSERT_FALSE(single.ok());
  EXPECT_NE(single.error().message().find("request.documentId"), std::string::npos) << single.error().message();
}

}  // namespace
}  // namespace quorvel::app
