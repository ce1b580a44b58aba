/*
 * Turns small SVG drawings into laser jobs and checks what comes out: operations, G-code text,
 * warnings, preview figures and JSON. A drawing is analyzed into a Document, placed in a request,
 * and passed to Service().Generate or to generateBatch. Burn positions are judged by replaying the
 * program text against the operations' segments, and one test compares the burnt area with a
 * picture drawn by rsvg-convert. Each test builds its own requests, so the tests share no changing
 * state and can run in any order.
 */
#include "internal/vector/v2/service.h"

#include <limits>
#include <span>

#include <gtest/gtest.h>

#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/preview.h"
#include "internal/gcode/v2/testing/replay.h"
#include "internal/gcode/v2/testing/rs274.h"
#include "internal/image/load.h"
#include "internal/platform/json.h"
#include "internal/platform/process.h"
#include "internal/vector/v2/analyze.h"
#include "internal/vector/v2/bridge.h"
#include "internal/vector/v2/document_json.h"

namespace quorvel::vector::v2 {
namespace {

namespace gv2 = gcode::v2;

// Width, height and viewBox get the same number, so the drawing's units are not scaled: a rect of
// width 10 is a quarter of the default 40 wide sheet. A drawing that fails to analyze records a
// failure without stopping the test and yields an empty Document, so the calls that follow still
// have a value to work on.
Document Analyzed(const std::string& body, const std::string& size = "40") {
  platform::Result<Document> d = analyzeSVG("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + size + "\" height=\"" +
                                            size + "\" viewBox=\"0 0 " + size + " " + size + "\">" + body + "</svg>");
  EXPECT_TRUE(d.ok()) << d.error().message();
  return d.ok() ? *d : Document{};
}

// Only the spacing, the dialect and the cheap preview differ from the defaults. The document is
// taken by value and moved in, so a caller's named Document is copied and stays usable for the
// next request.
GenerateRequest FillRequest(Document doc, double spacing = 1, std::string dialect = "") {
  GenerateRequest r;
  r.document = std::move(doc);
  r.mode = "fill";
  FillSettings f;
  f.fillSpacingMm = spacing;
  r.fill = f;
  r.controllerDialect = std::move(dialect);
  r.general.previewQuality = "low";
  return r;
}

// It has no x, y or fill, so SVG's defaults put it at the origin and paint it black, which gives
// fill mode something to hatch. Being a plain char pointer, it needs a std::string on one side to
// be joined with more markup.
const char* kSquare = "<rect width=\"10\" height=\"10\"/>";

TEST(VectorService, RequestChecksAndTheEmptyResult) {
  struct Refusal {
    const char* name;
    // The mode is matched exactly as written, without trimming or lowering case. That is stricter
    // than the dialect name in the batch test, where surrounding blanks are accepted.
    std::string mode;
    bool emptyDocument;
    std::string error;
  } refusals[] = {
      {"capital mode", "Fill", false, "mode: vector v2: unsupported mode"},
      {"blank around mode", " fill", false, "mode: vector v2: unsupported mode"},
      {"raster", "raster", false, "mode: vector v2: unsupported mode"},
      {"empty document", "fill", true, "document: vector v2: document is invalid"},
  };
  for (const Refusal& r : refusals) {
    // Each case starts from a request that would succeed and changes one thing, so the error can
    // only come from that change.
    GenerateRequest req = FillRequest(Analyzed(kSquare));
    req.mode = r.mode;
    if (r.emptyDocument) req.document = Document{};
    platform::Result<GenerateResult> out = Service().Generate(req);
    ASSERT_FALSE(out.ok()) << r.name;
    EXPECT_EQ(out.error().message(), r.error) << r.name;
  }
  GenerateRequest noSvg = FillRequest(Analyzed(kSquare));
  // Generation works from the analyzed elements; the original SVG text may be absent.
  noSvg.document.sourceSvg.clear();
  EXPECT_TRUE(Service().Generate(noSvg).ok());

  // Everything ignored: generated, no operations, no program, the empty preview, and the
  // no-toolpaths note after the analysis warnings that explain why.
  GenerateRequest ignored = FillRequest(Analyzed("<text>hi</text><rect width=\"5\" height=\"5\" display=\"none\"/>"));
  platform::Result<GenerateResult> out = Service().Generate(ignored);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->status, "generated");
  EXPECT_TRUE(out->operations.empty());
  ASSERT_TRUE(out->gcode);
  EXPECT_TRUE(out->gcode->combined.empty());
  ASSERT_TRUE(out->preview);
  EXPECT_EQ(out->preview->svg, gv2::emptyPreviewSVG());
  EXPECT_EQ(out->preview->pathCount, 0);
  // Two warnings from two elements: the text gives one, the rect with display none gives none, and
  // the second is the no-toolpaths note. The size is asserted first because the lines below index
  // into the list.
  ASSERT_EQ(out->warnings.size(), 2u);
  EXPECT_EQ(out->warnings[0].code, "unsupported-text-element");
  EXPECT_EQ(out->warnings[1].code, "fill-no-toolpaths");
  EXPECT_FALSE(out->estimate);

