#include "internal/machineprofiles/text.h"

#include <cstdint>
#include <locale>

#include <fmt/format.h>

#include "internal/platform/utf8.h"

namespace quorvel::machineprofiles {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at `pos`; returns kInvalid (and length 1) for a bad byte.
char32_t DecodeAt(std::string_view text, std::size_t pos, std::size_t& length) {
  length = platform::Utf8SequenceLength(text.substr(pos));
  if (length == 0) {
    length = 1;
    return kInvalid;
  }
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(text[pos]) & kLeadMask[length];
  for (std::size_t i = 1; i < length; ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  }
  return cp;
}

bool IsSpace(char32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Unicode classification from the C.UTF-8 locale, used as a private object so that the
// process locale plays no part; plain ASCII rules when that locale is missing.
class UnicodeClasses {
 public:
  UnicodeClasses() {
    try {
      locale_ = std::locale("C.UTF-8");
      facet_ = &std::use_facet<std::ctype<wchar_t>>(locale_);
    } catch (const std::exception&) {
      facet_ = nullptr;
    }
  }

  bool IsLetterOrDigit(char32_t cp) const {
    if (cp < 0x80 || facet_ == nullptr) {
      return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    }
    return facet_->is(std::ctype_base::alnum, static_cast<wchar_t>(cp));
  }

  char32_t ToLower(char32_t cp) const {
    if (cp < 0x80 || facet_ == nullptr) {
      return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
    }
    return static_cast<char32_t>(facet_->tolower(static_cast<wchar_t>(cp)));
  }

 private:
  std::locale locale_;
  const std::ctype<wchar_t>* facet_ = nullptr;
};

const UnicodeClasses& Classes() {
  static const UnicodeClasses classes;
  return classes;
}

}  // namespace

std::string TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    const char32_t cp = DecodeAt(text, begin, len);
    if (cp == kInvalid || !IsSpace(cp)) break;
    begin += len;
  }
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    std::size_t len = 0;
    const char32_t cp = DecodeAt(text, pos, len);
    pos += len;
    if (cp == kInvalid || !IsSpace(cp)) end = pos;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string ToLowerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = 0;
    const char32_t cp = DecodeAt(text, pos, len);
    if (cp == kInvalid) {
      out += text[pos];
    } else {
      platform::AppendUtf8(out, Classes().ToLower(cp));
    }
    pos += len;
  }
  return out;
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = 0;
    const char32_t cp = DecodeAt(text, pos, len);
    if (cp == kInvalid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos]));
    } else if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\a') {
      out += "\\a";
    } else if (cp == '\b') {
      out += "\\b";
    } else if (cp == '\f') {
      out += "\\f";
    } else if (cp == '\v') {
      out += "\\v";
    } else if (cp < 0x20 || cp == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
    } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0xAD || cp == 0xFEFF ||
               (cp >= 0x2028 && cp <= 0x2029)) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
    } else {
      out.append(text.substr(pos, len));
    }
    pos += len;
  }
  out += '"';
  return out;
}

std::string Slugify(std::string_view text) {
  const std::string lower = ToLowerText(TrimSpace(text));
  std::string out;
  bool pendingSeparator = false;
  for (std::size_t pos = 0; pos < lower.size();) {
    std::size_t len = 0;
    const char32_t cp = DecodeAt(lower, pos, len);
    if (cp != kInvalid && Classes().IsLetterOrDigit(cp)) {
      if (pendingSeparator && !out.empty()) out += '-';
      pendingSeparator = false;
      out.append(lower, pos, len);
    } else {
      pendingSeparator = true;
    }
    pos += len;
  }
  return out;
}

}  // namespace quorvel::machineprofiles
