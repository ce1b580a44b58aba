#include "internal/app/svg_fetch.h"

#include <fmt/format.h>

#include "internal/platform/ascii.h"
#include "internal/platform/http.h"
#include "internal/platform/xml.h"

namespace quorvel::app {

using platform::Error;
using platform::Result;
using platform::Status;

namespace {

std::string Megabytes(std::size_t bytes) {
  return bytes % (std::size_t{1} << 20) == 0 ? fmt::format("{} MB", bytes >> 20)
                                              : fmt::format("{} bytes", bytes);
}

}  // namespace

Status CheckSvgDocument(std::string_view text) {
  platform::XmlTokenizer xml(text);
  platform::XmlToken token;
  bool root_seen = false;
  while (true) {
    auto more = xml.Next(token);
    if (!more) return Error("the address does not hold an SVG document: " + more.error().message());
    if (!*more) break;
    if (root_seen || token.kind != platform::XmlTokenKind::kStartElement) continue;
    root_seen = true;
    if (token.local != "svg") {
      return Error(fmt::format("the address does not hold an SVG document (its root element is <{}>)",
                               token.local));
    }
  }
  if (!root_seen) return Error("the address does not hold an SVG document (it is empty)");
  return {};
}

Result<std::string> FetchSvg(const std::string& url, const SvgFetchLimits& limits) {
  const std::string lower = platform::ToLowerAscii(platform::TrimAsciiSpace(url));
  if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) {
    return Error("only http and https addresses can be fetched");
  }
  platform::HttpRequest request;
  request.url = std::string(platform::TrimAsciiSpace(url));
  request.timeout_ms = limits.timeout_ms;
  request.max_redirects = limits.max_redirects;
  // The address the user typed may be plain http; a redirect never takes an https one there.
  request.refuse_downgrade = true;
  // Compressed answers are unpacked; the cap counts the unpacked bytes.
  request.accept_compressed = true;
  request.max_body_bytes = limits.max_bytes;
  auto response = platform::HttpDo(request);
  if (!response.ok()) return response.error().Wrap("could not fetch the SVG");
  if (response->truncated) return Error(fmt::format("the SVG is larger than {}", Megabytes(limits.max_bytes)));
  const long status = response->status;
  if (status < 200 || status > 299) return Error(fmt::format("the server answered HTTP {}", status));
  if (Status svg = CheckSvgDocument(response->body); !svg.ok()) return svg.error();
  return std::move(response->body);
}

}  // namespace quorvel::app