  GenerateRequest passes = FillRequest(Analyzed(kSquare));
  // One above the limit of 100, the smallest value that is refused.
  passes.general.passes = 101;
  EXPECT_EQ(Service().Generate(passes).error().message(), "general.passes: vector v2: at most 100 passes are allowed");
}

TEST(VectorService, MovedRequestGivesTheSameResult) {
  // The application hands over the request it parsed; the result then owns its document, and
  // the reply is the one a kept request gives.
  const GenerateRequest req = FillRequest(Analyzed(kSquare + std::string("<circle cx=\"25\" cy=\"25\" r=\"5\"/>")));
  // A named request must come back untouched, since its document is compared with both results
  // below.
  platform::Result<GenerateResult> copied = Service().Generate(req);
  GenerateRequest own = req;
  platform::Result<GenerateResult> moved = Service().Generate(std::move(own));
  ASSERT_TRUE(copied.ok() && moved.ok());
  EXPECT_EQ(copied->document, req.document);
  EXPECT_EQ(moved->document, req.document);
  // Comparing the JSON text covers every field that is written out, not only the document checked
  // above.
  EXPECT_EQ(*platform::DumpJson(ToJson(*moved)), *platform::DumpJson(ToJson(*copied)));
}

TEST(VectorService, OperationSegmentWordsInJson) {
  // The values run kind, role, motion, start, end, arcI, arcJ. Both arc offsets are 0 here, and
  // the expected text has neither key.
  const OperationSegment hatch{kEngraveWord, kHatchWord, kLineWord, {0, 0}, {1, 0}, 0, 0};
  // An empty role is left out of the text, and so is arcJ at 0, while arcI at -1 is written. The
  // pair therefore covers each optional key both present and absent, apart from arcJ, which stays
  // 0 in both.
  const OperationSegment travel{kTravelWord, {}, kArcCwWord, {1, 0}, {0, 1}, -1, 0};
  Operation op;
  op.kind = "fill";
  op.segments = {hatch, travel};
  const platform::Json j = ToJson(op);
  EXPECT_EQ(*platform::DumpJson(j["segments"]),
            "[{\"kind\":\"engrave\",\"role\":\"hatch\",\"motion\":\"line\",\"start\":{\"x\":0,\"y\":0},"
            "\"end\":{\"x\":1,\"y\":0}},{\"kind\":\"travel\",\"motion\":\"arc-cw\",\"start\":{\"x\":1,\"y\":0},"
            "\"end\":{\"x\":0,\"y\":1},\"arcI\":-1}]");
  Operation back;
  ASSERT_TRUE(DecodeJson(j, back, "op").ok());
  // Keys left out on writing must decode to the same empty or zero values, otherwise this equality
  // fails.
  EXPECT_EQ(back.segments, op.segments);
  // A word the road never writes is refused rather than kept.
  struct Bad {
    const char* key;
    const char* word;
    const char* error;
  } bad[] = {
      {"kind", "burn", "op.segments[0].kind: unknown segment word \"burn\""},
      {"role", "Edge", "op.segments[0].role: unknown segment word \"Edge\""},
      {"motion", "arc", "op.segments[0].motion: unknown segment word \"arc\""},
  };
  for (const Bad& b : bad) {
    // A fresh copy for each case keeps the other words valid, so the error names the one key that
    // was changed.
    platform::Json changed = j;
    changed["segments"][0][b.key] = b.word;
    Operation out;
    const platform::Status s = DecodeJson(changed, out, "op");
    ASSERT_FALSE(s.ok()) << b.key;
    EXPECT_EQ(s.error().message(), b.error);
  }
}

TEST(VectorService, ReplyTextIsTheTreeText) {
  // The reply writes each operation's segments ahead as text; the page must read the bytes the
  // result's tree gives.
  platform::Result<GenerateResult> generated =
      Service().Generate(FillRequest(Analyzed(kSquare + std::string("<circle cx=\"25\" cy=\"25\" r=\"5\"/>"))));
  ASSERT_TRUE(generated.ok()) << generated.error().message();
  GenerateResult odd = *generated;
  Operation extra;
  // The byte \xff cannot occur in valid UTF-8, so the two writers must also agree on how they
  // treat malformed text.
  extra.id = "quote \" \xff \x01";  // a control byte in a text is escaped, never taken for a part's place
  extra.kind = "line-stroke";
  // Numbers that writers tend to print differently: negative zero, very small and very large
  // values, and fractions with no exact binary form. 9007199254740993 is 2^53 + 1, which a double
  // cannot hold, so it is stored as 9007199254740992.
  extra.segments = {{kEngraveWord, kEdgeWord, kArcCcwWord, {-0.0, 1e-9}, {-2.5e22, 1.0 / 3}, 0.5, -7},
                    {kTravelWord, {}, {}, {9007199254740993.0, 0.1}, {0.2, 0.3}, 0, 1e300}};
  odd.operations.push_back(extra);
  odd.operations.push_back(Operation{});  // no segments
  const struct Case {
    const char* name;
    GenerateResult result;
  } cases[] = {{"generated", *generated}, {"odd segments", odd}, {"empty", GenerateResult{}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Result<std::string> tree = platform::DumpJson(ToJson(c.result));
    const platform::Result<std::string> reply = platform::DumpJson(ToReplyJson(c.result));
    ASSERT_TRUE(tree.ok() && reply.ok());
    // Equality of bytes, not of parsed values: a different key order or number format is a failure
    // too.
    EXPECT_EQ(*reply, *tree);
    // The summary is the tree less the document and the toolpaths.
    platform::Json less = ToJson(c.result);
    less.erase("document");
    less.erase("operations");
    EXPECT_EQ(*platform::DumpJson(ToSummaryJson(c.result)), *platform::DumpJson(less));
  }
  // With a single operation the generated case could not show that the segment texts land in the
  // right operations.
  EXPECT_GT(generated->operations.size(), 1u);
  // Written whole into one text, which the window hands over without a copy.
  EXPECT_NE(platform::RawJsonText(ToReplyJson(odd)), nullptr);

  // A number that cannot be written is refused with its place, as the tree's writer says it.
  GenerateResult broken = odd;
  // The generated operations come first in the list and the two odd ones after them, so index 1 is
  // a generated operation with segments. JSON has no way to write NaN, so both writers must refuse
  // it.
  broken.operations[1].segments[0].end.y = std::numeric_limits<double>::quiet_NaN();
  const platform::Result<std::string> refused = platform::DumpJson(ToReplyJson(broken));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), platform::DumpJson(ToJson(broken)).error().message());
  EXPECT_NE(refused.error().message().find("operations[1].segments[0].end.y"), std::string::npos)
      << refused.error().message();
}

