// A small strict XML tokenizer: elements, attributes, text; no DTD processing, no external entities.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"

namespace quorvel::platform {

struct XmlAttribute {
  std::string prefix;  // "xlink" of xlink:href; empty when unprefixed
  std::string local;   // "href"
  std::string value;   // entities and character references decoded, otherwise as written
};

enum class XmlTokenKind {
  kStartElement,  // also produced for an empty-element tag, followed by its kEndElement
  kEndElement,
  kText,  // character data and CDATA sections, decoded
};

struct XmlToken {
  XmlTokenKind kind = XmlTokenKind::kText;
  std::string prefix;  // element name prefix (start and end tags)
  std::string local;   // element local name
  std::vector<XmlAttribute> attributes;  // start tags only, in document order
  std::string text;                      // text tokens only
  std::size_t offset = 0;                // byte offset of the token in the input
};

struct XmlOptions {
  // Open elements allowed at once; a deeper document is refused instead of exhausting memory
  // in the tree builders that sit on top of the tokenizer.
  std::size_t max_depth = 512;
};

// Pull tokenizer over a whole document held in memory. Strict: tags must match and be closed,
// only the five predefined entities and character references are known, a declared encoding
// other than UTF-8 is refused. Comments, processing instructions and DOCTYPE are skipped.
// Errors name the line and column: "line 3, column 7: element <g> closed by </svg>".
class XmlTokenizer {
 public:
  explicit XmlTokenizer(std::string_view input, XmlOptions options = {});

  // Reads the next token into `token`. Returns true for a token, false at the end of a
  // well-formed input, or an error. After an error every further call repeats it.
  Result<bool> Next(XmlToken& token);

  // Current nesting depth (open elements).
  std::size_t depth() const { return open_.size(); }

 private:
  Error Fail(std::size_t at, std::string_view what);
  Result<bool> ReadMarkup(XmlToken& token);
  Result<bool> ReadStartTag(XmlToken& token);
  Result<bool> ReadEndTag(XmlToken& token);
  Status SkipComment();
  Status SkipProcessingInstruction();
  Status SkipDoctype();
  Status ReadCData(std::string& out);
  Status ReadName(std::string& prefix, std::string& local, std::string& qualified);
  Status DecodeInto(std::string_view raw, std::size_t raw_offset, std::string& out);
  void SkipSpace();

  std::string_view in_;
  XmlOptions options_;
  std::size_t pos_ = 0;
  std::vector<std::string> open_;  // qualified names of open elements
  bool pending_end_ = false;       // an empty-element tag still owes its end token
  XmlToken pending_;               // that end token
  bool failed_ = false;
  Error error_;
};

}  // namespace quorvel::platform
