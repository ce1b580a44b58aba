#include "internal/pdf/pdf.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "internal/pdf/converter.h"

namespace quorvel::pdf {

namespace {

// Decoded page content read at most (forms included, each time one is drawn); SVG written at
// most; path-construction operators at most (more than the engine would trace).
constexpr size_t kMaxContentBytes = 128u << 20;
constexpr size_t kMaxPathOperators = 4'000'000;
constexpr size_t kMaxOutputBytes = 256u << 20;
// Operands kept before one operator (the longest real use is a colour with a pattern name).
constexpr size_t kMaxOperands = 1024;
// Levels of the page tree searched for an inherited attribute.
constexpr int kMaxTreeDepth = 64;

class ContentTooLarge : public std::runtime_error {
 public:
  ContentTooLarge() : std::runtime_error("content too large") {}
};

// Counts the path-construction operators (m l c v y re) of content text as it is decoded, so
// that a page of millions of them is refused before it is parsed. Strings and comments are
// passed over.
class OperatorCounter {
 public:
  void Feed(const unsigned char* data, size_t len) {
    for (size_t i = 0; i < len; ++i) Step(data[i]);
  }
  void End() { EndToken(); }
  size_t pathOperators() const { return count_; }

 private:
  static bool Space(unsigned char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
  }
  static bool Delimiter(unsigned char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
  }
  void EndToken() {
    if (tokenLen_ == 1 && (token_[0] == 'm' || token_[0] == 'l' || token_[0] == 'c' ||
                           token_[0] == 'v' || token_[0] == 'y')) {
      ++count_;
    } else if (tokenLen_ == 2 && token_[0] == 'r' && token_[1] == 'e') {
      ++count_;
    }
    tokenLen_ = 0;
  }
  void Step(unsigned char c) {
    if (comment_) {
      comment_ = c != '\n' && c != '\r';
      return;
    }
    if (stringDepth_ > 0) {
      if (escape_) escape_ = false;
      else if (c == '\\') escape_ = true;
      else if (c == '(') ++stringDepth_;
      else if (c == ')') --stringDepth_;
      return;
    }
    if (Space(c) || Delimiter(c)) {
      EndToken();
      if (c == '(') stringDepth_ = 1;
      if (c == '%') comment_ = true;
      return;
    }
    if (tokenLen_ < 3) token_[tokenLen_] = static_cast<char>(c);
    if (tokenLen_ < 3) ++tokenLen_;
  }

  char token_[3] = {};
  size_t tokenLen_ = 0;
  size_t stringDepth_ = 0;
  bool escape_ = false, comment_ = false;
  size_t count_ = 0;
};

// The budget of one page: decoded content bytes and path operators, over the page's streams
// and every form it draws.
struct ContentBudget {
  size_t bytes = 0;
  OperatorCounter operators;
};

// Collects decoded stream data, refusing to grow past the page's budget.
class BoundedSink : public Pipeline {
 public:
  BoundedSink(std::string& out, ContentBudget& budget)
      : Pipeline("bounded sink", nullptr), out_(out), budget_(budget) {}
  void write(unsigned char const* data, size_t len) override {
    budget_.operators.Feed(data, len);
    if (budget_.bytes + len > kMaxContentBytes ||
        budget_.operators.pathOperators() > kMaxPathOperators) {
      overflowed_ = true;
      throw ContentTooLarge();
    }
    budget_.bytes += len;
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  // qpdf may catch the exception on its way out; the flag still tells why the read stopped.
  bool overflowed() const { return overflowed_; }

 private:
  std::string& out_;
  ContentBudget& budget_;
  bool overflowed_ = false;
};

class Interpreter : public QPDFObjectHandle::ParserCallbacks {
 public:
  explicit Interpreter(Converter& c) : c_(c) {}
  void handleObject(QPDFObjectHandle obj) override {
    if (obj.isOperator()) {
      c_.HandleOperator(stack_, obj.getOperatorValue());
      stack_.clear();
      if (c_.tooLarge() || c_.outputBytes() > kMaxOutputBytes) {
        tooLarge_ = true;
        terminateParsing();
      }
    } else if (stack_.size() < kMaxOperands) {
      stack_.push_back(std::move(obj));
    }
  }
  void handleEOF() override {}
  bool tooLarge() const { return tooLarge_; }

