// Documents the vector analysis answered, kept for a short while so that a generation can name
// one by the id given with it instead of the page sending the whole document back: as text it
// is about nine times its SVG, and reading it again cost more than the generation itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/json.h"
#include "internal/vector/v2/document.h"

namespace quorvel::app {

// The member of the analysis reply that names its kept document, and of a generation request
// that names it instead of its "document".
inline constexpr std::string_view kDocumentIdKey = "documentId";

// The member of a generation request that carries the SVG text to analyse in place of a
// "document": the page's way back when its named document is gone, at the cost of one analysis
// instead of reading back a document several times that text.
inline constexpr std::string_view kSourceSvgKey = "svg";

// Said by a generation that names a document no longer kept; the page then sends the SVG texts
// themselves.
inline constexpr std::string_view kDocumentGone = "is no longer kept";

// Any number of calls may use it at once.
class AnalyzedDocuments {
 public:
  // Bounds of what is kept, by the analysed SVG texts' bytes and by count.
  static constexpr std::size_t kDefaultBytes = 64u << 20;
  static constexpr std::size_t kDefaultCount = 256;

  explicit AnalyzedDocuments(std::size_t maxBytes = kDefaultBytes, std::size_t maxCount = kDefaultCount)
      : maxBytes_(maxBytes), maxCount_(maxCount) {}

  // Keeps `document` (weighed by its SVG's `svgBytes`) and returns its id, never given before.
  // The oldest go while the bounds are passed; the newest is always kept.
  std::string Keep(vector::v2::Document document, std::size_t svgBytes);

  // The document of `id`, handed over (a generation takes it once: the page analyses again for
  // each job); nothing when it is not or no longer kept.
  std::optional<vector::v2::Document> Take(std::string_view id);

 private:
  struct Entry {
    std::string id;
    vector::v2::Document document;
    std::size_t bytes = 0;
  };
  const std::size_t maxBytes_;
  const std::size_t maxCount_;
  std::mutex mu_;
  std::deque<Entry> entries_;  // oldest first
  std::size_t bytes_ = 0;
  std::uint64_t next_ = 1;
};

// The analysis reply `reply` (the document's JSON, as a tree or written ahead as text) with the
// id of its kept document as its last member.
platform::Json WithDocumentId(platform::Json reply, std::string_view id);

}  // namespace quorvel::app
