// PDF import: the first page of a PDF document as an SVG document in millimetres, or a refusal
// with reasons the user can act on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>  // empty when the PDF reader is built as C++17 (fuzz build)
#include <string>
#include <vector>

#include "internal/platform/error.h"

namespace quorvel::pdf {

struct ConvertResult {
  std::string SVGMarkup;
  double Width = 0;   // view box width, millimetres
  double Height = 0;  // view box height, millimetres
  // In the order they arose; absent (not empty) when there are none.
  std::optional<std::vector<std::string>> Warnings;
  int64_t PageCount = 0;
};

// A document refused for reasons the user can act on (at least one reason).
struct RejectionError {
  std::vector<std::string> Reasons;
  // "PDF rejected: " + the reasons joined with "; ".
  std::string Text() const;
};

// The outcome of one conversion: a result, a refusal or an error.
class [[nodiscard]] ConvertOutcome {
 public:
  ConvertOutcome(ConvertResult result) : result_(std::move(result)) {}
  ConvertOutcome(RejectionError rejection) : rejection_(std::move(rejection)) {}
  ConvertOutcome(platform::Error error) : error_(std::move(error)) {}

  bool ok() const { return result_.has_value(); }
  bool rejected() const { return rejection_.has_value(); }
  const ConvertResult& value() const { return *result_; }
  ConvertResult& value() { return *result_; }
  const RejectionError& rejection() const { return *rejection_; }
  // The failure as an error (a refusal gives its "PDF rejected: ..." text).
  platform::Error error() const {
    return rejection_ ? platform::Error(rejection_->Text()) : *error_;
  }

 private:
  std::optional<ConvertResult> result_;
  std::optional<RejectionError> rejection_;
  std::optional<platform::Error> error_;
};

ConvertOutcome ConvertToSVG(const uint8_t* data, size_t size);

#if defined(__cpp_lib_span)
inline ConvertOutcome ConvertToSVG(std::span<const uint8_t> data) {
  return ConvertToSVG(data.data(), data.size());
}
#endif

}  // namespace quorvel::pdf