TEST(VectorService, FillProgramBurnsOnlyTheSpans) {
  // A square with a square hole: no burn may cross the hole in any dialect.
  const Document doc = Analyzed("<path fill-rule=\"evenodd\" d=\"M0 0 H20 V20 H0 Z M5 5 H15 V15 H5 Z\"/>");
  for (const char* dialect : {"grbl", "smoothie", "marlin", "generic"}) {
    SCOPED_TRACE(dialect);
    platform::Result<GenerateResult> r = Service().Generate(FillRequest(doc, 0.5, dialect));
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(r->operations.size(), 1u);
    std::vector<gv2::Segment> spans;
    for (const OperationSegment& s : r->operations[0].segments) {
      // Only the burns are collected. Travels may cross the hole with the laser off, so they are
      // left out of the comparison.
      if (s.kind == "engrave") spans.push_back(gv2::MakeEngrave(s.start.x, s.start.y, s.end.x, s.end.y, 10000, 5000));
    }
    const gv2::DialectPolicy policy = gv2::policyForDialect(dialect);
    // The checker returns one text for each mismatch, and each is reported as its own failure
    // under the dialect named by the trace.
    for (const std::string& f : gv2::testutil::CheckBurnsMatchSegments(r->gcode->combined, spans, policy)) {
      ADD_FAILURE() << f;
    }
    for (const auto& m : gv2::testutil::ReplayLaser(r->gcode->combined).Moves) {
      if (!m.Burn) continue;
      const double y = m.StartY;
      // An overlap test with 0.01 of slack at each side. A burn from x 0 to 5 ends at 5, which is
      // not above 5.01, so it passes; a burn from 0 to 20 starts below 14.99 and ends above 5.01,
      // so it is caught. Rows at exactly y 5 or 15 lie on the hole's edge and are allowed.
      const bool crossesHole = y > 5 && y < 15 && std::min(m.StartX, m.EndX) < 14.99 && std::max(m.StartX, m.EndX) > 5.01;
      EXPECT_FALSE(crossesHole) << "burn at y " << y;
    }
    // The interpreter run is an extra check that is skipped where the tool is not available, and
    // for marlin; the replay checks above still cover all four dialects.
    if (gv2::testutil::HaveRs274() && std::string(dialect) != "marlin") {
      const gv2::testutil::Rs274Run run = gv2::testutil::RunRs274(r->gcode->combined, std::string("vfill-") + dialect);
      EXPECT_EQ(run.messages, "");
    }
  }
}

