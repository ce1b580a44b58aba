#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/app/vector_documents.h"

namespace quorvel::app {
namespace {

vector::v2::Document Named(const std::string& source) {
  vector::v2::Document d;
  d.sourceSvg = source;
  return d;
}

// Which documents stay kept, oldest going first, by bytes and by count; the newest always stays.
TEST(AnalyzedDocumentsTest, KeepsTheNewestWithinItsBounds) {
  struct Case {
    const char* name;
    std::size_t maxBytes, maxCount;
    std::vector<std::size_t> sizes;  // kept in this order
    std::vector<bool> kept;
  } cases[] = {
      {"all within", 100, 10, {10, 20, 30}, {true, true, true}},
      {"bytes pass", 50, 10, {10, 20, 30}, {false, true, true}},
      {"count passes", 100, 2, {10, 20, 30}, {false, true, true}},
      {"newest past the bytes alone", 50, 10, {10, 80}, {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyzedDocuments documents(c.maxBytes, c.maxCount);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) ids.push_back(documents.Keep(Named(std::to_string(i)), c.sizes[i]));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::optional<vector::v2::Document> d = documents.Take(ids[i]);
      ASSERT_EQ(d.has_value(), c.kept[i]) << ids[i];
      if (d) { EXPECT_EQ(d->sourceSvg, std::to_string(i)); }
    }
  }
}

TEST(AnalyzedDocumentsTest, ADocumentIsTakenOnceAndIdsAreNeverGivenAgain) {
  AnalyzedDocuments documents;
  const std::string first = documents.Keep(Named("a"), 1);
  ASSERT_TRUE(documents.Take(first).has_value());
  EXPECT_FALSE(documents.Take(first).has_value());
  EXPECT_NE(documents.Keep(Named("a"), 1), first);
  EXPECT_FALSE(documents.Take("").has_value());
  EXPECT_FALSE(documents.Take("vd-999").has_value());
}

// The id goes in as the reply's last member, in the tree form and in the text written ahead.
TEST(AnalyzedDocumentsTest, TheReplyNamesItsDocument) {
  struct Case {
    const char* name;
    platform::Json reply;
    const char* text;
  } cases[] = {
      {"tree", platform::Json{{"width", 1}}, R"({"width":1,"documentId":"vd-7"})"},
      {"text", platform::RawJson(R"({"width":1})"), R"({"width":1,"documentId":"vd-7"})"},
      {"empty text", platform::RawJson("{ }"), R"({ "documentId":"vd-7"})"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(*platform::DumpJson(WithDocumentId(std::move(c.reply), "vd-7")), c.text);
  }
}

}  // namespace
}  // namespace quorvel::app
