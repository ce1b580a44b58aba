#include "internal/app/svg_fetch.h"

#include <curl/curl.h>

#include <mutex>

#include <fmt/format.h>

#include "internal/platform/ascii.h"
#include "internal/platform/xml.h"

namespace quorvel::app {

using platform::Error;
using platform::Result;
using platform::Status;

namespace {

struct Body {
  std::string data;
  std::size_t cap = 0;
  bool too_large = false;
};

size_t Collect(char* ptr, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  if (body->data.size() + n > body->cap) {
    body->too_large = true;
    return 0;  // aborts the transfer
  }
  body->data.append(ptr, n);
  return n;
}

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
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Error("could not start a web request");
  Body body;
  body.cap = limits.max_bytes;
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, std::string(platform::TrimAsciiSpace(url)).c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits.max_redirects);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  // Compressed answers are unpacked by curl; the cap counts the unpacked bytes.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quorvel");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (body.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return Error(fmt::format("the SVG is larger than {}", Megabytes(limits.max_bytes)));
  }
  if (code == CURLE_TOO_MANY_REDIRECTS) {
    return Error(fmt::format("the address redirects more than {} times", limits.max_redirects));
  }
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    return Error("the address leads to a protocol other than http or https");
  }
  if (code != CURLE_OK) {
    return Error(fmt::format("could not fetch the SVG: {}", message[0] != '\0' ? message : curl_easy_strerror(code)));
  }
  if (status < 200 || status > 299) return Error(fmt::format("the server answered HTTP {}", status));
  if (Status svg = CheckSvgDocument(body.data); !svg.ok()) return svg.error();
  return std::move(body.data);
}

}  // namespace quorvel::app