TEST(VectorService, BatchChecksAndCombination) {
  struct DialectCase {
    std::vector<std::string> dialects;
    std::string error;  // empty: accepted
  } dialectCases[] = {
      {{"grbl", "", " grbl "}, ""},
      {{"", "marlin", "grbl"}, "requests[2].controllerDialect: vector v2: batch requests are inconsistent"},
      {{"GRBL", "grbl"}, "requests[1].controllerDialect: vector v2: batch requests are inconsistent"},
  };
  for (const DialectCase& c : dialectCases) {
    std::vector<GenerateRequest> reqs;
    for (const std::string& d : c.dialects) reqs.push_back(FillRequest(Analyzed(kSquare), 1, d));
    platform::Result<GenerateResult> r = generateBatch(reqs);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok());
      // The agreed name is returned trimmed, even though the requests hold an empty name and one
      // with blanks.
      EXPECT_EQ(*validateBatchRequests(reqs), "grbl");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  // An empty batch is an error, unlike a batch whose requests have nothing to burn, which succeeds
  // further down.
  EXPECT_EQ(generateBatch({}).error().message(), "requests: vector v2: document is invalid");

  // One request: the same operations and segments, the ids prefixed.
  const GenerateRequest one = FillRequest(Analyzed(kSquare));
  const GenerateResult single = *Service().Generate(one);
  const GenerateResult batch = *generateBatch({one});
  ASSERT_EQ(batch.operations.size(), 1u);
  // The prefix carries the request's place counted from 1; the rest is the id the request would
  // have on its own.
  EXPECT_EQ(batch.operations[0].id, "batch-1-fill-1");
  EXPECT_EQ(batch.operations[0].segments, single.operations[0].segments);
  EXPECT_EQ(batch.gcode->combined, single.gcode->combined);
  EXPECT_EQ(batch.mode, "fill");

  // Settings summary and documents.
  GenerateRequest a = FillRequest(Analyzed(kSquare, "100"));
  GenerateRequest b = FillRequest(Analyzed("<rect x=\"50\" width=\"10\" height=\"10\"/>"));
  a.general.controllerMaxS = 0;
  b.general.controllerMaxS = 1000;
  a.general.previewQuality = " high ";
  b.general.previewQuality = "low";
  a.document.viewBox = ViewBox{0, 0, 100, 50};
  b.document.viewBox = ViewBox{-10, 20, 30, 40};
  a.general.travelFeedRateMmMin = 6000;
  b.general.travelFeedRateMmMin = 0;  // the default, 12000
  const GeneralLaserSettings summary = summarizeBatchGeneral({a, b});
  EXPECT_EQ(summary.travelFeedRateMmMin, 6000);  // the slowest request's
  EXPECT_EQ(summary.controllerMaxS, 1000);
  EXPECT_EQ(summary.previewQuality, "high");
  // With a's quality at \" high \" the summary trimmed it and did not take b's low. When a's is
  // blank the summary falls to medium, again not to b's low.
  a.general.previewQuality = "  ";
  EXPECT_EQ(summarizeBatchGeneral({a, b}).previewQuality, "medium");
  const GenerateResult two = *generateBatch({a, b});
  // The second box spans x -10 to 20 and y 20 to 60, the first x 0 to 100 and y 0 to 50. The
  // result keeps its origin at 0, 0 and takes the farthest right and bottom edges, 100 and 60, so
  // the negative x does not move it.
  EXPECT_EQ(two.document.viewBox, (ViewBox{0, 0, 100, 60}));
  EXPECT_EQ(two.document.elements.size(), 2u);
  EXPECT_EQ(two.document.metadata.elementCount, 2);
  // The numbering after the prefix starts afresh in each request, so the second request's
  // operation also ends in fill-1. The prefix is what keeps the ids distinct.
  EXPECT_EQ(two.operations[1].id, "batch-2-fill-1");
  // Moving the documents in makes the same result; the requests keep all but their documents.
  std::vector<GenerateRequest> moved = {a, b};
  // This call changes its argument, so it gets copies; a and b are needed again below.
  const GenerateResult taken = *generateBatchMovingDocuments(moved);
  EXPECT_EQ(*platform::DumpJson(ToJson(taken)), *platform::DumpJson(ToJson(two)));
  EXPECT_TRUE(moved[0].document.elements.empty() && moved[1].document.elements.empty());
  EXPECT_EQ(moved[1].general.controllerMaxS, 1000);
  // The second square is reached by a laser-off travel between the requests.
  EXPECT_TRUE(gv2::testutil::CheckBurnsMatchSegments(two.gcode->combined, *FlattenOperationSegments(two.operations, GeneralLaserSettings{}),
                                                     gv2::policyForProgram({}, {{"controllerMaxS", 1000}}))
                  .empty());

  // Air assist asked by one request runs for the whole combined program.
  b.general.airAssist = true;
  const GenerateResult aired = *generateBatch({a, b});
  const auto replay = gv2::testutil::ReplayLaser(aired.gcode->combined);
  // Counting the burns keeps the loop from passing on a program that burns nothing.
  std::size_t burns = 0;
  for (const auto& m : replay.Moves) {
    if (!m.Burn) continue;
    ++burns;
    EXPECT_TRUE(m.Air) << "line " << m.Line;
  }
  EXPECT_GT(burns, 0u);
  EXPECT_TRUE(replay.EndsAirOff);
  // The same two requests without air assist must give no M8, the code that switches it on.
  EXPECT_EQ(two.gcode->combined.find("M8"), std::string::npos);

  // Failures name the request.
  GenerateRequest bad = FillRequest(Analyzed(kSquare));
  bad.mode = "raster";
  // The item in a failure is counted from 0, so the second request is item 1, whereas its
  // operation ids would begin with batch-2.
  EXPECT_EQ(generateBatch({one, bad}).error().message(),
            "vector v2: generate batch item 1: mode: vector v2: unsupported mode");

  // Nothing to burn anywhere: no program, the empty preview, each request's note.
  const GenerateRequest none = FillRequest(Analyzed("<text>a</text>"));
  const GenerateResult empty = *generateBatch({none, none});
  EXPECT_TRUE(empty.gcode->combined.empty());
  EXPECT_EQ(empty.preview->pathCount, 0);
  std::size_t notes = 0;
  // The comparison adds 1 or 0. Two requests give two notes, so equal notes from different
  // requests are not merged.
  for (const Warning& w : empty.warnings) notes += w.code == "fill-no-toolpaths";
  EXPECT_EQ(notes, 2u);
  EXPECT_EQ(empty.warnings.front().severity, "warning");  // the most severe comes first
}

