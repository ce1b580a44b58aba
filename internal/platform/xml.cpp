#include "internal/platform/xml.h"

#include <cstdint>

#include "internal/platform/ascii.h"
#include "internal/platform/utf8.h"

namespace quorvel::platform {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Code points XML allows as characters.
bool IsXmlChar(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

XmlTokenizer::XmlTokenizer(std::string_view input, XmlOptions options)
    : in_(input), options_(options) {
  // A UTF-8 byte order mark is not content.
  if (in_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

Error XmlTokenizer::Fail(std::size_t at, std::string_view what) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < at && i < in_.size(); ++i) {
    if (in_[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  failed_ = true;
  error_ = Error("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                 std::string(what));
  return error_;
}

void XmlTokenizer::SkipSpace() {
  while (pos_ < in_.size() && IsSpace(in_[pos_])) ++pos_;
}

Result<bool> XmlTokenizer::Next(XmlToken& token) {
  if (failed_) return error_;
  if (pending_end_) {
    pending_end_ = false;
    token = std::move(pending_);
    pending_ = XmlToken{};
    return true;
  }
  while (pos_ < in_.size()) {
    if (in_[pos_] == '<') {
      auto got = ReadMarkup(token);
      if (!got.ok() || *got) return got;
      continue;  // skipped markup (comment, PI, doctype)
    }
    // Character data up to the next tag.
    const std::size_t start = pos_;
    std::size_t end = in_.find('<', pos_);
    if (end == std::string_view::npos) end = in_.size();
    token = XmlToken{};
    token.kind = XmlTokenKind::kText;
    token.offset = start;
    if (Status s = DecodeInto(in_.substr(start, end - start), start, token.text); !s.ok()) {
      return s.error();
    }
    pos_ = end;
    return true;
  }
  if (!open_.empty()) {
    return Fail(in_.size(), "unexpected end of input: element <" + open_.back() + "> not closed");
  }
  return false;
}

Result<bool> XmlTokenizer::ReadMarkup(XmlToken& token) {
  const std::string_view rest = in_.substr(pos_);
  if (rest.substr(0, 4) == "<!--") {
    if (Status s = SkipComment(); !s.ok()) return s.error();
    return false;
  }
  if (rest.substr(0, 9) == "<![CDATA[") {
    if (open_.empty()) return Fail(pos_, "CDATA section outside the root element");
    token = XmlToken{};
    token.kind = XmlTokenKind::kText;
    token.offset = pos_;
    if (Status s = ReadCData(token.text); !s.ok()) return s.error();
    return true;
  }
  if (rest.substr(0, 2) == "<!") {
    if (Status s = SkipDoctype(); !s.ok()) return s.error();
    return false;
  }
  if (rest.substr(0, 2) == "<?") {
    if (Status s = SkipProcessingInstruction(); !s.ok()) return s.error();
    return false;
  }
  if (rest.substr(0, 2) == "</") return ReadEndTag(token);
  return ReadStartTag(token);
}

Status XmlTokenizer::SkipComment() {
  const std::size_t start = pos_;
  const std::size_t end = in_.find("-->", pos_ + 4);
  if (end == std::string_view::npos) return Fail(start, "unterminated comment");
  pos_ = end + 3;
  return Status::Ok();
}

Status XmlTokenizer::SkipProcessingInstruction() {
  const std::size_t start = pos_;
  const std::size_t end = in_.find("?>", pos_ + 2);
  if (end == std::string_view::npos) return Fail(start, "unterminated processing instruction");
  std::string_view body = in_.substr(start + 2, end - start - 2);
  std::size_t name_end = 0;
  while (name_end < body.size() && !IsSpace(body[name_end])) ++name_end;
  const std::string_view target = body.substr(0, name_end);
  if (target.empty()) return Fail(start, "processing instruction without a target");
  if (target == "xml") {
    // The declaration's encoding: we read bytes as UTF-8, so any other encoding is refused.
    const std::size_t at = body.find("encoding");
    if (at != std::string_view::npos) {
      std::size_t i = at + 8;
      while (i < body.size() && IsSpace(body[i])) ++i;
      if (i < body.size() && body[i] == '=') {
        ++i;
        while (i < body.size() && IsSpace(body[i])) ++i;
        if (i < body.size() && (body[i] == '"' || body[i] == '\'')) {
          const char q = body[i];
          const std::size_t close = body.find(q, i + 1);
          if (close == std::string_view::npos) return Fail(start, "malformed XML declaration");
          const std::string enc = ToLowerAscii(body.substr(i + 1, close - i - 1));
          if (enc != "utf-8" && enc != "utf8") {
            return Fail(start, "unsupported encoding \"" + std::string(body.substr(i + 1, close - i - 1)) +
                                   "\" (only UTF-8 is read)");
          }
        }
      }
    }
  }
  pos_ = end + 2;
  return Status::Ok();
}

Status XmlTokenizer::SkipDoctype() {
  // <!DOCTYPE ...> possibly with an internal subset in brackets. Nothing in it is used:
  // declared entities stay unknown, so no entity expansion can be smuggled in.
  const std::size_t start = pos_;
  if (in_.substr(pos_, 9) != "<!DOCTYPE") return Fail(start, "unknown markup declaration");
  std::size_t i = pos_ + 9;
  int brackets = 0;
  char quote = 0;
  for (; i < in_.size(); ++i) {
    const char c = in_[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      --brackets;
    } else if (c == '>' && brackets <= 0) {
      pos_ = i + 1;
      return Status::Ok();
    }
  }
  return Fail(start, "unterminated DOCTYPE");
}

Status XmlTokenizer::ReadCData(std::string& out) {
  const std::size_t start = pos_;
  const std::size_t end = in_.find("]]>", pos_ + 9);
  if (end == std::string_view::npos) return Fail(start, "unterminated CDATA section");
  out.assign(in_.substr(pos_ + 9, end - pos_ - 9));
  pos_ = end + 3;
  return Status::Ok();
}

Status XmlTokenizer::ReadName(std::string& prefix, std::string& local, std::string& qualified) {
  const std::size_t start = pos_;
  if (pos_ >= in_.size() || !IsNameStart(static_cast<unsigned char>(in_[pos_]))) {
    return Fail(pos_, "expected a name");
  }
  while (pos_ < in_.size() && IsNameChar(static_cast<unsigned char>(in_[pos_]))) ++pos_;
  qualified.assign(in_.substr(start, pos_ - start));
  const std::size_t colon = qualified.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == qualified.size()) {
    prefix.clear();
    local = qualified;
  } else {
    prefix = qualified.substr(0, colon);
    local = qualified.substr(colon + 1);
  }
  return Status::Ok();
}

Result<bool> XmlTokenizer::ReadStartTag(XmlToken& token) {
  const std::size_t start = pos_;
  ++pos_;  // '<'
  token = XmlToken{};
  token.kind = XmlTokenKind::kStartElement;
  token.offset = start;
  std::string qualified;
  if (Status s = ReadName(token.prefix, token.local, qualified); !s.ok()) return s.error();
  for (;;) {
    const std::size_t before_space = pos_;
    SkipSpace();
    if (pos_ >= in_.size()) return Fail(start, "unterminated start tag <" + qualified + ">");
    const char c = in_[pos_];
    if (c == '>' || (c == '/' && pos_ + 1 < in_.size() && in_[pos_ + 1] == '>')) {
      const bool empty = c == '/';
      pos_ += empty ? 2 : 1;
      if (open_.size() >= options_.max_depth) {
        return Fail(start, "elements nested deeper than " + std::to_string(options_.max_depth) +
                               " levels");
      }
      if (empty) {
        pending_end_ = true;
        pending_ = XmlToken{};
        pending_.kind = XmlTokenKind::kEndElement;
        pending_.prefix = token.prefix;
        pending_.local = token.local;
        pending_.offset = start;
      } else {
        open_.push_back(qualified);
      }
      return true;
    }
    if (before_space == pos_) return Fail(pos_, "expected white space or end of tag in <" + qualified + ">");
    XmlAttribute attr;
    std::string attr_name;
    if (Status s = ReadName(attr.prefix, attr.local, attr_name); !s.ok()) return s.error();
    SkipSpace();
    if (pos_ >= in_.size() || in_[pos_] != '=') {
      return Fail(pos_, "attribute " + attr_name + " has no value");
    }
    ++pos_;
    SkipSpace();
    if (pos_ >= in_.size() || (in_[pos_] != '"' && in_[pos_] != '\'')) {
      return Fail(pos_, "value of attribute " + attr_name + " is not quoted");
    }
    const char quote = in_[pos_];
    const std::size_t value_start = pos_ + 1;
    const std::size_t value_end = in_.find(quote, value_start);
    if (value_end == std::string_view::npos) {
      return Fail(pos_, "unterminated value of attribute " + attr_name);
    }
    const std::string_view raw = in_.substr(value_start, value_end - value_start);
    if (raw.find('<') != std::string_view::npos) {
      return Fail(value_start + raw.find('<'), "'<' in value of attribute " + attr_name);
    }
    if (Status s = DecodeInto(raw, value_start, attr.value); !s.ok()) return s.error();
    pos_ = value_end + 1;
    token.attributes.push_back(std::move(attr));
  }
}

Result<bool> XmlTokenizer::ReadEndTag(XmlToken& token) {
  const std::size_t start = pos_;
  pos_ += 2;
  token = XmlToken{};
  token.kind = XmlTokenKind::kEndElement;
  token.offset = start;
  std::string qualified;
  if (Status s = ReadName(token.prefix, token.local, qualified); !s.ok()) return s.error();
  SkipSpace();
  if (pos_ >= in_.size() || in_[pos_] != '>') return Fail(pos_, "malformed end tag </" + qualified + ">");
  ++pos_;
  if (open_.empty()) return Fail(start, "unexpected end tag </" + qualified + ">");
  if (open_.back() != qualified) {
    return Fail(start, "element <" + open_.back() + "> closed by </" + qualified + ">");
  }
  open_.pop_back();
  return true;
}

Status XmlTokenizer::DecodeInto(std::string_view raw, std::size_t raw_offset, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    const std::size_t semi = raw.find(';', i);
    if (semi == std::string_view::npos || semi - i > 12) {
      return Fail(raw_offset + i, "unterminated entity reference");
    }
    const std::string_view name = raw.substr(i + 1, semi - i - 1);
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "apos") {
      out += '\'';
    } else if (name == "quot") {
      out += '"';
    } else if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      bool good = !digits.empty();
      for (char d : digits) {
        int v;
        if (d >= '0' && d <= '9') {
          v = d - '0';
        } else if (hex && d >= 'a' && d <= 'f') {
          v = d - 'a' + 10;
        } else if (hex && d >= 'A' && d <= 'F') {
          v = d - 'A' + 10;
        } else {
          good = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
        if (cp > 0x10FFFF) {
          good = false;
          break;
        }
      }
      if (!good || !IsXmlChar(cp)) {
        return Fail(raw_offset + i, "invalid character reference &" + std::string(name) + ";");
      }
      AppendUtf8(out, static_cast<char32_t>(cp));
    } else {
      return Fail(raw_offset + i, "unknown entity &" + std::string(name) + ";");
    }
    i = semi + 1;
  }
  return Status::Ok();
}

}  // namespace quorvel::platform
