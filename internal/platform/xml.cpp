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

// The encoding an XML declaration at the very start names, lower-cased; empty when none.
std::string DeclaredEncoding(std::string_view in) {
  if (in.substr(0, 5) != "<?xml") return {};
  const std::string_view decl = in.substr(0, in.find("?>"));
  const std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  std::size_t i = at + 8;
  while (i < decl.size() && IsSpace(decl[i])) ++i;
  if (i >= decl.size() || decl[i] != '=') return {};
  ++i;
  while (i < decl.size() && IsSpace(decl[i])) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
  const std::size_t close = decl.find(decl[i], i + 1);
  if (close == std::string_view::npos) return {};
  return ToLowerAscii(TrimAsciiSpace(decl.substr(i + 1, close - i - 1)));
}

bool IsLatin1(std::string_view e) {
  return e == "iso-8859-1" || e == "iso8859-1" || e == "iso_8859-1" || e == "latin1" || e == "latin-1" ||
         e == "l1" || e == "us-ascii" || e == "ascii";
}
bool IsWindows1252(std::string_view e) { return e == "windows-1252" || e == "cp1252"; }
bool IsUtf16(std::string_view e) { return e == "utf-16" || e == "utf-16le" || e == "utf-16be" || e == "utf16"; }

// windows-1252's characters at 0x80..0x9F (0 where it has none: read as in Latin-1).
constexpr char16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string FromSingleByte(std::string_view in, bool windows1252) {
  std::string out;
  out.reserve(in.size() + in.size() / 8);
  for (const char ch : in) {
    const unsigned char c = static_cast<unsigned char>(ch);
    char32_t cp = c;
    if (windows1252 && c >= 0x80 && c <= 0x9F && kWindows1252[c - 0x80] != 0) cp = kWindows1252[c - 0x80];
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      AppendUtf8(out, cp);
    }
  }
  return out;
}

// Without its byte order mark; a lone surrogate or a trailing odd byte becomes U+FFFD.
std::string FromUtf16(std::string_view in, bool big_endian) {
  std::string out;
  out.reserve(in.size());
  const auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
    return static_cast<char32_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  std::size_t i = 2;
  for (; i + 1 < in.size(); i += 2) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < in.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    AppendUtf8(out, u);
  }
  if (i < in.size()) AppendUtf8(out, 0xFFFD);
  return out;
}

}  // namespace

std::string XmlDocumentAsUtf8(std::string_view document) {
  std::string out;
  if (document.size() >= 2 && (document.substr(0, 2) == "\xFF\xFE" || document.substr(0, 2) == "\xFE\xFF")) {
    out = FromUtf16(document, document[0] == '\xFE');
  } else if (const std::string enc = DeclaredEncoding(document); IsLatin1(enc) || IsWindows1252(enc)) {
    out = FromSingleByte(document, IsWindows1252(enc));
  } else {
    return std::string(document);
  }
  // The declaration names the encoding the text is in now.
  if (out.substr(0, 5) == "<?xml") {
    const std::size_t end = out.find("?>");
    const std::size_t at = out.find("encoding", 5);
    if (at != std::string::npos && at < end) {
      const std::size_t open = out.find_first_of("\"'", at);
      const std::size_t close = open < end ? out.find(out[open], open + 1) : std::string::npos;
      if (close != std::string::npos && close < end) out.replace(open + 1, close - open - 1, "UTF-8");
    }
  }
  return out;
}

XmlTokenizer::XmlTokenizer(std::string_view input, XmlOptions options)
    : in_(input), options_(options) {
  // UTF-16 is known by its byte order mark; single-byte encodings by the declaration.
  if (in_.size() >= 2 && (in_.substr(0, 2) == "\xFF\xFE" || in_.substr(0, 2) == "\xFE\xFF")) {
    converted_ = FromUtf16(in_, in_[0] == '\xFE');
    accepted_encoding_ = "utf-16";
    in_ = converted_;
  } else if (const std::string enc = DeclaredEncoding(in_); IsLatin1(enc) || IsWindows1252(enc)) {
    converted_ = FromSingleByte(in_, IsWindows1252(enc));
    accepted_encoding_ = enc;
    in_ = converted_;
  }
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
          const bool read = enc == "utf-8" || enc == "utf8" || enc == accepted_encoding_ ||
                            (IsUtf16(enc) && accepted_encoding_ == "utf-16");
          if (!read) {
            return Fail(start, "unsupported encoding \"" + std::string(body.substr(i + 1, close - i - 1)) +
                                   "\" (UTF-8, UTF-16, ISO-8859-1 and windows-1252 are read)");
          }
        }
      }
    }
  }
  pos_ = end + 2;
  return Status::Ok();
}