// A batch of one mode keeps that mode; requests of different modes leave the mode empty and
// say so once (an info, after the warnings), whatever the order and the number of modes.
TEST(VectorService, BatchOfMixedModesSaysSo) {
  // Painted with both fill and stroke, so the fill modes and the stroke modes each find something
  // to burn.
  const Document painted = Analyzed("<rect width=\"10\" height=\"10\" fill=\"black\" stroke=\"black\"/>");
  // The fill settings stay in place for the stroke modes as well, and line-stroke settings are
  // never given, so those modes run on their defaults.
  const auto request = [&](const std::string& mode) {
    GenerateRequest r = FillRequest(painted);
    r.mode = mode;
    return r;
  };
  struct Case {
    std::vector<std::string> modes;
    std::string mode;  // the batch's; empty when mixed
  } cases[] = {
      {{"line-stroke", "line-stroke"}, "line-stroke"},
      {{"fill", "fill", "fill"}, "fill"},
      {{"fill", "line-stroke"}, ""},
      {{"line-stroke", "fill-outline", "line-stroke"}, ""},
      {{"preserve-appearance", "fill", "fill-outline", "line-stroke"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modes.front() + " ... x" + std::to_string(c.modes.size()));
    std::vector<GenerateRequest> reqs;
    for (const std::string& m : c.modes) reqs.push_back(request(m));
    const platform::Result<GenerateResult> r = generateBatch(reqs);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->mode, c.mode);
    // Pointers into the result's own warning list, not copies, because the check at the end
    // compares places within that list.
    std::vector<const Warning*> mixed;
    for (const Warning& w : r->warnings) {
      if (w.code == "batch-mixed-modes") mixed.push_back(&w);
    }
    if (!c.mode.empty()) {
      EXPECT_TRUE(mixed.empty());
      continue;
    }
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0]->severity, "info");
    EXPECT_NE(mixed[0]->message.find("different modes"), std::string::npos);
    // Every request's program is in the batch's, burns included.
    EXPECT_FALSE(r->gcode->combined.empty());
    // One entry for each request, even when neighbouring requests share a mode.
    EXPECT_EQ(r->requestSegmentEnds.size(), c.modes.size());
    for (const Warning& w : r->warnings) {
      // The warnings sit side by side in one vector, so a lower address means an earlier place:
      // every real warning must stand before the info.
      if (w.severity == "warning") { EXPECT_LT(&w, mixed[0]); }
    }
  }
}

