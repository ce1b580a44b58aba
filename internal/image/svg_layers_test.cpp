/*
 * Cuts generated SVG text with SvgLayers and checks the layers twice over: as markup and as
 * pixels. Documents are built from two string helpers, one for a long run of circles and one for
 * the root around it, so a case differs from a cuttable drawing by what it adds. The markup tests
 * read the layers back with the project's own tokenizer and compare elements and attributes with
 * the source in document order. The pixel test draws the uncut document and its layers through
 * SvgDrawing at the same size and compares the bitmaps. The refusal cases expect an empty result,
 * and the last test feeds ReadLayers documents it must reject.
 */
#include "internal/image/svg_layers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <tuple>
#include <string>
#include <vector>

#include "internal/image/load.h"
#include "internal/platform/parallel.h"
#include "internal/platform/xml.h"

namespace quorvel::image {
namespace {

// Overlapping see-through circles, enough of them to be cut; `wrap` goes around them.
std::string Circles(int count, const std::string& open = "", const std::string& close = "") {
  std::string body;
  for (int i = 0; i < count; ++i) {
    // Strides of 37 and 53 scatter the circles over the 300 x 200 box: i = 9 lands on (33, 77)
    // with radius 4. Later circles cover earlier ones, so a layer drawn out of order changes the
    // colours.
    const int x = (i * 37) % 300, y = (i * 53) % 200;
    // The class repeats the id because ids do not survive the cut and the tests still need to name
    // each circle. The 300-byte note is padding: a circle takes at least 422 bytes, so 700 of them
    // come to over 295,400, past the 262,144 below which nothing is cut.
    body += "<circle class=\"c" + std::to_string(i) + "\" id=\"c" + std::to_string(i) + "\" cx=\"" + std::to_string(x) + "\" cy=\"" + std::to_string(y) +
            "\" r=\"" + std::to_string(2 + i % 7) + "\" fill=\"#" + (i % 2 ? "c03" : "08f") +
            "\" fill-opacity=\"0.4\" stroke=\"#000\" stroke-width=\"0.7\" data-note=\"" + std::string(300, 'n') + "\"/>\n";
  }
  return open + body + close;
}

std::string Svg(const std::string& inner, const std::string& rootAttrs = "") {
  // Size and view box agree, so the drawing measures 300 x 200. `rootAttrs` follows a closing
  // quote directly and must bring its own leading space.
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"200\" viewBox=\"0 0 300 200\"" +
         rootAttrs + ">" + inner + "</svg>";
}

// The start tags of a document, which must be well-formed.
std::vector<platform::XmlToken> StartTags(const std::string& doc) {
  platform::XmlTokenizer tokens(doc);
  platform::XmlToken t;
  std::vector<platform::XmlToken> tags;
  for (;;) {
    auto more = tokens.Next(t);
    EXPECT_TRUE(more.ok()) << (more.ok() ? "" : more.error().message());
    // A failed read has no token to look at, so the loop ends here too; the expectation above has
    // recorded the failure and the caller gets the tags read so far.
    if (!more.ok() || !*more) break;
    if (t.kind == platform::XmlTokenKind::kStartElement) tags.push_back(t);
  }
  return tags;
}

// The classes of the drawn elements in document order (their names: the layers leave ids out),
// read from a whole document.
std::vector<std::string> Ids(const std::string& doc) {
  std::vector<std::string> ids;
  for (const platform::XmlToken& t : StartTags(doc)) {
    for (const auto& a : t.attributes) {
      if (a.local == "class") ids.push_back(a.value);
    }
  }
  return ids;
}

TEST(SvgLayers, EveryElementIsInOneLayerInOrderWithTheGroupsAroundIt) {
  const struct {
    const char* name;
    std::string doc;
    std::vector<std::string> wrappers;  // ids every layer repeats
  } cases[] = {
      {"runs under the root", Svg(Circles(700)), {}},
      {"an editor's layer with something before and after it",
       Svg("<defs class=\"d\"/><circle class=\"before\" r=\"3\"/>" +
               Circles(700, "<g class=\"layer1\" id=\"layer1\" transform=\"translate(5 5)\" style=\"fill-opacity:.8\">", "</g>") +
               "<rect class=\"after\" width=\"4\" height=\"4\"/>",
           " xmlns:ed=\"urn:editor\" ed:version=\"1\""),
       {"layer1"}},
      {"a viewport inside the framing root", Svg(Svg(Circles(700), " class=\"inner\"")), {"inner"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> layers = SvgLayers(c.doc, 4);
    ASSERT_EQ(layers.size(), 4u);
    std::vector<std::string> seen;
    std::size_t total = 0;
    for (const std::string& layer : layers) total += layer.size();
    for (const std::string& layer : layers) {
      // The root's start tag opens each layer, whichever run of the content it carries.
      EXPECT_EQ(layer.rfind("<svg xmlns=", 0), 0u);
      for (const std::string& id : Ids(layer)) {
        // A wrapper stands in all four layers but once in the source, so it is set aside on both
        // sides of the comparison and looked for separately below.
        const bool wrapper = std::find(c.wrappers.begin(), c.wrappers.end(), id) != c.wrappers.end();
        if (!wrapper) seen.push_back(id);
      }
      // Four equal layers would each be a quarter of the total; an eighth lets one fall to half of
      // that.
      EXPECT_GT(layer.size(), total / 8);  // about equal runs
    }
    std::vector<std::string> all;
    for (const std::string& id : Ids(c.doc)) {
      if (std::find(c.wrappers.begin(), c.wrappers.end(), id) == c.wrappers.end()) all.push_back(id);
    }
    // Comparing whole sequences catches a lost element, one drawn twice and one out of order. It
    // also places "before" in the first layer and "after" in the last.
    EXPECT_EQ(seen, all);
    for (const std::string& w : c.wrappers) {
      for (const std::string& layer : layers) EXPECT_NE(layer.find("class=\"" + w + "\""), std::string::npos) << w;
    }
  }
}

TEST(SvgLayers, LayersLeaveOutIdsAndDataAttributesOnly) {
  // Near misses sit beside the real names: xml:id has a prefix, "data" lacks the hyphen, and "ID"
  // differs in case, so all three stay. The quoted > in the title must not be taken for the end of
  // the tag.
  const std::string tags =
      "<circle id=\"a\" cx=\"1\" r=\"2\"/>"
      "<circle\n  id = 'b'\tdata-qv-node=\"n1\" title=\"x>y\" r=\"2\"></circle>"
      "<rect xml:id=\"k\" idx=\"1\" data=\"2\" data-note='q&apos;' ID=\"u\" width=\"3\" height=\"4\"/>";
  const std::string doc = Svg("<g id=\"layer\" data-x=\"1\" class=\"top\">" + tags + Circles(700) + "</g>");
  const std::vector<std::string> layers = SvgLayers(doc, 4);
  ASSERT_EQ(layers.size(), 4u);
  std::string all;
  for (const std::string& layer : layers) {
    for (const platform::XmlToken& t : StartTags(layer)) {
      for (const auto& a : t.attributes) {
        EXPECT_FALSE(a.prefix.empty() && (a.local == "id" || a.local.starts_with("data-"))) << a.local;
      }
    }
    all += layer;
  }
  // The white space before a left-out attribute goes with it, which is why the circle written over
  // two lines comes back with a single space before its title.
  for (const char* kept : {"<g class=\"top\">", "<circle cx=\"1\" r=\"2\"/>", "<circle title=\"x>y\" r=\"2\">",
                           "<rect xml:id=\"k\" idx=\"1\" data=\"2\" ID=\"u\" width=\"3\" height=\"4\"/>",
                           "<circle class=\"c0\" cx=\"0\""}) {
    EXPECT_NE(all.find(kept), std::string::npos) << kept;
  }
}

// Every attribute as start tags may write it: the layers stay well-formed and keep, in order,
// every attribute but the ids and data attributes.
TEST(SvgLayers, LeftOutAttributesWhateverTheirWriting) {
  // A fixed seed gives the same tags on each run, so a failing circle number can be found again.
  std::mt19937 rng(5);
  const char* names[] = {"id", "data-a", "data-qv-node", "class", "xml:id", "idx", "r", "data", "cx"};
  const char* spaces[] = {" ", "\n", "\t", "  ", "\r\n "};
  std::string body;
  std::vector<std::vector<std::pair<std::string, std::string>>> written;
  // The tags are short, so it takes many: 6000 pass the cutting threshold once they average about
  // 44 bytes.
  for (int i = 0; i < 6000; ++i) {
    std::string tag = "<circle";
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<std::string> used;
    for (int k = 0; k < 4; ++k) {
      const std::string name = names[rng() % std::size(names)];
      // An attribute may not appear twice in one tag, so a repeated draw is dropped and a circle
      // ends up with one to four attributes.
      if (std::find(used.begin(), used.end(), name) != used.end()) continue;
      used.push_back(name);
      // The circle's number is part of the value, as in "a>b17", so attributes taken from a
      // neighbour would not match.
      const std::string value = (rng() % 3 == 0 ? "a>b" : "v") + std::to_string(i);
      const char quote = rng() % 2 ? '"' : '\'';
      tag += std::string(spaces[rng() % std::size(spaces)]) + name + (rng() % 2 ? " = " : "=") + quote + value + quote;
      attrs.push_back({name, value});
    }
    tag += rng() % 2 ? "/>" : (std::string(spaces[rng() % std::size(spaces)]) + "></circle>");
    body += tag;
    written.push_back(attrs);
  }
  const std::string doc = Svg(body);
  const std::vector<std::string> layers = SvgLayers(doc, 4);
  ASSERT_EQ(layers.size(), 4u);
  // Counts on across the layers without a reset, since the runs joined in order should give the
  // circles as written.
  std::size_t at = 0;
  for (const std::string& layer : layers) {
    for (const platform::XmlToken& t : StartTags(layer)) {
      if (t.local != "circle") continue;
      // Guards the index below: a circle drawn twice could otherwise run past the end of
      // `written`.
      ASSERT_LT(at, written.size());
      std::vector<std::pair<std::string, std::string>> want, got;
      for (const auto& [name, value] : written[at]) {
        if (name != "id" && !name.starts_with("data-")) want.push_back({name, value});
      }
      for (const auto& a : t.attributes) got.push_back({a.prefix.empty() ? a.local : a.prefix + ":" + a.local, a.value});
      EXPECT_EQ(got, want) << "circle " << at;
      ++at;
    }
  }
  // Catches circles missing at the end, which the loop alone would not notice.
  EXPECT_EQ(at, written.size());
}

TEST(SvgLayers, DocumentsWhosePartsDependOnEachOtherStayWhole) {
  const std::string many = Circles(700);
  const struct {
    const char* name;
    std::string doc;
  } cases[] = {
      {"short", Svg(Circles(10))},
      {"a gradient", Svg("<linearGradient id=\"g\"/>" + many + "<rect fill=\"url(#g)\" width=\"9\" height=\"9\"/>")},
      {"a reference written with an entity", Svg(many + "<rect fill=\"&#117;rl(#g)\" width=\"9\" height=\"9\"/>")},
      {"a repeated element", Svg(many + "<use href=\"#c1\" x=\"4\"/>")},
      {"an editor's link", Svg(many + "<use xlink:href=\"#c1\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"/>")},
      {"a style sheet", Svg("<style>circle{fill:red}</style>" + many)},
      {"a see-through root", Svg(many, " opacity=\"0.5\"")},
      {"a group drawn whole", Svg(Circles(700, "<g style=\"stroke:red; opacity : 0.5\">", "</g>"))},
      {"a filtered group", Svg(Circles(700, "<g filter=\"blur(2px)\">", "</g>"))},
      {"a document type", "<!DOCTYPE svg [<!ENTITY a \"b\">]>" + Svg(many)},
      {"a declared encoding of its own", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + Svg(many)},
      {"not well-formed", Svg(many + "<g>")},
      {"one element", Svg("<path d=\"M0 0" + std::string(300000, ' ') + "L1 1\"/>")},
  };
  // Except for the short and the single-element case, these are long drawings with several
  // elements, so the length does not explain the refusal. The single path is padded with 300,000
  // spaces, which leaves its having no sibling as the reason.
  for (const auto& c : cases) {
    EXPECT_TRUE(SvgLayers(c.doc, 4).empty()) << c.name;
  }
  EXPECT_TRUE(SvgLayers(Svg(many), 1).empty());
  // The same circles with nothing added are cut, which shows that the additions above cause the
  // refusals.
  EXPECT_EQ(SvgLayers(Svg(many), 2).size(), 2u);
}

// Premultiplied channels of two bitmaps differ by at most `tolerance` anywhere.
void ExpectSamePicture(const Bitmap& a, const Bitmap& b, int tolerance) {
  ASSERT_EQ(a.width(), b.width());
  ASSERT_EQ(a.height(), b.height());
  int worst = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const Rgba8 p = a.At(x, y), q = b.At(x, y);
      // Straight colour magnifies rounding at low alpha. With alpha 2, premultiplied 1 and 2 are
      // stored as 128 and 255, which are 127 apart; multiplied back they differ by 1.
      auto pre = [](int c, int alpha) { return c * alpha / 255; };
      worst = std::max({worst, std::abs(p.a - q.a), std::abs(pre(p.r, p.a) - pre(q.r, q.a)),
                        std::abs(pre(p.g, p.a) - pre(q.g, q.a)), std::abs(pre(p.b, p.a) - pre(q.b, q.a))});
    }
  }
  EXPECT_LE(worst, tolerance);
}

TEST(SvgLayers, LayersDrawTheDrawingWhateverTheThreads) {
  const std::string doc = Svg(Circles(700, "<g transform=\"translate(3 2)\">", "</g>"));
  auto whole = SvgDrawing::Read(doc);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  // Small pictures are drawn a layer a bitmap and laid on; past their bound (here 16 layers of
  // 1300 x 820) onto the one bitmap.
  for (const auto& [most, w, h, background] :
       {std::tuple{4, 300, 200, SvgBackground::kClear}, {4, 450, 300, SvgBackground::kWhite},
        {16, 1300, 820, SvgBackground::kClear}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    // With 4 bytes a pixel, 16 layers of 1300 x 820 need 68,224,000 bytes, just over the bound of
    // 67,108,864; the 450 x 300 case needs 2,160,000. Fewer layers than asked for could move the
    // large case to the other path, hence the check on the count.
    const std::vector<std::string> layers = SvgLayers(doc, most);
    ASSERT_EQ(layers.size(), static_cast<std::size_t>(most));
    auto layered = SvgDrawing::ReadLayers(layers);
    ASSERT_TRUE(layered.ok()) << layered.error().message();
    auto expected = (*whole)->Draw(w, h, background);
    ASSERT_TRUE(expected.ok());
    auto got = (*layered)->Draw(w, h, background);
    ASSERT_TRUE(got.ok()) << got.error().message();
    ExpectSamePicture(*got, *expected, 4);  // a rounding at each laying on
    platform::OneThreadScope serial;
    auto alone = (*layered)->Draw(w, h, background);
    ASSERT_TRUE(alone.ok());
    // Exact equality is expected here because the size alone picks the drawing path and layers are
    // laid on in order. The comparison runs on from row 0 and relies on the rows lying end to end.
    EXPECT_EQ(std::memcmp(alone->Row(0), got->Row(0), static_cast<std::size_t>(w) * h * 4), 0);
  }
}

TEST(SvgLayers, ALayerThatDoesNotReadFailsTheDrawing) {
  // The second circle is never closed. One unreadable layer fails the whole drawing, even though
  // the first reads well.
  const std::vector<std::string> bad = {Svg("<circle r=\"3\"/>"), Svg("<circle r=\"3\">")};
  auto read = SvgDrawing::ReadLayers(bad);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().message().find("cannot read the document"), std::string::npos) << read.error().message();
  // 300 x 200 and 30 x 20 have the same proportions, but the sizes are compared exactly, so the
  // second layer is refused.
  const std::vector<std::string> sizes = {Svg("<circle r=\"3\"/>"),
                                          "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 30 20\"/>"};
  auto mixed = SvgDrawing::ReadLayers(sizes);
  ASSERT_FALSE(mixed.ok());
  EXPECT_NE(mixed.error().message().find("differ in size"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::image