 private:
  Converter& c_;
  std::vector<QPDFObjectHandle> stack_;
  bool tooLarge_ = false;
};

// An attribute of the page, inherited through the page tree when the page lacks it.
QPDFObjectHandle Inherited(QPDFObjectHandle node, const std::string& key) {
  std::set<QPDFObjGen> seen;
  for (int depth = 0; depth < kMaxTreeDepth && node.isDictionary(); ++depth) {
    if (node.hasKey(key)) return node.getKey(key);
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
    node = node.getKey("/Parent");
  }
  return QPDFObjectHandle::newNull();
}

bool IsBox(QPDFObjectHandle h) { return h.isArray() && h.getArrayNItems() >= 4; }

double Num(QPDFObjectHandle h) { return h.isNumber() ? h.getNumericValue() : 0; }

// Content: one stream or an array of streams read one after another.
std::string ReadContent(QPDFObjectHandle contents, ContentBudget& budget) {
  std::string out;
  BoundedSink sink(out, budget);
  auto read = [&](QPDFObjectHandle stream) {
    if (!stream.isStream()) return;
    const bool ok = stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_specialized);
    if (sink.overflowed()) throw ContentTooLarge();
    if (!ok) {
      throw std::runtime_error("a content stream cannot be decoded");
    }
    sink.write(reinterpret_cast<const unsigned char*>("\n"), 1);
    budget.operators.End();
  };
  if (contents.isArray()) {
    const int n = contents.getArrayNItems();
    for (int i = 0; i < n; ++i) read(contents.getArrayItem(i));
  } else {
    read(contents);
  }
  return out;
}

std::string ErrorText(const std::exception& e) {
  if (const auto* q = dynamic_cast<const QPDFExc*>(&e)) return q->getMessageDetail();
  return e.what();
}

const std::string kTooLarge = fmt::format(
    "PDF page is too large to import (more than {} MB of page content, {} million path "
    "operators or {} MB of drawing)",
    kMaxContentBytes >> 20, kMaxPathOperators / 1'000'000, kMaxOutputBytes >> 20);

// Parses content text, calling the converter for every operator.
bool Interpret(QPDF& qpdf, Converter& converter, const std::string& content) {
  Interpreter interpreter(converter);
  QPDFObjectHandle::newStream(&qpdf, content).parseAsContents(&interpreter);
  return !interpreter.tooLarge();
}

}  // namespace

std::string RejectionError::Text() const {
  std::string text = "PDF rejected: ";
  for (size_t i = 0; i < Reasons.size(); ++i) {
    if (i > 0) text += "; ";
    text += Reasons[i];
  }
  return text;
}

ConvertOutcome ConvertToSVG(const uint8_t* data, size_t size) {
  if (size == 0) return RejectionError{{"PDF file is empty."}};

  QPDF qpdf;
  qpdf.setSuppressWarnings(true);
  try {
    // No password source: an encrypted file opens only when the empty password opens it.
    qpdf.processMemoryFile("PDF", reinterpret_cast<const char*>(data), size);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    if (what.find("encrypt") != std::string::npos || what.find("password") != std::string::npos) {
      return RejectionError{
          {"This PDF is encrypted or password-protected. Please provide an unprotected file."}};
    }
    return platform::MakeError("failed to parse PDF: " + ErrorText(e));
  }

  try {
    std::vector<QPDFObjectHandle> pages = qpdf.getAllPages();
    if (pages.empty()) return RejectionError{{"PDF contains no pages."}};
    const auto pageCount = static_cast<int64_t>(pages.size());
    QPDFObjectHandle page = pages[0];

    double llx = 0, lly = 0, urx = 612, ury = 792;
    QPDFObjectHandle media = Inherited(page, "/MediaBox");
    if (IsBox(media)) {
      const double v[4] = {Num(media.getArrayItem(0)), Num(media.getArrayItem(1)),
                           Num(media.getArrayItem(2)), Num(media.getArrayItem(3))};
      // A box may name any two opposite corners.
      llx = std::min(v[0], v[2]), urx = std::max(v[0], v[2]);
      lly = std::min(v[1], v[3]), ury = std::max(v[1], v[3]);
    }

    // The page is imported as it is shown: turned by its /Rotate (quarter turns clockwise).
    int turns = 0;
    QPDFObjectHandle rotate = Inherited(page, "/Rotate");
    if (rotate.isInteger()) {
      const long long degrees = rotate.getIntValue();
      if (degrees % 90 == 0) turns = static_cast<int>(((degrees / 90) % 4 + 4) % 4);
    }
    const double boxW = urx - llx, boxH = ury - lly;
    const bool sideways = turns % 2 == 1;

    Converter converter(Inherited(page, "/Resources"), sideways ? boxW : boxH);
    ContentBudget budget;
    converter.SetContentRunner([&](QPDFObjectHandle stream) {
      std::string content;
      try {
        content = ReadContent(stream, budget);
      } catch (const ContentTooLarge&) {
        converter.MarkTooLarge();
        return false;
      } catch (const std::exception&) {
        return false;  // an unreadable form is reported as skipped
      }
      if (!Interpret(qpdf, converter, content)) converter.MarkTooLarge();
      return true;
    });
    if (IsBox(Inherited(page, "/CropBox"))) {
      converter.AddWarning("PDF CropBox detected \u2014 content bounds derived from actual geometry.");
    } else {
      for (const char* key : {"TrimBox", "ArtBox"}) {
        if (IsBox(page.getKey(std::string("/") + key))) {
          converter.AddWarning(fmt::format(
              "PDF {} detected \u2014 content bounds derived from actual geometry.", key));
          break;
        }
      }
    }
    if (llx != 0 || lly != 0) converter.Translate(llx, lly);
    converter.Rotate(turns, boxW, boxH);

    QPDFObjectHandle contents = page.getKey("/Contents");
    if (contents.isStream() || contents.isArray()) {
      std::string content;
      try {
        content = ReadContent(contents, budget);
      } catch (const ContentTooLarge&) {
        return platform::MakeError(kTooLarge);
      }
      if (!Interpret(qpdf, converter, content) || converter.tooLarge()) {
        return platform::MakeError(kTooLarge);
      }
    }

    std::vector<std::string> reasons = converter.Validate();
    if (!reasons.empty()) return RejectionError{std::move(reasons)};

    ConvertResult result;
    result.SVGMarkup =
        converter.AssembleSVG((sideways ? boxH : boxW) * kPtToMm,
                              (sideways ? boxW : boxH) * kPtToMm, result.Width, result.Height);
    result.PageCount = pageCount;
    std::vector<std::string>& warnings = converter.warnings();
    if (pageCount > 1) {
      warnings.push_back(fmt::format("PDF has {} pages. Only page 1 was imported.", pageCount));
    }
    if (!warnings.empty()) result.Warnings = std::move(warnings);
    return result;
  } catch (const std::exception& e) {
    return platform::MakeError("failed to read PDF page: " + ErrorText(e));
  }
}

}  // namespace quorvel::pdf