// The filled region of real drawings against rsvg-convert's rendering: the spans, stroked at
// the spacing's width, cover the painted pixels (IoU at least 0.98).
TEST(VectorServiceOracle, SpansCoverTheRenderedFill) {
  // A ring under the even-odd rule, a rotated circle, and curves under the default nonzero rule,
  // where the triangle winds against the outer path and so becomes a hole. The stroked rect in the
  // second drawing adds nothing to the picture: its corners are about 7 from the centre, well
  // inside the black circle of radius 15.
  const char* files[] = {
      R"svg(<path fill-rule="evenodd" d="M2 2 H38 V38 H2 Z M10 10 H30 V30 H10 Z"/>)svg",
      R"svg(<g transform="translate(20 20) rotate(20)"><circle r="15"/><rect x="-5" y="-5" width="10" height="10" fill="none" stroke="black"/></g>)svg",
      R"svg(<path d="M5 35 C 5 5, 35 5, 35 35 Z M12 30 L28 30 L20 15 Z"/><ellipse cx="30" cy="8" rx="6" ry="3"/>)svg",
  };
  constexpr int kScale = 10;  // pixels per millimetre; the spacing is one pixel
  int n = 0;
  for (const char* body : files) {
    SCOPED_TRACE(++n);
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\" viewBox=\"0 0 40 40\">" +
                            std::string(body) + "</svg>";
    platform::RunOptions options;
    options.input = svg;
    options.timeout = std::chrono::seconds(30);
    // The 40 mm sheet is drawn at 400 pixels, matching kScale. The SVG goes in on standard input
    // and the PNG comes back on standard output; the test needs the program and stops if it cannot
    // run or exits with an error.
    platform::Result<platform::RunResult> run =
        platform::RunProcess({"rsvg-convert", "-w", "400", "-h", "400", "-f", "png"}, options);
    ASSERT_TRUE(run.ok() && run->exit_code == 0);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(run->out.data()), run->out.size());
    platform::Result<image::Bitmap> png = image::DecodePng(bytes);
    ASSERT_TRUE(png.ok());

    GenerateRequest req;
    req.document = *analyzeSVG(svg);
    req.mode = "fill";
    FillSettings f;
    // A spacing of 0.1 mm gives one hatch row for each pixel row, so the mask below can be filled
    // row by row without gaps.
    f.fillSpacingMm = 1.0 / kScale;
    f.edgeClippingToleranceMm = 0.01;
    req.fill = f;
    req.general.previewQuality = "low";
    platform::Result<GenerateResult> r = Service().Generate(req);
    ASSERT_TRUE(r.ok()) << r.error().message();
    std::vector<std::uint8_t> ours(400 * 400, 0);
    for (const Operation& op : r->operations) {
      for (const OperationSegment& s : op.segments) {
        if (s.kind != "engrave") continue;
        // A row's height picks its pixel row by rounding down: y 2.05 becomes 20.5 and then row
        // 20. Rows outside the picture are dropped before they can index the mask.
        const int row = static_cast<int>(std::floor(s.start.y * kScale));
        if (row < 0 || row >= 400) continue;
        const double x0 = std::min(s.start.x, s.end.x) * kScale, x1 = std::max(s.start.x, s.end.x) * kScale;
        // A pixel counts as burnt when its centre lies within the span. For x 2 to 38 mm the
        // bounds are 20 and 380, so the loop marks pixels 20 to 379, which is 360 pixels. The
        // direction of the burn does not matter, as the ends are sorted first.
        for (int x = std::max(0, static_cast<int>(std::ceil(x0 - 0.5))); x < 400 && x + 0.5 <= x1; ++x) ours[row * 400 + x] = 1;
      }
    }
    int both = 0, either = 0;
    for (int y = 0; y < 400; ++y) {
      for (int x = 0; x < 400; ++x) {
        // The rendering has a transparent background, so alpha alone tells paint from paper; an
        // edge pixel counts once it is about half covered.
        const bool painted = png->At(x, y).a >= 128;
        const bool burned = ours[y * 400 + x] != 0;
        both += painted && burned;
        either += painted || burned;
      }
    }
    // Two blank pictures would otherwise divide 0 by 0 below.
    ASSERT_GT(either, 0);
    EXPECT_GE(static_cast<double>(both) / either, 0.98) << both << " of " << either;
  }
}

