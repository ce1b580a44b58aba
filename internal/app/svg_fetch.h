// Fetching an SVG document from a web address the user dropped on the canvas. The page's content
// policy keeps it from fetching other origins itself, so the backend does it, checked: http and
// https only (redirects included, never from https back to plain http), a bounded number of
// redirects, a time limit and a size cap, and the body must be an SVG document.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace quorvel::app {

struct SvgFetchLimits {
  std::size_t max_bytes = std::size_t{16} << 20;
  long max_redirects = 5;
  long timeout_ms = 20000;
};

// The SVG text at `url`, or why it could not be had.
platform::Result<std::string> FetchSvg(const std::string& url, const SvgFetchLimits& limits = {});

// Whether `text` is a well-formed XML document whose root element is <svg>; the error says
// what is wrong otherwise.
platform::Status CheckSvgDocument(std::string_view text);

}  // namespace quorvel::app
