// A small strict XML tokenizer: elements, attributes, text; the internal DTD subset's general
// entities are expanded within a bound, external entities are never loaded.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"

namespace quorvel::platform {

// The document as UTF-8 text with its declaration saying so, for a document that came as UTF-16
// (with its byte order mark), ISO-8859-1 or windows-1252 (as its declaration says); any other
// document as it is.
std::string XmlDocumentAsUtf8(std::string_view document);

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
  // Bytes that entity references may add to the document, all references together: a few
  // nested entities would otherwise grow into gigabytes.
  std::size_t max_entity_expansion = 8u << 20;
};

// Entity references expand at most this many levels deep (an entity naming another).
inline constexpr int kMaxXmlEntityNesting = 16;

// Pull tokenizer over a whole document held in memory. Strict: tags must match and be closed.
// Known entities are the five predefined ones, character references and the general entities
// of the DOCTYPE's internal subset (their text expanded where they are referred to, as text);
// a reference to an external entity is refused, never loaded. The input is read as UTF-8; a
// UTF-16 document with its byte order mark and one declared as ISO-8859-1 (Latin-1),
// windows-1252 or US-ASCII is converted first; any other declared encoding is refused.
// Comments and processing instructions are skipped. Errors name the line and column (of the
// converted text): "line 3, column 7: element <g> closed by </svg>".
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
  Status DecodeInto(std::string_view raw, std::size_t raw_offset, std::string& out, int nesting = 0);
  Status ReadInternalSubset(std::size_t from, std::size_t to);
  void SkipSpace();

  struct Entity {
    std::string value;  // the literal as written, references still in it
    bool external = false;
  };

  std::string converted_;  // the input as UTF-8, when it came in another encoding
  std::string accepted_encoding_;  // the encoding it came in (lower-cased)
  std::string_view in_;
  std::map<std::string, Entity, std::less<>> entities_;
  std::size_t expanded_ = 0;  // bytes entity references added so far
  XmlOptions options_;
  std::size_t pos_ = 0;
  std::vector<std::string> open_;  // qualified names of open elements
  bool pending_end_ = false;       // an empty-element tag still owes its end token
  XmlToken pending_;               // that end token
  bool failed_ = false;
  Error error_;
};

}  // namespace quorvel::platform
