// The Document and its records as JSON, with the key names and order the interface reads:
// keys that may be left out are written only when they hold something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/json.h"
#include "internal/vector/v2/document.h"

namespace quorvel::vector::v2 {

using platform::Json;
using platform::Status;

Json ToJson(const Point& p);
Json ToJson(const Bounds& b);
Json ToJson(const TransformMatrix& m);
Json ToJson(const Warning& w);
Json ToJson(const Element& e);
Json ToJson(const Document& d);
Json ToJson(const ViewBox& v);
// The same document for a reply to the page: DumpJson writes the same text as of ToJson, but
// the element list is written ahead as text on several threads and is not readable as a tree.
Json ToReplyJson(const Document& d);
// What a page shows of an analysis without holding the document: the document's members but
// its source text and elements (its size, view box, warnings and counts), a few hundred bytes
// where the whole document is several times its SVG.
Json ToSummaryJson(const Document& d);

// The reply text of a document (what ToReplyJson writes), measured first and then written into
// the caller's buffer, so that a larger reply holding the document is written without an
// intermediate copy. Writing reads the document, which must outlive the writer unchanged.
class DocumentReplyWriter {
 public:
  explicit DocumentReplyWriter(const Document& d);
  // False when a number cannot be written (the tree form then names it).
  bool ok() const { return ok_; }
  std::size_t size() const { return size_; }
  // Writes exactly size() bytes at `out`, the element list on several threads; false when the
  // text did not come out as measured (the bytes are then unusable).
  bool WriteTo(std::uint8_t* out) const;

 private:
  std::string frame_;  // everything but the element list
  const std::vector<Element>* elements_ = nullptr;
  std::size_t split_ = 0;  // where the element list goes in the frame
  bool withElements_ = false;
  std::vector<std::size_t> partStart_;  // where each part of the element list starts
  std::size_t size_ = 0;
  bool ok_ = false;
};
Json ToJson(const std::vector<Warning>& warnings);

Status DecodeJson(const Json& value, Point& out, std::string_view path);
Status DecodeJson(const Json& value, Bounds& out, std::string_view path);
Status DecodeJson(const Json& value, ViewBox& out, std::string_view path);
Status DecodeJson(const Json& value, PathCommand& out, std::string_view path);
Status DecodeJson(const Json& value, GeometrySubpath& out, std::string_view path);
Status DecodeJson(const Json& value, Geometry& out, std::string_view path);
Status DecodeJson(const Json& value, Paint& out, std::string_view path);
Status DecodeJson(const Json& value, StrokeStyle& out, std::string_view path);
Status DecodeJson(const Json& value, Visibility& out, std::string_view path);
Status DecodeJson(const Json& value, Element& out, std::string_view path);
Status DecodeJson(const Json& value, Warning& out, std::string_view path);
Status DecodeJson(const Json& value, DocumentMetadata& out, std::string_view path);
Status DecodeJson(const Json& value, Document& out, std::string_view path);
Status DecodeTransformMatrix(const Json& value, TransformMatrix& out, std::string_view path);

}  // namespace quorvel::vector::v2