// The request's arc fitting reads as the job request reads it: true, or a number whose
// truncated value is not 0; only dialects that write arcs get them.
TEST(VectorService, ArcFittingSwitchAsTheJobRequestReadsIt) {
  const std::string circle = "<circle cx=\"20\" cy=\"20\" r=\"10\" fill=\"none\" stroke=\"black\"/>";
  struct Case {
    const char* name;
    // JSON itself has a null, but here it only marks the case in which the key is not written to
    // the request at all.
    Json value;  // null: the key is left out
    const char* dialect;
    bool arcs;
  };
  // Truncation is towards zero: -1.5 becomes -1 and switches arcs on, while 0.5 becomes 0 and
  // leaves them off. The text \"true\" is not a boolean and does not count.
  const Case cases[] = {
      {"true", true, "grbl", true},     {"one", 1, "grbl", true},        {"two", 2, "grbl", true},
      {"minus one and a half", -1.5, "grbl", true},
      {"a half truncates to 0", 0.5, "grbl", false}, {"false", false, "grbl", false},
      {"left out", nullptr, "grbl", false},          {"text counts as absent", "true", "grbl", false},
      {"marlin writes no arcs", 1, "marlin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request is built as JSON and decoded, because the rule under test belongs to the
    // decoder; setting the field directly would bypass it.
    Json request = {{"document", ToJson(Analyzed(circle))}, {"mode", "line-stroke"}, {"controllerDialect", c.dialect}};
    if (!c.value.is_null()) request["arcFittingEnabled"] = c.value;
    GenerateRequest decoded;
    ASSERT_TRUE(DecodeJson(request, decoded, "request").ok());
    decoded.general.previewQuality = "low";
    platform::Result<GenerateResult> r = Service().Generate(decoded);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const std::string& gcode = r->gcode->combined;
    // The line break before and the blank after restrict the match to the arc commands themselves,
    // so words such as G20 or G21 are not taken for arcs.
    const bool arcs = gcode.find("\nG2 ") != std::string::npos || gcode.find("\nG3 ") != std::string::npos;
    EXPECT_EQ(arcs, c.arcs);
  }
}

}  // namespace
}  // namespace quorvel::vector::v2