Status XmlTokenizer::SkipDoctype() {
  // <!DOCTYPE ...> possibly with an internal subset in brackets, whose general entities are
  // kept for expansion; nothing outside the document is read.
  const std::size_t start = pos_;
  if (in_.substr(pos_, 9) != "<!DOCTYPE") return Fail(start, "unknown markup declaration");
  std::size_t i = pos_ + 9;
  int brackets = 0;
  char quote = 0;
  std::size_t subset = std::string_view::npos;
  for (; i < in_.size(); ++i) {
    const char c = in_[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      if (brackets++ == 0 && subset == std::string_view::npos) subset = i + 1;
    } else if (c == ']') {
      if (--brackets == 0 && subset != std::string_view::npos) {
        if (Status s = ReadInternalSubset(subset, i); !s.ok()) return s;
      }
    } else if (c == '>' && brackets <= 0) {
      pos_ = i + 1;
      return Status::Ok();
    }
  }
  return Fail(start, "unterminated DOCTYPE");
}

Status XmlTokenizer::ReadInternalSubset(std::size_t from, std::size_t to) {
  std::size_t i = from;
  const auto space = [&] {
    while (i < to && IsSpace(in_[i])) ++i;
  };
  // Past the declaration at i, quotes respected.
  const auto skip_declaration = [&] {
    char quote = 0;
    for (; i < to; ++i) {
      const char c = in_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        ++i;
        return;
      }
    }
  };
  while (i < to) {
    space();
    if (i >= to) break;
    const std::string_view rest = in_.substr(i, to - i);
    if (rest.substr(0, 4) == "<!--") {
      const std::size_t end = in_.find("-->", i + 4);
      if (end == std::string_view::npos || end >= to) return Fail(i, "unterminated comment");
      i = end + 3;
      continue;
    }
    if (rest.substr(0, 2) == "<?") {
      const std::size_t end = in_.find("?>", i + 2);
      if (end == std::string_view::npos || end >= to) return Fail(i, "unterminated processing instruction");
      i = end + 2;
      continue;
    }
    if (rest.substr(0, 8) != "<!ENTITY") {
      // Element and attribute declarations, parameter entity references: nothing to keep.
      if (rest.front() == '<') {
        skip_declaration();
      } else {
        ++i;
      }
      continue;
    }
    const std::size_t decl = i;
    i += 8;
    space();
    if (i < to && in_[i] == '%') {  // a parameter entity: used only inside the DTD, not kept
      skip_declaration();
      continue;
    }
    const std::size_t name_start = i;
    while (i < to && IsNameChar(static_cast<unsigned char>(in_[i]))) ++i;
    const std::string name(in_.substr(name_start, i - name_start));
    if (name.empty() || !IsNameStart(static_cast<unsigned char>(name[0]))) {
      return Fail(decl, "entity declaration without a name");
    }
    space();
    Entity entity;
    if (i < to && (in_[i] == '"' || in_[i] == '\'')) {
      const char q = in_[i];
      const std::size_t close = in_.find(q, i + 1);
      if (close == std::string_view::npos || close >= to) return Fail(decl, "unterminated value of entity " + name);
      entity.value.assign(in_.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      entity.external = true;  // SYSTEM or PUBLIC: a file elsewhere, never read
    }
    skip_declaration();
    entities_.try_emplace(name, std::move(entity));  // the first declaration wins
  }
  return Status::Ok();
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

Status XmlTokenizer::DecodeInto(std::string_view raw, std::size_t raw_offset, std::string& out, int nesting) {
  if (nesting == 0) out.clear();
  out.reserve(out.size() + raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    const std::size_t semi = raw.find(';', i);
    if (semi == std::string_view::npos || semi - i > 256) {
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
    } else if (const auto e = entities_.find(name); e != entities_.end()) {
      const std::size_t at = raw_offset + (nesting == 0 ? i : 0);
      if (e->second.external) {
        return Fail(at, "entity &" + std::string(name) + "; names an external file, which is not read");
      }
      if (nesting >= kMaxXmlEntityNesting) {
        return Fail(at, "entities nested more than " + std::to_string(kMaxXmlEntityNesting) + " levels deep (&" +
                            std::string(name) + ";)");
      }
      const std::size_t before = out.size();
      if (Status s = DecodeInto(e->second.value, at, out, nesting + 1); !s.ok()) return s;
      expanded_ += out.size() - before;
      if (expanded_ > options_.max_entity_expansion) {
        return Fail(at, "entity references expand past " + std::to_string(options_.max_entity_expansion) +
                            " bytes");
      }
    } else {
      return Fail(raw_offset + (nesting == 0 ? i : 0), "unknown entity &" + std::string(name) + ";");
    }
    i = semi + 1;
  }
  return Status::Ok();
}

}  // namespace quorvel::platform
