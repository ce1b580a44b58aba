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

// Decoded page content read at most; SVG written at most.
constexpr size_t kMaxContentBytes = 128u << 20;
constexpr size_t kMaxOutputBytes = 256u << 20;
// Operands kept before one operator (the longest real use is a colour with a pattern name).
constexpr size_t kMaxOperands = 1024;
// Levels of the page tree searched for an inherited attribute.
constexpr int kMaxTreeDepth = 64;

class ContentTooLarge : public std::runtime_error {
 public:
  ContentTooLarge() : std::runtime_error("content too large") {}
};

// Collects decoded stream data, refusing to grow past the bound.
class BoundedSink : public Pipeline {
 public:
  BoundedSink(std::string& out) : Pipeline("bounded sink", nullptr), out_(out) {}
  void write(unsigned char const* data, size_t len) override {
    if (out_.size() + len > kMaxContentBytes) {
      overflowed_ = true;
      throw ContentTooLarge();
    }
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  // qpdf may catch the exception on its way out; the flag still tells why the read stopped.
  bool overflowed() const { return overflowed_; }

 private:
  std::string& out_;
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

// The page's content: one stream or an array of streams read one after another.
std::string PageContent(QPDFObjectHandle contents) {
  std::string out;
  BoundedSink sink(out);
  auto read = [&](QPDFObjectHandle stream) {
    if (!stream.isStream()) return;
    const bool ok = stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_specialized);
    if (sink.overflowed()) throw ContentTooLarge();
    if (!ok) {
      throw std::runtime_error("a content stream cannot be decoded");
    }
    sink.write(reinterpret_cast<const unsigned char*>("\n"), 1);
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
    "PDF page is too large to import (more than {} MB of page content or {} MB of drawing)",
    kMaxContentBytes >> 20, kMaxOutputBytes >> 20);

}  // namespace

std::string RejectionError::Text() const {
  std::string text = "PDF rejected: ";
  for (size_t i = 0; i < Reasons.size(); ++i) {
    if (i > 0) text += "; ";
    text += Reasons[i];
  }
  return text;
}

ConvertOutcome ConvertToSVG(std::span<const uint8_t> data) {
  if (data.empty()) return RejectionError{{"PDF file is empty."}};

  QPDF qpdf;
  qpdf.setSuppressWarnings(true);
  try {
    // No password source: an encrypted file opens only when the empty password opens it.
    qpdf.processMemoryFile("PDF", reinterpret_cast<const char*>(data.data()), data.size());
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

    Converter converter(Inherited(page, "/Resources"), ury - lly);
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

    QPDFObjectHandle contents = page.getKey("/Contents");
    if (contents.isStream() || contents.isArray()) {
      std::string content;
      try {
        content = PageContent(contents);
      } catch (const ContentTooLarge&) {
        return platform::MakeError(kTooLarge);
      }
      Interpreter interpreter(converter);
      QPDFObjectHandle::newStream(&qpdf, content).parseAsContents(&interpreter);
      if (interpreter.tooLarge()) return platform::MakeError(kTooLarge);
    }

    std::vector<std::string> reasons = converter.Validate();
    if (!reasons.empty()) return RejectionError{std::move(reasons)};

    ConvertResult result;
    result.SVGMarkup =
        converter.AssembleSVG((urx - llx) * kPtToMm, (ury - lly) * kPtToMm, result.Width,
                              result.Height);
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
